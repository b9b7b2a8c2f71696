// longshot-plan: writes the plan of the level that the server's run pages draw runs on
// (content/scenes/<scene>.plan.json), or checks that the committed plan is what the level gives.
//
// The plan is read from the level as the game loads it (the sniper role, nobody shooting),
// after its moving scenery came to rest: every box collider's footprint with its look (the
// scene's LevelLook rule for its name) and the colour of its navigation shape, the finish, the
// end zone, the covers, both sniper posts, the runner's start and speed, the physics step, the
// navigation mesh's triangles (the page re-runs a run's steering on them), and a grid of where
// the computer sniper's line of sight reaches a runner standing on the mesh (cast with the
// level's own colliders, as the sniper casts it).
//
// Every length is an integer in hundredths of a unit (the run record's own unit), so the output
// is the same bytes on every machine.
//
// Sections: options, the level, the plan, main.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "ls/anim/timeline.hpp"
#include "ls/battle/ai_sniper.hpp"
#include "ls/battle/base_runner.hpp"
#include "ls/battle/battle_manager.hpp"
#include "ls/battle/trigger_box.hpp"
#include "ls/bots/battle_run.hpp"
#include "ls/core/json_reader.hpp"
#include "ls/core/log.hpp"
#include "ls/engine/object.hpp"
#include "ls/engine/runtime.hpp"
#include "ls/engine/scene.hpp"
#include "ls/nav/geometry.hpp"
#include "ls/nav/world.hpp"
#include "ls/physics/collider.hpp"
#include "ls/physics/world.hpp"
#include "ls/util/game_debug.hpp"
#include "ls/wire/records.hpp"

namespace fs = std::filesystem;

namespace {

// --- options ---------------------------------------------------------------------------------

constexpr const char* kUsage =
    "usage: longshot-plan [--content DIR] [--scene NAME] [--out FILE] [--check]\n"
    "\n"
    "Loads the level (default L1_Envi) as the game does and writes its plan for the server's run\n"
    "pages to scenes/<NAME>.plan.json of the content folder: the footprints of its colliders with\n"
    "their looks, the finish, the end zone, the covers, the sniper posts, the runner's start and\n"
    "speed, the navigation mesh's triangles and where the computer sniper's sight line reaches a\n"
    "runner on the mesh. The output depends only on the level: writing twice gives the same bytes.\n"
    "\n"
    "  --content DIR  content folder (default: the build's content/)\n"
    "  --scene NAME   the level (default L1_Envi)\n"
    "  --out FILE     write here instead\n"
    "  --check        write nothing; fail when the committed plan differs from what the level gives\n"
    "\n"
    "Exit status: 0 on success, 1 when the level did not load (or --check found the plan out of\n"
    "date), 2 on a bad command line.\n";

struct Options {
  std::string contentDir;
  std::string scene = "L1_Envi";
  std::string out;
  bool check = false;
};

int usageError(std::string_view message) {
  std::fprintf(stderr, "longshot-plan: %.*s\n\n%s", static_cast<int>(message.size()), message.data(), kUsage);
  return 2;
}

// --- the level -------------------------------------------------------------------------------

/// Sight grid cells, in hundredths: fine enough for a body 0.6 wide, coarse enough to stay small.
constexpr int kCell = 50;
/// A body is in sight when nothing but itself stands on the line from the post to its origin:
/// what the sight line meets within its capsule's radius of the origin is the body.
constexpr float kBodyRadius = 0.3f;

int64_t hundredths(float v) {
  return static_cast<int64_t>(std::lround(v * 100.f));
}

/// '*' stands for any run of characters, as in the level's look rules.
bool globMatch(std::string_view pattern, std::string_view name) {
  if (pattern.empty()) return name.empty();
  if (pattern.front() == '*') {
    for (size_t i = 0; i <= name.size(); ++i)
      if (globMatch(pattern.substr(1), name.substr(i))) return true;
    return false;
  }
  return !name.empty() && pattern.front() == name.front() && globMatch(pattern.substr(1), name.substr(1));
}

struct LookRule {
  std::string match, material;
};

/// The level's look rules (a drawing component, so not loaded headless: read from the file).
/// Anything that is not a rule's shape is passed over: the game reads the same file.
std::vector<LookRule> lookRules(const fs::path& sceneFile) {
  std::ifstream in(sceneFile);
  std::stringstream text;
  text << in.rdbuf();
  std::vector<LookRule> rules;
  const ls::json::Json scene = ls::json::parse(text.str());
  auto member = [](const ls::json::Json& j, const char* name,
                   bool (ls::json::Json::*is)() const noexcept) -> const ls::json::Json* {
    if (!j.is_object()) return nullptr;
    const auto it = j.find(name);
    return it != j.end() && ((*it).*is)() ? &*it : nullptr;
  };
  using J = ls::json::Json;
  std::vector<const J*> todo;
  if (const J* objects = member(scene, "objects", &J::is_array))
    for (const auto& o : *objects) todo.push_back(&o);
  while (!todo.empty()) {
    const J& o = *todo.back();
    todo.pop_back();
    if (const J* children = member(o, "children", &J::is_array))
      for (const auto& c : *children) todo.push_back(&c);
    const J* components = member(o, "components", &J::is_array);
    if (!components) continue;
    for (const auto& c : *components) {
      const J* type = member(c, "type", &J::is_string);
      const J* fields = member(c, "fields", &J::is_object);
      const J* list = fields ? member(*fields, "rules", &J::is_array) : nullptr;
      if (!type || type->get<std::string>() != "LevelLook" || !list) continue;
      for (const auto& r : *list) {
        const J* match = member(r, "match", &J::is_string);
        const J* materials = member(r, "materials", &J::is_array);
        if (!match || !materials || materials->empty() || !(*materials)[0].is_string()) continue;
        std::string material = (*materials)[0].get<std::string>();
        if (const size_t slash = material.rfind('/'); slash != std::string::npos)
          material.erase(0, slash + 1);
        rules.push_back({match->get<std::string>(), material});
      }
    }
  }
  return rules;
}

std::string lookOf(const std::vector<LookRule>& rules, std::string_view name) {
  for (const LookRule& r : rules)
    if (globMatch(r.match, name)) return r.material;
  return {};
}

std::string hexColor(ls::Color c) {
  auto byte = [](float v) { return static_cast<int>(std::lround(std::clamp(v, 0.f, 1.f) * 255.f)); };
  char buf[8];
  std::snprintf(buf, sizeof buf, "#%02x%02x%02x", byte(c.r), byte(c.g), byte(c.b));
  return buf;
}

struct Shape {
  std::string name, kind, look, color;
  int64_t top = 0;
  std::vector<ls::Vec3> corners;  // the box's eight, world space
};

/// Convex hull of the corners seen from above (x, z), counter-clockwise from the lowest.
std::vector<std::pair<int64_t, int64_t>> footprint(const std::vector<ls::Vec3>& corners) {
  std::vector<std::pair<int64_t, int64_t>> p;
  p.reserve(corners.size());
  for (const ls::Vec3& c : corners) p.emplace_back(hundredths(c.x), hundredths(c.z));
  std::sort(p.begin(), p.end());
  p.erase(std::unique(p.begin(), p.end()), p.end());
  if (p.size() < 3) return p;
  auto cross = [](auto o, auto a, auto b) {
    return (a.first - o.first) * (b.second - o.second) - (a.second - o.second) * (b.first - o.first);
  };
  std::vector<std::pair<int64_t, int64_t>> hull(2 * p.size());
  size_t k = 0;
  for (size_t i = 0; i < p.size(); ++i) {
    while (k >= 2 && cross(hull[k - 2], hull[k - 1], p[i]) <= 0) --k;
    hull[k++] = p[i];
  }
  for (size_t i = p.size() - 1, t = k + 1; i > 0; --i) {
    while (k >= t && cross(hull[k - 2], hull[k - 1], p[i - 1]) <= 0) --k;
    hull[k++] = p[i - 1];
  }
  hull.resize(k - 1);
  return hull;
}

/// What kind of thing a box is on the plan, from what its object carries.
std::string kindOf(ls::SceneObject& o, const ls::BoxCollider& box) {
  if (box.isTrigger) return o.getComponent<longshot::TriggerBox>() ? "finish" : "";
  const auto* nav = o.getComponent<ls::nav::NavGeometry>();
  // Scenery that a timeline moves (the bridge, lowered into place at the start).
  if (o.getComponent<ls::anim::TimelinePlayer>()) return "bridge";
  if (!nav) return "low";  // a collider under the level that nobody walks on (the water)
  return nav->walkable ? "ground" : "obstacle";
}

bool sceneryMoving() {
  for (ls::anim::TimelinePlayer* t : ls::findComponents<ls::anim::TimelinePlayer>())
    if (t->isPlaying()) return true;
  return false;
}

// --- the plan --------------------------------------------------------------------------------

struct Level {
  std::vector<Shape> shapes;
  std::vector<ls::Vec3> covers;
  ls::Vec3 start, endZone, sniperPost, playerPost;
  float speed = 0;
  std::vector<ls::Vec3> navTriangles;
};

/// The nearest hit on the ray that is not a runner body (bodies move; the plan is the level's).
std::optional<ls::physics::RaycastHit> sceneryHit(ls::Vec3 from, ls::Vec3 dir, float range) {
  for (auto& hit : ls::physics::raycastAll(from, dir, range))
    if (!hit.object || !hit.object->getComponent<longshot::BaseRunner>()) return hit;
  return std::nullopt;
}

/// The highest mesh surface over (x, z), from the mesh's triangles; nothing off the mesh.
class SurfaceIndex {
 public:
  explicit SurfaceIndex(const std::vector<ls::Vec3>& tris) : tris_(tris) {}
  std::optional<float> heightAt(float x, float z) const {
    std::optional<float> best;
    for (size_t i = 0; i + 2 < tris_.size(); i += 3) {
      const ls::Vec3 a = tris_[i], b = tris_[i + 1], c = tris_[i + 2];
      const float d = (b.z - c.z) * (a.x - c.x) + (c.x - b.x) * (a.z - c.z);
      if (std::fabs(d) < 1e-9f) continue;
      const float u = ((b.z - c.z) * (x - c.x) + (c.x - b.x) * (z - c.z)) / d;
      const float v = ((c.z - a.z) * (x - c.x) + (a.x - c.x) * (z - c.z)) / d;
      const float w = 1.f - u - v;
      if (u < -1e-5f || v < -1e-5f || w < -1e-5f) continue;
      const float y = u * a.y + v * b.y + w * c.y;
      if (!best || y > *best) best = y;
    }
    return best;
  }

 private:
  const std::vector<ls::Vec3>& tris_;
};

/// The plan's text; `summary` gets what it holds in a few words.
std::string planText(const Level& level, const std::string& scene, std::string& summary) {
  std::ostringstream out;
  auto point = [&](ls::Vec3 p) {
    out << "[" << hundredths(p.x) << "," << hundredths(p.y) << "," << hundredths(p.z) << "]";
  };
  out << "{\"scene\":\"" << scene << "\",\"gameVersion\":" << longshot::kGameVersion
      << ",\"unit\":100,\"stepMs\":" << std::lround(ls::RuntimeOptions{}.fixedDeltaTime * 1000.f)
      << ",\"speed\":" << hundredths(level.speed) << ",\n\"start\":";
  point(level.start);
  out << ",\"endZone\":";
  point(level.endZone);
  out << ",\"sniper\":";
  point(level.sniperPost);
  out << ",\"sniperRange\":" << hundredths(longshot::AISniper::kRange) << ",\"player\":";
  point(level.playerPost);
  out << ",\n\"covers\":[";
  for (size_t i = 0; i < level.covers.size(); ++i) {
    out << (i ? "," : "");
    point(level.covers[i]);
  }
  out << "],\n\"shapes\":[";
  int64_t minX = INT64_MAX, minZ = INT64_MAX, maxX = INT64_MIN, maxZ = INT64_MIN;
  for (size_t i = 0; i < level.shapes.size(); ++i) {
    const Shape& s = level.shapes[i];
    out << (i ? ",\n" : "\n") << "{\"name\":\"" << s.name << "\",\"kind\":\"" << s.kind << "\",\"look\":\""
        << s.look << "\",\"color\":\"" << s.color << "\",\"top\":" << s.top << ",\"pts\":[";
    const auto hull = footprint(s.corners);
    for (size_t k = 0; k < hull.size(); ++k) {
      out << (k ? "," : "") << hull[k].first << "," << hull[k].second;
      if (s.kind != "low") {
        minX = std::min(minX, hull[k].first), maxX = std::max(maxX, hull[k].first);
        minZ = std::min(minZ, hull[k].second), maxZ = std::max(maxZ, hull[k].second);
      }
    }
    out << "]}";
  }
  out << "],\n\"bounds\":[" << minX << "," << minZ << "," << maxX << "," << maxZ << "],\n";

  // The mesh: shared vertices (those within a hundredth are one), three indices per triangle.
  std::map<std::tuple<int64_t, int64_t, int64_t>, size_t> index;
  std::vector<std::tuple<int64_t, int64_t, int64_t>> vertices;
  std::vector<size_t> triangles;
  for (const ls::Vec3& v : level.navTriangles) {
    const auto key = std::make_tuple(hundredths(v.x), hundredths(v.y), hundredths(v.z));
    auto [it, added] = index.emplace(key, vertices.size());
    if (added) vertices.push_back(key);
    triangles.push_back(it->second);
  }
  out << "\"nav\":{\"v\":[";
  for (size_t i = 0; i < vertices.size(); ++i)
    out << (i ? "," : "") << std::get<0>(vertices[i]) << "," << std::get<1>(vertices[i]) << ","
        << std::get<2>(vertices[i]);
  out << "],\n\"t\":[";
  for (size_t i = 0; i < triangles.size(); ++i) out << (i ? "," : "") << triangles[i];
  out << "]},\n";

  // The sight grid over the mesh's extent: 0 off the mesh, 1 in sight, 2 out of sight, by rows
  // (z) of cells (x), as runs of [count, value].
  int64_t gx0 = INT64_MAX, gz0 = INT64_MAX, gx1 = INT64_MIN, gz1 = INT64_MIN;
  for (const auto& v : vertices) {
    gx0 = std::min(gx0, std::get<0>(v)), gx1 = std::max(gx1, std::get<0>(v));
    gz0 = std::min(gz0, std::get<2>(v)), gz1 = std::max(gz1, std::get<2>(v));
  }
  gx0 = gx0 / kCell * kCell - (gx0 < 0 && gx0 % kCell ? kCell : 0);
  gz0 = gz0 / kCell * kCell - (gz0 < 0 && gz0 % kCell ? kCell : 0);
  const int64_t w = (gx1 - gx0) / kCell + 1, h = (gz1 - gz0) / kCell + 1;
  const SurfaceIndex surface(level.navTriangles);
  std::vector<std::pair<int64_t, int>> runs;
  int64_t seenCells = 0, meshCells = 0;
  for (int64_t j = 0; j < h; ++j) {
    for (int64_t i = 0; i < w; ++i) {
      const float x = static_cast<float>(2 * (gx0 + i * kCell) + kCell) / 200.f;
      const float z = static_cast<float>(2 * (gz0 + j * kCell) + kCell) / 200.f;
      int value = 0;
      if (const auto y = surface.heightAt(x, z)) {
        const ls::Vec3 p{x, *y, z};
        const float d = ls::distance(level.sniperPost, p);
        const auto hit = sceneryHit(level.sniperPost, (p - level.sniperPost).normalized(),
                                    std::min(d + 1.f, longshot::AISniper::kRange));
        const bool seen = d <= longshot::AISniper::kRange && (!hit || hit->distance >= d - kBodyRadius);
        value = seen ? 1 : 2;
        ++meshCells;
        seenCells += seen;
      }
      if (!runs.empty() && runs.back().second == value)
        ++runs.back().first;
      else
        runs.emplace_back(1, value);
    }
  }
  out << "\"sight\":{\"x0\":" << gx0 << ",\"z0\":" << gz0 << ",\"cell\":" << kCell << ",\"w\":" << w
      << ",\"h\":" << h << ",\"runs\":[";
  for (size_t i = 0; i < runs.size(); ++i) out << (i ? "," : "") << runs[i].first << "," << runs[i].second;
  out << "]}}\n";
  summary = std::to_string(level.shapes.size()) + " shapes, " + std::to_string(triangles.size() / 3) +
            " mesh triangles, " + std::to_string(seenCells) + " of " + std::to_string(meshCells) +
            " mesh cells in the sniper's sight";
  return out.str();
}

/// Loads the level in the sniper role with no run (nobody moves the body, nobody shoots) and
/// waits until its scenery rests.
std::optional<Level> readLevel(ls::Runtime& rt, const std::string& scene, const fs::path& sceneFile) {
  ls::SceneObject& root = ls::createObject("Game");
  auto& game = root.addComponent<longshot::GameManager>();
  game.playMode = longshot::PlayerMode::Sniper;
  if (!ls::scenes::load(scene)) return std::nullopt;
  rt.frame(0);
  longshot::BattleManager* bm = longshot::BattleManager::Instance();
  if (!bm || ls::scenes::activeName() != scene) return std::nullopt;
  Level level;
  // Where the body stands before its first step (the battle plays the bundled run meanwhile).
  if (bm->RunnerPlayer) level.start = bm->RunnerPlayer->position();
  for (int i = 0; i < 30 * 30 && sceneryMoving(); ++i) rt.frame(1.f / 30);

  const std::vector<LookRule> rules = lookRules(sceneFile);
  ls::forEachObject(true, [&](ls::SceneObject& o) {
    for (auto* box : o.getComponents<ls::BoxCollider>()) {
      Shape s;
      s.name = o.name();
      s.kind = kindOf(o, *box);
      if (s.kind.empty()) continue;
      s.look = lookOf(rules, s.name);
      if (const auto* nav = o.getComponent<ls::nav::NavGeometry>()) s.color = hexColor(nav->color);
      float top = -1e9f;
      for (int c = 0; c < 8; ++c) {
        const ls::Vec3 local(box->center.x + box->size.x * ((c & 1) ? 0.5f : -0.5f),
                             box->center.y + box->size.y * ((c & 2) ? 0.5f : -0.5f),
                             box->center.z + box->size.z * ((c & 4) ? 0.5f : -0.5f));
        const ls::Vec3 world = o.transformPoint(local);
        s.corners.push_back(world);
        top = std::max(top, world.y);
      }
      s.top = hundredths(top);
      level.shapes.push_back(std::move(s));
    }
  });
  for (const auto& c : bm->covers)
    if (c) level.covers.push_back(c->position());
  if (bm->RunnerPlayer) {
    if (const auto* body = bm->RunnerPlayer->getComponent<longshot::BaseRunner>()) level.speed = body->speed;
  }
  for (longshot::GreenZone* zone : ls::findComponents<longshot::GreenZone>(true))
    if (zone->endZone) level.endZone = zone->object().position();
  if (bm->SniperAI) level.sniperPost = bm->SniperAI->position();
  if (bm->SniperPlayer && bm->SniperPlayer->parent())
    level.playerPost = bm->SniperPlayer->parent()->position();
  if (ls::nav::NavWorld* nav = ls::nav::world()) level.navTriangles = nav->debugTriangles();
  if (level.navTriangles.empty() || level.speed <= 0 || !bm->SniperAI) return std::nullopt;
  return level;
}

bool writeAtomically(const fs::path& path, const std::string& bytes) {
  const fs::path tmp = path.string() + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()))) return false;
  }
  std::error_code ec;
  fs::rename(tmp, path, ec);
  if (ec) fs::remove(tmp, ec);
  return !ec;
}

}  // namespace

// --- main ------------------------------------------------------------------------------------

namespace {

int run(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    auto value = [&](std::string& into) {
      if (i + 1 >= argc) return false;
      into = argv[++i];
      return true;
    };
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (a == "--check") {
      o.check = true;
    } else if (a == "--content") {
      if (!value(o.contentDir)) return usageError("--content needs a folder");
    } else if (a == "--scene") {
      if (!value(o.scene)) return usageError("--scene needs a name");
      if (o.scene.empty() || o.scene.find_first_of("/\\") != std::string::npos || o.scene.starts_with("."))
        return usageError("a scene is named without a folder");
    } else if (a == "--out") {
      if (!value(o.out)) return usageError("--out needs a file");
    } else {
      return usageError("unknown argument " + std::string(a));
    }
  }

  ls::RuntimeOptions ro;
  ro.contentDir = o.contentDir;
  const fs::path dataDir = fs::temp_directory_path() / ("ls-plan-" + std::to_string(::getpid()));
  ro.dataDir = dataDir.string();
  std::string text, summary;
  fs::path target;
  int errors = 0;
  {
    ls::Runtime rt(ro);
    longshot::InstallBattleModules(rt);
    // The game's own start-up lines and warnings (the bundled run played meanwhile) are not
    // this tool's report; an error means the level did not load as the game sees it.
    longshot::GameDebug::SetEnabled(false);
    ls::log::setSink([&](ls::log::Level level, std::string_view line) {
      if (level != ls::log::Level::Error) return;
      ++errors;
      std::fprintf(stderr, "longshot-plan: %.*s\n", static_cast<int>(line.size()), line.data());
    });
    const fs::path sceneDir = fs::path(rt.options().contentDir) / "scenes";
    const fs::path sceneFile = sceneDir / (o.scene + ".scene.json");
    if (!fs::is_regular_file(sceneFile)) return usageError("no scene " + sceneFile.string());
    target = o.out.empty() ? sceneDir / (o.scene + ".plan.json") : fs::path(o.out);
    const auto level = readLevel(rt, o.scene, sceneFile);
    if (!level || errors > 0) {
      std::fprintf(stderr, "longshot-plan: %s did not load cleanly (no battle, mesh, runner or sniper)\n",
                   o.scene.c_str());
      ls::log::setSink({});
      return 1;
    }
    text = planText(*level, o.scene, summary);
  }
  ls::log::setSink({});
  std::error_code ec;
  fs::remove_all(dataDir, ec);

  if (o.check) {
    std::ifstream in(target, std::ios::binary);
    std::stringstream committed;
    committed << in.rdbuf();
    if (!in || committed.str() != text) {
      std::fprintf(stderr,
                   "longshot-plan: %s is missing or out of date (write it again: cmake --build --preset "
                   "default --target plan)\n",
                   target.string().c_str());
      return 1;
    }
    std::printf("longshot-plan: %s is current (%zu bytes: %s)\n", target.string().c_str(), text.size(),
                summary.c_str());
    return 0;
  }
  if (!writeAtomically(target, text)) {
    std::fprintf(stderr, "longshot-plan: cannot write %s\n", target.string().c_str());
    return 1;
  }
  std::printf("longshot-plan: wrote %s (%zu bytes: %s)\n", target.string().c_str(), text.size(),
              summary.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    // A file system that fails under us (a folder gone, no permission), not a bad level.
    std::fprintf(stderr, "longshot-plan: %s\n", e.what());
    return 1;
  }
}
