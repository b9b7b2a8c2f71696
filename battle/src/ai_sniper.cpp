#include "ls/battle/ai_sniper.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "ls/app/analytics_manager.hpp"
#include "ls/battle/base_runner.hpp"
#include "ls/battle/battle_manager.hpp"
#include "ls/core/log.hpp"
#include "ls/engine/random.hpp"
#include "ls/engine/runtime.hpp"
#include "ls/physics/world.hpp"

namespace longshot {

namespace {
BaseRunner* runnerOf(const ls::physics::RaycastHit& hit) {
  return hit.object ? hit.object->getComponent<BaseRunner>() : nullptr;
}
}  // namespace

void AISniper::onEnable() {
  BattleManager::Enlist(*this);
}

void AISniper::onDisable() {
  BattleManager::Delist(*this);
}

AISniper::Attention AISniper::attention() const {
  switch (state) {
    case SniperState::Aim:
      return timeCyc < 0 ? Attention::Holding : Attention::Aiming;
    case SniperState::Fire:
      return Attention::Recovering;
    default:
      return Attention::Idle;
  }
}

float AISniper::aimProgress() const {
  if (state != SniperState::Aim) return 0;
  if (aimDelay_ <= 0 || timeCyc <= 0) return 1;
  return std::clamp(1.f - timeCyc / aimDelay_, 0.f, 1.f);
}

float AISniper::recoveryLeft() const {
  if (state != SniperState::Fire || recovery_ <= 0) return 0;
  return std::clamp(timeCyc / recovery_, 0.f, 1.f);
}

BaseRunner* AISniper::GetRunner() {
  if (BaseRunner* kept = runner.get(); kept && !kept->destroyRequested()) return kept;
  runner = ls::Ref<BaseRunner>(ls::findComponent<BaseRunner>());
  return runner.get();
}

// The offset lies on the sphere's surface, not inside it, and is taken in the target's local
// space.
ls::Vec3 AISniper::GetRandomPoint(const BaseRunner& target, float radius) {
  return target.object().transformPoint(ls::random::onUnitSphere() * radius);
}

void AISniper::FixedStep() {
  BattleManager* bm = BattleManager::Instance();
  if (!bm || bm->gameOver()) return;

  enemy.reset();
  const ls::Vec3 from = object().position();
  if (BaseRunner* target = GetRunner()) {
    const ls::Vec3 toward = (target->object().position() - from).normalized();
    if (auto hit = ls::physics::raycast(from, toward, kRange))
      if (BaseRunner* seen = runnerOf(*hit)) enemy = ls::Ref<BaseRunner>(seen);
  }

  const float dt = ls::Time::deltaTime();
  switch (state) {
    case SniperState::None:
      if (enemy) {
        state = SniperState::Aim;
        timeCyc = aimDelay_ = ls::random::range(aimDelayMin, aimDelayMax);
      }
      break;
    case SniperState::Aim:
      timeCyc -= dt;
      held_ = timeCyc < -dt;
      // A countdown that ran out while the target hid holds the shot until it shows again.
      if (timeCyc < 0 && enemy) Fire();
      break;
    case SniperState::Fire:
      timeCyc -= dt;
      if (timeCyc < 0) state = SniperState::None;
      break;
    case SniperState::Prepare:
    case SniperState::Reload:
      break;
  }
}

void AISniper::Fire() {
  BattleManager* bm = BattleManager::Instance();
  BaseRunner* target = runner.get();
  state = SniperState::Fire;
  timeCyc = recovery_ = ls::random::range(recoverMin, recoverMax);
  if (!target) return;
  const bool running = target->GetState() == RunnerState::run;
  const float radius = running ? spreadRunning : spreadStanding;
  const ls::Vec3 aim = GetRandomPoint(*target, radius);
  const ls::Vec3 from = object().position();
  // The runner sees where a shot came from: a flash at the post, then the trail.
  BattleManager::MuzzleFlash(from, aim);
  BattleManager::ShootTrail(from, aim);
  const ls::Vec3 toward = (aim - from).normalized();
  auto hit = ls::physics::raycast(from, toward, kRange);
  Shot shot{from, aim, from + toward * kRange, ShotResult::Nothing};
  BaseRunner* victim = hit ? runnerOf(*hit) : nullptr;
  if (hit) {
    shot.end = hit->point;
    const bool ground = hit->object && hit->object->compareTag("ground");
    shot.result = victim ? ShotResult::Runner : ground ? ShotResult::Ground : ShotResult::Other;
    if (ground) bm->PlayImpactGround(hit->point);
  }
  if (victim) {
    bm->NoteEnd(BattleEnd::Shot, victim->object().position());
    victim->OnDead(1.0f);
    bm->PlayImpactBlood(hit->point);
    bm->GameOver(false);
    bm->ShowKetQuaRunnerDead();
    AnalyticsManager::LogEvent("lose_runner");
  }
  lastShot_ = shot;
  ++shotCount_;
  const ls::Vec3 at = target->object().position();
  const char* what = shot.result == ShotResult::Runner   ? "hit"
                     : shot.result == ShotResult::Ground ? "missed (ground)"
                                                         : "missed";
  ls::log::info("computer sniper: shot " + std::to_string(shotCount_) + " at the runner by (" +
                std::to_string(static_cast<int>(std::lround(at.x))) + ", " +
                std::to_string(static_cast<int>(std::lround(at.z))) + "), " +
                (running ? "running" : "standing") + ", " +
                (held_ ? "held " : "") + what);
}

}  // namespace longshot
