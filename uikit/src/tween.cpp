// Tweens: stepping, curves, finish actions; the concrete tweens; play-tween triggers.
#include "ls/uikit/tween.hpp"

#include <algorithm>
#include <cmath>

#include "ls/engine/runtime.hpp"
#include "ls/uikit/widget.hpp"

namespace ls::ui {

namespace {
Tween* gCurrentTween = nullptr;
}

Tween* Tween::current() {
  return gCurrentTween;
}

float Tween::evaluate(float t) const {
  t = clamp01(t);
  switch (curve) {
    case TweenCurve::Linear:
      return t;
    case TweenCurve::EaseIn:
      return t * t;
    case TweenCurve::EaseOut:
      return 1.f - (1.f - t) * (1.f - t);
    case TweenCurve::EaseInOut:
      return t * t * (3.f - 2.f * t);
    case TweenCurve::Custom: {
      if (curveKeys.empty()) return t;
      if (t <= curveKeys.front().x) return curveKeys.front().y;
      for (size_t i = 1; i < curveKeys.size(); ++i) {
        const Vec2 a = curveKeys[i - 1], b = curveKeys[i];
        if (t <= b.x) return b.x > a.x ? lerpUnclamped(a.y, b.y, (t - a.x) / (b.x - a.x)) : b.y;
      }
      return curveKeys.back().y;
    }
  }
  return t;
}

void Tween::onEnable() {
  // Each enabling starts the delay again; the factor carries on from where it stands.
  started_ = false;
}

void Tween::play(bool forward) {
  direction_ = forward ? 1 : -1;
  if (!enabled()) {
    setEnabled(true);
  } else {
    started_ = false;
  }
}

void Tween::resetToBeginning() {
  started_ = false;
  sample(direction_ > 0 ? 0.f : 1.f);
}

void Tween::sample(float f) {
  factor_ = clamp01(f);
  apply(evaluate(factor_));
}

void Tween::onFrame() {
  float dt = ignoreTimeScale ? Time::unscaledDeltaTime() : Time::deltaTime();
  if (!started_) {
    // The delay is read here rather than at enabling, so fields set right after adding the
    // component count.
    started_ = true;
    delayLeft_ = delay;
    apply(evaluate(factor_));
  }
  if (delayLeft_ > 0) {
    delayLeft_ -= dt;
    if (delayLeft_ > 0) return;
    dt = -delayLeft_;  // only the part of the frame after the delay moves the tween
    delayLeft_ = 0;
  }
  // A zero duration finishes at once.
  const float step = duration > 0 ? dt / duration : 2.f;
  float f = factor_ + step * static_cast<float>(direction_);
  bool finished = false;
  switch (style) {
    case TweenStyle::Once:
      // Summed frame times drift by float rounding: within a hair of the end is the end.
      if (direction_ > 0 ? f >= 1.f - 1e-5f : f <= 1e-5f) {
        f = direction_ > 0 ? 1.f : 0.f;
        finished = true;
      }
      break;
    case TweenStyle::Loop:
      f -= std::floor(f);
      break;
    case TweenStyle::PingPong:
      if (f > 1.f) {
        f = 2.f - std::min(f, 2.f);
        direction_ = -direction_;
      } else if (f < 0.f) {
        f = -std::max(f, -1.f);
        direction_ = -direction_;
      }
      break;
  }
  sample(f);
  if (!finished) return;
  // Disable first, so a finish action can play the tween again.
  setEnabled(false);
  Tween* previous = gCurrentTween;
  gCurrentTween = this;
  onFinished.execute();  // over a snapshot: an action may replace or clear the list
  gCurrentTween = previous;
}

// --- concrete tweens -------------------------------------------------------------------------

void TweenPosition::apply(float a) {
  Vec3 p = from + (to - from) * a;
  if (worldSpace)
    object().setPosition(p);
  else
    object().setLocalPosition(p);
}

void TweenPosition::setStartToCurrent() {
  from = worldSpace ? object().position() : object().localPosition();
}

void TweenPosition::setEndToCurrent() {
  to = worldSpace ? object().position() : object().localPosition();
}

void TweenScale::apply(float a) {
  object().setLocalScale(from + (to - from) * a);
}

void TweenRotation::apply(float a) {
  object().setLocalEulerAngles(from + (to - from) * a);
}

void TweenAlpha::apply(float a) {
  const float v = lerpUnclamped(from, to, a);
  if (Widget* w = object().getComponent<Widget>()) {
    w->setAlpha(v);
  } else if (Panel* p = object().getComponent<Panel>()) {
    p->alpha = v;
  }
}

// --- PlayTween -------------------------------------------------------------------------------

std::vector<Tween*> PlayTween::tweens() const {
  SceneObject* target = tweenTarget ? tweenTarget.get() : &object();
  std::vector<Tween*> out;
  auto all = includeChildren ? target->getComponentsInChildren<Tween>(true) : target->getComponents<Tween>();
  for (Tween* t : all)
    if (t->tweenGroup == tweenGroup) out.push_back(t);
  return out;
}

void PlayTween::play(bool forward) {
  for (Tween* t : tweens()) {
    bool f;
    if (playDirection == PlayDirection::Toggle) {
      f = t->direction() < 0;  // turn round
    } else {
      f = forward == (playDirection == PlayDirection::Forward);
    }
    if (resetOnPlay) {
      t->play(f);
      t->resetToBeginning();
    } else {
      t->play(f);
    }
  }
}

void PlayTween::onPointerClick(const PointerEvent&) {
  if (trigger == PlayTrigger::OnClick) play(true);
}

void PlayTween::onPointerPress(bool down, const PointerEvent&) {
  if (trigger == PlayTrigger::OnPress) play(down);
  if (trigger == PlayTrigger::OnRelease && !down) play(true);
}

void PlayTween::onPointerHover(bool over, const PointerEvent&) {
  if (trigger == PlayTrigger::OnHover) play(over);
}

}  // namespace ls::ui
