#pragma once
// The one runtime of the test suites: a Runtime on its own temporary data folder (preferences),
// an optional content folder, and the simulation set-up (ls::sim::install with the null audio
// device), installed again after every restart, with the runtime's generator seeded (1 unless
// told otherwise) so that a test draws the same numbers on every run.
//
//   ls::testing::RuntimeFixture rt;                              // the repository's content/
//   ls::testing::RuntimeFixture rt(ls::testing::suiteContentDir());   // tests/<suite>/data/content
//   ls::testing::RuntimeFixture rt(ls::testing::Setup::bare);    // the engine alone
//   rt.step();                                                   // one frame of one physics step
//   rt.nav().samplePosition(p, 1.f);
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ls/engine/assert.hpp"
#include "ls/engine/random.hpp"
#include "ls/engine/runtime.hpp"
#include "ls/nav/world.hpp"
#include "ls/physics/world.hpp"
#include "ls/sim/sim.hpp"
#include "ls/testing/printers.hpp"

namespace ls::testing {

/// What the fixture installs after making its runtime.
enum class Setup {
  simulation,  // ls::sim::install: collision, navigation, animation, null audio, UI toolkit types
  bare,        // nothing: for the engine's own suite and suites that test a module's install()
};

struct FixtureOptions {
  /// Folder with scenes/ and resources/; empty: the repository's content/.
  std::string contentDir = {};
  Setup setup = Setup::simulation;
  /// Seeds ls::random after the set-up (either kind), so that every test starts from the same
  /// draws and a failure repeats; none: the generator goes on from where it was.
  std::optional<uint64_t> seed = 1;
  /// Runs after the set-up on every start (e.g. a suite's own component types).
  std::function<void(Runtime&)> then = {};
};

#ifdef LONGSHOT_TEST_DATA_DIR
/// The calling suite's content folder, tests/<suite>/data/content.
inline std::string suiteContentDir() {
  return std::string(LONGSHOT_TEST_DATA_DIR) + "/content";
}
#endif

class RuntimeFixture {
 public:
  explicit RuntimeFixture(FixtureOptions options) : options_(std::move(options)) {
    dataDir_ = std::filesystem::temp_directory_path() /
               ("ls-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
    std::filesystem::create_directories(dataDir_);
    runtimeOptions_.dataDir = dataDir_.string();
    runtimeOptions_.contentDir = options_.contentDir;
    start();
  }
  explicit RuntimeFixture(std::string contentDir = {}, Setup setup = Setup::simulation)
      : RuntimeFixture(FixtureOptions{.contentDir = std::move(contentDir), .setup = setup}) {}
  explicit RuntimeFixture(Setup setup) : RuntimeFixture(std::string(), setup) {}
  ~RuntimeFixture() {
    rt_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dataDir_, ec);
  }
  RuntimeFixture(const RuntimeFixture&) = delete;
  RuntimeFixture& operator=(const RuntimeFixture&) = delete;

  Runtime* operator->() { return rt_.get(); }
  Runtime& runtime() { return *rt_; }
  const std::filesystem::path& dataDir() const { return dataDir_; }

  /// Tears the runtime down and makes a new one on the same folders (a second run of the game).
  void restart() {
    rt_.reset();
    start();
  }

  /// One frame holding exactly one physics step.
  void step() { rt_->frame(Time::fixedDeltaTime()); }
  /// `count` frames of `dt` each.
  void frames(int count, float dt) { rt_->frames(count, dt); }

  // The simulation's modules (Setup::simulation only).
  physics::PhysicsWorld& physics() { return need(rt_->module<physics::PhysicsWorld>()); }
  nav::NavWorld& nav() { return need(rt_->module<nav::NavWorld>()); }

 private:
  template <class T>
  static T& need(T* module) {
    LS_ASSERT(module, "the fixture's runtime has no such module: use Setup::simulation");
    return *module;
  }
  void start() {
    rt_ = std::make_unique<Runtime>(runtimeOptions_);
    if (options_.setup == Setup::simulation) sim::install(*rt_);
    if (options_.seed) random::initState(*options_.seed);
    if (options_.then) options_.then(*rt_);
  }
  static inline int counter_ = 0;
  FixtureOptions options_;
  RuntimeOptions runtimeOptions_;
  std::filesystem::path dataDir_;
  std::unique_ptr<Runtime> rt_;
};

}  // namespace ls::testing
