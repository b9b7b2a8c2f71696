#pragma once
// Input: the primary pointer (mouse button 0 or the first touch), touches, keys and named axes,
// read by game code through ls::input; fed once per frame by an InputSource (the window's SDL
// source, or a ScriptedInput for tests, bots and headless runs).
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ls/engine/math.hpp"

namespace ls {

enum class Key : int32_t {
  None = 0,
  Escape,
  Back = Escape,
  Space,
  Return,
  F1,
  F2,
  F3,
  A,
  D,
  S,
  W,
  Q,
  E,
  ArrowLeft,
  ArrowRight,
  ArrowDown,
  ArrowUp
};

struct Touch {
  int32_t id = 0;
  Vec2 position;  // pixels, origin bottom-left
  enum class Phase { Began, Moved, Stationary, Ended } phase = Phase::Began;
};

/// Everything input for one frame.
struct InputFrame {
  bool pointerHeld = false;
  /// Set by sources that saw a press or a release inside the frame, so a tap shorter than a
  /// frame is not lost; transitions of pointerHeld count too.
  bool pointerPressed = false;
  bool pointerReleased = false;
  Vec2 pointerPosition;  // pixels, origin bottom-left, y up
  std::vector<Touch> touches;
  std::vector<Key> keysDown;  // went down this frame
  std::vector<Key> keysHeld;
  std::unordered_map<std::string, float> axes;
  /// Mouse wheel notches turned this frame: y > 0 away from the player, x > 0 to the right.
  Vec2 scroll;
};

class InputSource {
 public:
  virtual ~InputSource() = default;
  /// Fills the input of the coming frame (called once per frame, step 2 of the loop).
  virtual void poll(InputFrame& frame) = 0;
};

/// Input given by a script: per-frame states queued ahead, or a steady state.
class ScriptedInput final : public InputSource {
 public:
  /// The state every later frame gets until changed.
  void setPointer(bool held, Vec2 position) {
    steady_.pointerHeld = held;
    steady_.pointerPosition = position;
  }
  void setAxis(std::string name, float value) { steady_.axes[std::move(name)] = value; }
  /// A key press that lasts one frame.
  void pressKey(Key key) { pendingKeys_.push_back(key); }
  /// Wheel notches turned in the next frame only.
  void scroll(Vec2 notches) { pendingScroll_ += notches; }
  /// Queues a full frame state used once, before the steady state applies again.
  void queue(InputFrame frame) { queued_.push_back(std::move(frame)); }
  void poll(InputFrame& frame) override;

 private:
  InputFrame steady_;
  std::deque<InputFrame> queued_;
  std::vector<Key> pendingKeys_;
  Vec2 pendingScroll_;
};

namespace input {
/// The primary pointer went down / up this frame, or is held.
bool pointerDown();
bool pointerUp();
bool pointerHeld();
Vec2 pointerPosition();
int touchCount();
Touch touch(int index);
bool keyDown(Key key);
bool keyHeld(Key key);
float axis(std::string_view name);
/// Mouse wheel notches turned this frame (InputFrame::scroll).
Vec2 scrollDelta();
/// Sets an axis value for this frame from game code (the on-screen touch pad feeds its axes so).
void setAxis(std::string_view name, float value);
}  // namespace input

}  // namespace ls
