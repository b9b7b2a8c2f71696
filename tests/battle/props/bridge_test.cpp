// The level's bridge: its timeline lowers it into place at the start of a battle, and the
// navigation mesh treats it as walkable all along, so a path over it exists from the first
// frame and nothing is rebuilt while it moves.
#include <gtest/gtest.h>

#include "ls/anim/timeline.hpp"
#include "ls/battle/battle.hpp"
#include "ls/battle/props/play_timeline.hpp"
#include "ls/engine/runtime.hpp"
#include "ls/engine/scene.hpp"
#include "ls/nav/world.hpp"
#include "ls/testing/runtime_fixture.hpp"

namespace longshot {
namespace {

using ls::Vec3;

TEST(LevelBridge, LowersIntoPlaceWhileTheMeshKeepsItWalkable) {
  ls::testing::RuntimeFixture rt{{.then = [](ls::Runtime&) { registerBattleComponents(); }}};
  ASSERT_TRUE(ls::scenes::load("L1_Envi"));
  rt->frame(1.f / 30);
  ls::SceneObject* bridge = ls::findObject("Bridge");
  ASSERT_NE(bridge, nullptr);
  auto* timeline = bridge->getComponent<ls::anim::TimelinePlayer>();
  ASSERT_NE(timeline, nullptr);
  auto* props = bridge->getComponent<PlayTimeline>();
  ASSERT_NE(props, nullptr);
  EXPECT_EQ(props->director.get(), timeline);
  EXPECT_EQ(props->bridge.get(), bridge);
  EXPECT_TRUE(timeline->isPlaying());
  EXPECT_NEAR(bridge->position().y, 5.95f, 1e-4f);  // raised at the start
  const uint64_t meshGeneration = rt.nav().generation();

  // The crossing is on the mesh from the first frame: start, over the bridge, to the far side.
  const Vec3 nearSide{16, 0, -150}, farSide{16, 0, -128};
  ls::nav::NavPath path = rt.nav().findPath(nearSide, farSide);
  ASSERT_EQ(path.status, ls::nav::PathStatus::complete);
  EXPECT_LT(path.length(), 25.f);  // straight over, no way round

  rt->frames(60, 1.f / 30);  // two seconds: on its way down
  EXPECT_LT(bridge->position().y, 5.9f);
  EXPECT_GT(bridge->position().y, 0.f);
  rt->frames(100, 1.f / 30);
  EXPECT_NEAR(bridge->position().y, -0.05f, 1e-4f);
  EXPECT_FALSE(timeline->isPlaying());
  // The rails came down with it.
  ls::SceneObject* rail = bridge->find("Bridge_RailL");
  ASSERT_NE(rail, nullptr);
  EXPECT_NEAR(rail->position().y, 0.65f, 1e-4f);
  EXPECT_EQ(rt.nav().generation(), meshGeneration);  // never rebuilt
  EXPECT_EQ(rt.nav().findPath(nearSide, farSide).status, ls::nav::PathStatus::complete);
  // Its content operations put it at its two ends.
  props->SetOpenBridge();
  EXPECT_EQ(bridge->position(), props->openPos);
  props->SetCloseBridge();
  EXPECT_EQ(bridge->position(), (Vec3{16, -0.05f, -139}));
}

}  // namespace
}  // namespace longshot
