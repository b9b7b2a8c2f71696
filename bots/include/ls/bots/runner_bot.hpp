#pragma once
// RunnerBot: plays the runner role like a thumb on the joystick. Every frame it makes the call
// the joystick makes, BaseRunner.JoyStickMove with a point a frame's run ahead of the body (its
// position plus the steering direction × speed × the time since the previous steering step), and
// at covers it stops with SetState_Idle, as a released joystick does.
//
// Its route is the battle's cover list, then the finish (the level's TriggerBox); between two
// points it follows the navigation mesh's path. At a cover it waits out the computer sniper: it
// leaves when the sniper has no shot lined up (a countdown that ran out while the runner hid
// would fire the moment it shows), after a short random pause, or when it has waited too long.
// Draws come from the runtime's one generator.
#include <cstdint>
#include <vector>

#include "ls/engine/math.hpp"
#include "ls/engine/object.hpp"

namespace longshot {

class RunnerBot final : public ls::Component {
 public:
  /// Seconds a stop lasts at least, and at most when the sniper keeps a shot lined up.
  float minHold = 0.3f;
  float maxHold = 4.0f;
  /// A route point counts as reached this close (horizontal distance).
  float reach = 0.35f;
  /// Stop at covers (false: run straight through the route, as for fidelity runs).
  bool takeCover = true;

  /// Waypoints passed so far.
  size_t Reached() const { return next_; }

  void onStart() override;
  void onFrame() override;

 private:
  void Plan();
  bool Holding();
  ls::Vec3 SteerDirection();

  std::vector<ls::Vec3> route_;  // covers, then the finish
  size_t coverCount_ = 0;
  size_t next_ = 0;
  std::vector<ls::Vec3> corners_;  // path to route_[next_]
  size_t corner_ = 0;
  float sinceStep_ = 0;
  float held_ = -1;  // seconds at the current cover; below 0 while running
  float pause_ = 0;
};

}  // namespace longshot
