#pragma once
// Controls: buttons, toggles, sliders and the on-screen touch pad.
//
// Each reacts to the pointer events of its own object (a UiCollider on a UI layer).
#include <string>

#include "ls/core/fields.hpp"
#include "ls/uikit/callbacks.hpp"
#include "ls/uikit/events.hpp"
#include "ls/uikit/sprite.hpp"

namespace ls::ui {

// --- Button ----------------------------------------------------------------------------------

enum class ButtonState : int32_t { Normal = 0, Hover = 1, Pressed = 2, Disabled = 3 };

/// Shows a sprite per state and runs its click list when clicked while enabled.
class Button : public Component, public PointerHandler {
 public:
  Ref<Sprite> target;  // empty: the sprite on this object
  std::string normalSprite;
  std::string hoverSprite;
  std::string pressedSprite;
  std::string disabledSprite;
  bool isEnabled = true;
  CallbackList onClick;
  LS_FIELDS(Button, target, normalSprite, hoverSprite, pressedSprite, disabledSprite, isEnabled, onClick)

  void onStart() override;
  ButtonState state() const { return state_; }
  void setState(ButtonState s);
  void setIsEnabled(bool on);
  Sprite* sprite() const;
  /// The button whose click list is running, or nullptr.
  static Button* current();

  void onPointerHover(bool over, const PointerEvent&) override;
  void onPointerPress(bool down, const PointerEvent&) override;
  void onPointerClick(const PointerEvent&) override;

 private:
  ButtonState state_ = ButtonState::Normal;
  bool over_ = false;
};

// --- Toggle ----------------------------------------------------------------------------------

/// An on/off switch. A click flips it; toggles sharing a non-zero group are exclusive.
class Toggle : public Component, public PointerHandler {
 public:
  /// The state it takes when it starts (setting the value before start marks it here).
  bool startsActive = false;
  int group = 0;
  /// In a group, whether a click may switch the last one off.
  bool optionCanBeNone = false;
  /// Shown (alpha 1) while on, hidden (alpha 0) while off.
  Ref<Widget> activeSprite;
  CallbackList onChange;
  LS_FIELDS(Toggle, startsActive, group, optionCanBeNone, activeSprite, onChange)

  void onStart() override;
  void onEnable() override;
  void onDisable() override;
  ~Toggle() override;

  bool value() const { return started_ ? value_ : startsActive; }
  /// Sets the state; `notify` runs the change list (only when the state changes).
  void set(bool state, bool notify = true);
  void setValue(bool state) { set(state, true); }
  /// The toggle whose change list is running, or nullptr.
  static Toggle* current();
  /// The toggle that is on in a group, or nullptr.
  static Toggle* activeInGroup(int group);

  void onPointerClick(const PointerEvent&) override;

 private:
  void showState();
  bool value_ = false;
  bool started_ = false;
};

// --- Slider ----------------------------------------------------------------------------------

/// A value from 0 to 1 set by pressing or dragging along its widget; runs its change list.
class Slider : public Component, public PointerHandler {
 public:
  float value = 0.f;
  /// Whole steps between 0 and 1 (0 or 1: continuous).
  int numberOfSteps = 0;
  bool vertical = false;
  Ref<Widget> foreground;  // its width (or height) follows the value
  Ref<SceneObject> thumb;  // placed at the value along the slider
  CallbackList onChange;
  LS_FIELDS(Slider, value, numberOfSteps, vertical, foreground, thumb, onChange)

  void onStart() override;
  /// Sets the value (clamped, snapped to steps); `notify` runs the change list on a change.
  void setValue(float v, bool notify = true);
  /// The slider whose change list is running, or nullptr.
  static Slider* current();

  void onPointerPress(bool down, const PointerEvent&) override;
  void onPointerDrag(const PointerEvent&) override;

 private:
  void valueFromScreen(const PointerEvent& e);
  void showValue();
  float fullForeground_ = -1.f;
};

// --- TouchPad --------------------------------------------------------------------------------

/// An on-screen pad: while pressed, the pointer's movement each frame (pixels × sensitivity)
/// is written to two input axes; 0 when not pressed. The axes are brought up to the frame once,
/// by the pad's own frame or by a reader that runs before it and calls refreshAll() first, so
/// what a reader sees does not depend on the order in which components run.
class TouchPad : public Component, public PointerHandler {
 public:
  std::string horizontalAxis = "TouchpadX";
  std::string verticalAxis = "TouchpadY";
  float sensitivity = 0.1f;
  LS_FIELDS(TouchPad, horizontalAxis, verticalAxis, sensitivity)

  void onFrame() override;
  void onDisable() override;
  bool pressed() const { return pressed_; }
  /// This frame's axes, once per frame.
  void refresh();
  /// refresh() of every active pad.
  static void refreshAll();

  void onPointerPress(bool down, const PointerEvent& e) override;

 private:
  bool pressed_ = false;
  Vec2 last_;
  uint64_t refreshedFrame_ = 0;
};

}  // namespace ls::ui
