/*
 * Runs a computer sniper that looks for a runner, waits a random moment and fires a single shot
 * close to it. The battle manager calls FixedStep on the physics step for snipers that onEnable
 * has enlisted. That step refreshes enemy with a ray, then moves the state from None to Aim to
 * Fire and back, with timeCyc as the shared countdown. Fire casts its own ray at a scattered
 * point, so seeing the runner does not guarantee a hit.
 */
#include "ls/battle/ai_sniper.hpp"

#include "ls/app/analytics_manager.hpp"
#include "ls/battle/base_runner.hpp"
#include "ls/battle/battle_manager.hpp"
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

  // Sight is decided afresh in each step: enemy stays empty unless the ray strikes an object with
  // a BaseRunner.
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
        timeCyc = ls::random::range(0.0f, 1.0f);
      }
      break;
    case SniperState::Aim:
      timeCyc -= dt;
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
  // State and pause are set before the target test, so a target that is gone still costs the 0.5
  // to 1 second wait.
  state = SniperState::Fire;
  timeCyc = ls::random::range(0.5f, 1.0f);
  if (!target) return;
  const float radius = target->GetState() == RunnerState::run ? 1.0f : 0.5f;
  const ls::Vec3 aim = GetRandomPoint(*target, radius);
  const ls::Vec3 from = object().position();
  // The runner sees where a shot came from: a flash at the post, then the trail.
  BattleManager::MuzzleFlash(from, aim);
  BattleManager::ShootTrail(from, aim);
  auto hit = ls::physics::raycast(from, (aim - from).normalized(), kRange);
  if (!hit) return;
  if (hit->object && hit->object->compareTag("ground")) bm->PlayImpactGround(hit->point);
  // The victim is whichever runner the ray strikes, which need not be the one aimed at.
  if (BaseRunner* victim = runnerOf(*hit)) {
    victim->OnDead(1.0f);
    bm->PlayImpactBlood(hit->point);
    bm->GameOver(false);
    bm->ShowKetQuaRunnerDead();
    AnalyticsManager::LogEvent("lose_runner");
  }
}

}  // namespace longshot
