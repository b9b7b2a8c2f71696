// The navigation world.
//
// Sections: settings, build geometry, mesh build (Recast -> Detour), scene collection,
// queries, module hooks and registration.
#include <DetourNavMeshBuilder.h>
#include <Recast.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include "impl.hpp"
#include "ls/core/json.hpp"
#include "ls/core/log.hpp"
#include "ls/engine/content.hpp"
#include "ls/engine/random.hpp"
#include "ls/engine/scene.hpp"
#include "ls/nav/bake.hpp"
#include "ls/nav/geometry.hpp"

namespace ls::nav {

// --- settings --------------------------------------------------------------------------------

namespace {
// One row per setting. validate(), fromJson() and sourceHash() all walk the same table, so a
// setting without a row would be neither checked, nor read from JSON, nor noticed as a change by
// the hash.
struct Limit {
  const char* key;
  float NavBuildSettings::*member;
  float lo, hi;
};
// The order is part of the hash: adding or moving a row changes sourceHash() and makes existing
// bakes stale. Both limits are inclusive.
constexpr Limit kLimits[] = {
    {"agentRadius", &NavBuildSettings::agentRadius, 0.f, 5.f},
    {"agentHeight", &NavBuildSettings::agentHeight, 0.1f, 10.f},
    {"agentMaxClimb", &NavBuildSettings::agentMaxClimb, 0.f, 5.f},
    {"agentMaxSlope", &NavBuildSettings::agentMaxSlope, 0.f, 89.f},
    {"cellSize", &NavBuildSettings::cellSize, 0.05f, 2.f},
    {"cellHeight", &NavBuildSettings::cellHeight, 0.02f, 2.f},
    {"regionMinSize", &NavBuildSettings::regionMinSize, 0.f, 150.f},
    {"edgeMaxLength", &NavBuildSettings::edgeMaxLength, 0.f, 100.f},
    {"edgeMaxError", &NavBuildSettings::edgeMaxError, 0.1f, 3.f},
    {"detailSampleDistance", &NavBuildSettings::detailSampleDistance, 0.f, 16.f},
    {"detailSampleMaxError", &NavBuildSettings::detailSampleMaxError, 0.f, 16.f},
};
}  // namespace

// Returns the text for the first failing row in table order. The isfinite test is needed because
// NaN is neither below lo nor above hi.
std::string NavBuildSettings::validate() const {
  for (const Limit& l : kLimits) {
    float v = this->*(l.member);
    if (!std::isfinite(v) || v < l.lo || v > l.hi)
      return std::string(l.key) + " must lie in " + std::to_string(l.lo) + ".." + std::to_string(l.hi);
  }
  return {};
}

// `settingsJson` must point to a json::Json. Values start from `out`, so absent keys keep what the
// caller put there, and unknown keys are ignored. `out` is assigned only at the end, so a failure
// leaves it untouched.
bool NavBuildSettings::fromJson(const void* settingsJson, NavBuildSettings& out, std::string& error) {
  const auto& j = *static_cast<const json::Json*>(settingsJson);
  if (!j.is_object()) {
    error = "nav settings must be an object";
    return false;
  }
  NavBuildSettings s = out;
  for (const Limit& l : kLimits) {
    auto it = j.find(l.key);
    if (it == j.end()) continue;
    if (!it->is_number()) {
      error = std::string(l.key) + " must be a number";
      return false;
    }
    s.*(l.member) = it->get<float>();
  }
  if (std::string e = s.validate(); !e.empty()) {
    error = e;
    return false;
  }
  out = s;
  return true;
}

// --- build geometry --------------------------------------------------------------------------

void NavBuildGeometry::addBox(const Mat4& toWorld, Vec3 c, Vec3 size, uint8_t area) {
  // Half extents; fabs makes a negative size describe the same box as a positive one.
  const Vec3 h{std::fabs(size.x) * 0.5f, std::fabs(size.y) * 0.5f, std::fabs(size.z) * 0.5f};
  const int32_t base = static_cast<int32_t>(vertices.size());
  for (int i = 0; i < 8; ++i) {
    // The bits of i choose the sign on each axis: corner 5 = 4 + 1 lies at +x, -y, +z.
    Vec3 p{c.x + ((i & 1) ? h.x : -h.x), c.y + ((i & 2) ? h.y : -h.y), c.z + ((i & 4) ? h.z : -h.z)};
    vertices.push_back(toWorld.transformPoint(p));
  }
  // Corner bits: 1 = +x, 2 = +y, 4 = +z. Each face runs clockwise seen from outside.
  static constexpr int kFaces[6][4] = {
      {2, 6, 7, 3},  // +y
      {0, 1, 5, 4},  // -y
      {1, 3, 7, 5},  // +x
      {0, 4, 6, 2},  // -x
      {4, 5, 7, 6},  // +z
      {0, 2, 3, 1},  // -z
  };
  // A mirroring scale turns the faces inside out; keep them facing outwards.
  const Vec3 ax = toWorld.transformVector({1, 0, 0}), ay = toWorld.transformVector({0, 1, 0}),
             az = toWorld.transformVector({0, 0, 1});
  // The triple product of the transformed axes is negative when the matrix flips handedness, as a
  // scale of -1 on one axis does. Recast judges slope by the triangle normal, so an inside-out box
  // would lose its walkable top.
  const bool mirrored = dot(cross(ax, ay), az) < 0;
  for (const auto& f : kFaces) {
    int q[4] = {f[0], f[1], f[2], f[3]};
    // Swapping the second and fourth corner reverses the winding while keeping the same quad: 2,
    // 6, 7, 3 becomes 2, 3, 7, 6.
    if (mirrored) std::swap(q[1], q[3]);
    for (int t : {1, 2}) {  // triangles (q0, q1, q2) and (q0, q2, q3)
      indices.push_back(base + q[0]);
      indices.push_back(base + q[t]);
      indices.push_back(base + q[t + 1]);
      // One area per triangle keeps indices.size() at three times areas.size(), which build()
      // insists on.
      areas.push_back(area);
    }
  }
}

// All indices are checked before anything is appended, so a false return leaves the geometry as it
// was and the caller has nothing to undo.
bool NavBuildGeometry::addMesh(const Mat4& toWorld, const std::vector<Vec3>& local,
                               const std::vector<int32_t>& idx, uint8_t area) {
  if (idx.size() % 3 != 0) return false;
  for (int32_t i : idx)
    if (i < 0 || static_cast<size_t>(i) >= local.size()) return false;
  // The mesh's own indices start at 0 and are shifted behind the vertices already present: with 8
  // of them, index 2 becomes 10.
  const int32_t base = static_cast<int32_t>(vertices.size());
  for (const Vec3& v : local) vertices.push_back(toWorld.transformPoint(v));
  for (size_t i = 0; i < idx.size(); i += 3) {
    for (int k = 0; k < 3; ++k) indices.push_back(base + idx[i + k]);
    areas.push_back(area);
  }
  return true;
}

// Starts at the second corner, so a path with no corner or a single one has length 0.
float NavPath::length() const {
  float d = 0;
  for (size_t i = 1; i < corners.size(); ++i) d += distance(corners[i - 1], corners[i]);
  return d;
}

// --- mesh build ------------------------------------------------------------------------------

namespace {

/// Recast reports its problems through the context; they go to the runtime log.
class BuildContext final : public rcContext {
 public:
  // The true switches logging on; otherwise rcContext drops messages before they reach doLog.
  BuildContext() : rcContext(true) {}
  std::string firstError;

 protected:
  // Keeps the first error and drops later ones, along with warnings and progress messages. build()
  // adds the text to its polygon mesh failure.
  void doLog(const rcLogCategory category, const char* msg, const int) override {
    if (category == RC_LOG_ERROR && firstError.empty()) firstError = msg;
  }
};

/// Owns the intermediate Recast data of one build.
struct RecastData {
  // The destructor runs on every early return from build(), whichever stages were reached;
  // Recast's free functions accept null. A stage freed sooner must have its pointer reset, or it
  // would be freed twice.
  rcHeightfield* hf = nullptr;
  rcCompactHeightfield* chf = nullptr;
  rcContourSet* cset = nullptr;
  rcPolyMesh* pmesh = nullptr;
  rcPolyMeshDetail* dmesh = nullptr;
  ~RecastData() {
    rcFreeHeightField(hf);
    rcFreeCompactHeightfield(chf);
    rcFreeContourSet(cset);
    rcFreePolyMesh(pmesh);
    rcFreePolyMeshDetail(dmesh);
  }
};

// Largest voxel grid a build may allocate (width x depth cells): a level this size at a fine
// cell size would take gigabytes, which content must not be able to ask for.
constexpr int64_t kMaxGridCells = 16'000'000;

// Walkable areas are stored in Recast as area + 1 (0 is Recast's "not walkable").
uint8_t toRecastArea(uint8_t area) {
  // Area 0 would otherwise read as unwalkable. Area 3 is held as 4 during the build, and build()
  // subtracts the 1 again before Detour gets the polygons.
  return static_cast<uint8_t>(area + 1);
}

}  // namespace

// Works on locals and sets the members only when both mesh and query are ready, so a failure never
// leaves one without the other.
std::string NavWorld::Impl::adopt(unsigned char* data, int size) {
  dtNavMesh* m = dtAllocNavMesh();
  if (!m) {
    dtFree(data);
    return "out of memory for the navigation mesh";
  }
  // A refused tile is not taken over by the mesh: free both.
  if (dtStatusFailed(m->init(data, size, DT_TILE_FREE_DATA))) {
    dtFreeNavMesh(m);
    dtFree(data);
    return "navigation mesh init failed";
  }
  dtNavMeshQuery* q = dtAllocNavMeshQuery();
  if (!q || dtStatusFailed(q->init(m, 4096))) {
    // From here on the mesh owns the tile data through DT_TILE_FREE_DATA, so freeing the mesh
    // frees it too; a dtFree here would be a second free.
    dtFreeNavMeshQuery(q);
    dtFreeNavMesh(m);
    return "navigation query init failed";
  }
  mesh = m;
  query = q;
  return {};
}

NavWorld::NavWorld() : impl_(std::make_unique<Impl>()) {}
NavWorld::~NavWorld() {
  // Impl holds raw Detour pointers and has no destructor of its own, so they must be released
  // here.
  impl_->release();
}

// Advances generation_ even when there was no mesh. settings_, lastBuild_, sceneSource_ and the
// agents stay as they are.
void NavWorld::clear() {
  impl_->release();
  meshSource_ = 0;
  ++generation_;
}

uint64_t sourceHash(const NavBuildGeometry& g, const NavBuildSettings& s) {
  // Bump when build() changes how the same input becomes a mesh: every bake goes stale.
  constexpr uint32_t kBuildRecipe = 1;
  uint64_t h = 0xcbf29ce484222325ull;  // FNV-1a 64
  auto bytes = [&h](uint64_t v, int n) {
    for (int i = 0; i < n; ++i, v >>= 8) h = (h ^ (v & 0xff)) * 0x100000001b3ull;
  };
  // The bits of a float or a double (memcpy: the browser build's library has no std::bit_cast).
  auto bits = [](auto v) {
    std::conditional_t<sizeof(v) == 4, uint32_t, uint64_t> out;
    static_assert(sizeof(out) == sizeof(v));
    std::memcpy(&out, &v, sizeof out);
    return out;
  };
  bytes(kBuildRecipe, 4);
  for (const Limit& l : kLimits) bytes(bits(s.*(l.member)), 4);
  bytes(g.vertices.size(), 8);
  for (const Vec3& v : g.vertices)
    for (float c : {v.x, v.y, v.z}) bytes(bits(std::nearbyint(double(c) * 1000.0) + 0.0), 8);
  bytes(g.indices.size(), 8);
  for (int32_t i : g.indices) bytes(static_cast<uint32_t>(i), 4);
  for (uint8_t a : g.areas) bytes(a, 1);
  return h;
}

bool NavWorld::hasMesh() const {
  return impl_->mesh != nullptr;
}

// Three consecutive points form one triangle; the list is empty when there is no mesh.
std::vector<Vec3> NavWorld::debugTriangles() const {
  std::vector<Vec3> out;
  const dtNavMesh* mesh = impl_->mesh;
  if (!mesh) return out;
  for (int t = 0; t < mesh->getMaxTiles(); ++t) {
    const dtMeshTile* tile = mesh->getTile(t);
    // Unused tile slots have no header.
    if (!tile || !tile->header) continue;
    for (int p = 0; p < tile->header->polyCount; ++p) {
      const dtPoly& poly = tile->polys[p];
      // Off-mesh connections have no entry in detailMeshes, so the lookup below would run past its
      // end.
      if (poly.getType() == DT_POLYTYPE_OFFMESH_CONNECTION) continue;
      const dtPolyDetail& pd = tile->detailMeshes[p];
      for (int j = 0; j < pd.triCount; ++j) {
        const unsigned char* tri = &tile->detailTris[(pd.triBase + static_cast<unsigned>(j)) * 4];
        for (int k = 0; k < 3; ++k) {
          // Corners below the polygon's vertex count are its own vertices, the rest its detail
          // vertices: with 5 vertices, corner 6 is the detail vertex at vertBase + 1.
          const float* v = tri[k] < poly.vertCount
                               ? &tile->verts[poly.verts[tri[k]] * 3]
                               : &tile->detailVerts[(pd.vertBase + tri[k] - poly.vertCount) * 3];
          out.push_back({v[0], v[1], v[2]});
        }
      }
    }
  }
  return out;
}

// Voxelizes the triangles, filters and shrinks the walkable space, splits it into regions, traces
// these into polygons and hands the result to Detour. The old mesh goes first, so a failed build
// leaves none.
NavBuildReport NavWorld::build(const NavBuildGeometry& g, const NavBuildSettings& s) {
  const auto t0 = std::chrono::steady_clock::now();
  clear();
  NavBuildReport rep;
  // Every failure goes through here, so that it is logged and kept in lastBuild_ as well as
  // returned.
  auto fail = [&](std::string msg) {
    rep.ok = false;
    rep.error = std::move(msg);
    log::warning("navigation mesh not built: " + rep.error);
    lastBuild_ = rep;
    return rep;
  };
  if (std::string e = s.validate(); !e.empty()) return fail(e);
  settings_ = s;
  if (g.indices.size() != g.areas.size() * 3) return fail("triangle and area counts differ");
  if (g.vertices.empty() || g.areas.empty()) return fail("no geometry");
  for (const Vec3& v : g.vertices)
    if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.z)) return fail("non-finite vertex");
  for (int32_t i : g.indices)
    if (i < 0 || static_cast<size_t>(i) >= g.vertices.size()) return fail("triangle index out of range");
  // Recast takes the vertex count as an int and indexes three floats per vertex, so three times
  // the count must fit as well.
  if (g.vertices.size() > static_cast<size_t>(std::numeric_limits<int>::max() / 3))
    return fail("too many vertices");

  // Reads the vertices as one packed float array, which relies on Vec3 being exactly three floats,
  // x first.
  const float* verts = &g.vertices[0].x;
  const int nverts = static_cast<int>(g.vertices.size());
  const int* tris = g.indices.data();
  const int ntris = static_cast<int>(g.areas.size());

  rcConfig cfg{};
  cfg.cs = s.cellSize;
  cfg.ch = s.cellHeight;
  cfg.walkableSlopeAngle = s.agentMaxSlope;
  // Rounding goes to the strict side: height and radius up, climb down. With cells of 0.3, a
  // height of 2 becomes 7 cells, a radius of 0.4 becomes 2, and a climb of 0.5 becomes 1.
  cfg.walkableHeight = static_cast<int>(std::ceil(s.agentHeight / cfg.ch));
  cfg.walkableClimb = static_cast<int>(std::floor(s.agentMaxClimb / cfg.ch));
  cfg.walkableRadius = static_cast<int>(std::ceil(s.agentRadius / cfg.cs));
  // A length of 10 at cell size 0.3 gives 33 cells. Zero switches the splitting of long edges off,
  // and a length below one cell also ends up as zero.
  cfg.maxEdgeLen = static_cast<int>(s.edgeMaxLength / cfg.cs);
  cfg.maxSimplificationError = s.edgeMaxError;
  // The setting is the side of a square in cells: 8 gives a minimum area of 64 cells.
  cfg.minRegionArea = static_cast<int>(s.regionMinSize * s.regionMinSize);
  cfg.mergeRegionArea = 20 * 20;
  // Six is Detour's DT_VERTS_PER_POLYGON; dtCreateNavMeshData refuses more.
  cfg.maxVertsPerPoly = 6;
  // The distance is set in cells and converted to world units: 6 at cell size 0.3 gives 1.8. Below
  // 0.9 it becomes 0, which turns the extra height samples off.
  cfg.detailSampleDist = s.detailSampleDistance < 0.9f ? 0 : cfg.cs * s.detailSampleDistance;
  cfg.detailSampleMaxError = cfg.ch * s.detailSampleMaxError;
  rcCalcBounds(verts, nverts, cfg.bmin, cfg.bmax);
  {
    // Grid size computed in 64 bits before Recast sees it.
    const double w = std::ceil((cfg.bmax[0] - cfg.bmin[0]) / cfg.cs);
    // A level of 1000 by 1000 at cell size 0.2 needs 5000 x 5000 = 25 million cells and is
    // refused; at 0.3 it needs 3334 x 3334, about 11.1 million, and passes.
    const double h = std::ceil((cfg.bmax[2] - cfg.bmin[2]) / cfg.cs);
    if (w * h > static_cast<double>(kMaxGridCells) || w > 60000 || h > 60000)
      return fail("level of " + std::to_string(int64_t(w)) + " x " + std::to_string(int64_t(h)) +
                  " cells is too large for cell size " + std::to_string(cfg.cs));
    // Recast stores span heights in 13 bits, at most 8191, so the limit stays just below that.
    const double layers = std::ceil((cfg.bmax[1] - cfg.bmin[1]) / cfg.ch);
    if (layers > 8000) return fail("level is too tall for cell height " + std::to_string(cfg.ch));
  }
  rcCalcGridSize(cfg.bmin, cfg.bmax, cfg.cs, &cfg.width, &cfg.height);
  rep.gridWidth = cfg.width;
  rep.gridHeight = cfg.height;

  BuildContext ctx;
  RecastData rd;
  rd.hf = rcAllocHeightfield();
  if (!rd.hf || !rcCreateHeightfield(&ctx, *rd.hf, cfg.width, cfg.height, cfg.bmin, cfg.bmax, cfg.cs, cfg.ch))
    return fail("out of memory for the height field");

  // Walkable triangles by slope, then the content's area ids; obstacles stay unwalkable.
  std::vector<unsigned char> rcAreas(static_cast<size_t>(ntris), 0);
  // Must run before the loop below: it marks by slope alone, and the loop then replaces the mark
  // with the area or takes it away.
  rcMarkWalkableTriangles(&ctx, cfg.walkableSlopeAngle, verts, nverts, tris, ntris, rcAreas.data());
  for (int i = 0; i < ntris; ++i) {
    const uint8_t a = g.areas[static_cast<size_t>(i)];
    // An obstacle is still rasterized with its null area, so it fills space without offering a
    // surface. An area above kMaxArea is handled the same way.
    if (a == NavBuildGeometry::kObstacle || a > kMaxArea)
      rcAreas[static_cast<size_t>(i)] = RC_NULL_AREA;
    else if (rcAreas[static_cast<size_t>(i)] != RC_NULL_AREA)
      rcAreas[static_cast<size_t>(i)] = toRecastArea(a);
  }
  if (!rcRasterizeTriangles(&ctx, verts, nverts, tris, rcAreas.data(), ntris, *rd.hf, cfg.walkableClimb))
    return fail("rasterization failed");
  // This filter can make spans walkable again, such as kerbs within climbing height, while the
  // next two only take walkability away. It runs first so that their decisions stand.
  rcFilterLowHangingWalkableObstacles(&ctx, cfg.walkableClimb, *rd.hf);
  rcFilterLedgeSpans(&ctx, cfg.walkableHeight, cfg.walkableClimb, *rd.hf);
  rcFilterWalkableLowHeightSpans(&ctx, cfg.walkableHeight, *rd.hf);

  rd.chf = rcAllocCompactHeightfield();
  if (!rd.chf || !rcBuildCompactHeightfield(&ctx, cfg.walkableHeight, cfg.walkableClimb, *rd.hf, *rd.chf))
    return fail("compact height field failed");
  // The compact field replaces this one, so it is freed early to lower peak memory. The null keeps
  // RecastData from freeing it again.
  rcFreeHeightField(rd.hf);
  rd.hf = nullptr;
  // Pulls the walkable area back from walls and edges by the agent's radius, so that later queries
  // can treat the agent as a point.
  if (!rcErodeWalkableArea(&ctx, cfg.walkableRadius, *rd.chf)) return fail("erosion failed");
  // rcBuildRegions grows its regions from this distance field, so it has to exist first. The 0
  // passed there is the border size, which a single tile does not need.
  if (!rcBuildDistanceField(&ctx, *rd.chf)) return fail("distance field failed");
  if (!rcBuildRegions(&ctx, *rd.chf, 0, cfg.minRegionArea, cfg.mergeRegionArea))
    return fail("regions failed");

  rd.cset = rcAllocContourSet();
  if (!rd.cset || !rcBuildContours(&ctx, *rd.chf, cfg.maxSimplificationError, cfg.maxEdgeLen, *rd.cset))
    return fail("contours failed");
  rd.pmesh = rcAllocPolyMesh();
  if (!rd.pmesh || !rcBuildPolyMesh(&ctx, *rd.cset, cfg.maxVertsPerPoly, *rd.pmesh))
    return fail("polygon mesh failed" + (ctx.firstError.empty() ? "" : ": " + ctx.firstError));
  rd.dmesh = rcAllocPolyMeshDetail();
  if (!rd.dmesh || !rcBuildPolyMeshDetail(&ctx, *rd.pmesh, *rd.chf, cfg.detailSampleDist,
                                          cfg.detailSampleMaxError, *rd.dmesh))
    return fail("detail mesh failed");
  if (rd.pmesh->npolys == 0) return fail("no walkable surface");
  // Polygons store vertex indices in 16 bits with 0xffff reserved as "none", and
  // dtCreateNavMeshData refuses such a count as well.
  if (rd.pmesh->nverts >= 0xffff) return fail("too many polygon vertices for one tile");

  // Detour's default filter includes only polygons with a flag set: mark every one walkable.
  for (int i = 0; i < rd.pmesh->npolys; ++i) {
    rd.pmesh->flags[i] = kWalkableFlag;
    // Undoes toRecastArea: 4 becomes area 3 again. RC_NULL_AREA is left alone because 0 - 1 would
    // wrap to 255.
    if (rd.pmesh->areas[i] != RC_NULL_AREA)
      rd.pmesh->areas[i] = static_cast<unsigned char>(rd.pmesh->areas[i] - 1);
  }

  // Zeroing leaves the tile position at 0, 0, 0 and the off-mesh count at 0, both of which
  // loadBake demands of a bake.
  dtNavMeshCreateParams p{};
  p.verts = rd.pmesh->verts;
  p.vertCount = rd.pmesh->nverts;
  p.polys = rd.pmesh->polys;
  p.polyAreas = rd.pmesh->areas;
  p.polyFlags = rd.pmesh->flags;
  p.polyCount = rd.pmesh->npolys;
  p.nvp = rd.pmesh->nvp;
  p.detailMeshes = rd.dmesh->meshes;
  p.detailVerts = rd.dmesh->verts;
  p.detailVertsCount = rd.dmesh->nverts;
  p.detailTris = rd.dmesh->tris;
  p.detailTriCount = rd.dmesh->ntris;
  // The agent sizes go in as world units here, not as the cell counts in cfg.
  p.walkableHeight = s.agentHeight;
  p.walkableRadius = s.agentRadius;
  p.walkableClimb = s.agentMaxClimb;
  rcVcopy(p.bmin, rd.pmesh->bmin);
  rcVcopy(p.bmax, rd.pmesh->bmax);
  // The polygon vertices are cell coordinates; Detour uses the cell sizes together with bmin to
  // turn them into world positions.
  p.cs = cfg.cs;
  p.ch = cfg.ch;
  p.buildBvTree = true;
  unsigned char* data = nullptr;
  int dataSize = 0;
  if (!dtCreateNavMeshData(&p, &data, &dataSize)) return fail("navigation data could not be created");
  // Ownership of `data` passes to adopt(), which also frees it on failure, so nothing is released
  // here.
  if (std::string e = impl_->adopt(data, dataSize); !e.empty()) return fail(e);
  ++generation_;
  // Set only after success; bake() writes it into the file, where loadBake compares it with the
  // scene's hash.
  meshSource_ = sourceHash(g, s);
  rep.ok = true;
  rep.polygons = rd.pmesh->npolys;
  rep.milliseconds = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  lastBuild_ = rep;
  return rep;
}

// --- scene collection ------------------------------------------------------------------------

namespace {
bool finite(Vec3 v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

/// Active along its whole parent chain. Worked out here rather than read from the object: while
/// a scene loads, its objects are not yet active in the hierarchy (their hooks have not run).
bool activeChain(const SceneObject& o) {
  // The walk starts at the object itself, so one inactive or template object anywhere up the chain
  // excludes it.
  for (const SceneObject* p = &o; p; p = p->parent())
    if (!p->activeSelf() || p->isTemplate()) return false;
  return true;
}

struct SceneSource {
  NavBuildGeometry geometry;
  NavBuildSettings settings;
  uint64_t hash = 0;  // 0: no geometry
};

/// The geometry and settings of the loaded scenes. `report`: log what is ignored (once per load).
SceneSource collectScene(bool report) {
  SceneSource out;
  auto warn = [report](const std::string& m) {
    if (report) log::warning(m);
  };
  NavBuildSettings& s = out.settings;
  if (const void* sj = scenes::activeSettingsJson()) {
    const auto& settings = *static_cast<const json::Json*>(sj);
    if (auto it = settings.find("nav"); it != settings.end()) {
      std::string error;
      // On failure `s` keeps its defaults, because fromJson writes its result only after
      // everything passed.
      if (!NavBuildSettings::fromJson(&*it, s, error))
        warn("scene '" + scenes::activeName() + "': nav settings ignored: " + error);
    }
  }
  NavBuildGeometry& g = out.geometry;
  forEachObject(true, [&](SceneObject& o) {
    if (!activeChain(o)) return;
    for (NavGeometry* ng : o.getComponents<NavGeometry>()) {
      if (!ng->enabled()) continue;
      // The range is tested before the cast to uint8_t, where 256 would turn into area 0.
      // Obstacles ignore their area, so theirs is not tested.
      if (ng->walkable && (ng->area < 0 || ng->area > kMaxArea)) {
        warn("NavGeometry on '" + o.name() + "': area " + std::to_string(ng->area) + " out of 0.." +
             std::to_string(kMaxArea) + "; shape ignored");
        continue;
      }
      const uint8_t area = ng->walkable ? static_cast<uint8_t>(ng->area) : NavBuildGeometry::kObstacle;
      // The sizes before this shape, so that it can be cut off again if its transformed vertices
      // turn out unusable.
      const size_t nv = g.vertices.size(), ni = g.indices.size(), na = g.areas.size();
      if (ng->kind == NavShape::box) {
        g.addBox(o.localToWorld(), ng->center, ng->size, area);
      } else if (!g.addMesh(o.localToWorld(), ng->vertices, ng->indices, area)) {
        warn("NavGeometry on '" + o.name() + "': bad triangle indices; mesh ignored");
        continue;
      }
      // One broken shape must not cost the whole level its mesh: drop just that shape.
      for (size_t i = nv; i < g.vertices.size(); ++i) {
        if (finite(g.vertices[i])) continue;
        warn("NavGeometry on '" + o.name() + "': non-finite size or placement; shape ignored");
        // All three lists are cut back together; leaving one behind would break the link between
        // triangles, vertices and areas for every later shape.
        g.vertices.resize(nv);
        g.indices.resize(ni);
        g.areas.resize(na);
        break;
      }
    }
  });
  if (g.triangleCount() > 0) out.hash = sourceHash(g, s);
  return out;
}
}  // namespace

NavBuildReport NavWorld::rebuildFromScene() {
  SceneSource src = collectScene(true);
  // Recorded before building, so that sceneLoaded() does not repeat a failed build when the
  // geometry has not changed.
  sceneSource_ = src.hash;
  if (!src.hash) {
    clear();
    // clear() keeps the last report, so the figures of an earlier mesh are wiped here.
    lastBuild_ = {};
    lastBuild_.error = "no NavGeometry in the scene";
    return lastBuild_;
  }
  return build(src.geometry, src.settings);
}

NavBuildReport NavWorld::loadSceneMesh() {
  SceneSource src = collectScene(true);
  sceneSource_ = src.hash;
  if (!src.hash) {
    clear();
    lastBuild_ = {};
    lastBuild_.error = "no NavGeometry in the scene";
    return lastBuild_;
  }
  const std::string scene = scenes::activeName();
  const auto path = bakePath(Runtime::get().options().contentDir, scene);
  std::string why;
  std::optional<std::vector<uint8_t>> bytes;
  const bool keep = Runtime::get().options().keepSceneFiles;
  if (auto kept = impl_->keptBakes.find(path.string()); keep && kept != impl_->keptBakes.end())
    bytes = kept->second;
  else
    bytes = readBakeFile(path, why);
  if (keep && bytes) impl_->keptBakes.emplace(path.string(), *bytes);
  if (bytes) {
    NavBuildReport rep = loadBake(*bytes, src.hash, src.settings);
    if (rep.ok) return rep;
    why = rep.error;
  }
  if (why.empty())
    log::info("scene '" + scene + "': no navigation bake; mesh built at load");
  else
    log::warning("scene '" + scene + "': navigation bake " + path.filename().string() + " refused (" + why +
                 "); mesh rebuilt");
  return build(src.geometry, src.settings);
}

// --- queries ---------------------------------------------------------------------------------

namespace {
/// Collects the polygon nearest (in 3D) to a point among those a query box touches.
class NearestQuery final : public dtPolyQuery {
 public:
  NearestQuery(const dtNavMeshQuery& q, Vec3 p) : q_(q), p_(p) {}
  // Detour may call this several times per query, so the best result is kept in members across
  // batches. On equal distances the earlier polygon stays.
  void process(const dtMeshTile*, dtPoly**, dtPolyRef* refs, int count) override {
    for (int i = 0; i < count; ++i) {
      Vec3 c;
      if (dtStatusFailed(q_.closestPointOnPoly(refs[i], fp(p_), fp(c), nullptr))) continue;
      float d = (c - p_).sqrMagnitude();
      if (d < bestSq) {
        bestSq = d;
        best = refs[i];
        point = c;
      }
    }
  }
  dtPolyRef best = 0;
  Vec3 point;
  float bestSq = std::numeric_limits<float>::max();

 private:
  const dtNavMeshQuery& q_;
  Vec3 p_;
};

/// Detour's draws, from the runtime's generator: uniform in [0, 1) (24 bits).
float frand() {
  // A float holds every integer below 2^24 exactly, and dividing by a power of two is exact too,
  // so the result cannot round up to 1.
  return static_cast<float>(random::range(0, 1 << 24)) * 0x1.0p-24f;
}
}  // namespace

// queryPolygons picks candidates by bounding box, and NearestQuery then measures the real distance
// to each. Returns 0 when nothing is found, and `onMesh` is then left unchanged.
dtPolyRef NavWorld::Impl::nearest(Vec3 p, Vec3 ext, Vec3& onMesh) const {
  if (!query) return 0;
  NearestQuery nq(*query, p);
  if (dtStatusFailed(query->queryPolygons(fp(p), fp(ext), &filter, &nq))) return 0;
  if (nq.best) onMesh = nq.point;
  return nq.best;
}

std::optional<NavHit> NavWorld::samplePosition(Vec3 point, float maxDistance) const {
  if (!hasMesh() || !finite(point) || !std::isfinite(maxDistance) || maxDistance < 0) return std::nullopt;
  // Keeps the search box from being empty when maxDistance is 0; the real limit is applied to the
  // measured distance below.
  const float r = std::max(maxDistance, 1e-3f);
  Vec3 on;
  dtPolyRef ref = impl_->nearest(point, {r, r, r}, on);
  if (!ref) return std::nullopt;
  const float d = distance(on, point);
  // The box reaches further than the sphere: with a limit of 1, a point 0.9 away along both x and
  // z is inside the box but about 1.27 away, and is refused.
  if (d > maxDistance) return std::nullopt;
  NavHit hit;
  hit.position = on;
  hit.distance = d;
  hit.polygon = ref;
  unsigned char area = 0;
  if (dtStatusSucceed(impl_->mesh->getPolyArea(ref, &area))) hit.area = area;
  return hit;
}

std::optional<Vec3> NavWorld::randomPointNear(Vec3 center, float radius) {
  if (!hasMesh() || !finite(center) || !std::isfinite(radius) || radius < 0) return std::nullopt;
  auto start = samplePosition(center, radius);
  if (!start) return std::nullopt;
  // Detour picks a random polygon touching the circle and a point in it, which may lie beyond
  // the circle: draw again a few times, then settle for the start point.
  for (int attempt = 0; attempt < 16; ++attempt) {
    dtPolyRef ref = 0;
    Vec3 p;
    if (dtStatusFailed(impl_->query->findRandomPointAroundCircle(start->polygon, fp(start->position), radius,
                                                                 &impl_->filter, frand, &ref, fp(p))))
      break;
    // Measured from the requested center, not from the start point on the mesh, and only in the
    // ground plane, so the height may differ by more than the radius.
    const float dx = p.x - center.x, dz = p.z - center.z;
    if (dx * dx + dz * dz <= radius * radius) return p;
  }
  return start->position;
}

NavPath NavWorld::findPath(Vec3 from, Vec3 to, float searchRadius) const {
  NavPath out;
  // Written as a negated >= so that a NaN radius is refused along with negative ones.
  if (!hasMesh() || !finite(from) || !finite(to) || !(searchRadius >= 0)) return out;
  const float r = std::max(searchRadius, 1e-3f);
  Vec3 a, b;
  dtPolyRef ra = impl_->nearest(from, {r, r, r}, a);
  dtPolyRef rb = impl_->nearest(to, {r, r, r}, b);
  if (!ra || !rb) return out;
  constexpr int kMaxPolys = 2048;
  std::vector<dtPolyRef> polys(kMaxPolys);
  int n = 0;
  // Gives the chain of polygons from start to goal. If the goal cannot be reached, Detour returns
  // the chain to the polygon that came closest, and still reports success.
  dtStatus st = impl_->query->findPath(ra, rb, fp(a), fp(b), &impl_->filter, polys.data(), &n, kMaxPolys);
  if (dtStatusFailed(st) || n == 0) return out;
  Vec3 end = b;
  const bool partial = polys[static_cast<size_t>(n - 1)] != rb;
  // On a partial path the goal lies off the last polygon, so the end moves to the nearest point on
  // it and the corners stay within the chain.
  if (partial) impl_->query->closestPointOnPoly(polys[static_cast<size_t>(n - 1)], fp(b), fp(end), nullptr);
  constexpr int kMaxCorners = 512;
  std::vector<Vec3> corners(kMaxCorners);
  int nc = 0;
  // Pulls the polygon chain tight into corner points, written as packed floats straight into the
  // vector; the resize then trims it to the number written.
  impl_->query->findStraightPath(fp(a), fp(end), polys.data(), n, fp(corners[0]), nullptr, nullptr, &nc,
                                 kMaxCorners);
  corners.resize(static_cast<size_t>(nc));
  out.corners = std::move(corners);
  // A chain cut off at kMaxPolys also counts as partial.
  out.status =
      partial || dtStatusDetail(st, DT_BUFFER_TOO_SMALL) ? PathStatus::partial : PathStatus::complete;
  return out;
}

// --- module hooks and registration -----------------------------------------------------------

void NavWorld::addAgent(NavAgent& agent) {
  // A second entry for the same agent would update it twice per tick.
  for (auto& r : impl_->agents)
    if (r.get() == &agent) return;
  impl_->agents.emplace_back(&agent);
}

void NavWorld::frame(float dt) {
  updateAgents(dt, false);
}

void NavWorld::physicsStep(float dt) {
  updateAgents(dt, true);
}

// frame() and physicsStep() both come here, and moveInPhysicsSteps decides which of the two moves
// a given agent, so none is moved by both.
void NavWorld::updateAgents(float dt, bool physicsStep) {
  auto& list = impl_->agents;
  // Destroyed agents read as empty; drop them as we go.
  size_t keep = 0;
  // Compacts in place while updating: A, empty, B becomes A, B, and the resize drops the tail. The
  // size is read anew on each turn, so an agent added during an update is visited too.
  for (size_t i = 0; i < list.size(); ++i) {
    NavAgent* a = list[i].get();
    if (!a) continue;
    list[keep++] = list[i];
    if (a->moveInPhysicsSteps == physicsStep && a->isActiveAndEnabled()) a->update(*this, dt);
  }
  list.resize(keep);
}

void NavWorld::sceneUnloading() {
  clear();
}

void NavWorld::sceneObjectsReady(Scene&) {
  loadSceneMesh();
}

void NavWorld::sceneLoaded(Scene&) {
  // Creation hooks may have added, moved or switched off geometry: the mesh follows the scene
  // as created. Usually nothing changed and this costs one walk over the objects.
  if (collectScene(false).hash == sceneSource_) return;
  // Builds directly without looking at the bake file again.
  rebuildFromScene();
}

void registerComponents() {
  registerComponent<NavGeometry>("NavGeometry");
  registerComponent<NavAgent>("NavAgent");
}

// May be called again: a second call returns the world already installed instead of adding
// another.
NavWorld& install(Runtime& runtime) {
  registerComponents();
  if (NavWorld* w = runtime.module<NavWorld>()) return *w;
  auto w = std::make_shared<NavWorld>();
  // Taken before the move, which leaves `w` empty.
  NavWorld& ref = *w;
  runtime.addModule(std::move(w));
  return ref;
}

// Null when there is no runtime or no world is installed in it, so callers must test the result.
NavWorld* world() {
  return Runtime::exists() ? Runtime::get().module<NavWorld>() : nullptr;
}

}  // namespace ls::nav

namespace ls::json {
// Accepts the two names or the integers 0 and 1. On any other input `v` keeps its value and the
// error goes to the context.
bool Codec<ls::nav::NavShape>::read(const Json& in, ls::nav::NavShape& v, ReadContext& ctx) {
  if (in.is_string()) {
    const auto& s = in.get_ref<const std::string&>();
    if (s == "box") return v = ls::nav::NavShape::box, true;
    if (s == "mesh") return v = ls::nav::NavShape::mesh, true;
    return ctx.fail("kind must be \"box\" or \"mesh\"");
  }
  if (in.is_number_integer()) {
    auto n = in.get<int64_t>();
    // The range is tested before the cast, so 2 never becomes an enum value. A number written as
    // 1.0 is not an integer to the JSON library and fails as well.
    if (n == 0 || n == 1) return v = static_cast<ls::nav::NavShape>(n), true;
  }
  return ctx.fail("kind must be \"box\" or \"mesh\"");
}
}  // namespace ls::json
