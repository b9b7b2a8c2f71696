#pragma once
// The first-person look controller: turns a body about its vertical axis and a camera about its
// horizontal axis from the touch-pad axes "TouchpadX" and "TouchpadY", without smoothing.
#include "ls/engine/object.hpp"

namespace ls {

class FirstPersonLook {
 public:
  float xSensitivity = 2.f;
  float ySensitivity = 2.f;
  float minimumX = -90.f;  // camera pitch limits, degrees
  float maximumX = 90.f;
  bool clampVerticalRotation = true;
  bool lockCursor = true;

  /// Remembers the current local rotations of body and camera as the look targets.
  void init(SceneObject& body, SceneObject& camera);
  /// Adds the axes to the targets, clamps the pitch and applies both as local rotations;
  /// then refreshes the cursor lock.
  void lookRotation(SceneObject& body, SceneObject& camera);
  /// Locked while enabled: Escape unlocks, a release of the primary pointer locks again.
  void updateCursorLock();
  /// Unlocks and shows the cursor.
  void releaseCursorLock();

  Quat bodyTarget() const { return bodyTarget_; }
  Quat cameraTarget() const { return cameraTarget_; }

 private:
  Quat bodyTarget_;
  Quat cameraTarget_;
  bool cursorLocked_ = true;
};

}  // namespace ls
