// The finish trigger and its event lists, the end zone marker, and effects that remove
// themselves.
#include <gtest/gtest.h>

#include "battle_world.hpp"
#include "ls/battle/destroy_self.hpp"

namespace {

using namespace battletest;
using longshot::BattleManager;
using longshot::TriggerBox;

// Holds one finish box with a runner body beside it and a crate well clear of it. Each test calls
// start() itself, because the role differs and one test builds the field twice. The two counters
// show how often the enter and exit lists really ran.
struct FinishField : ::testing::Test {
  BattleWorld w;
  longshot::BaseRunner* body = nullptr;
  BattleManager* bm = nullptr;
  TriggerBox* box = nullptr;
  ls::SceneObject* crate = nullptr;  // a collider that is no runner
  int entered = 0, left = 0;

  void start(PlayerMode role) {
    // The stored run has one late frame without run data, so in the sniper role the replayed body
    // has nowhere to go and cannot reach the box first.
    w.game(role, "{\"frames\":[{\"tick\":9000,\"state\":0,\"runData\":null}]}");
    body = &w.body("Runner", {-10, 0, 0}, false);
    box = &w.finish({0, 0, 0}, {4, 3, 4});
    box->OnTriggerEnterEvent.add([this] { ++entered; });
    box->OnTriggerExitEvent.add([this] { ++left; });
    crate = &ls::createObject("Crate");
    crate->setPosition({0, 1, 20});
    crate->addComponent<ls::SphereCollider>().radius = 0.5f;
    bm = &w.manager([&](BattleManager& m) { m.RunnerPlayer = ls::Ref<ls::SceneObject>(&body->object()); });
    w.frames(1);
  }
  // Moves the crate in one jump, then runs two frames so that physics notices the changed overlap.
  // At 1/30 s a frame that is about 0.07 s, less than the delays the tests set.
  void crateTo(float z) {
    crate->setPosition({0, 1, z});
    w.frames(2);
  }
};

TEST_F(FinishField, MakesItsVolumeATriggerThatShotsPassThrough) {
  start(PlayerMode::Runner);
  EXPECT_TRUE(box->MyCollider()->isTrigger);
  EXPECT_EQ(box->object().layer(), ls::layers::kIgnoreRaycast);
  // The ray runs from z -10 to 10 through the middle of the box and stops short of the crate at z
  // 20. Hitting nothing or another object passes; only the box itself fails.
  EXPECT_FALSE(ls::physics::raycast({0, 1, -10}, {0, 0, 1}, 20).has_value() &&
               ls::physics::raycast({0, 1, -10}, {0, 0, 1}, 20)->object == &box->object());
}

TEST_F(FinishField, AnythingElseEnteringRunsTheEnterListAfterItsDelayAndEndsNothing) {
  start(PlayerMode::Runner);
  box->Delay = 0.3f;
  crateTo(0);
  EXPECT_EQ(entered, 0);
  ASSERT_TRUE(w.runUntil([&] { return entered == 1; }, 1));
  EXPECT_FALSE(bm->gameOver());
  EXPECT_TRUE(w.results.empty());
  crateTo(20);
  ASSERT_TRUE(w.runUntil([&] { return left == 1; }, 1));
}

TEST_F(FinishField, WithTriggerOnceEachListRunsOnlyOnce) {
  for (bool once : {true, false}) {
    start(PlayerMode::Runner);
    // Three round trips give one run per list with the flag and three without. Entering does not
    // use up the exit list's single run.
    box->TriggerOnce = once;
    for (int i = 0; i < 3; ++i) {
      crateTo(0);
      crateTo(20);
    }
    w.frames(2);
    EXPECT_EQ(entered, once ? 1 : 3) << once;
    EXPECT_EQ(left, once ? 1 : 3) << once;
    // The counters belong to the fixture and outlive the box, so the second pass needs them back
    // at zero.
    entered = left = 0;
    ls::destroy(bm->object());
    ls::destroy(box->object());
    ls::destroy(body->object());
    ls::destroy(*crate);
    w.frames(1);
  }
}

TEST_F(FinishField, AfterAKillARunnerSlidingInChangesNothing) {
  start(PlayerMode::Runner);
  w.frames(3);
  bm->GameOver(false);
  const size_t recorded = bm->replayData.frames.size();
  // Steering is refused once the battle is over: push the body through by its agent.
  body->getComponent<ls::nav::NavAgent>()->setVelocity({5, 0, 0});
  w.frames(150);
  EXPECT_GT(body->object().position().x, 2.f);  // it went through the volume
  EXPECT_TRUE(w.results.empty());
  EXPECT_TRUE(w.events.empty());
  EXPECT_TRUE(w.uploads().empty());
  EXPECT_EQ(entered, 0);
  EXPECT_EQ(bm->replayData.frames.size(), recorded);  // no finish stop was added
}

TEST_F(FinishField, AComputerRunnerReachingTheFinishLosesTheSniperBattle) {
  start(PlayerMode::Sniper);
  // The decoy walks from z -8 to the centre of the box, while the battle's own runner stays at x
  // -10.
  longshot::BaseRunner& decoy = w.body("Decoy", {0, 0, -8});
  decoy.object().addComponent<longshot::AIRunner>();
  decoy.NavMove({0, 0, 0});
  ASSERT_TRUE(w.runUntil([&] { return !w.results.empty(); }, 10));
  EXPECT_EQ(w.results[0].what, "DEFEAT");
  ASSERT_EQ(w.events.size(), 1u);
  EXPECT_EQ(w.events[0].what, "lose_sniper");
  EXPECT_TRUE(bm->gameOver());
  EXPECT_TRUE(w.uploads().empty());
}

TEST_F(FinishField, SwitchingTheBoxOffDropsItsPendingLists) {
  start(PlayerMode::Runner);
  box->Delay = 0.5f;
  crateTo(0);
  box->SetDisable();
  // One second is twice the delay, so a list that was still pending would have run by now.
  w.frames(30);
  EXPECT_EQ(entered, 0);
  EXPECT_FALSE(box->object().activeSelf());
  box->SetEnable();
  EXPECT_TRUE(box->object().activeSelf());
}

// --- effects that remove themselves ----------------------------------------------------------

TEST(SelfRemovingEffects, DestroySelfEndsItsObjectOnceItsTimeHasPassed) {
  BattleWorld w;
  ls::SceneObject& fx = ls::createObject("Fx");
  fx.addComponent<longshot::DestroySelf>().destroyTime = 1.0f;
  ls::Ref<ls::SceneObject> ref(&fx);
  // 29 frames make 0.97 s, just under the limit; two more make 1.03 s, just over it.
  w.frames(29, 1.f / 30);
  EXPECT_TRUE(ref);
  w.frames(2, 1.f / 30);
  EXPECT_FALSE(ref);
}

TEST(SelfRemovingEffects, DestroySelfTimerCountsFromEverySpawn) {
  BattleWorld w;
  ls::SceneObject& fx = ls::createObject("Fx");
  // The trail sits on a child, so the timer has to look below its own object to find it.
  ls::SceneObject& tail = ls::createObject("Tail", &fx);
  auto& trail = tail.addComponent<ls::anim::TrailRenderer>();
  auto& particles = fx.addComponent<ls::anim::ParticleSystem>();
  auto& timer = fx.addComponent<longshot::DestroySelfTimer>();
  timer.Timer(2.0f);
  w.frames(1);
  EXPECT_TRUE(timer.isEnable);
  w.frames(30);  // 1 s
  timer.OnDespawn();
  EXPECT_FALSE(timer.isEnable);
  EXPECT_FALSE(particles.isPlaying());
  // Three seconds parked is longer than the whole two-second timer, so any counting here would
  // remove the object.
  w.frames(90);  // parked: no counting
  ls::Ref<ls::SceneObject> ref(&fx);
  EXPECT_TRUE(ref);
  // Switched off by hand so that the check after OnSpawn proves the spawn turned it on again.
  trail.setEnabled(false);
  timer.OnSpawn();
  EXPECT_TRUE(trail.enabled());
  EXPECT_EQ(timer.trailsRenderers.size(), 1u);
  EXPECT_FLOAT_EQ(timer.remaining, 2.0f);
  // The count restarts at 2 s instead of resuming with about 1 s left: after 59 frames (1.97 s)
  // the object lives, after 61 (2.03 s) it is gone.
  w.frames(59);
  EXPECT_TRUE(ref);
  ::testing::internal::CaptureStdout();
  w.frames(2);
  EXPECT_FALSE(ref);  // no pool holds it: destroyed, with the pool's warning
  EXPECT_NE(::testing::internal::GetCapturedStdout().find("non-pooled prefab:Fx"), std::string::npos);
}

}  // namespace
