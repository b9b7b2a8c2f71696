/*
 * Switches its object off after a pointer release, or after more than kIdleSeconds without one.
 */
#include "ls/battle/props/disable_on_touch.hpp"

#include "ls/engine/input.hpp"
#include "ls/engine/runtime.hpp"

namespace longshot {

void DisableOnTouch::onEnable() {
  isTouched = false;
  delayFrameCount = 0;
}

void DisableOnTouch::onFrame() {
  if (ls::input::pointerUp()) {
    delayFrameCount = 0;
    isTouched = true;
    timeInactive = 0.f;
    return;
  }
  timeInactive += ls::Time::deltaTime();
  if (timeInactive > kIdleSeconds) {
    timeInactive = 0.f;
    isTouched = true;
  } else if (!isTouched) {
    return;
  }
  if (DelayInFrame > 0) {
    // With DelayInFrame = 2, the two frames after a release only count and the third switches off;
    // another release restarts the count.
    if (delayFrameCount < DelayInFrame) {
      ++delayFrameCount;
      return;
    }
    delayFrameCount = 0;
  }
  isTouched = false;
  object().setActive(false);
}

}  // namespace longshot
