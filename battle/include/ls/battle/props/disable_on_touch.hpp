#pragma once
// DisableOnTouch: hides its object DelayInFrame frames after a release of the primary pointer,
// or about 2 s after it was last reset, whichever comes first. A release resets the count; the
// frame of the release itself never hides the object.
#include <cstdint>

#include "ls/core/fields.hpp"
#include "ls/engine/math.hpp"
#include "ls/engine/object.hpp"

namespace longshot {

class DisableOnTouch final : public ls::Component {
 public:
  /// Frames to wait after a release before hiding (0: the next frame).
  int32_t DelayInFrame = 0;
  LS_FIELDS(DisableOnTouch, DelayInFrame)

  int32_t delayFrameCount = 0;
  bool isTouched = false;
  /// Scaled seconds since the last reset.
  float timeInactive = 0.f;
  /// No behaviour reads it.
  ls::Vec3 lastPos;

  /// Seconds without a release after which the object hides anyway.
  static constexpr float kIdleSeconds = 2.0f;

  void onEnable() override;
  void onFrame() override;
};

}  // namespace longshot
