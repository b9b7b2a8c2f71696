#pragma once
// Small geometry builders of the navigation tests. The runtime is the shared fixture's.
#include "ls/engine/scene.hpp"
#include "ls/nav/agent.hpp"
#include "ls/nav/geometry.hpp"
#include "ls/nav/world.hpp"
#include "ls/testing/runtime_fixture.hpp"

namespace ls::test {

/// A flat square of side `side` with its top at y = 0, centred on the origin.
inline nav::NavBuildGeometry flatGround(float side) {
  nav::NavBuildGeometry g;
  g.addBox(Mat4::identity(), {0, -0.5f, 0}, {side, 1, side}, 0);
  return g;
}

}  // namespace ls::test
