#pragma once
// AISniper: the computer sniper of the runner role. Each physics step it looks at its target
// over a line of sight; once it sees it, it waits 0 to 1 s and fires at a random point 1.0
// (running) or 0.5 (standing) from the target's origin; the ray cast alone decides a kill. After
// a shot it recovers for 0.5 to 1 s. A countdown that runs out while the target is hidden holds
// the shot until the first step in which the target is in sight again.
#include <cstdint>

#include "ls/battle/sniper_state.hpp"
#include "ls/engine/handle.hpp"
#include "ls/engine/math.hpp"
#include "ls/engine/object.hpp"

namespace longshot {

class BaseRunner;

class AISniper final : public ls::Component {
 public:
  /// Shots and sight lines reach this far.
  static constexpr float kRange = 500.f;

  SniperState state = SniperState::None;
  float timeCyc = 0;
  /// The body in the line of sight during this step.
  ls::Ref<BaseRunner> enemy;
  /// The target, found once and kept.
  ls::Ref<BaseRunner> runner;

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
};

}  // namespace longshot
