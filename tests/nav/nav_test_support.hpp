#pragma once
// Fixtures of the navigation tests: a runtime on a temporary data folder with the navigation
// module installed, and small geometry builders.
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "ls/engine/content.hpp"
#include "ls/engine/runtime.hpp"
#include "ls/engine/scene.hpp"
#include "ls/nav/agent.hpp"
#include "ls/nav/geometry.hpp"
#include "ls/nav/world.hpp"

#ifdef LS_NAV_TEST_WITH_PHYSICS
#include "ls/physics/world.hpp"
#endif

namespace ls::test {

/// Takes the collider types' place in scene files when the physics module is not built.
struct StandInCollider : Component {
  bool isTrigger = false;
  LS_FIELDS(StandInCollider, isTrigger)
};

class NavRuntime {
 public:
  explicit NavRuntime(std::string contentDir = LONGSHOT_CONTENT_DIR) {
    dataDir_ = std::filesystem::temp_directory_path() /
               ("ls-navtest-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
    std::filesystem::create_directories(dataDir_);
    RuntimeOptions o;
    o.dataDir = dataDir_.string();
    o.contentDir = std::move(contentDir);
    rt_ = std::make_unique<Runtime>(o);
    world_ = &nav::install(*rt_);
#ifdef LS_NAV_TEST_WITH_PHYSICS
    physics::install(*rt_);
#else
    for (const char* name : {"BoxCollider", "SphereCollider", "CapsuleCollider", "MeshCollider"})
      if (!detail::findType(name)) registerComponent<StandInCollider>(name);
#endif
  }
  ~NavRuntime() {
    rt_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dataDir_, ec);
  }
  Runtime* operator->() {
    return rt_.get();
  }
  Runtime& runtime() {
    return *rt_;
  }
  nav::NavWorld& world() {
    return *world_;
  }

 private:
  static inline int counter_ = 0;
  std::filesystem::path dataDir_;
  std::unique_ptr<Runtime> rt_;
  nav::NavWorld* world_ = nullptr;
};

/// A flat square of side `side` with its top at y = 0, centred on the origin.
inline nav::NavBuildGeometry flatGround(float side) {
  nav::NavBuildGeometry g;
  g.addBox(Mat4::identity(), {0, -0.5f, 0}, {side, 1, side}, 0);
  return g;
}

}  // namespace ls::test
