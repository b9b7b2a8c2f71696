#include "ls/bots/runner_bot.hpp"

#include "ls/battle/ai_sniper.hpp"
#include "ls/battle/base_runner.hpp"
#include "ls/battle/battle_manager.hpp"
#include "ls/battle/trigger_box.hpp"
#include "ls/engine/random.hpp"
#include "ls/engine/runtime.hpp"
#include "ls/nav/world.hpp"

namespace longshot {

namespace {
ls::Vec3 flat(ls::Vec3 v) {
  return {v.x, 0, v.z};
}
}  // namespace

void RunnerBot::onStart() {
  route_.clear();
  if (BattleManager* bm = BattleManager::Instance())
    for (const auto& c : bm->covers)
      if (c) route_.push_back(c->position());
  coverCount_ = route_.size();
  for (TriggerBox* finish : ls::findComponents<TriggerBox>()) {
    route_.push_back(finish->object().position());
    break;
  }
  next_ = 0;
  held_ = -1;
  Plan();
}

void RunnerBot::Plan() {
  corners_.clear();
  corner_ = 0;
  BaseRunner* body = BaseRunner::Instance();
  if (!body || next_ >= route_.size()) return;
  if (ls::nav::NavWorld* nav = ls::nav::world())
    corners_ = nav->findPath(body->object().position(), route_[next_]).corners;
  if (corners_.empty()) corners_.push_back(route_[next_]);
}

bool RunnerBot::Holding() {
  const float dt = ls::Time::deltaTime();
  held_ += dt;
  if (held_ < pause_) return true;
  // A shot lined up while the runner hid comes the moment it shows: wait it out if possible.
  const AISniper* sniper = ls::findComponent<AISniper>();
  const bool lined = sniper && sniper->state == SniperState::Aim;
  if (lined && held_ < maxHold) return true;
  held_ = -1;
  Plan();
  return false;
}

ls::Vec3 RunnerBot::SteerDirection() {
  BaseRunner* body = BaseRunner::Instance();
  const ls::Vec3 at = body->object().position();
  while (corner_ + 1 < corners_.size() && flat(corners_[corner_] - at).magnitude() < reach) ++corner_;
  return flat(corners_[corner_] - at).normalized();
}

void RunnerBot::onFrame() {
  BattleManager* bm = BattleManager::Instance();
  BaseRunner* body = BaseRunner::Instance();
  if (!bm || !body || bm->gameOver() || next_ >= route_.size()) return;
  sinceStep_ += ls::Time::deltaTime();
  if (held_ >= 0 && Holding()) return;

  const ls::Vec3 at = body->object().position();
  if (flat(route_[next_] - at).magnitude() < reach) {
    const bool cover = next_ < coverCount_;
    ++next_;
    if (cover && takeCover) {
      body->SetState_Idle();
      held_ = 0;
      pause_ = ls::random::range(minHold, minHold + 0.5f);
      return;
    }
    Plan();
    if (next_ >= route_.size()) return;
  }
  const ls::Vec3 dir = SteerDirection();
  if (dir.sqrMagnitude() == 0) return;
  body->JoyStickMove(at + dir * body->speed * sinceStep_);
  sinceStep_ = 0;
}

}  // namespace longshot
