#pragma once
// Delayed actions: run a callable once after a span of seconds or a number of frame ends, as
// a routine on an owner component. No timer thread and no polling by the caller; the routine
// dies with its owner (destroyed or deactivated), and then the action never runs.
//
// When the action runs, with the engine's wait rules:
//   DoAction(go, f, t, false)   first routine pass at which scaled time advanced by >= t since
//                               the call; never while the time scale stays 0; never inside the
//                               call itself, even for t <= 0 (then: the next frame's pass)
//   DoAction(go, f, t, true)    the same on unscaled real time
//   DoActionWaitFrame(go, f, n) after exactly n frame ends: n = 1 called during a frame's update
//                               runs after that frame is drawn; n <= 0 runs inside the call
//
// Utils is a namespace so that other libraries can add their own members to it.
//
// Sections: routine state, DelayedAction, FrameDelayedAction, Utils.
#include <cstdint>
#include <functional>
#include <memory>

#include "ls/engine/routine.hpp"

namespace ls {
class Component;
}

namespace longshot {

/// How far a delayed action has run.
enum class RoutineState { NotStarted, Waiting, Finished };

// --- DelayedAction ---------------------------------------------------------------------------

/// Runs `action` after `wait` seconds of scaled game time, or of real time with
/// `ignoreTimeScale`. Runs once: it cannot be rewound.
class DelayedAction final : public ls::Routine {
 public:
  DelayedAction(std::function<void()> action, float wait, bool ignoreTimeScale)
      : ignoreTimeScale(ignoreTimeScale), wait(wait), action(std::move(action)) {}

  ls::Wait step() override;
  RoutineState state() const { return state_; }
  /// The wait the routine is suspended on (done when not started or finished).
  const ls::Wait& current() const { return current_; }
  /// Always throws std::logic_error: a delayed action runs once.
  [[noreturn]] void Reset();
  /// Nothing to release.
  void Dispose() {}

  bool ignoreTimeScale;
  float wait;                    // seconds; zero or less still waits once
  std::function<void()> action;  // may be empty

 private:
  RoutineState state_ = RoutineState::NotStarted;
  ls::Wait current_;
};

// --- FrameDelayedAction ----------------------------------------------------------------------

/// Runs `action` after `frame` frame ends (at once for `frame` <= 0). Runs once.
class FrameDelayedAction final : public ls::Routine {
 public:
  FrameDelayedAction(std::function<void()> action, int32_t frame) : frame(frame), action(std::move(action)) {}

  ls::Wait step() override;
  RoutineState state() const { return state_; }
  const ls::Wait& current() const { return current_; }
  [[noreturn]] void Reset();
  void Dispose() {}

  int32_t frame;
  std::function<void()> action;  // may be empty
  int32_t i = 0;                 // frame ends waited so far

 private:
  RoutineState state_ = RoutineState::NotStarted;
  ls::Wait current_;
};

// --- Utils -----------------------------------------------------------------------------------

namespace Utils {

/// A new, not yet started time-delayed routine.
std::unique_ptr<DelayedAction> CoAction(std::function<void()> action, float wait, bool ignoreTimeScale);
/// Starts CoAction(...) on `go`; the handle is empty if the routine could not start (an inactive
/// owner: the engine logs it and the action never runs).
ls::RoutineHandle DoAction(ls::Component& go, std::function<void()> action, float wait,
                           bool ignoreTimeScale = false);

/// A new, not yet started frame-delayed routine.
std::unique_ptr<FrameDelayedAction> CoActionWaitFrame(std::function<void()> action, int32_t frame);
/// Starts CoActionWaitFrame(...) on `go`. The handle is empty once the action has run, so it
/// is empty on return for `frame` <= 0.
ls::RoutineHandle DoActionWaitFrame(ls::Component& go, std::function<void()> action, int32_t frame);

}  // namespace Utils

}  // namespace longshot
