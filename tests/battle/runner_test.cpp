// Runner bodies (steering, stops, death) and the computer runners' rest-and-dash.
#include <gtest/gtest.h>

#include <set>

#include "battle_world.hpp"

namespace {

using namespace battletest;
using longshot::AIRunner;
using longshot::BaseRunner;
using longshot::BattleManager;
using longshot::RunnerState;

// The body is made before the manager because the setup callback hands it over as `RunnerPlayer`.
// Each test starts two frames later, with both already running.
struct RunnerField : ::testing::Test {
  BattleWorld w;
  BaseRunner* body = nullptr;
  BattleManager* bm = nullptr;
  void SetUp() override {
    w.game(PlayerMode::Runner);
    body = &w.body("Runner", {0, 0, 0}, false);
    bm = &w.manager([&](BattleManager& m) { m.RunnerPlayer = ls::Ref<ls::SceneObject>(&body->object()); });
    w.frames(2);
  }
  ls::nav::NavAgent& agent() { return *body->getComponent<ls::nav::NavAgent>(); }
  ls::anim::AnimationPlayer& anim() { return *body->animationPlayer; }
};

// The direction is flattened, normalised and multiplied by a speed of 5. For (3, 7, 4) the height
// is dropped, the remaining length is 5, and the velocity is (3, 0, 4).
TEST_F(RunnerField, SteeringRunsAtFullSpeedTowardsThePointWhateverItsDistance) {
  struct Case {
    Vec3 offset;
    Vec3 velocity;
  } cases[] = {{{0, 0, 3}, {0, 0, 5}},
               {{0, 0, 300}, {0, 0, 5}},
               {{3, 7, 4}, {3, 0, 4}},   // the height of the point does not count
               {{0, 9, 0}, {0, 0, 0}}};  // straight above: no direction, no motion
  for (const Case& c : cases) {
    // No frame runs between the call and the check: steering must set the agent's velocity at
    // once.
    body->JoyStickMove(body->object().position() + c.offset);
    EXPECT_TRUE(ls::approxEqual(agent().velocity(), c.velocity, 2e-3f))
        << c.offset.x << "," << c.offset.y << "," << c.offset.z << " -> " << agent().velocity().x << ","
        << agent().velocity().z;
    // This holds for the point straight above too: the body counts as running although its
    // velocity is zero.
    EXPECT_EQ(body->m_state, RunnerState::run);
  }
  body->SetState_Idle();
  EXPECT_EQ(agent().velocity(), Vec3{});
  EXPECT_EQ(body->m_state, RunnerState::idle);
}

TEST_F(RunnerField, TheBodyTurnsTowardsWhereItRuns) {
  body->object().setForward({0, 0, 1});
  for (int i = 0; i < 60; ++i) {
    // The point moves along with the body, always one unit ahead on +x, so the wanted heading
    // stays a quarter turn from the starting one.
    body->JoyStickMove(body->object().position() + Vec3{1, 0, 0});
    w.frames(1);
  }
  // A dot product of 0.99 means within about 8 degrees of +x.
  EXPECT_GT(ls::dot(body->object().forward(), {1, 0, 0}), 0.99f);
}

TEST_F(RunnerField, ADeadBodyIgnoresSteeringAndStopsAndRecordsNothing) {
  body->JoyStickMove({0, 0, 5});
  w.frames(1);
  // The count is taken after a live steering call and before the death, so whatever the calls on
  // the dead body recorded would show as a difference.
  const size_t recorded = bm->replayData.frames.size();
  body->OnDead(1.0f);
  w.frames(1);
  EXPECT_EQ(agent().velocity(), Vec3{});
  body->JoyStickMove({0, 0, 10});
  body->SetState_Idle();
  w.frames(3);
  // `SetState_Idle` on a dead body must not bring it back to idle: death is final for both calls.
  EXPECT_EQ(body->m_state, RunnerState::dead);
  EXPECT_EQ(bm->replayData.frames.size(), recorded);
  EXPECT_EQ(agent().velocity(), Vec3{});
  EXPECT_FLOAT_EQ(anim().weight("Die"), 1.f);
  EXPECT_FLOAT_EQ(anim().weight("Run"), 0.f);
}

TEST_F(RunnerField, ASlowMotionDeathReturnsToNormalSpeed) {
  // The argument of `OnDead` becomes the playback speed of the "Die" clip, which `ResetSpeedDead`
  // puts back to 1.
  body->OnDead(0.03f);
  EXPECT_FLOAT_EQ(anim().speed("Die"), 0.03f);
  body->ResetSpeedDead();
  EXPECT_FLOAT_EQ(anim().speed("Die"), 1.f);
}

// `Instance` follows creation: a later body takes the place of the earlier one, even though the
// manager still has the first as its `RunnerPlayer`.
TEST_F(RunnerField, TheBodyMadeLastIsTheOneTheJoystickSteers) {
  EXPECT_EQ(BaseRunner::Instance(), body);
  BaseRunner& later = w.body("Other", {3, 0, 0});
  EXPECT_EQ(BaseRunner::Instance(), &later);
}

// --- computer runners ------------------------------------------------------------------------

/// A decoy at the origin with covers along +z, in a runner battle (no sniper).
struct Decoys : ::testing::Test {
  BattleWorld w;
  BattleManager* bm = nullptr;
  std::vector<ls::SceneObject*> covers;
  void SetUp() override {
    w.game(PlayerMode::Runner);
    // The covers stand at z = 5, 10 and 15. Their order in the manager's list is the order in
    // which the decoys visit them.
    for (int i = 0; i < 3; ++i) covers.push_back(&w.point("Cover" + std::to_string(i), {0, 0, 5.f + 5 * i}));
    bm = &w.manager([&](BattleManager& m) {
      for (auto* c : covers) m.covers.emplace_back(c);
    });
  }
  AIRunner& decoy(Vec3 at = {0, 0, 0}) {
    BaseRunner& body = w.body("Decoy", at, false);
    body.object().addComponent<AIRunner>();
    body.object().setActive(true);
    return *body.getComponent<AIRunner>();
  }
};

// With 200 decoys each number of turns has ample chance to come up. Comparing the whole set also
// catches a value outside 1 to 3.
TEST_F(Decoys, CreationDrawsAFirstRestOfOneToFiveSecondsAndOneToThreeTurns) {
  std::set<int> turns;
  for (int i = 0; i < 200; ++i) {
    AIRunner& d = decoy({float(i % 10) - 5, 0, -10});
    EXPECT_GE(d.timeCyc, 1.f);
    EXPECT_LE(d.timeCyc, 5.f);
    turns.insert(d.numOfChangeDir);
  }
  EXPECT_EQ(turns, (std::set<int>{1, 2, 3}));
}

TEST_F(Decoys, TheFirstDashStartsWhenTheRestRunsOutTowardsCoverZero) {
  AIRunner& d = decoy();
  d.timeCyc = 4.2f;
  w.frames(1, 0.1f);  // the frame that creates nothing new; the rest starts counting
  double elapsed = 0.1;
  // Steps of 0.1 s bring 4.2 to about zero after 42 frames, and the 43rd takes it below, at 4.3 s.
  // The tolerance of one step absorbs float rounding.
  while (d.GetState() == RunnerState::idle && elapsed < 10) {
    w.frames(1, 0.1f);
    elapsed += 0.1;
  }
  EXPECT_NEAR(elapsed, 4.3, 0.11);  // the first frame below zero
  EXPECT_EQ(d.GetState(), RunnerState::run);
  EXPECT_EQ(d.destination, covers[0]->position());
  EXPECT_TRUE(d.owner->getComponent<ls::nav::NavAgent>()->hasPath());
}

TEST_F(Decoys, ArrivalCountsBelowSevenTenthsOfAUnit) {
  // The limit itself does not count as arrival: 0.69 stops the decoy and moves `des` on to 1,
  // while 0.7 leaves it running with `des` at 0.
  for (float gap : {0.69f, 0.7f}) {
    AIRunner& d = decoy({0, 0, gap < 0.7f ? -4.f : -8.f});
    w.frames(1);
    // State and destination are set by hand, so the next frame judges only the distance, with no
    // cover or rest involved.
    d.SetState(RunnerState::run);
    d.destination = d.object().position() + Vec3{gap, 0, 0};
    w.frames(1);
    EXPECT_EQ(d.GetState(), gap < 0.7f ? RunnerState::idle : RunnerState::run) << gap;
    EXPECT_EQ(d.des, gap < 0.7f ? 1 : 0) << gap;
  }
}

TEST_F(Decoys, VisitTheCoversInOrderAndKeepRestingAtTheLast) {
  AIRunner& d = decoy();
  d.timeCyc = 0.1f;
  std::vector<int> arrivals;
  std::vector<double> rests;
  RunnerState last = d.GetState();
  double restStart = 0, t = 0;
  for (int f = 0; f < 30 * 40 && arrivals.size() < 6; ++f) {
    w.frames(1);
    t += BattleWorld::kDt;
    // Running before the frame and idle after it marks an arrival. The nearest cover then tells
    // which one was reached.
    if (last == RunnerState::run && d.GetState() == RunnerState::idle) {
      int nearest = 0;
      for (int i = 1; i < 3; ++i)
        if (ls::distance(d.object().position(), covers[size_t(i)]->position()) <
            ls::distance(d.object().position(), covers[size_t(nearest)]->position()))
          nearest = i;
      arrivals.push_back(nearest);
      restStart = t;
    }
    // The reverse change ends a rest. `restStart` is still 0 during the first one, which is left
    // out because the test set its length itself.
    if (last == RunnerState::idle && d.GetState() == RunnerState::run && restStart > 0)
      rests.push_back(t - restStart);
    last = d.GetState();
  }
  ASSERT_EQ(arrivals.size(), 6u);
  // After the last cover the target stays there, so each further dash ends where it began and is
  // counted as another arrival at 2.
  EXPECT_EQ(arrivals, (std::vector<int>{0, 1, 2, 2, 2, 2}));
  EXPECT_LT(ls::distance(d.object().position(), covers[2]->position()), 0.7f);
  // Rests between dashes last one to three seconds, shorter than the first can be. The extra frame
  // is there because changes are noticed only at frame ends, and 1e-6 covers the summing of `t`.
  for (double r : rests) {
    EXPECT_GE(r, 1.0 - 1e-6);
    EXPECT_LE(r, 3.0 + BattleWorld::kDt + 1e-6);
  }
}

TEST_F(Decoys, AKilledDecoyStopsForGood) {
  AIRunner& d = decoy();
  d.timeCyc = 0.01f;
  w.frames(10);
  ASSERT_EQ(d.GetState(), RunnerState::run);
  // The kill goes to the body, and the `AIRunner` on it must turn dead as well, or it would go on
  // choosing dashes.
  d.owner->OnDead(1.0f);
  EXPECT_EQ(d.GetState(), RunnerState::dead);
  EXPECT_EQ(d.owner->GetState(), RunnerState::dead);
  const Vec3 at = d.object().position();
  w.frames(120);
  EXPECT_EQ(d.object().position(), at);
  EXPECT_EQ(d.GetState(), RunnerState::dead);
}

TEST_F(Decoys, StandStillOnceTheBattleIsOver) {
  AIRunner& d = decoy();
  d.timeCyc = 0.5f;
  bm->GameOver(false);
  w.frames(90);
  // An unchanged timer shows that the rest is not even counted after the end, so no dash can come
  // due.
  EXPECT_FLOAT_EQ(d.timeCyc, 0.5f);
  EXPECT_EQ(d.GetState(), RunnerState::idle);
}

TEST_F(Decoys, WithoutCoversKeepResting) {
  bm->covers.clear();
  AIRunner& d = decoy();
  d.timeCyc = 0.05f;
  w.frames(60);
  EXPECT_EQ(d.GetState(), RunnerState::idle);
  // The 0.05 s rest runs out early in these 60 frames. A timer not below zero shows that a new
  // rest was begun instead of a dash.
  EXPECT_GE(d.timeCyc, 0.f);
}

}  // namespace
