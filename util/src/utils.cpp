// Delayed actions: the two routine kinds and the Utils entry points that start them.
#include "ls/util/utils.hpp"

#include <stdexcept>

#include "ls/engine/object.hpp"

namespace longshot {

ls::Wait DelayedAction::step() {
  switch (state_) {
    case RoutineState::NotStarted:
      // No test of the delay: even zero suspends once, so the action never runs inside the
      // starting call and callers can rely on "later".
      current_ = ignoreTimeScale ? ls::Wait::realSeconds(wait) : ls::Wait::seconds(wait);
      state_ = RoutineState::Waiting;
      return current_;
    case RoutineState::Waiting:
      // Finished before the call, so an action that throws leaves a routine that ends quietly.
      state_ = RoutineState::Finished;
      current_ = ls::Wait::done();
      if (action) action();
      return ls::Wait::done();
    case RoutineState::Finished:
      break;
  }
  return ls::Wait::done();
}

void DelayedAction::Reset() {
  throw std::logic_error("a delayed action cannot be rewound");
}

ls::Wait FrameDelayedAction::step() {
  switch (state_) {
    case RoutineState::NotStarted:
      i = 0;
      break;
    case RoutineState::Waiting:
      ++i;
      break;
    case RoutineState::Finished:
      return ls::Wait::done();
  }
  if (i < frame) {
    current_ = ls::Wait::endOfFrame();
    state_ = RoutineState::Waiting;
    return current_;
  }
  state_ = RoutineState::Finished;
  current_ = ls::Wait::done();
  if (action) action();
  return ls::Wait::done();
}

void FrameDelayedAction::Reset() {
  throw std::logic_error("a frame-delayed action cannot be rewound");
}

namespace Utils {

std::unique_ptr<DelayedAction> CoAction(std::function<void()> action, float wait, bool ignoreTimeScale) {
  return std::make_unique<DelayedAction>(std::move(action), wait, ignoreTimeScale);
}

ls::RoutineHandle DoAction(ls::Component& go, std::function<void()> action, float wait,
                           bool ignoreTimeScale) {
  return ls::startRoutine(go, CoAction(std::move(action), wait, ignoreTimeScale));
}

std::unique_ptr<FrameDelayedAction> CoActionWaitFrame(std::function<void()> action, int32_t frame) {
  return std::make_unique<FrameDelayedAction>(std::move(action), frame);
}

ls::RoutineHandle DoActionWaitFrame(ls::Component& go, std::function<void()> action, int32_t frame) {
  return ls::startRoutine(go, CoActionWaitFrame(std::move(action), frame));
}

}  // namespace Utils

}  // namespace longshot
