#pragma once
// RunnerBot: plays the runner role like a thumb on the joystick. Two ways to steer:
//   Input::Calls     every frame it makes the call the joystick makes, BaseRunner.JoyStickMove
//                    with the body's steering point in its direction (BaseRunner::SteeringPoint),
//                    and where it stops it calls SetState_Idle, as a released joystick does;
//   Input::Joystick  it drags the pointer on the runner screen's joystick (JoystickControler)
//                    through scripted input: a press where the joystick rests, then the finger
//                    `dragPixels` away in the screen direction of where it wants to run (turned
//                    back by the main camera's yaw), a release where it stops. The joystick
//                    does the rest, as for a player: what it decides in one frame, the joystick
//                    reads in the next.
//
// Two ways to pick its route to the finish (the level's TriggerBox):
//   Route::Covers      the battle's cover list in order, stopping at each cover for a short
//                      random pause (a run with many starts and stops, as fidelity checks want);
//   Route::LeastSeen   the way that keeps it out of the computer sniper's sight line the most:
//                      a grid over the navigation mesh, each cell marked seen or hidden from the
//                      sniper's post, searched for the path that costs the least time, time in
//                      sight counted many times over. It does not stop: in sight it runs (a
//                      runner draws twice the spread of a standing one), and out of sight waiting
//                      gains nothing, since the sniper's countdown keeps running while it hides.
// A least-seen route is planned again once the level's moving scenery has come to rest.
// Between route points it follows the navigation mesh's path. Draws come from the runtime's
// one generator.
#include <cstdint>
#include <memory>
#include <vector>

#include "ls/bots/joystick_thumb.hpp"
#include "ls/engine/input.hpp"
#include "ls/engine/math.hpp"
#include "ls/engine/object.hpp"

namespace longshot {

class RunnerBot final : public ls::Component {
 public:
  enum class Route { Covers, LeastSeen };
  enum class Input { Calls, Joystick };
  Route route = Route::Covers;
  Input input = Input::Calls;
  /// Input::Joystick: the scripted input the pointer goes through, and how far from the press
  /// the finger is held (pixels; beyond the joystick's threshold).
  std::shared_ptr<ls::ScriptedInput> pointer;
  float dragPixels = 60.f;
  /// Seconds a stop at a cover lasts (Route::Covers): drawn in [minHold, minHold + 0.5].
  float minHold = 0.3f;
  /// A route point counts as reached this close (horizontal distance), or within a frame's run
  /// when that is longer.
  float reach = 0.35f;
  /// Route::LeastSeen: how many times over a second in sight counts.
  float sightCost = 25.f;

  /// Route points passed so far, and in all.
  size_t Reached() const { return next_; }
  size_t RoutePoints() const { return route_.size(); }

  void onStart() override;
  void onFrame() override;

 private:
  void Plan();
  void PlanCovers();
  void PlanLeastSeen();
  void PlanLeg();
  float Reach() const;
  ls::Vec3 SteerDirection();
  void Steer(ls::Vec3 direction);
  void Stop();

  std::vector<ls::Vec3> route_;
  std::vector<bool> stopAt_;
  size_t next_ = 0;
  std::vector<ls::Vec3> corners_;  // path to route_[next_]
  size_t corner_ = 0;
  float hold_ = -1;       // seconds left standing; below 0 while running
  bool settled_ = true;   // the route was planned with the scenery at rest
  JoystickThumb thumb_;   // Input::Joystick
};

}  // namespace longshot
