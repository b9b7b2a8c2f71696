/*
 * Maps a slider's value linearly onto min to max and applies it as the global time scale, once on
 * start and then on each update call. Destruction restores 1, since the scale outlives this
 * component.
 */
#include "ls/battle/props/time_scale_slider.hpp"

#include <charconv>
#include <string>

#include "ls/engine/runtime.hpp"

namespace longshot {

namespace {
/// The shortest decimal text that reads back as the same float ("0.5", "5", "1.25").
std::string decimal(float v) {
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  // to_chars writes no terminating zero, so the length comes from r.ptr.
  return std::string(buf, r.ptr);
}
}  // namespace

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
  if (auto* l = minLb.get()) l->setText(decimal(min) + "x");
  if (auto* l = maxLb.get()) l->setText(decimal(max) + "x");
  UpdateTimeScale();
}

void TimeScaleSlider::onDestroy() {
  ResetTimeScale();
}

}  // namespace longshot
