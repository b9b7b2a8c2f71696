// Delayed actions: when each kind of delay lets its action run, measured against the frame's
// passes (frame callbacks, routine pass, after-frame callbacks, draw).
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ls/engine/routine.hpp"
#include "ls/engine/runtime.hpp"
#include "ls/testing/runtime_fixture.hpp"
#include "ls/util/utils.hpp"

namespace {

using longshot::RoutineState;
using TestRuntime = ls::testing::RuntimeFixture;
namespace Utils = longshot::Utils;

// Checks at which point of a frame a delayed action runs, using a fixed step so that 15 frames
// make half a second. Recorder and the draw hook write marks such as "f1", "a1" and "d1" into a
// shared log, the action adds its own mark, and the position of that mark shows the pass it ran
// in. Timeline wires these together for the order tests, while the tests on seconds count frames
// and runs instead. One case near the end steps the routine objects by hand, without any runtime.
constexpr float kDt = 1.f / 30.f;

// Writes "fN", "aN" (after-frame) into the log and runs `onFrameOnce` in its first onFrame.
struct Recorder : ls::Component {
  std::vector<std::string>* log = nullptr;
  std::function<void()> onFrameOnce;
  void onFrame() override {
    // The log pointer has no null check, so a test must set it before the first frame; the one
    // that leaves it unset never runs a frame.
    log->push_back("f" + std::to_string(ls::Time::frameCount()));
    // The member is emptied before the call, so the function runs once and stays alive in f while
    // it executes, even if it installs a successor.
    if (auto f = std::exchange(onFrameOnce, nullptr)) f();
  }
  void onAfterFrame() override { log->push_back("a" + std::to_string(ls::Time::frameCount())); }
};

struct Timeline {
  std::vector<std::string> log;  // declared before the runtime: its teardown still runs hooks
  TestRuntime rt;
  Recorder* rec = nullptr;
  Timeline() {
    rec = &ls::createObject("recorder").addComponent<Recorder>();
    rec->log = &log;
    // The hook keeps a pointer to this Timeline, so the object must stay where it was built.
    rt->setDrawHook([this] { log.push_back("d" + std::to_string(ls::Time::frameCount())); });
  }
  // The text is copied into the closure, since the action usually runs long after this call has
  // returned.
  std::function<void()> mark(std::string what) {
    return [this, what] { log.push_back(what); };
  }
};

TEST(DelayedActions, FrameDelaysRunAfterExactlyThatManyFrameEnds) {
  struct Case {
    int frame;
    std::vector<std::string> expected;  // frames 1..3, action started in frame 1's onFrame
  };
  // X moves by one frame end per step of the delay. Zero and negative values run at once, between
  // "f1" and "a1"; a delay of 2 lands after "d2", because a frame ends only after its draw.
  const std::vector<Case> cases = {
      {-3, {"f1", "X", "a1", "d1", "f2", "a2", "d2", "f3", "a3", "d3"}},
      {0, {"f1", "X", "a1", "d1", "f2", "a2", "d2", "f3", "a3", "d3"}},
      {1, {"f1", "a1", "d1", "X", "f2", "a2", "d2", "f3", "a3", "d3"}},
      {2, {"f1", "a1", "d1", "f2", "a2", "d2", "X", "f3", "a3", "d3"}},
      {3, {"f1", "a1", "d1", "f2", "a2", "d2", "f3", "a3", "d3", "X"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("frame " + std::to_string(c.frame));
    Timeline t;
    // Capturing by reference is fine here: the function runs inside frames(3), while both t and c
    // are still alive.
    t.rec->onFrameOnce = [&] { Utils::DoActionWaitFrame(*t.rec, t.mark("X"), c.frame); };
    t.rt->frames(3, kDt);
    EXPECT_EQ(t.log, c.expected);
  }
}

TEST(DelayedActions, FrameDelayOfZeroRunsInsideTheCallAndReturnsAnEmptyHandle) {
  TestRuntime rt;
  auto& owner = ls::createObject("owner").addComponent<Recorder>();
  int runs = 0;
  const ls::RoutineHandle h = Utils::DoActionWaitFrame(
      owner, [&] { ++runs; }, 0);
  EXPECT_EQ(runs, 1);
  // An empty handle counts as not running, so callers need no special case for a delay of zero.
  EXPECT_FALSE(ls::isRoutineRunning(h));
}

TEST(DelayedActions, FrameDelayStartedBetweenFramesCountsTheNextFrameEnd) {
  Timeline t;
  // No frame is in progress here, so the first frame end to come is that of frame 1, and X follows
  // "d1".
  Utils::DoActionWaitFrame(*t.rec, t.mark("X"), 1);
  t.rt->frame(kDt);
  EXPECT_EQ(t.log, (std::vector<std::string>{"f1", "a1", "d1", "X"}));
}

TEST(DelayedActions, ZeroSecondDelayNeverRunsInsideTheCall) {
  // Started in frame 1's onFrame: the wait was issued in frame 1, so the routine pass of frame 2
  // (after its frame callbacks, before its after-frame callbacks) runs it. Negative delays too.
  for (float wait : {0.f, -1.f}) {
    SCOPED_TRACE(wait);
    Timeline t;
    bool insideCall = false;
    t.rec->onFrameOnce = [&] {
      Utils::DoAction(*t.rec, t.mark("X"), wait);
      // Looked at straight after the call. The log already holds "f1", so back() is valid, and it
      // would be "X" if the action had run in place.
      insideCall = t.log.back() == "X";
    };
    t.rt->frames(2, kDt);
    EXPECT_FALSE(insideCall);
    EXPECT_EQ(t.log, (std::vector<std::string>{"f1", "a1", "d1", "f2", "X", "a2", "d2"}));
  }
}

TEST(DelayedActions, ScaledDelayRunsWhenGameTimeHasPassedAndNeverAtScaleZero) {
  TestRuntime rt;
  auto& owner = ls::createObject("owner").addComponent<Recorder>();
  std::vector<std::string> log;
  owner.log = &log;
  int scaled = 0, real = 0;
  Utils::DoAction(
      owner, [&] { ++scaled; }, 0.5f, false);
  Utils::DoAction(
      owner, [&] { ++real; }, 0.5f, true);
  // Both delays were started at normal scale; stopping game time now must hold back the scaled one
  // alone.
  ls::Time::setTimeScale(0);
  rt->frames(14, kDt);
  EXPECT_EQ(real, 0);  // 14/30 s of real time
  rt->frame(kDt);
  EXPECT_EQ(real, 1);  // 15/30 s = 0.5 s of real time, whatever the scale
  // More than six seconds of real time pass, yet the scaled delay stays where it was.
  rt->frames(200, kDt);
  EXPECT_EQ(scaled, 0);
  ls::Time::setTimeScale(1);
  // No game time has built up so far, so the full 15 frames are still needed: 14 make 0.467 s and
  // the next one reaches 0.5 s.
  rt->frames(14, kDt);
  EXPECT_EQ(scaled, 0);
  rt->frame(kDt);
  EXPECT_EQ(scaled, 1);
  rt->frames(30, kDt);
  EXPECT_EQ(scaled, 1);  // once only
  EXPECT_EQ(real, 1);
}

TEST(DelayedActions, ScaledDelayFollowsTheTimeScale) {
  TestRuntime rt;
  auto& owner = ls::createObject("owner").addComponent<Recorder>();
  std::vector<std::string> log;
  owner.log = &log;
  int runs = 0;
  ls::Time::setTimeScale(2);
  Utils::DoAction(
      owner, [&] { ++runs; }, 0.5f);
  rt->frames(7, kDt);  // 14/30 s of game time
  EXPECT_EQ(runs, 0);
  // At scale 2 a frame adds 2/30 s, so the eighth brings 0.533 s, the first total past 0.5 s.
  rt->frame(kDt);
  EXPECT_EQ(runs, 1);
  // The scale is set through a static call and not on this runtime, so it is put back before the
  // test ends.
  ls::Time::setTimeScale(1);
}

TEST(DelayedActions, DestroyingOrDeactivatingTheOwnerDropsThePendingAction) {
  // Declared before the runtime so that it outlives any hook that runs during teardown.
  std::vector<std::string> log;
  TestRuntime rt;
  auto& a = ls::createObject("a").addComponent<Recorder>();
  auto& b = ls::createObject("b").addComponent<Recorder>();
  auto& c = ls::createObject("c").addComponent<Recorder>();
  a.log = b.log = c.log = &log;
  int runs = 0;
  const auto hs = Utils::DoAction(
      a, [&] { ++runs; }, 0.1f);
  const auto hf = Utils::DoActionWaitFrame(
      b, [&] { ++runs; }, 2);
  const auto hc = Utils::DoAction(
      c, [&] { ++runs; }, 0.1f, true);
  EXPECT_TRUE(ls::isRoutineRunning(hs));
  // One frame leaves all three pending: 0.1 s takes three frames and the frame delay has one more
  // frame end to go.
  rt->frame(kDt);
  ls::destroy(a.object());
  ls::destroy(b);  // the component alone is enough
  // Switching off and straight back on is enough to drop the routine; activating the object again
  // does not revive it.
  c.object().setActive(false);
  c.object().setActive(true);
  rt->frames(10, kDt);
  EXPECT_EQ(runs, 0);
  EXPECT_FALSE(ls::isRoutineRunning(hs));
  EXPECT_FALSE(ls::isRoutineRunning(hf));
  EXPECT_FALSE(ls::isRoutineRunning(hc));
}

TEST(DelayedActions, AbsentActionWaitsAndEndsQuietly) {
  TestRuntime rt;
  auto& owner = ls::createObject("owner").addComponent<Recorder>();
  std::vector<std::string> log;
  owner.log = &log;
  // The wait still takes place without an action: 0.1 s is running after one frame and over after
  // five.
  const auto hs = Utils::DoAction(owner, nullptr, 0.1f);
  const auto hf = Utils::DoActionWaitFrame(owner, nullptr, 2);
  // With no delay there is no routine to wait in, so the missing action has to be skipped inside
  // the call itself.
  Utils::DoActionWaitFrame(owner, nullptr, 0);
  rt->frame(kDt);
  EXPECT_TRUE(ls::isRoutineRunning(hs));
  EXPECT_TRUE(ls::isRoutineRunning(hf));
  rt->frames(4, kDt);
  EXPECT_FALSE(ls::isRoutineRunning(hs));
  EXPECT_FALSE(ls::isRoutineRunning(hf));
}

TEST(DelayedActions, InactiveOwnerNeverRunsTheAction) {
  TestRuntime rt;
  auto& owner = ls::createObject("owner").addComponent<Recorder>();
  std::vector<std::string> log;
  owner.log = &log;
  owner.object().setActive(false);
  int runs = 0;
  // An inactive owner yields the empty handle. The action is dropped, not postponed, and a delay
  // of zero seconds does not run it in place.
  EXPECT_EQ(Utils::DoAction(
                owner, [&] { ++runs; }, 0),
            ls::RoutineHandle{});
  rt->frames(3, kDt);
  EXPECT_EQ(runs, 0);
}

TEST(DelayedActions, RoutineObjectsReportTheirProgressAndRefuseToRewind) {
  int runs = 0;
  auto timed = Utils::CoAction([&] { ++runs; }, 0.25f, true);
  EXPECT_EQ(timed->state(), RoutineState::NotStarted);
  EXPECT_TRUE(timed->ignoreTimeScale);
  EXPECT_FLOAT_EQ(timed->wait, 0.25f);
  // The first step only hands out the wait; the action runs in the second, which also finishes the
  // routine.
  ls::Wait w = timed->step();
  EXPECT_EQ(timed->state(), RoutineState::Waiting);
  EXPECT_EQ(w.kind, ls::Wait::Kind::RealSeconds);
  EXPECT_EQ(timed->current().kind, ls::Wait::Kind::RealSeconds);
  EXPECT_FLOAT_EQ(timed->current().duration, 0.25f);
  EXPECT_EQ(runs, 0);
  EXPECT_TRUE(timed->step().isDone());
  EXPECT_EQ(timed->state(), RoutineState::Finished);
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(timed->step().isDone());  // a finished routine ends at once, without effect
  EXPECT_EQ(runs, 1);
  // Going back to the start is refused even after the routine has finished.
  EXPECT_THROW(timed->Reset(), std::logic_error);
  timed->Dispose();

  // Without the real-time flag the wait counts game seconds, and a null action does not prevent
  // stepping.
  EXPECT_EQ(Utils::CoAction(nullptr, 1, false)->step().kind, ls::Wait::Kind::Seconds);

  auto framed = Utils::CoActionWaitFrame([&] { ++runs; }, 2);
  EXPECT_EQ(framed->state(), RoutineState::NotStarted);
  // The index counts the waits already completed, so a delay of two frames takes three steps: i is
  // 0 and 1 at the two waits and 2 when the action runs.
  EXPECT_EQ(framed->step().kind, ls::Wait::Kind::EndOfFrame);
  EXPECT_EQ(framed->i, 0);
  EXPECT_EQ(framed->step().kind, ls::Wait::Kind::EndOfFrame);
  EXPECT_EQ(framed->i, 1);
  EXPECT_EQ(framed->state(), RoutineState::Waiting);
  EXPECT_TRUE(framed->step().isDone());
  EXPECT_EQ(framed->i, 2);
  EXPECT_EQ(framed->state(), RoutineState::Finished);
  // The counter is shared with the timed routine above, which accounts for the first of the two
  // runs.
  EXPECT_EQ(runs, 2);
  EXPECT_THROW(framed->Reset(), std::logic_error);
}

TEST(DelayedActions, ActionMayStartAnotherDelayOnTheSameOwner) {
  // The sniper finishes its firing step one frame end later and may queue again from there:
  // a frame delay started during the end-of-frame pass counts from the next frame end.
  Timeline t;
  t.rec->onFrameOnce = [&] {
    Utils::DoActionWaitFrame(
        *t.rec,
        [&] {
          t.log.push_back("X");
          Utils::DoActionWaitFrame(*t.rec, t.mark("Y"), 1);
        },
        1);
  };
  t.rt->frames(2, kDt);
  // Y follows "d2" and not X directly: the end-of-frame pass that ran X does not count towards the
  // new delay.
  EXPECT_EQ(t.log, (std::vector<std::string>{"f1", "a1", "d1", "X", "f2", "a2", "d2", "Y"}));
}

}  // namespace
