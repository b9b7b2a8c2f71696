#pragma once
// The on-screen joystick of the runner role, and the press relay of its touch area.
//
// JoystickControler: a press on the touch area puts the base under the finger (Down); moving the
// finger more than DragThreshold from the base makes it a drag (Drag), and every drawn frame of
// the drag sends one steering step to BaseRunner::Instance() (JoyStickMove, which records it) in
// the direction of the finger's offset, turned by the main camera's yaw so that pushing up runs
// away from the camera. Lifting the finger (Up) resets the joystick and, next frame, stops the
// runner (SetState_Idle, which records a stop). The steering point lies a fixed distance out along
// the direction (BaseRunner::SteeringPoint), so the body runs at its speed at any frame rate.
// Once the battle is over a touch under way ends and no new one starts (pointer or keys).
// Positions are world points of the UI camera; the pointer's screen point is converted there and
// keeps the depth of the object it places.
//
// On a desktop the mouse is the finger, and the keys W/A/S/D and the arrow keys steer as a drag
// of the full radius in their direction does: they go through the same states and the same
// steering step, so a keyboard run records and replays exactly like a touch run; releasing the
// last of them is a release.
//
// JoystickButton relays the press, release and click of its UI object to callbacks.
#include <cstdint>
#include <functional>

#include "ls/core/fields.hpp"
#include "ls/engine/camera.hpp"
#include "ls/engine/handle.hpp"
#include "ls/engine/math.hpp"
#include "ls/engine/object.hpp"
#include "ls/uikit/callbacks.hpp"
#include "ls/uikit/events.hpp"

namespace longshot {

class JoystickControler final : public ls::Component {
 public:
  enum class State_e : int32_t { None = 0, Down = 1, Drag = 2, Up = 3 };

  ls::Ref<ls::SceneObject> moveStickTransform;  // the knob
  ls::Ref<ls::SceneObject> rootTransform;       // the base
  /// A press moves the base under the finger.
  bool SnapToFinger = true;
  /// How far the knob may leave the base, in UI-camera world units.
  float DragRadius = 0.15f;
  /// Offset beyond which a touch becomes a drag, in UI-camera world units.
  float DragThreshold = 0.03f;
  /// The touch area; off while a touch is under way.
  ls::Ref<ls::ui::UiCollider> AreaCollidor;
  float TIME_CYC_MOVE_HERO = 0.1f;
  LS_FIELDS(JoystickControler, moveStickTransform, rootTransform, SnapToFinger, DragRadius, DragThreshold,
            AreaCollidor, TIME_CYC_MOVE_HERO)

  State_e m_state = State_e::None;
  /// Seconds since the last steering step (it keeps counting while nobody steers); the steering
  /// point no longer depends on it.
  float time = 0;

  /// The UI camera that turns screen points into UI world points; nullptr: the joystick rests.
  ls::Camera* Camera() const { return camera_.get(); }
  void SetCamera(ls::Camera* camera) { camera_ = ls::Ref<ls::Camera>(camera); }
  /// The joystick of the scene (the one created last), or nullptr.
  static JoystickControler* instance() { return instance_.get(); }
  static void setInstance(JoystickControler* j) { instance_ = ls::Ref<JoystickControler>(j); }
  State_e State() const { return m_state; }

  void OnJoystickSelect();
  /// Puts the base under the pointer and starts a touch (nothing without snapping or camera).
  void PlaceJoystickBaseUnderTheFinger();
  /// Resets the joystick and stops the runner.
  void OnJoystickDeselect();
  /// One steering step in the screen direction `diff_vector` (x right, y up).
  void MoveHero(ls::Vec2 diff_vector);
  /// Area on, no touch, knob and base back at their rest places.
  void ResetMoveControl();
  /// The direction of the steering keys held now (x right, y up; zero when none or opposed).
  static ls::Vec2 KeyDirection();
  static bool SteeringKeyHeld();

  void onCreate() override;
  /// Each showing of its screen starts without a touch (one may have been under way when the
  /// screen was hidden at the end of the last battle).
  void onEnable() override;
  void onStart() override;
  void onFrame() override;

 private:
  /// The UI world point of a screen point, at the depth of `node`.
  ls::Vec3 UiPoint(ls::Vec2 screen, const ls::SceneObject& node) const;
  /// Moves the knob to where the finger is (pointer or keys) and returns the finger's offset
  /// from the base, in the plane of the UI.
  ls::Vec3 FollowFinger();
  void SnapRunnerToMesh();

  ls::Ref<ls::Camera> camera_;
  /// The touch under way comes from the steering keys, not the pointer.
  bool keyboard_ = false;
  static inline ls::Ref<JoystickControler> instance_;
};

using CallBackVoid = std::function<void()>;

class JoystickButton final : public ls::Component {
 public:
  CallBackVoid actionClick;
  CallBackVoid actionPressIn;
  CallBackVoid actionPressOut;
  /// The event listener on the same object, found at creation.
  ls::Ref<ls::ui::EventListener> eventListener;

  JoystickButton() = default;
  /// Copies keep the callbacks; they listen for themselves once created.
  JoystickButton(const JoystickButton& o)
      : Component(o),
        actionClick(o.actionClick),
        actionPressIn(o.actionPressIn),
        actionPressOut(o.actionPressOut) {}

  void Init(CallBackVoid click) { actionClick = std::move(click); }
  void Init(CallBackVoid in, CallBackVoid out) {
    actionPressIn = std::move(in);
    actionPressOut = std::move(out);
  }
  void OnThisClick();
  void OnThisPress(ls::SceneObject& go, bool state);

  void onCreate() override;

 private:
  ls::ui::Subscription press_;
};

}  // namespace longshot
