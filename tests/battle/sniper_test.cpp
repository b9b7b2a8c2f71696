// The computer sniper: line of sight, the timing of its shots, the spread of its aim, dust on
// the ground and the end of the battle after a kill.
#include <gtest/gtest.h>

#include "battle_world.hpp"
#include "ls/testing/printers.hpp"
#include "ls/uikit/tween.hpp"

namespace {

using namespace battletest;
using longshot::AISniper;
using longshot::BaseRunner;
using longshot::BattleManager;
using longshot::RunnerState;
using longshot::SniperState;
using ls::testing::near;

constexpr float kStep = 0.02f;  // one physics step per frame

/// A runner battle: the sniper 10 units in front of the body at chest height, a wall that can
/// be slid between them.
struct SniperField : ::testing::Test {
  BattleWorld w;
  BaseRunner* body = nullptr;
  AISniper* sniper = nullptr;
  BattleManager* bm = nullptr;
  ls::SceneObject* wall = nullptr;
  std::vector<double> shots;  // game times of the beams

  void SetUp() override {
    w.game(PlayerMode::Runner);
    body = &w.body("Runner", {0, 0, 0}, false);
    sniper = &w.sniper({0, 1.2f, -10});
    wall = &ls::createObject("Wall");
    wall->setTag("ground");
    wall->setPosition({0, 1.5f, 50});  // out of the way until slid in
    wall->addComponent<ls::BoxCollider>().size = {4, 3, 0.5f};
    bm = &w.manager([&](BattleManager& m) {
      m.RunnerPlayer = ls::Ref<ls::SceneObject>(&body->object());
      m.SniperAI = ls::Ref<ls::SceneObject>(&sniper->object());
    });
    body->getComponent<ls::nav::NavAgent>()->warp({0, 0, 0});  // on the mesh before any step
  }
  /// A body too thin to hit: shots fly past, so their cadence can be watched.
  void makeGhost() { body->getComponent<ls::CapsuleCollider>()->radius = 0.001f; }
  void hide(bool hidden) { wall->setPosition({0, 1.5f, hidden ? -5.f : 50.f}); }
  /// One frame of one step; counts the beams it fired.
  void step() {
    const SniperState before = sniper->state;
    w.frames(1, kStep);
    if (before != SniperState::Fire && sniper->state == SniperState::Fire) shots.push_back(ls::Time::time());
  }
};

TEST_F(SniperField, NeverShootsARunnerBehindAWall) {
  hide(true);
  for (int i = 0; i < 300; ++i) step();
  EXPECT_TRUE(shots.empty());
  EXPECT_EQ(sniper->state, SniperState::None);
  EXPECT_FALSE(sniper->enemy);
  EXPECT_EQ(sniper->runner.get(), body);
}

TEST_F(SniperField, ARunnerLeavingCoverAfterALongAimIsShotInThatVeryStep) {
  makeGhost();
  body->getComponent<ls::CapsuleCollider>()->radius = 0.35f;  // seen: the sight line meets the feet
  step();
  ASSERT_EQ(sniper->state, SniperState::Aim);
  hide(true);
  for (int i = 0; i < 100; ++i) step();  // 2 s: the countdown has long run out
  ASSERT_EQ(sniper->state, SniperState::Aim);
  EXPECT_LT(sniper->timeCyc, 0.f);
  EXPECT_TRUE(shots.empty());
  hide(false);
  step();
  EXPECT_EQ(shots.size(), 1u);
  EXPECT_NE(sniper->state, SniperState::Aim);
}

TEST_F(SniperField, ShotsComeEveryHalfToTwoSecondsPlusTwoStepsWhileInSight) {
  makeGhost();
  body->getComponent<ls::CapsuleCollider>()->radius = 0.005f;
  for (int i = 0; i < 50 * 60 && shots.size() < 40 && !bm->gameOver(); ++i) step();
  // A rare shot may still find the thin body; the cadence up to then is what counts.
  ASSERT_GE(shots.size(), 15u);
  // The first shot after 0 to 1 s (plus the step that saw the runner).
  EXPECT_LE(shots[0], 1.0 + 2 * kStep + 1e-6);
  double shortest = 99, longest = 0;
  for (size_t i = 1; i < shots.size(); ++i) {
    shortest = std::min(shortest, shots[i] - shots[i - 1]);
    longest = std::max(longest, shots[i] - shots[i - 1]);
  }
  EXPECT_GE(shortest, 0.5 + 2 * kStep - 1e-6);
  EXPECT_LE(longest, 2.0 + 3 * kStep + 1e-6);
}

TEST_F(SniperField, AimPointsLieAtTheSpreadOfTheTargetsState) {
  struct Case {
    Vec3 scale;
    float radius;
    float distance;
  } cases[] = {{{1, 1, 1}, 1.0f, 1.0f}, {{1, 1, 1}, 0.5f, 0.5f}, {{2, 2, 2}, 0.5f, 1.0f}};
  for (const Case& c : cases) {
    body->object().setLocalScale(c.scale);
    body->object().setEulerAngles({0, 37, 0});
    for (int i = 0; i < 50; ++i)
      EXPECT_NEAR(ls::distance(AISniper::GetRandomPoint(*body, c.radius), body->object().position()),
                  c.distance, 1e-4f);
  }
  body->object().setLocalScale({1, 1, 1});
  // The shot itself: the beam runs through the aim point, 5 units past it.
  for (RunnerState moving : {RunnerState::run, RunnerState::idle}) {
    makeGhost();
    body->getComponent<ls::CapsuleCollider>()->radius = 0.35f;
    body->m_state = moving;
    sniper->state = SniperState::Aim;
    sniper->timeCyc = -1;
    step();
    ls::SceneObject* beam = ls::findObject("FX_LazerBeam_01");
    ASSERT_TRUE(beam);
    const auto* tween = beam->getComponent<ls::ui::TweenPosition>();
    const Vec3 from = sniper->object().position();
    const Vec3 aim = from + (tween->to - from).normalized() * ((tween->to - from).magnitude() - 5.f);
    EXPECT_NEAR(ls::distance(aim, body->object().position()), moving == RunnerState::run ? 1.0f : 0.5f, 1e-3f)
        << aim.x << "," << aim.y << "," << aim.z << " body " << body->object().position().y << " to "
        << tween->to.x << "," << tween->to.y << "," << tween->to.z << " beam at " << beam->position().z;
    if (bm->gameOver()) break;  // the runner was hit; the other case needs a live battle
    ls::destroy(*beam);
    w.frames(1, kStep);
  }
}

TEST_F(SniperField, AShotIntoTheGroundRaisesDustAndKillsNobody) {
  makeGhost();
  body->getComponent<ls::CapsuleCollider>()->radius = 0.002f;
  // From above, half of the aim points lie below the ground.
  sniper->object().setPosition({0, 6, -6});
  double dustAt = -1;
  for (int i = 0; i < 50 * 30 && dustAt < 0; ++i) {
    step();
    if (ls::findObject("FX_Impact_Stone_01")) dustAt = ls::Time::time();
  }
  ASSERT_GT(dustAt, 0);
  ASSERT_FALSE(shots.empty());
  // The dust follows its shot by half a second.
  double nearest = 99;
  for (double s : shots) nearest = std::min(nearest, std::fabs(dustAt - s - 0.5));
  EXPECT_LT(nearest, 2 * kStep + 1e-6);
  EXPECT_FALSE(bm->gameOver());
  EXPECT_EQ(body->GetState(), RunnerState::idle);
  EXPECT_EQ(ls::findObject("FX_BloodSplat_01"), nullptr);
}

TEST_F(SniperField, AKillEndsTheBattleAndTheSniperFiresNoMore) {
  auto* capsule = body->getComponent<ls::CapsuleCollider>();
  capsule->radius = 1.5f;
  capsule->height = 4;
  capsule->center = {0, 0.5f, 0};
  for (int i = 0; i < 200 && !bm->gameOver(); ++i) step();
  ASSERT_TRUE(bm->gameOver());
  EXPECT_EQ(body->GetState(), RunnerState::dead);
  const size_t fired = shots.size();
  for (int i = 0; i < 300; ++i) step();
  EXPECT_EQ(shots.size(), fired);
  ASSERT_EQ(w.results.size(), 1u);
  EXPECT_EQ(w.results[0].what, "DEFEAT");
  EXPECT_TRUE(ls::findObject("FX_BloodSplat_01") || !w.events.empty());
}

// A level slows its sniper with content: its own aim delay and recovery replace the standard
// pace, and its spreads the standard ones.
TEST_F(SniperField, ALevelsPaceAndSpreadReplaceTheStandardOnes) {
  makeGhost();
  body->getComponent<ls::CapsuleCollider>()->radius = 0.005f;
  sniper->aimDelayMin = sniper->aimDelayMax = 1.5f;
  sniper->recoverMin = sniper->recoverMax = 2.0f;
  for (int i = 0; i < 50 * 12 && shots.size() < 3; ++i) step();
  ASSERT_EQ(shots.size(), 3u);
  EXPECT_NEAR(shots[0], 1.5 + 2 * kStep, kStep + 1e-6);
  // Recovery, one step idle, the step that sees the runner again, then the aim.
  EXPECT_NEAR(shots[1] - shots[0], 2.0 + 1.5 + 2 * kStep, kStep + 1e-6);
  EXPECT_NEAR(shots[2] - shots[1], 2.0 + 1.5 + 2 * kStep, kStep + 1e-6);
  for (float spread : {0.25f, 2.0f}) {
    sniper->spreadRunning = spread;
    body->m_state = RunnerState::run;
    sniper->state = SniperState::Aim;
    sniper->timeCyc = -1;
    step();
    EXPECT_NEAR(ls::distance(sniper->lastShot().aim, body->object().position()), spread, 1e-3f);
  }
}

// What the runner is shown: the aim with its progress, the shot it holds while the runner hides,
// the recovery after the shot, each shot with what it met.
TEST_F(SniperField, ItsAttentionTellsItsAimTheShotItHoldsAndItsRecovery) {
  using Attention = AISniper::Attention;
  makeGhost();
  sniper->aimDelayMin = sniper->aimDelayMax = 1.0f;
  sniper->recoverMin = sniper->recoverMax = 1.0f;
  EXPECT_EQ(sniper->attention(), Attention::Idle);
  step();
  ASSERT_EQ(sniper->attention(), Attention::Aiming);
  EXPECT_NEAR(sniper->aimProgress(), 0.f, 1e-6f);
  for (int i = 0; i < 25; ++i) step();
  EXPECT_EQ(sniper->attention(), Attention::Aiming);
  EXPECT_NEAR(sniper->aimProgress(), 0.5f, 0.03f);
  hide(true);
  for (int i = 0; i < 50; ++i) step();
  EXPECT_EQ(sniper->attention(), Attention::Holding);
  EXPECT_FLOAT_EQ(sniper->aimProgress(), 1.f);
  EXPECT_EQ(sniper->shotCount(), 0);
  hide(false);
  step();
  ASSERT_EQ(sniper->shotCount(), 1);
  EXPECT_NE(sniper->lastShot().result, AISniper::ShotResult::Runner);  // a ghost is never hit
  EXPECT_TRUE(near(sniper->lastShot().from, sniper->object().position()));
  EXPECT_EQ(sniper->attention(), Attention::Recovering);
  EXPECT_GT(sniper->recoveryLeft(), 0.95f);
  for (int i = 0; i < 25; ++i) step();
  EXPECT_NEAR(sniper->recoveryLeft(), 0.5f, 0.03f);
  hide(true);
  for (int i = 0; i < 30; ++i) step();
  EXPECT_EQ(sniper->attention(), Attention::Idle);
  EXPECT_FLOAT_EQ(sniper->recoveryLeft(), 0.f);
}

TEST_F(SniperField, AHitIsToldAsAHitOnTheRunner) {
  auto* capsule = body->getComponent<ls::CapsuleCollider>();
  capsule->radius = 1.5f;
  capsule->height = 4;
  capsule->center = {0, 0.5f, 0};
  for (int i = 0; i < 200 && !bm->gameOver(); ++i) step();
  ASSERT_TRUE(bm->gameOver());
  EXPECT_EQ(sniper->lastShot().result, AISniper::ShotResult::Runner);
  EXPECT_EQ(bm->Report().end, longshot::BattleEnd::Shot);
  EXPECT_TRUE(near(bm->Report().endAt, body->object().position()));
}

TEST(SniperAlone, WithoutARunnerBodyNeverLeavesNone) {
  BattleWorld w;
  w.game(PlayerMode::Runner);
  AISniper& sniper = w.sniper({0, 1, 0});
  w.manager([&](BattleManager& m) { m.SniperAI = ls::Ref<ls::SceneObject>(&sniper.object()); });
  w.frames(100);
  EXPECT_EQ(sniper.state, SniperState::None);
}

}  // namespace
