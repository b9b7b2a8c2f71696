/*
 * Turns touchpad axes into yaw on a body and pitch on a camera. Both accumulate in stored targets
 * that overwrite the objects' local rotations, so init must seed them first. A turn made elsewhere
 * is lost at the next lookRotation unless init runs again.
 */
#include "ls/engine/look.hpp"

#include "ls/engine/input.hpp"
#include "ls/engine/screen.hpp"

namespace ls {

namespace {
// Keeps the pitch of a rotation about X within limits, leaving the other axes alone.
Quat clampAroundX(Quat q, float minX, float maxX) {
  if (std::fabs(q.w) < 1e-8f) return q;
  // With w scaled to 1, x is tan(pitch / 2) for a pure X rotation. A pitch of 90 has x = 1; a
  // maximum of 60 makes it tan(30), about 0.577.
  q = {q.x / q.w, q.y / q.w, q.z / q.w, 1.f};
  float angle = 2.f * kRad2Deg * std::atan(q.x);
  angle = std::clamp(angle, minX, maxX);
  q.x = std::tan(0.5f * kDeg2Rad * angle);
  return q.normalized();
}
}  // namespace

void FirstPersonLook::init(SceneObject& body, SceneObject& camera) {
  bodyTarget_ = body.localRotation();
  cameraTarget_ = camera.localRotation();
}

void FirstPersonLook::lookRotation(SceneObject& body, SceneObject& camera) {
  const float yRot = input::axis("TouchpadX") * xSensitivity;
  const float xRot = input::axis("TouchpadY") * ySensitivity;
  bodyTarget_ = bodyTarget_ * Quat::euler(0, yRot, 0);
  cameraTarget_ = cameraTarget_ * Quat::euler(-xRot, 0, 0);
  if (clampVerticalRotation) cameraTarget_ = clampAroundX(cameraTarget_, minimumX, maximumX);
  body.setLocalRotation(bodyTarget_);
  camera.setLocalRotation(cameraTarget_);
  updateCursorLock();
}

void FirstPersonLook::updateCursorLock() {
  if (!lockCursor) return;
  // Escape wins over a pointer release in the same frame.
  if (input::keyDown(Key::Escape)) {
    cursorLocked_ = false;
  } else if (input::pointerUp()) {
    cursorLocked_ = true;
  }
  application::setCursorLock(cursorLocked_ ? CursorLock::Locked : CursorLock::None);
  application::setCursorVisible(!cursorLocked_);
}

void FirstPersonLook::releaseCursorLock() {
  cursorLocked_ = false;
  application::setCursorLock(CursorLock::None);
  application::setCursorVisible(true);
}

}  // namespace ls
