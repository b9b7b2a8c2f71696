// Buttons, toggles, sliders and the touch pad.
#include "ls/uikit/controls.hpp"

#include <algorithm>
#include <cmath>

#include "ls/engine/input.hpp"
#include "ls/engine/runtime.hpp"

namespace ls::ui {

// --- Button ----------------------------------------------------------------------------------

namespace {
// Callbacks take no arguments, so a handler learns its sender from current(). These pointers are
// set by runAsCurrent while a list runs and are null outside such a run.
Button* gCurrentButton = nullptr;
Toggle* gCurrentToggle = nullptr;
Slider* gCurrentSlider = nullptr;
// The enabled toggles in the order they were enabled, searched to find the members of a group. The
// pointers are raw, so a toggle must take itself out before it dies.
std::vector<Toggle*>& toggles() {
  static std::vector<Toggle*> t;
  return t;
}

/// Runs a list with `current` pointing at `self` for its duration (nesting restores it).
template <class T>
void runAsCurrent(T*& current, T* self, CallbackList& list) {
  T* previous = current;
  current = self;
  list.execute();
  current = previous;
}
}  // namespace

Button* Button::current() {
  return gCurrentButton;
}

// The explicit target wins, then a Sprite on the button's own object. With neither, setState still
// records the state but changes no picture.
Sprite* Button::sprite() const {
  if (Sprite* s = target.get()) return s;
  return object().getComponent<Sprite>();
}

void Button::onStart() {
  // Must come before setState, which would otherwise overwrite the sprite's name with the empty
  // normalSprite.
  if (normalSprite.empty())
    if (Sprite* s = sprite()) normalSprite = s->spriteName;
  setState(isEnabled ? ButtonState::Normal : ButtonState::Disabled);
}

// Changes the recorded state and the picture only; isEnabled is left to setIsEnabled.
void Button::setState(ButtonState s) {
  state_ = s;
  Sprite* sp = sprite();
  if (!sp) return;
  const std::string* name = &normalSprite;
  switch (s) {
    case ButtonState::Normal:
      break;
    case ButtonState::Hover:
      name = &hoverSprite;
      break;
    case ButtonState::Pressed:
      name = &pressedSprite;
      break;
    case ButtonState::Disabled:
      name = &disabledSprite;
      break;
  }
  // A state without a sprite of its own shows the normal one.
  sp->setSprite(name->empty() ? normalSprite : *name);
}

void Button::setIsEnabled(bool on) {
  isEnabled = on;
  setState(on ? (over_ ? ButtonState::Hover : ButtonState::Normal) : ButtonState::Disabled);
}

void Button::onPointerHover(bool over, const PointerEvent&) {
  // Recorded even while disabled, so that setIsEnabled(true) under a resting pointer goes straight
  // to Hover.
  over_ = over;
  if (isEnabled) setState(over ? ButtonState::Hover : ButtonState::Normal);
}

void Button::onPointerPress(bool down, const PointerEvent&) {
  if (!isEnabled) return;
  // A release shows Hover when the pointer is still over the button and Normal when it was dragged
  // off.
  setState(down ? ButtonState::Pressed : (over_ ? ButtonState::Hover : ButtonState::Normal));
}

void Button::onPointerClick(const PointerEvent&) {
  if (!isEnabled) return;
  runAsCurrent(gCurrentButton, this, onClick);
}

// --- Toggle ----------------------------------------------------------------------------------

Toggle* Toggle::current() {
  return gCurrentToggle;
}

void Toggle::onEnable() {
  auto& t = toggles();
  // The search keeps a toggle from being listed twice.
  if (std::find(t.begin(), t.end(), this) == t.end()) t.push_back(this);
}

void Toggle::onDisable() {
  std::erase(toggles(), this);
}

// Covers destruction without a preceding onDisable; erasing a toggle that is not listed does
// nothing.
Toggle::~Toggle() {
  std::erase(toggles(), this);
}

void Toggle::onStart() {
  // The state marked before start applies silently: nobody asked to be told of it.
  started_ = true;
  // set() calls made before start wrote only startsActive, so the last of them takes effect here.
  value_ = startsActive;
  if (value_ && group != 0)
    for (Toggle* t : toggles())
      if (t != this && t->group == group && t->value()) t->set(false, false);
  showState();
}

// Looks at enabled toggles only. Group 0 means ungrouped, so it has no active member.
Toggle* Toggle::activeInGroup(int g) {
  if (g == 0) return nullptr;
  for (Toggle* t : toggles())
    if (t->group == g && t->value()) return t;
  return nullptr;
}

// Before start the state is just stored, with no group switching or notification. Setting the
// present value again does nothing, so onChange runs on real changes only.
void Toggle::set(bool state, bool notify) {
  if (!started_) {
    startsActive = state;
    return;
  }
  if (state == value_) return;
  if (state && group != 0) {
    // Switch the others of the group off first, so their change lists see the old one go.
    for (Toggle* t : std::vector<Toggle*>(toggles()))
      if (t != this && t->group == group && t->value()) t->set(false, notify);
  }
  // Value and picture are updated before the list runs, so handlers see the new state.
  value_ = state;
  showState();
  if (notify) runAsCurrent(gCurrentToggle, this, onChange);
}

void Toggle::showState() {
  if (Widget* w = activeSprite.get()) w->setAlpha(value_ ? 1.f : 0.f);
}

void Toggle::onPointerClick(const PointerEvent&) {
  const bool v = value();
  if (v && group != 0 && !optionCanBeNone) return;  // a radio button stays on when clicked
  set(!v, true);
}

// --- Slider ----------------------------------------------------------------------------------

Slider* Slider::current() {
  return gCurrentSlider;
}

void Slider::onStart() {
  // A start value is clamped but not rounded to a step, and onChange does not run.
  value = clamp01(value);
  showValue();
}

void Slider::setValue(float v, bool notify) {
  v = clamp01(v);
  // Rounds to evenly spaced values including both ends: with 5 steps, 0.6 * 4 = 2.4 rounds to 2
  // and gives 0.5. The test for more than 1 also avoids dividing by zero.
  if (numberOfSteps > 1) {
    const float steps = static_cast<float>(numberOfSteps - 1);
    v = std::round(v * steps) / steps;
  }
  // Compared after rounding, so dragging within one step does not notify again.
  if (v == value) return;
  value = v;
  showValue();
  if (notify) runAsCurrent(gCurrentSlider, this, onChange);
}

void Slider::showValue() {
  const Widget* track = object().getComponent<Widget>();
  if (Widget* fg = foreground.get()) {
    // The first call takes the foreground's present size as the size at value 1, so it must be
    // full size until then. Later calls scale that stored size: 200 at 0.25 gives 50, and at 0.5
    // gives 100 rather than half of 50.
    if (fullForeground_ < 0) fullForeground_ = vertical ? fg->height : fg->width;
    (vertical ? fg->height : fg->width) = fullForeground_ * value;
  }
  if (SceneObject* t = thumb.get(); t && track) {
    // The thumb is placed in the track's local space, then moved to world space: a track from x =
    // -100 with width 200 puts value 0.25 at x = -50.
    const Rect r = track->localRect();
    Vec3 local = vertical ? Vec3{r.center().x, r.y + r.height * value, 0}
                          : Vec3{r.x + r.width * value, r.center().y, 0};
    t->setPosition(object().transformPoint(local));
  }
}

// Casts a ray through the pointer, meets the plane of the slider and turns the local hit point
// into a fraction of the track, so it also works on a rotated slider.
void Slider::valueFromScreen(const PointerEvent& e) {
  const Widget* track = object().getComponent<Widget>();
  if (!track || !e.camera) return;
  const Ray ray = e.camera->screenPointToRay(e.position);
  const SceneObject& o = object();
  const Vec3 n = o.transformDirection(Vec3::forward());
  const float d = dot(ray.direction, n);
  // A ray parallel to the plane never meets it, and the division below would blow up.
  if (std::fabs(d) < 1e-8f) return;
  const Vec3 local = o.inverseTransformPoint(ray.point(dot(o.position() - ray.origin, n) / d));
  const Rect r = track->localRect();
  // A track without size gives 0. Points beyond the ends give values outside 0..1, which setValue
  // clamps.
  const float v = vertical ? (r.height > 0 ? (local.y - r.y) / r.height : 0.f)
                           : (r.width > 0 ? (local.x - r.x) / r.width : 0.f);
  setValue(v, true);
}

void Slider::onPointerPress(bool down, const PointerEvent& e) {
  if (down) valueFromScreen(e);
}

void Slider::onPointerDrag(const PointerEvent& e) {
  valueFromScreen(e);
}

// --- TouchPad --------------------------------------------------------------------------------

void TouchPad::onPointerPress(bool down, const PointerEvent& e) {
  pressed_ = down;
  // Movement is measured from the press point, so the first frame does not jump from an older
  // position.
  last_ = e.position;
}

void TouchPad::onFrame() {
  refresh();
}

// Lets a caller bring the axes up to date before the pads' own onFrame; the frame check in
// refresh() keeps the later call from doing the work twice.
void TouchPad::refreshAll() {
  for (TouchPad* pad : findComponents<TouchPad>())
    if (pad->isActiveAndEnabled()) pad->refresh();
}

void TouchPad::refresh() {
  // A second pass in one frame would measure from the updated last_, find no movement and
  // overwrite the axes with 0.
  if (refreshedFrame_ == Time::frameCount()) return;
  refreshedFrame_ = Time::frameCount();
  Vec2 d;
  // The held check ends the drag even when no release event reached the pad.
  if (pressed_ && input::pointerHeld()) {
    const Vec2 p = input::pointerPosition();
    d = (p - last_) * sensitivity;
    last_ = p;
  } else {
    pressed_ = false;
  }
  // Written on idle frames too, so the axes return to 0 when the pointer stops or lifts. A move of
  // 10 at sensitivity 0.5 gives 5 for that frame.
  input::setAxis(horizontalAxis, d.x);
  input::setAxis(verticalAxis, d.y);
}

void TouchPad::onDisable() {
  pressed_ = false;
  // refreshAll skips a disabled pad, so without this the axes would keep their last movement.
  input::setAxis(horizontalAxis, 0);
  input::setAxis(verticalAxis, 0);
}

}  // namespace ls::ui
