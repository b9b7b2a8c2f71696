// A pooled effect with a self-timer: back in its pool `timer` seconds after every spawn, its
// particles stopped while parked and its trail started afresh when handed out again.
#include <gtest/gtest.h>

#include "ls/anim/particles.hpp"
#include "ls/battle/battle.hpp"
#include "ls/battle/destroy_self.hpp"
#include "ls/engine/resources.hpp"
#include "ls/engine/runtime.hpp"
#include "ls/pool/pool_manager.hpp"
#include "ls/pool/scene_object_pool_extensions.hpp"
#include "ls/testing/runtime_fixture.hpp"

namespace longshot {
namespace {

using ls::Vec3;
constexpr float kFrame = 1.f / 30.f;

TEST(PooledEffect, ReturnsToItsPoolTwoSecondsAfterEverySpawn) {
  ls::testing::RuntimeFixture rt{{.contentDir = std::string(LONGSHOT_TEST_DATA_DIR) + "/props",
                                  .then = [](ls::Runtime&) { registerBattleComponents(); }}};
  auto spark = ls::resources::load<ls::Template>("Prefabs/Spark");
  ASSERT_TRUE(spark);
  ls::createObject("Pools").addComponent<PoolManager>();
  Pool* added = PoolManager::AddPool(Pool(spark, 1));
  ASSERT_NE(added, nullptr);
  Pool& pool = *added;
  rt->frame(kFrame);

  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ls::SceneObject* fx = SceneObjectPoolExtensions::Spawn(spark->root(), Vec3{float(round) * 5, 0, 0});
    ASSERT_NE(fx, nullptr);
    EXPECT_EQ(fx, pool.aliveInstances().front().get());  // the same copy every time
    auto* trail = fx->getComponentInChildren<ls::anim::TrailRenderer>();
    ASSERT_NE(trail, nullptr);
    EXPECT_EQ(trail->pointCount(), 0u);  // no streak from where it was last
    rt->frames(59, kFrame);
    EXPECT_TRUE(fx->activeSelf());
    EXPECT_TRUE(pool.IsResponsibleForObject(fx));
    // Move it, so the trail has points to forget at the next spawn.
    fx->setPosition({float(round) * 5, 0, 3});
    rt->frames(2, kFrame);
    EXPECT_FALSE(fx->activeSelf());  // parked, not destroyed
    EXPECT_FALSE(fx->destroyRequested());
    EXPECT_EQ(pool.pooledInstances().size(), 1u);
    EXPECT_FALSE(fx->getComponent<ls::anim::ParticleSystem>()->isPlaying());
    EXPECT_FALSE(fx->getComponent<DestroySelfTimer>()->isEnable);
    rt->frames(30, kFrame);  // parked: no counting
  }
}

TEST(PooledEffect, AnUnpooledCopyLivesItsTimeThenGoesWithTheWarning) {
  ls::testing::RuntimeFixture rt{{.contentDir = std::string(LONGSHOT_TEST_DATA_DIR) + "/props",
                                  .then = [](ls::Runtime&) { registerBattleComponents(); }}};
  auto spark = ls::resources::load<ls::Template>("Prefabs/Spark");
  ASSERT_TRUE(spark);
  ls::Ref<ls::SceneObject> fx(&ls::instantiate(spark->root()));
  rt->frames(60, kFrame);
  EXPECT_TRUE(fx);
  ::testing::internal::CaptureStdout();
  rt->frames(2, kFrame);
  EXPECT_FALSE(fx);
  EXPECT_NE(
      ::testing::internal::GetCapturedStdout().find("You are killing an object with non-pooled prefab:Spark"),
      std::string::npos);
}

}  // namespace
}  // namespace longshot
