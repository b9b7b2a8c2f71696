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
#include "ls/physics/world.hpp"
#include "ls/testing/runtime_fixture.hpp"

namespace ls::test {

/// The shared runtime fixture with navigation and collision installed.
class NavRuntime : public testing::RuntimeFixture {
 public:
  explicit NavRuntime(std::string contentDir = LONGSHOT_CONTENT_DIR)
      : RuntimeFixture(std::move(contentDir), [](Runtime& rt) {
          nav::install(rt);
          physics::install(rt);
        }) {}
  nav::NavWorld& world() { return *runtime().module<nav::NavWorld>(); }
};

/// A flat square of side `side` with its top at y = 0, centred on the origin.
inline nav::NavBuildGeometry flatGround(float side) {
  nav::NavBuildGeometry g;
  g.addBox(Mat4::identity(), {0, -0.5f, 0}, {side, 1, side}, 0);
  return g;
}

}  // namespace ls::test
