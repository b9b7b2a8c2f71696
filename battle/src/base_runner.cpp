#include "ls/battle/base_runner.hpp"

#include "ls/battle/ai_runner.hpp"
#include "ls/battle/battle_manager.hpp"
#include "ls/core/log.hpp"
#include "ls/engine/runtime.hpp"

namespace longshot {

ls::Vec3 ToWorld(const ReplayData::Frame::Vector3& p) {
  const WorldPoint w = fromFixedPoint(p);
  return {w.x, w.y, w.z};
}

ReplayData::Frame::Vector3 ToRecorded(ls::Vec3 p) {
  return toFixedPoint(p.x, p.y, p.z);
}

BaseRunner* BaseRunner::Instance() {
  return instance_.get();
}

ls::nav::NavAgent* BaseRunner::Agent() const {
  ls::nav::NavAgent* agent = navAgent.get();
  if (!agent) ls::log::warning("runner '" + object().name() + "' has no navigation agent");
  return agent;
}

void BaseRunner::onCreate() {
  // Each body created takes over instance_, so the last one wins; the order in which bodies are
  // activated therefore matters.
  instance_ = ls::Ref<BaseRunner>(this);
  animationPlayer =
      ls::Ref<ls::anim::AnimationPlayer>(object().getComponentInChildren<ls::anim::AnimationPlayer>());
  if (!navAgent) navAgent = ls::Ref<ls::nav::NavAgent>(getComponent<ls::nav::NavAgent>());
  if (auto* agent = navAgent.get()) agent->speed = speed;
  m_state = RunnerState::idle;
}

// An AIRunner's state takes precedence over the body's own, which is why OnDead has to set both.
RunnerState BaseRunner::GetState() const {
  if (const auto* brain = getComponent<AIRunner>()) return brain->GetState();
  return m_state;
}

ls::Vec3 BaseRunner::SteeringPoint(ls::Vec3 direction) const {
  direction.y = 0;
  return object().position() + direction.normalized() * kSteerAhead;
}

void BaseRunner::SetState_Idle() {
  if (m_state == RunnerState::dead) return;
  m_state = RunnerState::idle;
  if (auto* anim = animationPlayer.get()) anim->crossFade("Default", 0.1f);
  if (auto* agent = Agent()) agent->setVelocity({});
  if (BattleManager* bm = BattleManager::Instance(); bm && bm->Recording())
    bm->replayData.RecIdle(bm->tickNumber());
}

void BaseRunner::JoyStickMove(ls::Vec3 point) {
  if (m_state == RunnerState::dead) return;
  BattleManager* bm = BattleManager::Instance();
  // An ended battle keeps the body where it stopped (a drag may still be under way).
  if (bm && bm->gameOver()) return;
  const bool recording = bm && bm->Recording();
  // Recorded, the point loses what the record cannot hold, so the replay steers alike.
  const ReplayData::Frame::Vector3 recorded = ToRecorded(point);
  const ls::Vec3 target = recording ? ToWorld(recorded) : point;

  ls::Vec3 direction = target - object().position();
  direction.y = 0;
  const ls::Vec3 unit = direction.normalized();
  if (auto* agent = Agent()) agent->setVelocity(unit * speed);
  if (unit.sqrMagnitude() > 0) {
    const ls::Vec3 turned = ls::slerp(object().forward(), unit, turnRate * ls::Time::deltaTime());
    if (turned.sqrMagnitude() > 1e-8f) object().setForward(turned);
  }
  if (recording) bm->replayData.RecRun(bm->tickNumber(), recorded);
  PlayAnim("Run");
  m_state = RunnerState::run;
}

void BaseRunner::NavWrap(ls::Vec3 pos) {
  // Agent and object are moved together so that their positions agree; without an agent the object
  // still moves.
  if (auto* agent = Agent()) agent->warp(pos);
  object().setPosition(pos);
}

void BaseRunner::NavMove(ls::Vec3 des) {
  if (auto* agent = Agent()) agent->setDestination(des);
}

void BaseRunner::PlayAnim(std::string_view name) {
  if (auto* anim = animationPlayer.get()) anim->play(name);
}

void BaseRunner::OnDead(float animSpeed) {
  if (auto* agent = Agent()) agent->resetPath();
  if (auto* brain = getComponent<AIRunner>()) brain->SetState(RunnerState::dead);
  if (auto* anim = animationPlayer.get()) {
    anim->crossFade("Die", 0.1f);
    anim->setSpeed("Die", animSpeed);
  }
  m_state = RunnerState::dead;
}

void BaseRunner::ResetSpeedDead() {
  if (auto* anim = animationPlayer.get()) anim->setSpeed("Die", 1.0f);
}

}  // namespace longshot
