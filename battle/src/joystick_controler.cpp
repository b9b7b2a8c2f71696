// The runner's joystick: touches and steering keys into steering steps of the runner body.
//
// Sections: keys, creation and reset, touches, frames, steering, JoystickButton.
#include "ls/battle/joystick_controler.hpp"

#include "ls/battle/base_runner.hpp"
#include "ls/battle/battle_manager.hpp"
#include "ls/engine/input.hpp"
#include "ls/engine/runtime.hpp"
#include "ls/nav/world.hpp"
#include "ls/util/game_debug.hpp"

namespace longshot {

// --- keys ------------------------------------------------------------------------------------

namespace {
constexpr ls::Key kRight[] = {ls::Key::D, ls::Key::ArrowRight};
constexpr ls::Key kLeft[] = {ls::Key::A, ls::Key::ArrowLeft};
constexpr ls::Key kUp[] = {ls::Key::W, ls::Key::ArrowUp};
constexpr ls::Key kDown[] = {ls::Key::S, ls::Key::ArrowDown};

bool anyHeld(const ls::Key (&keys)[2]) {
  return ls::input::keyHeld(keys[0]) || ls::input::keyHeld(keys[1]);
}

/// Once the battle is over the joystick takes no touch: the result is what the player sees.
bool battleOver() {
  const BattleManager* bm = BattleManager::Instance();
  return bm && bm->gameOver();
}
}  // namespace

ls::Vec2 JoystickControler::KeyDirection() {
  const float x = float(anyHeld(kRight)) - float(anyHeld(kLeft));
  const float y = float(anyHeld(kUp)) - float(anyHeld(kDown));
  return ls::Vec2{x, y}.normalized();
}

bool JoystickControler::SteeringKeyHeld() {
  return anyHeld(kRight) || anyHeld(kLeft) || anyHeld(kUp) || anyHeld(kDown);
}

// --- creation and reset ----------------------------------------------------------------------

void JoystickControler::onCreate() {
  setInstance(this);
  if (!camera_) SetCamera(ls::ui::UiCamera::forLayer(object().layer()));
  ResetMoveControl();
}

void JoystickControler::onEnable() {
  ResetMoveControl();
  time = 0;
}

void JoystickControler::onStart() {
  // The UI camera may have come to life after the joystick (both are parts of the UI).
  if (!camera_) SetCamera(ls::ui::UiCamera::forLayer(object().layer()));
  // The touch area's press starts a touch: the base goes under the finger.
  if (ls::ui::UiCollider* area = AreaCollidor.get())
    if (auto* relay = area->object().getComponent<JoystickButton>())
      relay->Init(
          [self = ls::Ref<JoystickControler>(this)] {
            if (JoystickControler* j = self.get()) {
              j->OnJoystickSelect();
              j->PlaceJoystickBaseUnderTheFinger();
            }
          },
          {});
}

void JoystickControler::ResetMoveControl() {
  if (ls::ui::UiCollider* area = AreaCollidor.get()) area->setEnabled(true);
  m_state = State_e::None;
  keyboard_ = false;
  if (ls::SceneObject* knob = moveStickTransform.get()) knob->setLocalPosition({});
  if (ls::SceneObject* base = rootTransform.get()) base->setLocalPosition({});
}

// --- touches ---------------------------------------------------------------------------------

void JoystickControler::OnJoystickSelect() {
  if (battleOver()) return;
  m_state = State_e::Down;
}

void JoystickControler::PlaceJoystickBaseUnderTheFinger() {
  if (!SnapToFinger || !camera_ || battleOver()) return;
  if (ls::SceneObject* base = rootTransform.get())
    base->setPosition(UiPoint(ls::input::pointerPosition(), *base));
  GameDebug::Log("PlaceJoystickBaseUnderTheFinger");
  if (ls::ui::UiCollider* area = AreaCollidor.get()) area->setEnabled(false);
  keyboard_ = false;
  m_state = State_e::Down;
}

void JoystickControler::OnJoystickDeselect() {
  ResetMoveControl();
  if (BaseRunner* runner = BaseRunner::Instance()) runner->SetState_Idle();
}

ls::Vec3 JoystickControler::UiPoint(ls::Vec2 screen, const ls::SceneObject& node) const {
  // Depth 0 is the UI camera's own plane; the UI lies in front of it, at the node's depth.
  ls::Vec3 p = camera_->screenToWorldPoint({screen.x, screen.y, 0});
  p.z = node.position().z;
  return p;
}

ls::Vec3 JoystickControler::FollowFinger() {
  ls::SceneObject* base = rootTransform.get();
  ls::SceneObject* knob = moveStickTransform.get();
  if (!base) return {};
  const ls::Vec3 origin = base->position();
  ls::Vec3 finger;
  if (keyboard_) {
    // The keys push the knob to the rim, in the plane of the UI.
    const ls::Vec2 d = KeyDirection() * DragRadius;
    finger = origin + base->transformDirection({d.x, d.y, 0}).normalized() * d.magnitude();
  } else {
    finger = UiPoint(ls::input::pointerPosition(), *base);
  }
  finger.z = origin.z;
  const ls::Vec3 offset = finger - origin;
  if (knob) knob->setPosition({finger.x, finger.y, knob->position().z});
  return offset;
}

void JoystickControler::SnapRunnerToMesh() {
  BaseRunner* runner = BaseRunner::Instance();
  ls::nav::NavWorld* nav = ls::nav::world();
  if (!runner || !nav) return;
  const ls::Vec3 at = runner->object().position();
  for (int i = 0; i < 30; ++i) {
    if (auto hit = nav->samplePosition(at, static_cast<float>(i) * 0.1f)) {
      runner->NavWrap(hit->position);
      return;
    }
  }
}

// --- frames ----------------------------------------------------------------------------------

void JoystickControler::onFrame() {
  if (!camera_) return;
  time += ls::Time::deltaTime();
  if (battleOver()) {
    // A drag under way ends with the battle (the body was stopped there); no key starts one.
    if (m_state != State_e::None) ResetMoveControl();
    return;
  }
  switch (m_state) {
    case State_e::Up:
      OnJoystickDeselect();
      m_state = State_e::None;
      return;
    case State_e::None:
      // Steering keys press the joystick where it rests; the touch runs from the next frame.
      if (SteeringKeyHeld() && !ls::input::pointerHeld()) {
        if (ls::ui::UiCollider* area = AreaCollidor.get()) area->setEnabled(false);
        m_state = State_e::Down;
        keyboard_ = true;
      }
      return;
    case State_e::Down:
    case State_e::Drag:
      break;
  }
  if (!rootTransform) return;  // no base: nothing to steer with

  const bool held = keyboard_ ? SteeringKeyHeld() : ls::input::pointerHeld();
  if (held) {
    ls::Vec3 offset = FollowFinger();
    if (m_state == State_e::Down) {
      if (offset.sqrMagnitude() > DragThreshold * DragThreshold) m_state = State_e::Drag;
      SnapRunnerToMesh();
    } else {
      if (offset.sqrMagnitude() > DragRadius * DragRadius) {
        offset = offset.normalized() * DragRadius;
        if (ls::SceneObject* knob = moveStickTransform.get()) {
          const ls::Vec3 rim = rootTransform->position() + offset;
          knob->setPosition({rim.x, rim.y, knob->position().z});
        }
      }
      const ls::Vec3 local = rootTransform->inverseTransformDirection(offset);
      MoveHero(ls::Vec2{local.x, local.y}.normalized());
    }
  }
  // A release missed in the frame of the press (a tap shorter than a frame) ends the touch too.
  const bool released = keyboard_ ? !held : (ls::input::pointerUp() || !held);
  if (released) m_state = State_e::Up;
}

// --- steering --------------------------------------------------------------------------------

void JoystickControler::MoveHero(ls::Vec2 diff_vector) {
  ls::Camera* main = ls::Camera::main();
  if (!main || diff_vector.sqrMagnitude() == 0) return;
  BaseRunner* runner = BaseRunner::Instance();
  if (!runner) return;
  const ls::Vec3 ground{diff_vector.x, 0, diff_vector.y};
  const float yaw = main->object().eulerAngles().y;
  const ls::Vec3 direction = ls::Quat::euler(0, yaw, 0) * ground;
  // A fixed distance out, not a frame's run: the record's hundredths must not eat the direction.
  runner->JoyStickMove(runner->SteeringPoint(direction));
  time = 0;
}

// --- JoystickButton --------------------------------------------------------------------------

void JoystickButton::onCreate() {
  eventListener = ls::Ref<ls::ui::EventListener>(getComponent<ls::ui::EventListener>());
  if (ls::ui::EventListener* l = eventListener.get())
    press_ = l->onPress.connect([this](ls::SceneObject& go, bool down) { OnThisPress(go, down); });
}

void JoystickButton::OnThisPress(ls::SceneObject&, bool state) {
  if (state && actionPressIn) actionPressIn();
  if (!state && actionPressOut) actionPressOut();
}

void JoystickButton::OnThisClick() {
  if (actionClick) actionClick();
}

}  // namespace longshot
