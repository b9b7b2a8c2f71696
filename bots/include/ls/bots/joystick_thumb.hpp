#pragma once
// JoystickThumb: a thumb on the runner screen's joystick through scripted pointer input, as the
// bots that play on the joystick use it. A press lands where the joystick rests; from the next
// frame on the finger is held `dragPixels` away in the screen direction asked for; a release
// lifts it. The joystick turns the finger's direction by the follow camera's yaw, so a drag
// "up" the screen runs away from the camera.
#include <memory>

#include "ls/engine/input.hpp"
#include "ls/engine/math.hpp"

namespace longshot {

class JoystickThumb {
 public:
  std::shared_ptr<ls::ScriptedInput> pointer;
  float dragPixels = 60.f;

  /// Holds the finger towards `screen` (x right, y up; any length), pressing first if needed.
  void Drag(ls::Vec2 screen);
  /// Holds the finger so that the body runs along the ground direction `world`.
  void DragTowards(ls::Vec3 world);
  void Release();
  bool Touching() const { return touching_; }

 private:
  bool touching_ = false;
  ls::Vec2 pressedAt_;
};

}  // namespace longshot
