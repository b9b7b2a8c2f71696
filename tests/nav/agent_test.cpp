// NavAgent on meshes built from code: velocity along the surface, paths, stopping, turning,
// warping, and an agent without a mesh.
#include <gtest/gtest.h>

#include <cmath>

#include "geometry_helpers.hpp"

namespace {

using ls::Vec3;
using ls::nav::NavAgent;
using ls::nav::NavBuildGeometry;
using ls::test::flatGround;
using NavRuntime = ls::testing::RuntimeFixture;

// Longer than the physics step of 0.02 s, so a frame can hold one step or two.
constexpr float kDt = 1.f / 30;

/// 20 x 20 ground (top at y = 0, edges at +-10) with a wall across x -6..6 at z 3..4.
class AgentOnGround : public ::testing::Test {
 protected:
  void SetUp() override {
    auto g = flatGround(20);
    // The box is given by its centre and full size, so the wall also stands from y 0 to 2.
    g.addBox(ls::Mat4::identity(), {0, 1, 3.5f}, {12, 2, 1}, NavBuildGeometry::kObstacle);
    ASSERT_TRUE(rt.nav().build(g, {}).ok);
  }
  // The object is placed before the agent is added, so the agent starts from there. With these
  // values it reaches full speed in 5 / 8 = 0.625 s, over about 1.6 units.
  NavAgent& makeAgent(Vec3 at) {
    ls::SceneObject& o = ls::createObject("Agent");
    o.setPosition(at);
    NavAgent& a = o.addComponent<NavAgent>();
    a.speed = 5;
    a.acceleration = 8;
    a.angularSpeed = 360;
    return a;
  }
  // The short search range makes this a strict check: the agent's own position may be at most 0.05
  // from the mesh.
  bool onMesh(const NavAgent& a) { return rt.nav().samplePosition(a.navPosition(), 0.05f).has_value(); }
  // The bounds are exclusive, so touching a face of the wall does not count as being inside.
  bool insideWall(Vec3 p) { return std::fabs(p.x) < 6 && p.z > 3 && p.z < 4; }
  /// Runs frames until the agent has no path (or `seconds` pass); returns the time taken.
  float runUntilArrived(NavAgent& a, float seconds) {
    float t = 0;
    // The time limit ends the loop for an agent that never arrives; callers tell the two cases
    // apart by hasPath() or the returned time.
    while (a.hasPath() && t < seconds) {
      rt->frame(kDt);
      t += kDt;
      // Checked after each frame, so a shortcut through the wall fails even when the agent ends at
      // the right place.
      EXPECT_TRUE(onMesh(a));
      EXPECT_FALSE(insideWall(a.navPosition()));
      EXPECT_LE(a.currentSpeed(), a.speed + 1e-3f);
    }
    return t;
  }
  // googletest makes a new fixture object for each test, so no mesh or agent carries over.
  NavRuntime rt;
};

TEST_F(AgentOnGround, VelocityMovesByExactlyVelocityTimesTimeOnFlatGround) {
  NavAgent& a = makeAgent({0, 0, -5});
  // The agent settles on the mesh in this frame; the start is read afterwards so that a change of
  // height does not count as movement.
  rt->frame(kDt);
  const Vec3 start = a.object().position();
  const ls::Quat turn = a.object().rotation();
  a.setVelocity({2, 7, 3});  // the vertical part is ignored
  // Half a second at the full velocity from the first frame on gives 1 in x and 1.5 in z; a set
  // velocity has no speeding-up phase.
  for (int i = 0; i < 15; ++i) rt->frame(kDt);
  const Vec3 moved = a.object().position() - start;
  EXPECT_NEAR(moved.x, 2 * 15 * kDt, 1e-3f);
  EXPECT_NEAR(moved.y, 0, 1e-4f);
  EXPECT_NEAR(moved.z, 3 * 15 * kDt, 1e-3f);
  EXPECT_TRUE(ls::testing::near(a.velocity(), {2, 0, 3}));
  EXPECT_NEAR(a.currentSpeed(), std::sqrt(13.f), 1e-4f);
  EXPECT_FALSE(a.hasPath());
  EXPECT_TRUE(ls::testing::near(a.object().rotation(), turn)) << "a set velocity does not turn the body";
}

TEST_F(AgentOnGround, VelocityAgainstWallsAndEdgesSlidesOrStopsOnTheMesh) {
  struct Case {
    const char* what;
    Vec3 start, velocity;
    float xMin, xMax, zMin, zMax;  // where the agent ends
  };
  const Case cases[] = {
      // Head-on into the wall: stops the agent radius short of it.
      {"into the wall", {0, 0, 0}, {0, 0, 5}, -0.05f, 0.05f, 2.3f, 2.65f},
      // At an angle: blocked in z, keeps sliding in x, round the wall's end and on.
      {"along the wall", {0, 0, 2}, {2, 0, 1}, 5.f, 9.7f, 2.3f, 9.7f},
      // Off the ground's edge: stops at the edge.
      {"off the edge", {0, 0, -5}, {-5, 0, 0}, -9.7f, -9.3f, -5.05f, -4.95f},
      {"into the corner", {5, 0, -5}, {5, 0, -5}, 9.3f, 9.7f, -9.7f, -9.3f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NavAgent& a = makeAgent(c.start);
    rt->frame(kDt);
    a.setVelocity(c.velocity);
    // Three seconds at 5 units per second would carry a free agent 15 units, well past the wall or
    // the edge, so the final ranges show where it was held.
    for (int i = 0; i < 90; ++i) {
      rt->frame(kDt);
      ASSERT_TRUE(onMesh(a));
      ASSERT_FALSE(insideWall(a.navPosition()));
    }
    const Vec3 p = a.object().position();
    EXPECT_GE(p.x, c.xMin);
    EXPECT_LE(p.x, c.xMax);
    EXPECT_GE(p.z, c.zMin);
    EXPECT_LE(p.z, c.zMax);
    // The agent is destroyed and a frame run, so the next case starts with the ground to itself.
    ls::destroy(a.object());
    rt->frame(kDt);
  }
}

TEST_F(AgentOnGround, DestinationBehindTheWallIsReachedAroundIt) {
  NavAgent& a = makeAgent({0, 0, -5});
  rt->frame(kDt);
  ASSERT_TRUE(a.setDestination({0, 0, 8}));
  // The path is there as soon as setDestination() returns, before another frame.
  EXPECT_TRUE(a.hasPath());
  // Round the wall's end: longer than the straight 13 units.
  EXPECT_GT(a.remainingDistance(), 15.f);
  const float t = runUntilArrived(a, 20);
  // Even hugging the wall's corners at (6, 3) and (6, 4), the way is about 10 + 1 + 7.2 units:
  // some 4.3 s at speed 5 with speeding up and braking, so 8 s rules out long detours or stalls.
  EXPECT_LT(t, 8.f);
  EXPECT_FALSE(a.hasPath());
  EXPECT_LT(ls::distance(a.object().position(), {0, 0, 8}), 0.15f);
  EXPECT_EQ(a.remainingDistance(), 0.f);
  EXPECT_EQ(a.currentSpeed(), 0.f);
}

TEST_F(AgentOnGround, PathSpeedsUpToSpeedAndBrakesWithoutOvershooting) {
  NavAgent& a = makeAgent({-8, 0, -5});
  rt->frame(kDt);
  ASSERT_TRUE(a.setDestination({8, 0, -5}));
  float topSpeed = 0, lastX = -8;
  bool passed = false;
  while (a.hasPath()) {
    rt->frame(kDt);
    topSpeed = std::max(topSpeed, a.currentSpeed());
    const float x = a.object().position().x;
    EXPECT_GE(x, lastX - 1e-4f) << "moved backwards";
    // Any overshoot is remembered, so one that is corrected before the path ends still fails.
    passed = passed || x > 8.001f;
    lastX = x;
  }
  // Speeding up and braking take about 1.6 units each of the 16, which leaves room to reach the
  // full speed.
  EXPECT_NEAR(topSpeed, 5.f, 1e-3f);
  EXPECT_FALSE(passed);
  EXPECT_NEAR(lastX, 8.f, 0.01f);
}

TEST_F(AgentOnGround, StoppingDistanceEndsThePathShortOfTheGoal) {
  for (float stop : {0.f, 1.f, 2.5f}) {
    SCOPED_TRACE(stop);
    NavAgent& a = makeAgent({-8, 0, -8});
    a.stoppingDistance = stop;
    rt->frame(kDt);
    ASSERT_TRUE(a.setDestination({4, 0, -8}));
    runUntilArrived(a, 10);
    EXPECT_FALSE(a.hasPath());
    const Vec3 p = a.object().position();
    // Measured on the ground plane from the goal (4, -8): with a stopping distance of 2.5 the
    // agent ends near x = 1.5.
    EXPECT_NEAR(std::hypot(p.x - 4, p.z + 8), stop, 0.05f);
    ls::destroy(a.object());
    rt->frame(kDt);
  }
}

TEST_F(AgentOnGround, FollowingAPathTurnsTheBodyAtAngularSpeed) {
  NavAgent& a = makeAgent({-8, 0, -8});
  a.angularSpeed = 90;
  rt->frame(kDt);
  ASSERT_TRUE(a.setDestination({8, 0, -8}));  // along +x; the body faces +z
  float maxStep = 0;
  ls::Quat prev = a.object().rotation();
  // A quarter turn at 90 degrees per second takes 30 frames, so after 45 the body must face along
  // the path.
  for (int i = 0; i < 45; ++i) {
    rt->frame(kDt);
    maxStep = std::max(maxStep, ls::angleBetween(prev, a.object().rotation()));
    prev = a.object().rotation();
  }
  // At most 90 / 30 = 3 degrees a frame: the body must not snap to its new direction.
  EXPECT_LE(maxStep, 90 * kDt + 0.01f);
  EXPECT_GT(ls::dot(a.object().forward(), {1, 0, 0}), 0.99f);
  // The body turns about the vertical axis only and never leans.
  EXPECT_NEAR(a.object().up().y, 1.f, 1e-4f);
}

TEST_F(AgentOnGround, ResetPathAndZeroVelocityStopTheBody) {
  NavAgent& a = makeAgent({-8, 0, -8});
  rt->frame(kDt);
  ASSERT_TRUE(a.setDestination({8, 0, -8}));
  for (int i = 0; i < 10; ++i) rt->frame(kDt);
  a.resetPath();
  EXPECT_FALSE(a.hasPath());
  // The speed drops to 0 at once, without the braking that ends a path normally.
  EXPECT_EQ(a.currentSpeed(), 0.f);
  Vec3 held = a.object().position();
  for (int i = 0; i < 10; ++i) rt->frame(kDt);
  EXPECT_TRUE(ls::testing::near(a.object().position(), held));

  a.setVelocity({3, 0, 0});
  rt->frame(kDt);
  // resetPath() also clears a velocity set by hand, not only a path.
  a.resetPath();
  held = a.object().position();
  for (int i = 0; i < 10; ++i) rt->frame(kDt);
  EXPECT_TRUE(ls::testing::near(a.object().position(), held));

  // A velocity replaces the path: the body goes where it is steered.
  ASSERT_TRUE(a.setDestination({8, 0, -8}));
  a.setVelocity({0, 0, 2});
  // The path is gone as soon as the velocity is set, without waiting for a frame.
  EXPECT_FALSE(a.hasPath());
  held = a.object().position();
  for (int i = 0; i < 30; ++i) rt->frame(kDt);
  // 30 frames are one second, so the body moves exactly 2 in z; none of the path's motion along x
  // is left.
  EXPECT_TRUE(ls::testing::near(a.object().position(), held + Vec3{0, 0, 2}, 1e-3f));
}

TEST_F(AgentOnGround, WarpPutsTheAgentOnTheMeshOrRefuses) {
  NavAgent& a = makeAgent({-8, 0, -8});
  // Raises the object above the agent's point on the mesh, which is why the two heights differ by
  // 1 below.
  a.baseOffset = 1;
  rt->frame(kDt);
  ASSERT_TRUE(a.warp({5, 0.6f, 5}));
  EXPECT_TRUE(a.isOnNavMesh());
  EXPECT_NEAR(a.navPosition().x, 5, 1e-4f);
  EXPECT_NEAR(a.navPosition().z, 5, 1e-4f);
  // The mesh follows the ground's height only approximately, hence the wide tolerance in y.
  EXPECT_NEAR(a.navPosition().y, 0, 0.12f);
  EXPECT_NEAR(a.object().position().y, a.navPosition().y + 1, 1e-4f);
  const Vec3 held = a.object().position();
  // This point is 40 units past the edge in x and z: the warp fails and must leave the agent where
  // it was.
  EXPECT_FALSE(a.warp({50, 0, 50}));
  EXPECT_TRUE(ls::testing::near(a.object().position(), held));
  // Warping drops a path.
  ASSERT_TRUE(a.setDestination({-5, 0, -5}));
  ASSERT_TRUE(a.warp({5, 0, -5}));
  EXPECT_FALSE(a.hasPath());
}

TEST_F(AgentOnGround, MovingTheObjectFromOutsidePlacesTheAgentThere) {
  NavAgent& a = makeAgent({-8, 0, -8});
  rt->frame(kDt);
  a.setVelocity({1, 0, 0});
  rt->frame(kDt);
  // The agent has to take over a position it did not write itself, and bring the object from y 0.5
  // down to the mesh.
  a.object().setPosition({4, 0.5f, -2});
  rt->frame(kDt);
  // The velocity outlives the move: one frame at 1 unit per second adds 1/30 to x.
  EXPECT_NEAR(a.object().position().x, 4 + kDt, 1e-3f);
  EXPECT_NEAR(a.object().position().y, 0, 0.12f);
  EXPECT_NEAR(a.object().position().z, -2, 1e-3f);
}

TEST_F(AgentOnGround, ARebuiltMeshCarriesTheAgentOnFromWhereItStands) {
  NavAgent& a = makeAgent({-8, 0, -8});
  rt->frame(kDt);
  ASSERT_TRUE(a.setDestination({8, 0, -8}));
  rt->frame(kDt);
  NavBuildGeometry raised;
  raised.addBox(ls::Mat4::identity(), {0, 0, 0}, {20, 1, 20}, 0);  // top at 0.5
  // Building again replaces the mesh under a walking agent; the new one has no wall and lies 0.5
  // higher.
  ASSERT_TRUE(rt.nav().build(raised, {}).ok);
  rt->frame(kDt);
  EXPECT_TRUE(a.isOnNavMesh());
  // The destination outlives the old mesh, so the agent needs no new order.
  EXPECT_TRUE(a.hasPath());
  EXPECT_NEAR(a.object().position().y, 0.5f, 0.12f);
  runUntilArrived(a, 10);
  // The goal was given at y 0, but the agent ends at the height of the new surface.
  EXPECT_LT(ls::distance(a.object().position(), {8, 0.5f, -8}), 0.15f);
}

TEST(AgentWithoutMesh, DoesNothing) {
  NavRuntime rt;
  ls::SceneObject& o = ls::createObject("Agent");
  o.setPosition({1, 2, 3});
  NavAgent& a = o.addComponent<NavAgent>();
  // No mesh was built, so orders that need one return false and change nothing.
  EXPECT_FALSE(a.setDestination({5, 0, 5}));
  EXPECT_FALSE(a.warp({1, 0, 3}));
  a.setVelocity({1, 0, 0});
  for (int i = 0; i < 10; ++i) rt->frame(kDt);
  // The height of 2 stays as well: without a mesh there is no surface to settle on.
  EXPECT_TRUE(ls::testing::near(o.position(), {1, 2, 3}));
  EXPECT_FALSE(a.isOnNavMesh());
  EXPECT_FALSE(a.hasPath());
}

TEST(AgentWithoutMesh, OffTheMeshStandsStillUntilPlacedOnIt) {
  NavRuntime rt;
  ASSERT_TRUE(rt.nav().build(flatGround(10), {}).ok);
  ls::SceneObject& o = ls::createObject("Agent");
  o.setPosition({40, 0, 40});
  NavAgent& a = o.addComponent<NavAgent>();
  // Given while the agent is off the mesh, this velocity has no effect yet but is kept: once the
  // object stands on the mesh, the next frame moves it by 1/30.
  a.setVelocity({1, 0, 0});
  rt->frame(kDt);
  EXPECT_FALSE(a.isOnNavMesh());
  EXPECT_TRUE(ls::testing::near(o.position(), {40, 0, 40}));
  o.setPosition({0, 0, 0});
  rt->frame(kDt);
  EXPECT_TRUE(a.isOnNavMesh());
  EXPECT_NEAR(o.position().x, kDt, 1e-3f);
}

}  // namespace

namespace {

TEST_F(AgentOnGround, PathCornersRunFromTheAgentRoundTheWallToTheDestination) {
  NavAgent& a = makeAgent({0, 0, -5});
  rt->frame(kDt);
  EXPECT_TRUE(a.pathCorners().empty());
  ASSERT_TRUE(a.setDestination({0, 0, 8}));
  const auto corners = a.pathCorners();
  ASSERT_GE(corners.size(), 3u);  // at least one corner round the wall's end
  // The first corner is the agent's own position, so a path can be drawn without adding it.
  EXPECT_LT(ls::distance(corners.front(), a.navPosition()), 1e-3f);
  EXPECT_LT(ls::distance(corners.back(), {0, 0, 8}), 0.2f);
  // Only the corners between the two ends are checked. The wall spans x -6 to 6, so each must lie
  // at 6 or beyond, on whichever side the path goes.
  for (size_t i = 1; i + 1 < corners.size(); ++i) EXPECT_GE(std::fabs(corners[i].x), 6.f);
  // The mesh's triangles cover the ground but not the wall's footprint.
  const auto tris = rt.nav().debugTriangles();
  ASSERT_FALSE(tris.empty());
  // The triangles come as a flat list with three vertices each.
  EXPECT_EQ(tris.size() % 3, 0u);
  for (const Vec3& v : tris) EXPECT_LE(std::fabs(v.x), 10.01f);
}

}  // namespace

namespace {

// An agent that moves in physics steps ends each step at the same place whatever the frames
// around the steps were: 30, 60 and an irregular 20-120 frames per second.
TEST_F(AgentOnGround, PhysicsStepAgentsMoveTheSameWhateverTheFrameRate) {
  // Steers and records in the physics step, so that both are tied to the step count and not to the
  // frames.
  struct Steer : ls::Component {
    NavAgent* agent = nullptr;
    int steps = 0;
    std::vector<Vec3> trace;
    void onPhysicsStep() override {
      // Velocity changes land in steps: the frame rate cannot shift them.
      if (steps == 0) agent->setVelocity({3, 0, 1});
      if (steps == 40) agent->setVelocity({-1, 0, 2});
      if (steps == 70) agent->setVelocity({});
      trace.push_back(agent->object().position());
      ++steps;
    }
  };
  const std::vector<std::vector<float>> frameTimes = {
      {1.f / 30}, {1.f / 60}, {1.f / 20, 1.f / 120, 1.f / 45, 1.f / 90, 1.f / 33}};
  std::vector<std::vector<Vec3>> traces;
  for (size_t run = 0; run < frameTimes.size(); ++run) {
    NavAgent& a = makeAgent({-8, 0, -8});
    a.moveInPhysicsSteps = true;
    auto& s = a.object().addComponent<Steer>();
    s.agent = &a;
    // Runs until 100 steps are done, not for a number of frames, and repeats the list of frame
    // times as often as needed.
    for (size_t f = 0; s.steps < 100; ++f) rt->frame(frameTimes[run][f % frameTimes[run].size()]);
    // The last frame can hold several steps (1/20 s has room for two or three), so a trace may run
    // past 100 and is cut to equal length.
    s.trace.resize(100);
    traces.push_back(s.trace);
    ls::destroy(a.object());
    // A frame of no length completes the destruction without adding time.
    rt->frame(0);
  }
  for (size_t run = 1; run < traces.size(); ++run)
    for (size_t i = 0; i < traces[0].size(); ++i) {
      // Exact equality is meant: the same steps do the same arithmetic, so even a rounding
      // difference would show that frame time had leaked into the movement.
      ASSERT_EQ(traces[0][i].x, traces[run][i].x) << "run " << run << " step " << i;
      ASSERT_EQ(traces[0][i].z, traces[run][i].z) << "run " << run << " step " << i;
    }
  // It did move: 40 steps at (3, 1) and 30 at (-1, 2), 0.02 s each.
  EXPECT_NEAR(traces[0][99].x - traces[0][0].x, 40 * 0.02f * 3 - 30 * 0.02f, 0.05f);
}

}  // namespace
