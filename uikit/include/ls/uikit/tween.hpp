#pragma once
// Tweens and play-tween triggers.
//
// Sections: Tween base, TweenPosition/Scale/Rotation/Alpha, PlayTween.
//
// A tween is a component: while enabled it advances its factor by the frame time over
// `duration` (after `delay`), forward or in reverse, and applies from→to through its curve.
// A Once tween that reaches its end (1 forward, 0 in reverse) applies the end value, disables
// itself and then runs its finish actions once; a finish action may play it again. Loop
// restarts, PingPong turns round; neither finishes.
#include <vector>

#include "ls/core/fields.hpp"
#include "ls/engine/math.hpp"
#include "ls/engine/object.hpp"
#include "ls/uikit/callbacks.hpp"
#include "ls/uikit/events.hpp"

namespace ls::ui {

// --- Tween base ------------------------------------------------------------------------------

enum class TweenStyle : int32_t { Once = 0, Loop = 1, PingPong = 2 };
enum class TweenCurve : int32_t { Linear = 0, EaseIn = 1, EaseOut = 2, EaseInOut = 3, Custom = 4 };

class Tween : public Component {
 public:
  float duration = 1.f;  // seconds
  float delay = 0.f;     // seconds before the first step after each play
  TweenStyle style = TweenStyle::Once;
  TweenCurve curve = TweenCurve::Linear;
  /// Keys (time, value) of the Custom curve, times ascending in [0, 1]; linear between keys.
  std::vector<Vec2> curveKeys{{0, 0}, {1, 1}};
  bool ignoreTimeScale = false;
  /// Tweens of one object and group play together with PlayTween.
  int tweenGroup = 0;
  /// Finish actions: run once each time a Once tween reaches its end.
  CallbackList onFinished;
  LS_FIELDS(Tween, duration, delay, style, curve, curveKeys, ignoreTimeScale, tweenGroup, onFinished)

  void onEnable() override;
  void onFrame() override;

  /// Progress in [0, 1].
  float factor() const { return factor_; }
  /// +1 forward, -1 in reverse.
  int direction() const { return direction_; }
  /// Enables the tween and plays towards 1.
  void playForward() { play(true); }
  /// Enables the tween and plays towards 0 from where it stands.
  void playReverse() { play(false); }
  void play(bool forward);
  /// Jumps to the start of the current direction (0 forward, 1 reverse) and applies it.
  void resetToBeginning();
  /// Sets the factor and applies it (no finish actions).
  void sample(float factor);
  /// Replaces the finish actions by one.
  void setOnFinished(std::function<void()> fn) { onFinished.set(std::move(fn)); }

  /// The tween whose finish actions are running, or nullptr.
  static Tween* current();
  /// Curve value at t (t in [0, 1]).
  float evaluate(float t) const;

 protected:
  /// Applies an interpolation amount (curve output, may leave [0, 1] for custom curves).
  virtual void apply(float amount) = 0;

 private:
  float factor_ = 0.f;
  int direction_ = 1;
  float delayLeft_ = 0.f;
  bool started_ = false;
};

// --- concrete tweens -------------------------------------------------------------------------

class TweenPosition : public Tween {
 public:
  Vec3 from;
  Vec3 to;
  /// Move the world position instead of the local one.
  bool worldSpace = false;
  LS_FIELDS_DERIVED(TweenPosition, Tween, from, to, worldSpace)
  /// Makes the current position the start (or end) of the tween.
  void setStartToCurrent();
  void setEndToCurrent();

 protected:
  void apply(float amount) override;
};

class TweenScale : public Tween {
 public:
  Vec3 from = Vec3::one();
  Vec3 to = Vec3::one();
  LS_FIELDS_DERIVED(TweenScale, Tween, from, to)

 protected:
  void apply(float amount) override;
};

/// Local rotation between two sets of Euler angles (degrees), interpolated per angle so that
/// turns of more than 180° work.
class TweenRotation : public Tween {
 public:
  Vec3 from;
  Vec3 to;
  LS_FIELDS_DERIVED(TweenRotation, Tween, from, to)

 protected:
  void apply(float amount) override;
};

/// Alpha of the widget on the object, or of its panel when there is no widget.
class TweenAlpha : public Tween {
 public:
  float from = 1.f;
  float to = 1.f;
  LS_FIELDS_DERIVED(TweenAlpha, Tween, from, to)

 protected:
  void apply(float amount) override;
};

// --- PlayTween -------------------------------------------------------------------------------

enum class PlayTrigger : int32_t { Manual = 0, OnClick = 1, OnPress = 2, OnRelease = 3, OnHover = 4 };
enum class PlayDirection : int32_t { Reverse = -1, Toggle = 0, Forward = 1 };

/// Plays the tweens of a target object (and optionally its children) on a pointer event or
/// when told.
class PlayTween : public Component, public PointerHandler {
 public:
  Ref<SceneObject> tweenTarget;  // empty: this object
  int tweenGroup = 0;
  PlayTrigger trigger = PlayTrigger::OnClick;
  PlayDirection playDirection = PlayDirection::Forward;
  bool resetOnPlay = false;
  bool includeChildren = false;
  LS_FIELDS(PlayTween, tweenTarget, tweenGroup, trigger, playDirection, resetOnPlay, includeChildren)

  /// Plays the target's tweens of `tweenGroup`: forward when `forward` (times the configured
  /// direction; Toggle flips each tween's own direction).
  void play(bool forward);
  std::vector<Tween*> tweens() const;

  void onPointerClick(const PointerEvent&) override;
  void onPointerPress(bool down, const PointerEvent&) override;
  void onPointerHover(bool over, const PointerEvent&) override;
};

}  // namespace ls::ui
