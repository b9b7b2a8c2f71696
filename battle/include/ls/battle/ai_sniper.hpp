#pragma once
// AISniper: the computer sniper of the runner role. Each physics step it looks at its target
// over a line of sight; once it sees it, it waits a random aim delay and fires at a random point
// `spreadRunning` (running) or `spreadStanding` (standing) from the target's origin; the ray
// cast alone decides a kill. After a shot it recovers for a random time. A countdown that runs
// out while the target is hidden holds the shot until the first step in which the target is in
// sight again.
//
// The delays and spreads are content: their defaults are the sniper's standard pace (0 to 1 s to
// aim, 0.5 to 1 s to recover, 1.0 and 0.5 of spread); a level sets its own to make its sniper
// readable, slow enough that a runner who sees it aim can reach cover.
//
// What a runner can see of it (Attention) is what the battle screen shows as its warning: while
// it aims (its countdown running), while it holds a shot it owes, while it recovers. Every shot
// is kept (lastShot, shotCount) once its ray cast has decided what it hit.
#include <cstdint>

#include "ls/battle/sniper_state.hpp"
#include "ls/core/fields.hpp"
#include "ls/engine/handle.hpp"
#include "ls/engine/math.hpp"
#include "ls/engine/object.hpp"

namespace longshot {

class BaseRunner;

class AISniper final : public ls::Component {
 public:
  /// Shots and sight lines reach this far.
  static constexpr float kRange = 500.f;

  // --- content (seconds, units) ---
  /// The wait between seeing the runner and the shot: drawn in [aimDelayMin, aimDelayMax].
  float aimDelayMin = 0.0f;
  float aimDelayMax = 1.0f;
  /// The recovery after a shot: drawn in [recoverMin, recoverMax].
  float recoverMin = 0.5f;
  float recoverMax = 1.0f;
  /// Distance of the aim point from the target's origin, running and otherwise.
  float spreadRunning = 1.0f;
  float spreadStanding = 0.5f;
  LS_FIELDS(AISniper, aimDelayMin, aimDelayMax, recoverMin, recoverMax, spreadRunning, spreadStanding)

  SniperState state = SniperState::None;
  float timeCyc = 0;
  /// The body in the line of sight during this step.
  ls::Ref<BaseRunner> enemy;
  /// The target, found once and kept.
  ls::Ref<BaseRunner> runner;

  /// What the sniper is doing, as a runner can tell it.
  enum class Attention {
    Idle,        // not aiming at anyone
    Aiming,      // it has seen the runner and its countdown runs
    Holding,     // the countdown ran out while the runner hid: it fires when it sees it again
    Recovering,  // just fired
  };
  Attention attention() const;
  /// How far the current aim has come, 0 at its start to 1 when the shot is due (Aiming and
  /// Holding; 0 otherwise).
  float aimProgress() const;
  /// How much of the recovery after a shot is left, 1 just after the shot to 0 at its end
  /// (Recovering; 0 otherwise).
  float recoveryLeft() const;

  /// What a shot met.
  enum class ShotResult { Nothing, Ground, Other, Runner };
  struct Shot {
    ls::Vec3 from;
    ls::Vec3 aim;
    /// Where its ray stopped (the aim point carried on to the range when it met nothing).
    ls::Vec3 end;
    ShotResult result = ShotResult::Nothing;
  };
  /// Shots fired in this battle, and the last one.
  int shotCount() const { return shotCount_; }
  const Shot& lastShot() const { return lastShot_; }

  /// The target: the kept one, else the first active runner body of the loaded scenes.
  BaseRunner* GetRunner();
  /// A random point at `radius` from the target's origin, through the target's placement.
  static ls::Vec3 GetRandomPoint(const BaseRunner& target, float radius);

  /// One physics step (run by the battle manager, in its step order).
  void FixedStep();

  void onEnable() override;
  void onDisable() override;

 private:
  void Fire();
  /// The aim delay drawn for the current aim.
  float aimDelay_ = 0;
  /// The recovery drawn after the last shot.
  float recovery_ = 0;
  int shotCount_ = 0;
  bool held_ = false;  // the shot being fired was held while the target hid
  Shot lastShot_;
};

}  // namespace longshot
