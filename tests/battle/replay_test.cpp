// Run recording and playback: a recorded run replays onto the same ticks and places at every
// frame rate; the record's text; playback rules (first frame of a tick, walk-off, empty runs).
#include <gtest/gtest.h>

#include "battle_world.hpp"

namespace {

using namespace battletest;
using longshot::BattleManager;
using longshot::ReplayData;
using longshot::RunnerState;

/// Steers a body along waypoints as a thumb on the joystick would: every frame a steering step
/// towards the next one, stopping for `pause` seconds at every other waypoint.
struct Course : ls::Component {
  longshot::BaseRunner* body = nullptr;
  std::vector<Vec3> waypoints;
  size_t next = 0;
  float pause = 0.35f;
  float paused = -1;  // seconds left standing; below 0: running
  void onFrame() override {
    if (!body || next >= waypoints.size() || BattleManager::Instance()->gameOver()) return;
    const float dt = ls::Time::deltaTime();
    if (paused >= 0) {
      paused -= dt;
      return;
    }
    Vec3 to = waypoints[next] - body->object().position();
    to.y = 0;
    if (to.magnitude() < 0.3f) {
      if (next % 2 == 1) {
        body->SetState_Idle();
        paused = pause;
      }
      ++next;
      return;
    }
    body->JoyStickMove(body->SteeringPoint(to));
  }
};

/// Where a body stood after each physics step (read at the start of the next one).
struct Trace : ls::Component {
  longshot::BaseRunner* body = nullptr;
  std::vector<Vec3> at;
  void onPhysicsStep() override { at.push_back(body->object().position()); }
};

const std::vector<Vec3> kWaypoints = {{3, 0, 4}, {-2, 0, 9}, {4, 0, 12}, {0, 0, 16}, {1, 0, 25}};

struct Played {
  std::vector<Vec3> trace;
  std::string text;
  int32_t finishTick = -1;
};

/// One frame-time pattern, repeated.
using Rate = std::vector<float>;

Played record(const Rate& rate) {
  BattleWorld w;
  w.game(PlayerMode::Runner);
  longshot::BaseRunner& body = w.body("Runner", {0, 0, 0}, false);
  w.finish({1, 0, 20});
  BattleManager& bm =
      w.manager([&](BattleManager& m) { m.RunnerPlayer = ls::Ref<ls::SceneObject>(&body.object()); });
  auto& course = ls::createObject("Thumb").addComponent<Course>();
  course.body = &body;
  course.waypoints = kWaypoints;
  auto& trace = ls::createObject("Trace").addComponent<Trace>();
  trace.body = &body;
  for (size_t f = 0; !bm.gameOver() && ls::Time::time() < 60; ++f) w.frames(1, rate[f % rate.size()]);
  Played p;
  EXPECT_TRUE(bm.UploadedRun()) << "the run never reached the finish";
  if (bm.UploadedRun()) p.text = *bm.UploadedRun();
  if (!w.results.empty()) p.finishTick = w.results[0].tick;
  p.trace = trace.at;
  return p;
}

Played replay(const std::string& text, const Rate& rate) {
  BattleWorld w;
  w.game(PlayerMode::Sniper, text);
  longshot::BaseRunner& body = w.body("Runner", {0, 0, 0}, false);
  w.finish({1, 0, 20});
  BattleManager& bm =
      w.manager([&](BattleManager& m) { m.RunnerPlayer = ls::Ref<ls::SceneObject>(&body.object()); });
  auto& trace = ls::createObject("Trace").addComponent<Trace>();
  trace.body = &body;
  for (size_t f = 0; !bm.gameOver() && ls::Time::time() < 60; ++f) w.frames(1, rate[f % rate.size()]);
  Played p;
  if (!w.results.empty()) p.finishTick = w.results[0].tick;
  p.trace = trace.at;
  return p;
}

TEST(ReplayFidelity, ARecordedRunReplaysOntoTheSameTicksAndPlacesAtEveryFrameRate) {
  // Also many frames to one physics step, where each steering step moves the body by nothing
  // before the step comes.
  const Rate rates[] = {
      {1.f / 60}, {1.f / 30}, {1.f / 20, 1.f / 120, 1.f / 47, 1.f / 90, 1.f / 33, 1.f / 110}, {1.f / 1000}};
  for (const Rate& recordRate : rates) {
    const Played recorded = record(recordRate);
    ASSERT_FALSE(recorded.text.empty());
    for (const Rate& replayRate : rates) {
      const Played replayed = replay(recorded.text, replayRate);
      EXPECT_EQ(replayed.finishTick, recorded.finishTick);
      const size_t n = std::min(recorded.trace.size(), replayed.trace.size());
      ASSERT_GT(n, 100u);
      float worst = 0;
      for (size_t i = 0; i < n; ++i)
        worst = std::max(worst, ls::distance(recorded.trace[i], replayed.trace[i]));
      EXPECT_EQ(worst, 0.f) << "recorded at " << 1 / recordRate[0] << " fps, replayed at "
                            << 1 / replayRate[0];
    }
  }
}

TEST(ReplayRecording, TheFinishedRunTextHoldsOneFramePerTickAndEndsWithTheFinishStop) {
  const Played p = record({1.f / 120});
  auto run = longshot::ReadReplayText(p.text);
  ASSERT_TRUE(run.ok() && run.record);
  const auto& frames = run.record->frames;
  ASSERT_GT(frames.size(), 10u);
  for (size_t i = 1; i < frames.size(); ++i) EXPECT_LT(frames[i - 1].tick, frames[i].tick) << i;
  EXPECT_EQ(frames.back().state, RunnerState::idle);
  EXPECT_EQ(frames.back().tick, p.finishTick);
  size_t stops = 0;
  for (const auto& f : frames) stops += f.state == RunnerState::idle;
  EXPECT_EQ(stops, 3u);  // two pauses on the course and the finish
}

TEST(ReplayRecording, StampsSteeringAndStopsWithTheStepsCompletedInTheRunnerRoleOnly) {
  for (PlayerMode role : {PlayerMode::Runner, PlayerMode::Sniper}) {
    BattleWorld w;
    w.game(role, "{\"frames\":[{\"tick\":9999,\"state\":0,\"runData\":null}]}");
    longshot::BaseRunner& body = w.body("Runner", {0, 0, 0}, false);
    BattleManager& bm =
        w.manager([&](BattleManager& m) { m.RunnerPlayer = ls::Ref<ls::SceneObject>(&body.object()); });
    while (bm.tickNumber() < 12) w.frames(1, 0.005f);
    body.JoyStickMove({5.237f, 2.5f, -4.779f});
    while (bm.tickNumber() < 40) w.frames(1, 0.005f);
    body.SetState_Idle();
    if (role == PlayerMode::Sniper) {
      EXPECT_TRUE(bm.replayData.frames.empty());
      continue;
    }
    EXPECT_EQ(
        longshot::ToReplayText(bm.replayData),
        "{\"frames\":[{\"tick\":12,\"state\":1,\"runData\":{\"ptJS\":{\"x\":523,\"y\":250,\"z\":-477}}},"
        "{\"tick\":40,\"state\":0,\"runData\":null}]}");
  }
}

TEST(ReplayRecording, HundredthsAreTruncatedAndReplayedAsStored) {
  const auto fixed = longshot::ToRecorded({1.237f, 0.5f, -3.999f});
  EXPECT_EQ(fixed, (ReplayData::Frame::Vector3{123, 50, -399}));
  const Vec3 back = longshot::ToWorld(fixed);
  EXPECT_FLOAT_EQ(back.x, 1.23f);
  EXPECT_FLOAT_EQ(back.y, 0.5f);
  EXPECT_FLOAT_EQ(back.z, -3.99f);
  // Taken in float: 1.15 and 2.3 keep their last hundredth.
  EXPECT_EQ(longshot::ToRecorded({1.15f, 2.3f, 0}), (ReplayData::Frame::Vector3{115, 230, 0}));
}

// --- playback rules --------------------------------------------------------------------------

/// A sniper battle replaying `frames` on a body at the origin, an end zone at (0, 0, 20).
struct Playback {
  BattleWorld w;
  longshot::BaseRunner* body = nullptr;
  BattleManager* bm = nullptr;
  explicit Playback(const std::vector<ReplayData::Frame>& frames) {
    ReplayData run;
    run.frames = frames;
    w.game(PlayerMode::Sniper, longshot::ToReplayText(run));
    body = &w.body("Runner", {0, 0, 0}, false);
    ls::SceneObject& zone = w.point("EndZone", {0, 0, 20});
    zone.addComponent<longshot::GreenZone>().endZone = true;
    bm = &w.manager([&](BattleManager& m) { m.RunnerPlayer = ls::Ref<ls::SceneObject>(&body->object()); });
    if (frames.empty()) {
      // The manager swaps an empty download for the bundled run; give the empty one directly.
      body->getComponent<longshot::RunnerReplay>()->SetDataReplay(run);
    }
  }
  void stepsTo(int32_t tick) {
    while (bm->tickNumber() < tick) w.frames(1, 0.02f);
  }
};

ReplayData::Frame runFrame(int32_t tick, Vec3 at) {
  ReplayData::Frame f;
  f.tick = tick;
  f.state = RunnerState::run;
  f.runData = ReplayData::Frame::RunData{longshot::ToRecorded(at)};
  return f;
}
ReplayData::Frame idleFrame(int32_t tick) {
  ReplayData::Frame f;
  f.tick = tick;
  return f;
}

TEST(ReplayPlayback, AFrameOfTickZeroMovesTheBodyInTheFirstStep) {
  // The replay reads the counter before the step's increment: the frame recorded after N steps
  // drives step N + 1, three steps here before the stop of tick 3 holds the body.
  Playback p({runFrame(0, {0, 0, 10}), idleFrame(3), idleFrame(500)});
  p.stepsTo(1);
  EXPECT_NEAR(p.body->object().position().z, 0.1f, 1e-4f);
  p.stepsTo(10);
  EXPECT_NEAR(p.body->object().position().z, 0.3f, 1e-4f);
}

TEST(ReplayPlayback, OfTwoFramesWithOneTickOnlyTheFirstIsApplied) {
  Playback p({runFrame(7, {10, 0, 0}), runFrame(7, {-10, 0, 0}), idleFrame(12), idleFrame(500)});
  p.stepsTo(20);
  EXPECT_NEAR(p.body->object().position().x, 0.5f, 1e-4f);  // ticks 8..12 towards +x
}

TEST(ReplayPlayback, FromTheLastFramesTickTheBodyWalksToTheEndZone) {
  Playback p({runFrame(5, {0, 0, -10}), idleFrame(20), idleFrame(300)});
  p.stepsTo(300);
  auto* agent = p.body->getComponent<ls::nav::NavAgent>();
  EXPECT_FALSE(agent->hasPath());  // standing since tick 20
  p.stepsTo(301);
  ASSERT_TRUE(agent->hasPath());
  EXPECT_LT(ls::distance(agent->destination(), {0, 0, 20}), 0.2f);
  EXPECT_TRUE(p.w.runUntil([&] { return ls::distance(p.body->object().position(), {0, 0, 20}) < 0.2f; }, 15));
}

TEST(ReplayPlayback, AnEmptyRecordWalksToTheEndZoneFromTheStart) {
  Playback p({});
  p.stepsTo(1);
  EXPECT_TRUE(p.body->getComponent<ls::nav::NavAgent>()->hasPath());
}

TEST(ReplayPlayback, StopsWithTheBattleAndTheBodyStandsStill) {
  Playback p({runFrame(0, {0, 0, 10}), idleFrame(400)});
  p.stepsTo(5);
  p.bm->GameOver(false);
  const Vec3 at = p.body->object().position();
  // Frames after the end are never applied: neither this steering step nor the walk-off.
  auto* replay = p.body->getComponent<longshot::RunnerReplay>();
  replay->DATA_REPLAY->frames.insert(replay->DATA_REPLAY->frames.begin() + 1, runFrame(41, {10, 0, 0}));
  p.stepsTo(500);
  EXPECT_EQ(p.body->m_state, RunnerState::idle);
  EXPECT_EQ(p.body->object().position(), at);
}

}  // namespace
