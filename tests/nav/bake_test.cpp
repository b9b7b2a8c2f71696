// Baked meshes: the mesh is there when creation hooks run, a bake is used only while it
// matches its scene, and damaged bakes are refused without touching the mesh.
#include <DetourNavMesh.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "geometry_helpers.hpp"
#include "ls/core/json.hpp"
#include "ls/core/log.hpp"
#include "ls/nav/bake.hpp"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using ls::Vec3;
using ls::json::Json;
using ls::nav::NavBuildGeometry;
using ls::nav::NavBuildSettings;
using NavRuntime = ls::testing::RuntimeFixture;

// Exercises the life of a baked navigation mesh at two levels. The byte helpers patch a bake in
// memory and re-sign it, so the NavBake tests can drive each refusal in loadBake() and check that
// the mesh already held survives. YardScene works through files: it writes a scene and its bake
// into a temporary content folder, loads them in a fresh runtime, and reads the outcome from
// lastBuild(), the captured log and a probe component. Its bake() has to come before the scene
// edits, since a bake counts as current only against the geometry it was made from.
constexpr float kDt = 1.f / 30;

// --- bake bytes ------------------------------------------------------------------------------

uint64_t fnv1a(const uint8_t* p, size_t n) {
  // Each byte is xored in before the multiplication, and overflow wraps modulo 2^64 because the
  // type is unsigned. This has to agree bit for bit with the hash loadBake() computes, or every
  // edited tile would stop at the data hash check.
  uint64_t h = 0xcbf29ce484222325ull;
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
  return h;
}

/// Recomputes the data hash so that a crafted edit reaches the checks behind it.
void rehash(Bytes& b) {
  // Only the bytes after the header are hashed, so edits to header fields need no rehash. The
  // buffer must be at least a header long, as the subtraction is unsigned.
  uint64_t h = fnv1a(b.data() + ls::nav::kBakeHeaderSize, b.size() - ls::nav::kBakeHeaderSize);
  // Stores the hash at bytes 24 to 31, lowest byte first, whatever the byte order of the machine.
  for (int i = 0; i < 8; ++i, h >>= 8) b[24 + size_t(i)] = uint8_t(h);
}

/// Edits the Detour tile inside a bake: its header and a copy of its first polygon.
void editTile(Bytes& b, const std::function<void(dtMeshHeader&, dtPoly&, uint8_t* tile)>& edit) {
  uint8_t* tile = b.data() + ls::nav::kBakeHeaderSize;
  // Header and polygon are edited as local copies moved with memcpy, because a byte buffer
  // promises no alignment for these structs.
  dtMeshHeader h;
  std::memcpy(&h, tile, sizeof h);
  // Polygons follow the header and the vertices, each padded to a multiple of 4: 13 bytes would
  // take (13 + 3) & ~3 = 16. The offset is fixed before the edit runs, so a changed vertCount does
  // not move where the polygon is written back.
  const size_t polys =
      ((sizeof h + 3) & ~size_t(3)) + ((sizeof(float) * 3 * size_t(h.vertCount) + 3) & ~size_t(3));
  dtPoly p;
  std::memcpy(&p, tile + polys, sizeof p);
  edit(h, p, tile);
  // The copies go back after the edit and overwrite whatever it wrote to those bytes through
  // `tile`. An edit must therefore change the header and first polygon through its references and
  // use `tile` for the other sections.
  std::memcpy(tile, &h, sizeof h);
  std::memcpy(tile + polys, &p, sizeof p);
  rehash(b);
}

/// Offset of a section inside the tile, by the same layout as Detour's.
size_t tileOffset(const dtMeshHeader& h, int section) {
  // Sizes in the order the sections lie in the tile. The counts come from the header passed in, so
  // an edit that changes a count should take its offsets first.
  const size_t sizes[] = {sizeof(dtMeshHeader),
                          sizeof(float) * 3 * size_t(h.vertCount),
                          sizeof(dtPoly) * size_t(h.polyCount),
                          sizeof(dtLink) * size_t(h.maxLinkCount),
                          sizeof(dtPolyDetail) * size_t(h.detailMeshCount),
                          sizeof(float) * 3 * size_t(h.detailVertCount),
                          4 * size_t(h.detailTriCount)};
  size_t off = 0;
  // Sums the padded sizes of the sections before the wanted one: kVerts (1) skips the header
  // alone, kTree (7) skips all seven entries.
  for (int i = 0; i < section; ++i) off += (sizes[i] + 3) & ~size_t(3);
  return off;
}
// Each value is the number of sections that come before it, which is what tileOffset() sums over.
enum Section { kVerts = 1, kDetail = 4, kDetailTris = 6, kTree = 7 };

TEST(NavBake, ASoundBakeGivesBackTheSameMesh) {
  NavRuntime rt;
  auto& w = rt.nav();
  NavBuildGeometry g = ls::test::flatGround(10);
  // The block spans -1 to 1 in x and z and stands on the ground, right across the straight line
  // between the path's end points below.
  g.addBox(ls::Mat4::identity(), {0, 1, 0}, {2, 2, 2}, NavBuildGeometry::kObstacle);
  ASSERT_TRUE(w.build(g, {}).ok);
  // Bytes, triangles and source hash are taken before clear(), so that the later comparisons have
  // the built mesh as their reference. After clear(), a mesh can only come from the bake.
  const Bytes bytes = w.bake();
  const auto triangles = w.debugTriangles();
  const uint64_t source = w.meshSource();
  EXPECT_EQ(source, ls::nav::sourceHash(g, {}));
  w.clear();
  const auto rep = w.loadBake(bytes, source, {});
  ASSERT_TRUE(rep.ok) << rep.error;
  EXPECT_TRUE(rep.baked);
  EXPECT_EQ(w.meshSource(), source);
  EXPECT_EQ(w.debugTriangles(), triangles);
  auto path = w.findPath({-4, 0, 0}, {4, 0, 0});
  EXPECT_EQ(path.status, ls::nav::PathStatus::complete);
  // The straight distance is 8, so anything above 8.5 shows that the obstacle survived the round
  // trip.
  EXPECT_GT(path.length(), 8.5f);  // around the block
  // Baking the loaded mesh again must give identical bytes, which also catches state that the
  // triangles and the path would not show.
  EXPECT_EQ(w.bake(), bytes);
}

TEST(NavBake, SourceHashFollowsOnlyWhatShapesTheMesh) {
  const NavBuildGeometry g = ls::test::flatGround(10);
  const uint64_t h = ls::nav::sourceHash(g, {});
  NavBuildGeometry nudged = g, moved = g, obstacle = g;
  // The ground's corners lie at x = 5 or -5, where neighbouring floats are about 5e-7 apart. The
  // nudge of 1e-5 therefore does change the stored value, and the equal hash comes from the hash's
  // own tolerance.
  nudged.vertices[0].x += 1e-5f;
  moved.vertices[0].x += 0.01f;
  // Changes the area alone and leaves every vertex in place, so the hash has to cover areas as
  // well as shape.
  obstacle.areas[0] = NavBuildGeometry::kObstacle;
  NavBuildSettings radius;
  radius.agentRadius = 0.5f;
  EXPECT_EQ(ls::nav::sourceHash(nudged, {}), h) << "below a millimetre";
  EXPECT_NE(ls::nav::sourceHash(moved, {}), h);
  EXPECT_NE(ls::nav::sourceHash(obstacle, {}), h);
  EXPECT_NE(ls::nav::sourceHash(g, radius), h);
}

TEST(NavBake, DamagedBakesAreRefusedAndTheMeshIsKept) {
  NavRuntime rt;
  auto& w = rt.nav();
  NavBuildGeometry g = ls::test::flatGround(10);
  g.addBox(ls::Mat4::identity(), {0, 1, 0}, {2, 2, 2}, NavBuildGeometry::kObstacle);
  ASSERT_TRUE(w.build(g, {}).ok);
  const Bytes good = w.bake();
  const uint64_t source = w.meshSource();
  // Declared outside the table because one case captures it by reference. It has to outlive the
  // loop that runs the cases.
  const float nan = std::numeric_limits<float>::quiet_NaN();

  // `reason` is a fragment that must occur in the reported error. It proves that the intended
  // check refused the bake and not an earlier one.
  struct Case {
    const char* what;
    std::function<void(Bytes&)> damage;
    const char* reason;
  };
  // The first cases edit raw bytes: the format version at 8, the data length from 12, the source
  // hash from 16. The JSON text covers bytes 0 to 9, version included, so the leading mark must be
  // checked before the version. The flipped data bit is deliberately not rehashed. The cases that
  // use editTile() are, which lets them past the data hash to the structural checks.
  const Case cases[] = {
      {"empty", [](Bytes& b) { b.clear(); }, "truncated header"},
      {"not a bake", [](Bytes& b) { std::memcpy(b.data(), "{\"objects\"", 10); }, "not a navigation bake"},
      {"newer format", [](Bytes& b) { b[8] = 2; }, "format version 2"},
      {"cut short", [](Bytes& b) { b.erase(b.end() - 7, b.end()); }, "data length"},
      {"a byte too many", [](Bytes& b) { b.push_back(0); }, "data length"},
      {"length beyond the limit", [](Bytes& b) { b[12] = b[13] = b[14] = b[15] = 0xff; }, "data length"},
      {"made from other geometry", [](Bytes& b) { b[16] ^= 1; }, "stale"},
      {"a flipped data bit", [](Bytes& b) { b.back() ^= 0x10; }, "data hash mismatch"},
      {"older Detour data",
       [](Bytes& b) { editTile(b, [](dtMeshHeader& h, dtPoly&, uint8_t*) { h.version = 6; }); },
       "Detour data version 6"},
      {"a negative count",
       [](Bytes& b) { editTile(b, [](dtMeshHeader& h, dtPoly&, uint8_t*) { h.detailTriCount = -1; }); },
       "count out of range"},
      {"more polygons than the data holds",
       [](Bytes& b) {
         // Both counts rise together, so the difference between them is unchanged and the mismatch
         // left to find is the total size of the sections.
         editTile(b, [](dtMeshHeader& h, dtPoly&, uint8_t*) {
           h.polyCount += 1;
           h.detailMeshCount += 1;
         });
       },
       "section sizes disagree"},
      {"no links",
       [](Bytes& b) { editTile(b, [](dtMeshHeader& h, dtPoly&, uint8_t*) { h.maxLinkCount = 0; }); },
       "link or tree node count"},
      {"a polygon corner out of range",
       [](Bytes& b) {
         // Valid indices run from 0 to vertCount - 1, so vertCount is the smallest bad one.
         editTile(b, [](dtMeshHeader& h, dtPoly& p, uint8_t*) {
           p.verts[0] = static_cast<unsigned short>(h.vertCount);
         });
       },
       "vertex index out of range"},
      {"a neighbour out of range",
       [](Bytes& b) {
         // Detour stores neighbours one-based, with 0 for no neighbour. The value polyCount still
         // names the last polygon, and polyCount + 1 is the first that names none.
         editTile(b, [](dtMeshHeader& h, dtPoly& p, uint8_t*) {
           p.neis[0] = static_cast<unsigned short>(h.polyCount + 1);
         });
       },
       "neighbour index out of range"},
      {"a non-finite vertex",
       [&](Bytes& b) {
         // Overwrites x of the first vertex.
         editTile(b, [&](dtMeshHeader& h, dtPoly&, uint8_t* t) {
           std::memcpy(t + tileOffset(h, kVerts), &nan, 4);
         });
       },
       "vertex not finite or out of range"},
      {"a vertex far out",
       [](Bytes& b) {
         // Four bytes further on is y of the first vertex. The value is finite, so this case
         // reaches the range half of the check and not the NaN half.
         editTile(b, [](dtMeshHeader& h, dtPoly&, uint8_t* t) {
           const float far = 1e7f;
           std::memcpy(t + tileOffset(h, kVerts) + 4, &far, 4);
         });
       },
       "vertex not finite or out of range"},
      {"a polygon without detail triangles",
       [](Bytes& b) {
         // The first detail record belongs to polygon 0, hence the polygon number in the expected
         // message.
         editTile(b, [](dtMeshHeader& h, dtPoly&, uint8_t* t) {
           dtPolyDetail d;
           std::memcpy(&d, t + tileOffset(h, kDetail), sizeof d);
           d.triCount = 0;
           std::memcpy(t + tileOffset(h, kDetail), &d, sizeof d);
         });
       },
       "polygon 0: no detail edge on its outline"},
      {"a polygon without detail outline edges",
       [](Bytes& b) {
         editTile(b, [](dtMeshHeader& h, dtPoly&, uint8_t* t) {
           dtPolyDetail d;
           std::memcpy(&d, t + tileOffset(h, kDetail), sizeof d);
           // A detail triangle takes 4 bytes: three corner indices, then a byte of edge flags.
           // Clearing byte 3 of each keeps the triangles but leaves none of their edges marked as
           // lying on the polygon's outline.
           for (unsigned i = 0; i < d.triCount; ++i)
             t[tileOffset(h, kDetailTris) + (size_t(d.triBase) + i) * 4 + 3] = 0;
         });
       },
       "polygon 0: no detail edge on its outline"},
      {"a detail triangle corner out of range",
       [](Bytes& b) {
         // Byte 0 of the section is a corner of the first detail triangle. 250 fits in the byte
         // but lies beyond the corners that this small polygon has.
         editTile(b, [](dtMeshHeader& h, dtPoly&, uint8_t* t) { t[tileOffset(h, kDetailTris)] = 250; });
       },
       "detail triangle index out of range"},
      {"a tree leaf naming no polygon",
       [](Bytes& b) {
         // In Detour's tree a non-negative `i` marks a leaf and is its polygon's index, so
         // polyCount is the first index without a polygon.
         editTile(b, [](dtMeshHeader& h, dtPoly&, uint8_t* t) {
           dtBVNode n;
           std::memcpy(&n, t + tileOffset(h, kTree), sizeof n);
           n.i = h.polyCount;
           std::memcpy(t + tileOffset(h, kTree), &n, sizeof n);
         });
       },
       "tree node 0 out of range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Damage goes to a fresh copy, so cases do not add up. The mesh in `w` is the one built at the
    // top throughout.
    Bytes b = good;
    c.damage(b);
    // hasMesh() alone would also hold after a swap to another mesh. The unchanged generation shows
    // that the refused load replaced nothing.
    const uint64_t generation = w.generation();
    const auto rep = w.loadBake(b, source, {});
    EXPECT_FALSE(rep.ok);
    EXPECT_NE(rep.error.find(c.reason), std::string::npos) << rep.error;
    EXPECT_TRUE(w.hasMesh());
    EXPECT_EQ(w.generation(), generation);
  }
  // The undamaged bytes still load at the end, so the refusals came from the damage and not from
  // the source hash or the settings.
  EXPECT_TRUE(w.loadBake(good, source, {}).ok);
}

// --- bakes at scene load ---------------------------------------------------------------------

/// Samples the mesh under itself when created, as the game's runner bodies do.
struct NavProbe : ls::Component {
  // Stays empty when there is no navigation world and when no mesh lies within reach, so a test
  // can tell from it whether the mesh was there at creation.
  std::optional<ls::nav::NavHit> hit;
  void onCreate() override {
    if (auto* w = ls::nav::world()) hit = w->samplePosition(object().position(), 1.f);
  }
};

/// Moves its object 20 units along x when created: a level that arranges itself.
struct Shifter : ls::Component {
  void onCreate() override { object().setPosition(object().position() + Vec3{20, 0, 0}); }
};

/// A small scene in a content folder of its own, loaded in a fresh runtime each time.
class YardScene : public ::testing::Test {
 protected:
  YardScene() {
    // The counter separates fixtures within one process and the process id separates parallel
    // runs, so no test finds another's bake.
    static int counter = 0;
    content = fs::temp_directory_path() /
              ("ls-navbake-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    fs::create_directories(content / "scenes");
    // The ground's top is at y = 0 and reaches 8 units each way. The block covers x from 2 to 4,
    // and the probe hovers 0.4 above open ground, inside its sampling reach of 1. Tests address
    // these objects by index, with the block at 1, so their order matters.
    scene = Json::parse(R"({
      "settings": {"nav": {"agentRadius": 0.3, "cellSize": 0.2, "cellHeight": 0.1}},
      "objects": [
        {"name": "Ground", "position": [0, -0.5, 0],
         "components": [{"type": "NavGeometry", "fields": {"kind": "box", "size": [16, 1, 16]}}]},
        {"name": "Block", "position": [3, 1, 0],
         "components": [{"type": "NavGeometry", "fields": {"kind": "box", "size": [2, 2, 2], "walkable": false}}]},
        {"name": "Probe", "position": [-3, 0.4, 2], "components": [{"type": "NavProbe"}]}
      ]})");
  }
  ~YardScene() override {
    // The runtime goes first, while the folder it was given still exists. The error code keeps a
    // failed removal from throwing out of the destructor.
    rt.reset();
    std::error_code ec;
    fs::remove_all(content, ec);
  }
  fs::path bakeFile() const { return ls::nav::bakePath(content, "Yard"); }
  void writeScene() const { std::ofstream(content / "scenes" / "Yard.scene.json") << scene.dump(); }
  /// Loads the scene in a new runtime; the log of the load is in `log`.
  void load() {
    // The old runtime is destroyed before the new one is made, so nothing but the files carries
    // over between loads. The component types are registered before the load because the scene
    // names them.
    rt.reset();
    rt.emplace(content.string());
    ls::registerComponent<NavProbe>("NavProbe");
    ls::registerComponent<Shifter>("Shifter");
    writeScene();
    // The capture starts anew just before the load, so refusals() counts the lines of the latest
    // load and no earlier ones.
    log.emplace();
    ASSERT_TRUE(ls::scenes::load("Yard"));
    (*rt)->frame(kDt);
    ASSERT_EQ(ls::scenes::activeName(), "Yard");
  }
  /// Bakes the scene as it stands now, the way the bake tool does (geometry as read).
  void bake() {
    // Without the old file the load has to build from geometry, which the check on lastBuild()
    // confirms. Otherwise a bake could be made from a bake.
    fs::remove(bakeFile());
    load();
    ASSERT_FALSE(world().lastBuild().baked);
    const Bytes b = world().bake();
    ASSERT_FALSE(b.empty());
    std::ofstream(bakeFile(), std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
  }
  ls::nav::NavWorld& world() { return rt->nav(); }
  NavProbe& probe() { return *ls::findObject("Probe")->getComponent<NavProbe>(); }
  size_t refusals() const { return log->count("navigation bake Yard.nav.bin refused"); }

  fs::path content;
  Json scene;
  std::optional<NavRuntime> rt;
  std::optional<ls::log::Capture> log;
};

TEST_F(YardScene, ComponentsSampleTheMeshInTheirCreationHook) {
  // The unbaked pass must come first: the folder has no bake until bake() writes one in the second
  // pass.
  for (bool baked : {false, true}) {
    SCOPED_TRACE(baked ? "from the bake" : "built at load");
    if (baked) bake();
    load();
    EXPECT_EQ(world().lastBuild().baked, baked);
    ASSERT_TRUE(probe().hit) << "no mesh at creation";
    // Heights on the mesh come in steps of the cell height, 0.1 here, so the tolerance is a little
    // more than one step.
    EXPECT_NEAR(probe().hit->position.y, 0.f, 0.12f);
    EXPECT_EQ(refusals(), 0u);
  }
}

TEST_F(YardScene, StaleOrCorruptBakeIsRefusedInOneLineAndRebuilt) {
  // A case edits either the scene or the bake. The other function stays empty and tests false in
  // the loop.
  struct Case {
    const char* what;
    std::function<void(Json&)> editScene;
    std::function<void(Bytes&)> editBake;
    const char* reason;
  };
  const Case cases[] = {
      {"a block moved", [](Json& s) { s["objects"][1]["position"][0] = 5; }, {}, "stale"},
      {"a nav setting changed", [](Json& s) { s["settings"]["nav"]["agentRadius"] = 0.5; }, {}, "stale"},
      {"a shape switched off",
       [](Json& s) { s["objects"][1]["components"][0]["enabled"] = false; },
       {},
       "stale"},
      {"an object switched off", [](Json& s) { s["objects"][1]["active"] = false; }, {}, "stale"},
      {"a geometry parent moved",
       [](Json& s) {
         // Copied before the erase, which would destroy the original. Under the holder the block
         // keeps its own position while its world z goes from 0 to 1, so the hash has to follow
         // world placement.
         Json block = s["objects"][1];
         s["objects"].erase(1);
         s["objects"].push_back({{"name", "Holder"}, {"position", {0, 0, 1}}, {"children", {block}}});
       },
       {},
       "stale"},
      {"a flipped data byte", {}, [](Bytes& b) { b[b.size() / 2] ^= 0x40; }, "corrupt: data hash mismatch"},
      {"cut short", {}, [](Bytes& b) { b.erase(b.end() - 3, b.end()); }, "corrupt: data length"},
      {"an empty file", {}, [](Bytes& b) { b.clear(); }, "corrupt: truncated header"},
  };
  const Json original = scene;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    scene = original;
    // Bakes the unedited scene anew for each case, since the edits below must come after the bake
    // to make it stale.
    bake();
    if (c.editScene) c.editScene(scene);
    if (c.editBake) {
      std::ifstream in(bakeFile(), std::ios::binary);
      Bytes b((std::istreambuf_iterator<char>(in)), {});
      in.close();
      c.editBake(b);
      std::ofstream(bakeFile(), std::ios::binary | std::ios::trunc)
          .write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
    }
    load();
    EXPECT_EQ(refusals(), 1u);
    EXPECT_TRUE(log->contains(c.reason));
    EXPECT_TRUE(world().hasMesh());
    EXPECT_FALSE(world().lastBuild().baked);
    EXPECT_TRUE(probe().hit) << "no mesh at creation";
  }
  // The block moved to x = 5: the mesh is the edited scene's, with the old place walkable.
  scene = original;
  bake();
  scene["objects"][1]["position"][0] = 5;
  load();
  // The block now covers x from 4 to 6, leaving x = 3 clear. From x = 5 the nearest mesh is more
  // than 1 away, outside the 0.5 searched.
  EXPECT_TRUE(world().samplePosition({3, 0, 0}, 0.3f));
  EXPECT_FALSE(world().samplePosition({5, 0, 0}, 0.5f));
}

TEST_F(YardScene, BakeStaysCurrentWhenTheSceneGainsOnlyOtherThings) {
  struct Case {
    const char* what;
    std::function<void(Json&)> edit;
  };
  const Case cases[] = {
      {"an empty object",
       [](Json& s) {
         s["objects"].push_back({{"name", "Marker"}, {"position", {1, 0, 1}}});
       }},
      {"a collider",
       [](Json& s) {
         s["objects"].push_back(Json::parse(
             R"({"name": "Trigger", "components": [{"type": "BoxCollider", "fields": {"isTrigger": true}}]})"));
       }},
      {"an object ahead of the geometry",
       [](Json& s) {
         // Shifts the index of every later object, so the hash must not depend on where geometry
         // stands in the list.
         s["objects"].insert(s["objects"].begin(), Json{{"name", "First"}});
       }},
      {"a shape's debug colour",
       [](Json& s) {
         s["objects"][1]["components"][0]["fields"]["color"] = {1, 0, 0};
       }},
  };
  // One bake serves all cases: each load has to accept the same file, although the scene file is
  // rewritten every time.
  bake();
  const Json original = scene;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    scene = original;
    c.edit(scene);
    load();
    EXPECT_TRUE(world().lastBuild().baked) << log->lines().size() << " log lines";
    EXPECT_EQ(refusals(), 0u);
  }
}

TEST_F(YardScene, GeometryMovedByACreationHookIsInTheMeshOnceCreationIsOver) {
  // A walkable slab beside the ground that moves itself 20 units further at creation.
  scene["objects"].push_back(Json::parse(R"({"name": "Slab", "position": [30, -0.5, 0],
      "components": [{"type": "NavGeometry", "fields": {"kind": "box", "size": [6, 1, 6]}}]})"));
  bake();
  // Added after the bake, so the geometry as read still matches it. The hook then moves the slab
  // from x = 30 to 50, which leaves lastBuild() reporting a build and not the bake.
  scene["objects"].back()["components"].push_back({{"type", "Shifter"}});
  load();
  EXPECT_EQ(refusals(), 0u);  // the bake matched the scene as read
  EXPECT_FALSE(world().lastBuild().baked);
  EXPECT_TRUE(world().samplePosition({50, 0, 0}, 0.2f));
  // The ground ends at x = 8 and the moved slab starts at 47, so a hit here would be the slab's
  // old place.
  EXPECT_FALSE(world().samplePosition({30, 0, 0}, 1.f));
  // The probe sampled during creation, so a mesh was already there before the rebuild.
  EXPECT_TRUE(probe().hit);
}

}  // namespace
