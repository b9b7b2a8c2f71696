#include "ls/bots/joystick_thumb.hpp"

#include "ls/battle/joystick_controler.hpp"
#include "ls/engine/camera.hpp"

namespace longshot {

void JoystickThumb::Drag(ls::Vec2 screen) {
  JoystickControler* stick = JoystickControler::instance();
  if (!pointer || !stick || !stick->Camera() || !stick->rootTransform) return;
  if (!touching_) {
    // A press where the joystick rests; the drag follows in the next frame.
    const ls::Vec3 rest = stick->Camera()->worldToScreenPoint(stick->rootTransform->position());
    pressedAt_ = {rest.x, rest.y};
    pointer->setPointer(true, pressedAt_);
    touching_ = true;
    return;
  }
  if (screen.sqrMagnitude() == 0) return;
  pointer->setPointer(true, pressedAt_ + screen.normalized() * dragPixels);
}

void JoystickThumb::DragTowards(ls::Vec3 world) {
  ls::Camera* main = ls::Camera::main();
  if (!main) return;
  const float yaw = main->object().eulerAngles().y;
  const ls::Vec3 screen = ls::Quat::euler(0, -yaw, 0) * world;
  Drag({screen.x, screen.z});
}

void JoystickThumb::Release() {
  if (pointer && touching_) pointer->setPointer(false, pressedAt_);
  touching_ = false;
}

}  // namespace longshot
