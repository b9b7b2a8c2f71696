#pragma once
// SniperBot: plays the sniper role through the same input a player gives, scripted pointer
// presses and drags on the sniper screen: it presses to raise the scope once a runner body is in
// sight, drags the touch pad to bring the crosshair onto the body it tracks, and releases to fire
// once the camera's line of fire meets that body. Between shots (Fire, Reload) its finger is up.
//
// Tracking: among the living runner bodies whose chest the camera sees unobstructed, within the
// picture (through the raised scope only its round view, as a player sees it) and which the rig
// can turn to, it keeps the one it tracks while it stays in sight, else it takes the one
// nearest to where it looks. It aims one frame ahead of the body's motion (its drag is read in
// the next frame), turning at most `maxTurn` degrees a frame with a hand's tremor, as a thumb
// would; it fires no sooner than a reaction time after the scope is up, and only on a frame in
// which it does not drag, so the shot leaves along the line it checked. Its draws come from the
// runtime's one generator.
#include <cstdint>
#include <memory>

#include "ls/engine/handle.hpp"
#include "ls/engine/input.hpp"
#include "ls/engine/math.hpp"
#include "ls/engine/object.hpp"

namespace longshot {

class BaseRunner;
class Sniper;

class SniperBot final : public ls::Component {
 public:
  /// The scripted input the pointer goes through.
  std::shared_ptr<ls::ScriptedInput> pointer;
  /// Axis units per pixel of the touch pad (the look turns 2 degrees per unit).
  float touchpadSensitivity = 0.012f;
  /// The most the view turns in one frame, degrees.
  float maxTurn = 1.5f;
  /// The line of fire must pass this close to the tracked body's chest, units.
  float tolerance = 0.12f;
  /// Seconds of aiming before the first shot may leave: drawn in [reaction, 2 × reaction] at
  /// each raise of the scope.
  float reaction = 0.4f;
  /// The hand's tremor: each frame's turn is off by up to this much in each direction, degrees.
  float tremor = 0.03f;
  /// Seconds with the scope up and no runner in it before the bot gives up that shot.
  float patience = 2.0f;

  /// Shots fired so far, and the tick of the last one.
  int Shots() const { return shots_; }
  int32_t LastShotTick() const { return lastShotTick_; }
  /// The body tracked now, or nullptr.
  BaseRunner* Target() const { return target_.get(); }

  /// After every frame's updates, so that it sees the view the frame leaves.
  void onAfterFrame() override;

 private:
  /// The body to track among those in sight within `viewAngle` degrees (a cone's full angle)
  /// of where the camera looks.
  BaseRunner* ChooseTarget(const Sniper& rifle, ls::Vec3 eye, ls::Vec3 forward, float viewAngle);
  /// Where the bot wants the crosshair: the body's chest, a frame's motion ahead.
  ls::Vec3 AimPoint(const BaseRunner& body) const;
  void Press();
  void Release();

  ls::Ref<BaseRunner> target_;
  ls::Vec3 lastTargetAt_;
  bool touching_ = false;
  ls::Vec2 finger_;
  float steady_ = 0;  // seconds left before the shot may leave
  float lost_ = 0;    // seconds of the raised scope without a runner in it
  int shots_ = 0;
  int32_t lastShotTick_ = -1;
};

}  // namespace longshot
