#pragma once
// TimeScaleSlider: a slider (value 0 to 1) that sets the game's time scale between min and max,
// with labels showing both ends ("0.5x", "5x"). Destroying it, or ResetTimeScale, puts the time
// scale back to 1. UpdateTimeScale is meant as the slider's change action in content.
#include "ls/core/fields.hpp"
#include "ls/engine/handle.hpp"
#include "ls/engine/object.hpp"
#include "ls/uikit/controls.hpp"
#include "ls/uikit/label.hpp"

namespace longshot {

class TimeScaleSlider final : public ls::Component {
 public:
  float min = 0.5f;
  float max = 5.0f;
  ls::Ref<ls::ui::Slider> slider;
  ls::Ref<ls::ui::Label> minLb;
  ls::Ref<ls::ui::Label> maxLb;
  LS_FIELDS(TimeScaleSlider, min, max, slider, minLb, maxLb)

  /// min + (max - min) × rate.
  float FromRate(float rate) const;
  /// Time scale = min + slider value × (max - min); nothing without a slider.
  void UpdateTimeScale();
  /// Time scale = 1.
  void ResetTimeScale();

  void onStart() override;
  void onDestroy() override;
};

}  // namespace longshot
