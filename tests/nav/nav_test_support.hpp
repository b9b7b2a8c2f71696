#pragma once
// Fixtures of the navigation tests: a runtime on a temporary data folder with the navigation
// module installed, and small geometry builders.
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "ls/anim/anim.hpp"
#include "ls/app/game_manager.hpp"
#include "ls/battle/battle.hpp"
#include "ls/engine/content.hpp"
#include "ls/engine/runtime.hpp"
#include "ls/engine/scene.hpp"
#include "ls/nav/agent.hpp"
#include "ls/nav/geometry.hpp"
#include "ls/nav/world.hpp"
#include "ls/testing/runtime_fixture.hpp"

#ifdef LS_NAV_TEST_WITH_PHYSICS
#include "ls/physics/world.hpp"
#endif

namespace ls::test {

/// Takes the collider types' place in scene files when the physics module is not built.
struct StandInCollider : Component {
  bool isTrigger = false;
  LS_FIELDS(StandInCollider, isTrigger)
};

/// The shared runtime fixture with navigation (and collision, when built) installed.
class NavRuntime : public testing::RuntimeFixture {
 public:
  explicit NavRuntime(std::string contentDir = LONGSHOT_CONTENT_DIR)
      : RuntimeFixture(std::move(contentDir), [](Runtime& rt) {
          nav::install(rt);
#ifdef LS_NAV_TEST_WITH_PHYSICS
          physics::install(rt);
#else
          for (const char* name : {"BoxCollider", "SphereCollider", "CapsuleCollider", "MeshCollider"})
            if (!detail::findType(name)) registerComponent<StandInCollider>(name);
#endif
          // The level's battle objects and the runner template's animation player.
          anim::registerComponents();
          longshot::registerAppComponents();
          longshot::registerBattleComponents();
        }) {
  }
  nav::NavWorld& world() {
    return *runtime().module<nav::NavWorld>();
  }
};

/// A flat square of side `side` with its top at y = 0, centred on the origin.
inline nav::NavBuildGeometry flatGround(float side) {
  nav::NavBuildGeometry g;
  g.addBox(Mat4::identity(), {0, -0.5f, 0}, {side, 1, side}, 0);
  return g;
}

}  // namespace ls::test
