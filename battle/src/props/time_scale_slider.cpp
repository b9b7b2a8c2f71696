#include "ls/battle/props/time_scale_slider.hpp"

#include <string>

#include "ls/core/float_text.hpp"
#include "ls/engine/runtime.hpp"

namespace longshot {

float TimeScaleSlider::FromRate(float rate) const {
  return min + (max - min) * rate;
}

void TimeScaleSlider::UpdateTimeScale() {
  // With min 0.5 and max 2.5, a value of 0.25 gives 1.
  if (const ls::ui::Slider* s = slider.get()) ls::Time::setTimeScale(min + s->value * (max - min));
}

void TimeScaleSlider::ResetTimeScale() {
  ls::Time::setTimeScale(1.f);
}

void TimeScaleSlider::onStart() {
  if (auto* l = minLb.get()) l->setText(ls::text::formatFloat(min) + "x");
  if (auto* l = maxLb.get()) l->setText(ls::text::formatFloat(max) + "x");
  UpdateTimeScale();
}

void TimeScaleSlider::onDestroy() {
  ResetTimeScale();
}

}  // namespace longshot
