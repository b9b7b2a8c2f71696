// The real level, content/scenes/L1_Envi: its mesh, its course, its covers and agents on it.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "geometry_helpers.hpp"
#include "ls/app/game_manager.hpp"
#include "ls/battle/battle.hpp"
#include "ls/engine/layers.hpp"

namespace {

using ls::SceneObject;
using ls::Vec3;
using ls::nav::NavAgent;
using ls::nav::NavGeometry;
using ls::nav::PathStatus;
using NavRuntime = ls::testing::RuntimeFixture;

// Checks the shipped level as a whole: that its mesh exists, that its route and covers can be
// reached, and that agents move over it as the game needs. The fixture loads the scene through the
// game's own components and gathers the covers by number. Path tests query the mesh directly,
// while movement tests create an agent at the start and step the runtime in fixed frames. The view
// and cover tests are plain geometry on object positions and use no mesh.
constexpr float kDt = 1.f / 30;

std::string numbered(const char* prefix, int i) {
  // Pads to two digits: 3 gives "Cover_03" and 12 gives "Cover_12".
  std::string n = std::to_string(i);
  return prefix + (n.size() < 2 ? "0" + n : n);
}

class Level : public ::testing::Test {
 protected:
  void SetUp() override {
    // The component types must be known before the scene that names them is loaded. The scene is
    // active only after the frame that follows load().
    longshot::registerAppComponents();
    longshot::registerBattleComponents();
    ASSERT_TRUE(ls::scenes::load("L1_Envi"));
    rt->frame(kDt);
    ASSERT_EQ(ls::scenes::activeName(), "L1_Envi");
    ASSERT_TRUE(rt.nav().hasMesh()) << rt.nav().lastBuild().error;
    // Stops at the first missing number, so a gap in the numbering hides the covers after it. The
    // lower bound on the count in the first test guards against that.
    for (int i = 0;; ++i) {
      SceneObject* c = ls::findObject(numbered("Cover_", i));
      if (!c) break;
      covers.push_back(c);
    }
  }
  SceneObject& named(const char* name) {
    SceneObject* o = ls::findObject(name);
    EXPECT_TRUE(o) << name;
    return *o;
  }
  NavAgent& runner() {
    SceneObject& o = ls::createObject("TestRunner");
    // Placed before the agent is added, so the component starts out at the runner's start. Callers
    // then run one frame before they use it.
    o.setPosition(named("RunnerStart").position());
    NavAgent& a = o.addComponent<NavAgent>();
    a.speed = 5;
    a.acceleration = 8;
    a.angularSpeed = 360;
    a.radius = 0.4f;
    a.height = 1.8f;
    return a;
  }
  /// Follows the path to `goal`; returns the time taken (or `limit`).
  float walkTo(NavAgent& a, Vec3 goal, float limit) {
    EXPECT_TRUE(a.setDestination(goal));
    float t = 0;
    // Ends on arrival, at the time limit or when the agent leaves the mesh. A caller has to check
    // hasPath() or the distance to tell arrival from a timeout.
    while (a.hasPath() && t < limit) {
      rt->frame(kDt);
      t += kDt;
      // Tested after every frame, so a shortcut across a gap is caught even if the agent would
      // still arrive.
      if (!rt.nav().samplePosition(a.navPosition(), 0.05f)) {
        ADD_FAILURE() << "left the mesh at t=" << t;
        break;
      }
    }
    return t;
  }
  NavRuntime rt;
  std::vector<SceneObject*> covers;
};

TEST_F(Level, HasTheRoleObjectsCoversAndTaggedGround) {
  for (const char* name : {"RunnerStart", "SniperPost", "SniperAI_Post", "Finish", "EndZone"}) named(name);
  EXPECT_GE(covers.size(), 8u);
  EXPECT_EQ(named("Finish").layer(), ls::layers::kIgnoreRaycast);
  int ground = 0;
  ls::forEachObject(false, [&](SceneObject& o) {
    auto* g = o.getComponent<NavGeometry>();
    if (!g) return;
    EXPECT_EQ(o.tag(), "ground") << o.name();
    // Every geometry object needs the tag, but only walkable ones count as ground.
    if (g->walkable) ++ground;
  });
  EXPECT_GE(ground, 6);
  EXPECT_NEAR(rt.nav().settings().agentRadius, 0.4f, 1e-6f);
}

TEST_F(Level, CoursePathFromStartToFinishIsFairlyLong) {
  auto path = rt.nav().findPath(named("RunnerStart").position(), named("Finish").position(), 3.f);
  ASSERT_EQ(path.status, PathStatus::complete);
  // 40-60 s at 5 units per second.
  EXPECT_GE(path.length(), 200.f);
  // Together with the lower bound this is the stated time times the speed: 40 s * 5 = 200 and 60 s
  // * 5 = 300.
  EXPECT_LE(path.length(), 300.f);
  // It crosses the bridge and climbs the raised path.
  SceneObject& bridge = named("Bridge");
  // Only the path's corners are tested, not the segments between them, so a corner has to fall
  // within 2 units in x and 8 in z of the bridge's centre.
  bool onBridge = false, raised = false;
  for (const Vec3& c : path.corners) {
    const bool overDeck =
        std::fabs(c.x - bridge.position().x) < 2 && std::fabs(c.z - bridge.position().z) < 8;
    onBridge = onBridge || overDeck;
    raised = raised || c.y > 1.8f;
  }
  EXPECT_TRUE(onBridge);
  EXPECT_TRUE(raised);
}

TEST_F(Level, EveryCoverTheFinishAndTheEndZoneAreReachableFromTheStart) {
  const Vec3 start = named("RunnerStart").position();
  std::vector<SceneObject*> goals = covers;
  goals.push_back(&named("Finish"));
  goals.push_back(&named("EndZone"));
  for (SceneObject* g : goals) {
    SCOPED_TRACE(g->name());
    Vec3 at = g->position();
    if (g->name() == "Finish") at.y = 0;  // the trigger box stands on the ground
    auto onMesh = rt.nav().samplePosition(at, 0.3f);
    ASSERT_TRUE(onMesh) << "not on the mesh";
    auto path = rt.nav().findPath(start, at);
    EXPECT_EQ(path.status, PathStatus::complete);
    ASSERT_FALSE(path.corners.empty());
    // The path must also end at the mesh point nearest the goal, within 0.05, besides being
    // reported complete.
    EXPECT_LT(ls::distance(path.corners.back(), onMesh->position), 0.05f);
  }
}

TEST_F(Level, RunnerGivenTheFinishArrivesInBoundedTime) {
  NavAgent& a = runner();
  rt->frame(kDt);
  Vec3 finish = named("Finish").position();
  // The agent walks on the ground, so both the goal and the distance check below use ground
  // height.
  finish.y = 0;
  const float t = walkTo(a, finish, 90);
  EXPECT_FALSE(a.hasPath());
  EXPECT_LT(ls::distance(a.object().position(), finish), 0.3f);
  EXPECT_GT(t, 40.f);
  // The course takes 40 to 60 s at full speed. The few seconds on top leave room for speeding up,
  // which alone takes 5 / 8 = 0.6 s, and for slowing at corners.
  EXPECT_LT(t, 65.f);
}

TEST_F(Level, DecoyVisitsEveryCoverInOrder) {
  NavAgent& a = runner();
  rt->frame(kDt);
  float total = 0;
  for (SceneObject* c : covers) {
    SCOPED_TRACE(c->name());
    // Each leg starts where the last one ended, so the order of the covers matters and the total
    // is the time for the whole tour.
    total += walkTo(a, c->position(), 60);
    // Computer runners count a cover as reached closer than 0.7.
    EXPECT_LT(ls::distance(a.object().position(), c->position()), 0.7f);
  }
  EXPECT_LT(total, 90.f);
}

TEST_F(Level, VelocityOnTheStartGroundMovesExactly) {
  NavAgent& a = runner();
  rt->frame(kDt);
  const Vec3 start = a.object().position();
  a.setVelocity({0, 0, 5});
  // 30 frames of 1/30 s at 5 units per second make 5 units. Ramping up at the agent's acceleration
  // of 8 would lose about 25 / 16 = 1.6 of them, so this also shows that a set velocity applies at
  // once.
  for (int i = 0; i < 30; ++i) rt->frame(kDt);
  const Vec3 d = a.object().position() - start;
  EXPECT_NEAR(d.x, 0, 1e-4f);
  EXPECT_NEAR(d.y, 0, 1e-4f);
  EXPECT_NEAR(d.z, 5, 1e-3f);
}

TEST_F(Level, SteeringIntoTheRiverStopsAtTheBank) {
  NavAgent& a = runner();
  rt->frame(kDt);
  ASSERT_TRUE(a.warp({-5, 0, -150}));
  a.setVelocity({0, 0, 5});
  // Three seconds at 5 units per second would carry the agent from z = -150 to -135, well into the
  // river, if nothing held it.
  for (int i = 0; i < 90; ++i) rt->frame(kDt);
  const Vec3 p = a.object().position();
  EXPECT_LT(p.z, -145.f);  // the near bank ends at z = -145
  // The agent must still get close to the bank. The mesh ends about one agent radius, 0.4, short
  // of it.
  EXPECT_GT(p.z, -146.f);
  EXPECT_NEAR(p.y, 0, 0.12f);
}

// The sniper rig turns about 25 degrees sideways and 35 degrees down: the course must lie in
// that cone as seen from the post.
TEST_F(Level, CourseLiesInTheSniperPostsNarrowView) {
  SceneObject& post = named("SniperPost");
  const Vec3 eye = post.position();
  const Vec3 fwd = post.forward();
  // Yaw is measured from +z towards +x, and the yaw of each mark below uses the same convention.
  const float baseYaw = std::atan2(fwd.x, fwd.z) * ls::kRad2Deg;
  std::vector<SceneObject*> marks = covers;
  marks.push_back(&named("RunnerStart"));
  marks.push_back(&named("Finish"));
  for (SceneObject* m : marks) {
    SCOPED_TRACE(m->name());
    const Vec3 d = m->position() - eye;
    // The remainder brings the difference into -180 to 180. Yaws of 179 and -179 differ by 358,
    // which becomes -2, so marks on either side of the wrap still count as close.
    const float yaw = std::remainder(std::atan2(d.x, d.z) * ls::kRad2Deg - baseYaw, 360.f);
    const float down = std::atan2(-d.y, std::hypot(d.x, d.z)) * ls::kRad2Deg;
    // Tighter than the 25 degrees the rig can turn, which leaves a margin on both sides.
    EXPECT_LE(std::fabs(yaw), 10.f);
    EXPECT_GT(down, 0.f);
    EXPECT_LT(down, 35.f);
  }
}

// Each cover point sits behind its block as seen from the computer sniper: the line from the
// sniper to a body's middle there passes through the block.
TEST_F(Level, CoverBlocksHideTheirCoverPointsFromTheComputerSniper) {
  const Vec3 eye = named("SniperAI_Post").position();
  for (size_t i = 0; i < covers.size(); ++i) {
    SCOPED_TRACE(covers[i]->name());
    // Blocks and covers are paired by number, so Cover_03 is tested against CoverBlock_03.
    SceneObject& block = named(numbered("CoverBlock_", static_cast<int>(i)).c_str());
    auto* g = block.getComponent<NavGeometry>();
    ASSERT_TRUE(g);
    const Vec3 lo = block.position() + g->center - g->size * 0.5f;
    const Vec3 hi = block.position() + g->center + g->size * 0.5f;
    const Vec3 target = covers[i]->position() + Vec3{0, 1, 0};
    // Segment against the box, slab by slab.
    float t0 = 0, t1 = 1;
    for (int axis = 0; axis < 3; ++axis) {
      const float o = eye[axis], d = target[axis] - eye[axis];
      const float l = lo[axis], h = hi[axis];
      // The segment runs parallel to this pair of faces. Outside them it can never hit, so t0 = 2
      // puts it past t1, which is at most 1. Inside them the axis sets no limit.
      if (std::fabs(d) < 1e-6f) {
        if (o < l || o > h) t0 = 2;
        continue;
      }
      // The fractions of the segment at which it crosses the two faces. From 10 to -10 with faces
      // at 2 and 4, a = 0.4 and b = 0.3. The swap orders them for a segment that runs downwards.
      float a = (l - o) / d, b = (h - o) / d;
      if (a > b) std::swap(a, b);
      t0 = std::max(t0, a);
      t1 = std::min(t1, b);
    }
    // The segment is inside the box where all three intervals overlap. Starting from 0 to 1 limits
    // that to the stretch between the eye and the target, so a block behind the cover does not
    // count.
    EXPECT_LE(t0, t1) << "the block does not hide its cover";
  }
}

TEST_F(Level, LoadingTheSplashSceneDropsTheMesh) {
  // Loading the level again afterwards shows that dropping the mesh leaves the navigation world
  // able to take a new one.
  ASSERT_TRUE(ls::scenes::load("Splash"));
  rt->frame(kDt);
  EXPECT_FALSE(rt.nav().hasMesh());
  ASSERT_TRUE(ls::scenes::load("L1_Envi"));
  rt->frame(kDt);
  EXPECT_TRUE(rt.nav().hasMesh());
}

}  // namespace
