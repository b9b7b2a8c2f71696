// longshot-navbake: builds the navigation mesh of each scene and writes it beside the scene
// file (scenes/<scene>.nav.bin), or checks that the bakes there are current.
//
// Scenes are loaded as the game loads them; the mesh is taken at the moment the game reads the
// bake, after the objects are read and before their creation hooks run.
//
// Sections: options, scene list, baking, main.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ls/app/game_manager.hpp"
#include "ls/battle/battle.hpp"
#include "ls/core/log.hpp"
#include "ls/engine/runtime.hpp"
#include "ls/engine/scene.hpp"
#include "ls/nav/bake.hpp"
#include "ls/nav/world.hpp"
#include "ls/sim/sim.hpp"
#include "ls/ui/ui.hpp"
#include "ls/ui_lists/ui_lists.hpp"

namespace fs = std::filesystem;

namespace {

// --- options ---------------------------------------------------------------------------------

constexpr const char* kUsage =
    "usage: longshot-navbake [--content DIR] [--check] [SCENE...]\n"
    "\n"
    "Builds the navigation mesh of each scene (default: every scenes/*.scene.json of the content\n"
    "folder) and writes it beside the scene as scenes/<SCENE>.nav.bin, which the game reads at\n"
    "load instead of building the mesh. A scene without navigation geometry gets no bake (a\n"
    "leftover one is removed). The output depends only on the scenes: baking twice writes the\n"
    "same bytes.\n"
    "\n"
    "  --content DIR  content folder (default: the build's content/)\n"
    "  --check        write nothing; fail when a bake is missing, stale, unreadable or no longer\n"
    "                 what a fresh build gives\n"
    "\n"
    "Exit status: 0 on success, 1 when a scene did not load or bake (or --check found a bake out\n"
    "of date), 2 on a bad command line.\n";

struct Options {
  std::string contentDir;
  bool check = false;
  std::vector<std::string> scenes;
};

int usageError(std::string_view message) {
  std::fprintf(stderr, "longshot-navbake: %.*s\n\n%s", static_cast<int>(message.size()), message.data(),
               kUsage);
  return 2;
}

// --- scene list ------------------------------------------------------------------------------

constexpr std::string_view kSceneSuffix = ".scene.json";
constexpr std::string_view kBakeSuffix = ".nav.bin";

bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() > suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

std::vector<std::string> filesEndingIn(const fs::path& dir, std::string_view suffix) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    const std::string f = e.path().filename().string();
    if (endsWith(f, suffix)) names.push_back(f.substr(0, f.size() - suffix.size()));
  }
  std::sort(names.begin(), names.end());
  return names;
}

// --- baking ----------------------------------------------------------------------------------

/// Runs right after the navigation module at the point where a scene load reads the bake:
/// notes whether the bake there was current and builds the mesh afresh from that same state.
/// Same triangles within a millimetre: the tolerance of the source hash.
bool sameTriangles(const std::vector<ls::Vec3>& a, const std::vector<ls::Vec3>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (ls::distance(a[i], b[i]) > 1e-3f) return false;
  return true;
}

class BakeTaker final : public ls::RuntimeModule {
 public:
  struct Taken {
    bool loaded = false;
    bool geometry = false;
    bool wasCurrent = false;
    // A current bake whose mesh differs from a fresh build: the build procedure changed
    // without its recipe version (sourceHash) being bumped.
    bool differs = false;
    ls::nav::NavBuildReport report;
    std::vector<uint8_t> bytes;
  };
  explicit BakeTaker(ls::nav::NavWorld& world) : world_(world) {}
  void sceneObjectsReady(ls::Scene&) override {
    taken.loaded = true;
    taken.wasCurrent = world_.lastBuild().baked;
    const std::vector<ls::Vec3> baked = world_.debugTriangles();
    taken.report = world_.rebuildFromScene();
    taken.geometry = world_.sceneHasGeometry();
    if (!taken.report.ok) return;
    taken.bytes = world_.bake();
    if (taken.wasCurrent) taken.differs = !sameTriangles(baked, world_.debugTriangles());
  }
  Taken taken;

 private:
  ls::nav::NavWorld& world_;
};

bool writeAtomically(const fs::path& path, const std::vector<uint8_t>& bytes) {
  const fs::path tmp = path.string() + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size())))
      return false;
  }
  std::error_code ec;
  fs::rename(tmp, path, ec);
  if (ec) fs::remove(tmp, ec);
  return !ec;
}

struct Tally {
  int baked = 0, current = 0, withoutGeometry = 0, outOfDate = 0, failed = 0, removed = 0;
};

}  // namespace

// --- main ------------------------------------------------------------------------------------

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (a == "--check") {
      o.check = true;
    } else if (a == "--content") {
      if (i + 1 >= argc) return usageError("--content needs a folder");
      o.contentDir = argv[++i];
    } else if (a.starts_with("-")) {
      return usageError("unknown option " + std::string(a));
    } else if (a.find_first_of("/\\") != std::string_view::npos || a.starts_with(".")) {
      return usageError("a scene is named without a folder: " + std::string(a));
    } else {
      o.scenes.emplace_back(a);
    }
  }

  ls::RuntimeOptions ro;
  ro.contentDir = o.contentDir;
  // Preferences go to a folder of our own: baking must not touch a player's settings.
  const fs::path dataDir = fs::temp_directory_path() / ("ls-navbake-" + std::to_string(::getpid()));
  ro.dataDir = dataDir.string();
  auto runtime = std::make_unique<ls::Runtime>(ro);
  const fs::path sceneDir = fs::path(runtime->options().contentDir) / "scenes";
  if (!fs::is_directory(sceneDir)) return usageError("no scenes folder in " + runtime->options().contentDir);
  const bool allScenes = o.scenes.empty();
  if (allScenes) o.scenes = filesEndingIn(sceneDir, kSceneSuffix);
  for (const std::string& s : o.scenes)
    if (!fs::is_regular_file(sceneDir / (s + std::string(kSceneSuffix))))
      return usageError("no scene " + s + " in " + sceneDir.string());

  auto& world = ls::sim::install(*runtime).nav;
  // Scenes hold the game UI's objects too (Splash brings the GUI root), and the level the game
  // root's and the battle's.
  longshot::registerUiComponents();
  longshot::registerListComponents();
  longshot::registerAppComponents();
  longshot::registerBattleComponents();
  auto taker = std::make_shared<BakeTaker>(world);
  runtime->addModule(taker);

  // A scene that logs an error while loading did not load as the game would see it.
  int errors = 0;
  std::string scene;
  ls::log::setSink([&](ls::log::Level level, std::string_view line) {
    if (level == ls::log::Level::Info) return;
    if (level == ls::log::Level::Error) ++errors;
    std::fprintf(stderr, "longshot-navbake: %s: %.*s\n", scene.c_str(), static_cast<int>(line.size()),
                 line.data());
  });

  Tally t;
  for (const std::string& name : o.scenes) {
    scene = name;
    errors = 0;
    taker->taken = {};
    const fs::path bake = ls::nav::bakePath(runtime->options().contentDir, name);
    if (!ls::scenes::load(name)) {
      ++t.failed;
      continue;
    }
    runtime->frame(1.f / 30);
    if (errors > 0 || !taker->taken.loaded || ls::scenes::activeName() != name) {
      std::fprintf(stderr, "longshot-navbake: %s: did not load cleanly; not baked\n", name.c_str());
      ++t.failed;
      continue;
    }
    std::error_code ec;
    if (!taker->taken.geometry) {
      ++t.withoutGeometry;
      if (fs::exists(bake, ec)) {
        if (o.check) {
          std::fprintf(stderr, "longshot-navbake: %s: has a bake but no navigation geometry\n", name.c_str());
          ++t.outOfDate;
        } else if (fs::remove(bake, ec)) {
          ++t.removed;
        }
      }
      continue;
    }
    if (!taker->taken.report.ok || taker->taken.bytes.empty()) {
      std::fprintf(stderr, "longshot-navbake: %s: mesh not built: %s\n", name.c_str(),
                   taker->taken.report.error.c_str());
      ++t.failed;
      continue;
    }
    if (o.check) {
      if (taker->taken.differs) {
        std::fprintf(
            stderr,
            "longshot-navbake: %s: bake is current by its source hash but differs from a fresh build "
            "(the build procedure changed: bump its recipe version in sourceHash)\n",
            name.c_str());
        ++t.outOfDate;
      } else if (taker->taken.wasCurrent) {
        ++t.current;
      } else {
        std::fprintf(stderr,
                     "longshot-navbake: %s: bake missing or out of date (regenerate every bake: "
                     "cmake --build --preset default --target navbake)\n",
                     name.c_str());
        ++t.outOfDate;
      }
      continue;
    }
    if (!writeAtomically(bake, taker->taken.bytes)) {
      std::fprintf(stderr, "longshot-navbake: %s: cannot write %s\n", name.c_str(), bake.string().c_str());
      ++t.failed;
      continue;
    }
    ++t.baked;
  }
  scene = "-";
  // Bakes of scenes that no longer exist.
  if (allScenes) {
    for (const std::string& name : filesEndingIn(sceneDir, kBakeSuffix)) {
      if (fs::exists(sceneDir / (name + std::string(kSceneSuffix)))) continue;
      std::error_code ec;
      if (o.check) {
        std::fprintf(stderr, "longshot-navbake: %s: bake of a scene that does not exist\n", name.c_str());
        ++t.outOfDate;
      } else if (fs::remove(ls::nav::bakePath(runtime->options().contentDir, name), ec)) {
        ++t.removed;
      }
    }
  }
  runtime.reset();
  ls::log::setSink({});
  std::error_code ec;
  fs::remove_all(dataDir, ec);

  if (o.check)
    std::printf(
        "longshot-navbake: checked %zu scenes in %s: %d current, %d out of date, %d without geometry, %d "
        "failed\n",
        o.scenes.size(), sceneDir.string().c_str(), t.current, t.outOfDate, t.withoutGeometry, t.failed);
  else
    std::printf(
        "longshot-navbake: baked %d of %zu scenes into %s (%d without geometry, %d old bakes removed, %d "
        "failed)\n",
        t.baked, o.scenes.size(), sceneDir.string().c_str(), t.withoutGeometry, t.removed, t.failed);
  return t.failed > 0 || t.outOfDate > 0 ? 1 : 0;
}
