#pragma once
// BaseRunner: the body of every runner (the player's, the replayed one, each computer runner).
// It moves on the navigation mesh through its agent, turns towards where it runs, plays its
// clips, records the player's steering into the battle's run record and dies when shot.
// Shooters and the finish find bodies by this component on the collider's object.
//
// In the runner role a steering point is first brought to the record's resolution (hundredths
// of a unit, as the run record stores it), so the body steers towards exactly the point its
// replay will steer towards. Steering points lie kSteerAhead units out (SteeringPoint): a point
// only a frame's run ahead (0.005 units at 1000 frames per second) would lose its direction to
// that rounding. Once the battle is over the body takes no more steering and records nothing.
// Clips used by name: "Run", "Default" (standing), "Die".
#include "ls/anim/player.hpp"
#include "ls/core/fields.hpp"
#include "ls/engine/handle.hpp"
#include "ls/engine/object.hpp"
#include "ls/nav/agent.hpp"
#include "ls/wire/replay.hpp"

namespace longshot {

class BaseRunner : public ls::Component {
 public:
  /// The agent that moves the body; the object's own agent when the scene sets none.
  ls::Ref<ls::nav::NavAgent> navAgent;
  float speed = 5.0f;     // units per second
  float turnRate = 5.0f;  // interpolation factor per second
  LS_FIELDS(BaseRunner, navAgent, speed, turnRate)

  /// Idle at creation; once dead, never anything else.
  RunnerState m_state = RunnerState::idle;
  /// Found among the object and its children at creation.
  ls::Ref<ls::anim::AnimationPlayer> animationPlayer;

  /// The body created last (the one the joystick steers), or nullptr.
  static BaseRunner* Instance();

  /// How far from the body a steering point lies, in units: far enough that the record's
  /// hundredths turn the heading by less than a tenth of a degree, whatever the frame time.
  static constexpr float kSteerAhead = 10.f;

  float GetMoveSpeed() const { return speed; }
  /// The point to steer towards to run along the ground direction `direction` (its height is
  /// ignored): kSteerAhead units from the body; the body itself for a zero direction.
  ls::Vec3 SteeringPoint(ls::Vec3 direction) const;
  /// The brain's state for a computer runner, the body's own otherwise.
  RunnerState GetState() const;

  /// Stops and records a stop (runner role); nothing once dead.
  void SetState_Idle();
  /// One steering step towards `point` at full speed (only its direction counts); records it
  /// (runner role); nothing once dead or once the battle is over.
  void JoyStickMove(ls::Vec3 point);
  /// Teleports agent and object to `pos`.
  void NavWrap(ls::Vec3 pos);
  /// Lets the agent find and follow a path to `des` at its own speed.
  void NavMove(ls::Vec3 des);
  void PlayAnim(std::string_view name);
  /// Stops, falls with the death clip at `animSpeed` and stays dead.
  void OnDead(float animSpeed);
  /// The death clip back at normal speed.
  void ResetSpeedDead();

  void onCreate() override;

 private:
  ls::nav::NavAgent* Agent() const;
  static inline ls::Ref<BaseRunner> instance_;
};

/// The world point of a recorded point (hundredths back to units).
ls::Vec3 ToWorld(const ReplayData::Frame::Vector3& p);
/// A world point in hundredths, × 100 in float and truncated toward zero.
ReplayData::Frame::Vector3 ToRecorded(ls::Vec3 p);

}  // namespace longshot
