/*
 * Drives a computer runner from cover to cover by alternating timed rests and dashes. onFrame
 * counts the rest down and calls StartDash, which puts the body back on the mesh and hands over to
 * RunToCover. Arrival is judged by the distance to the stored destination, so the two must be set
 * together. The dead state has no way out here, and nothing advances once the battle is over.
 */
#include "ls/battle/ai_runner.hpp"

#include "ls/battle/base_runner.hpp"
#include "ls/battle/battle_manager.hpp"
#include "ls/engine/random.hpp"
#include "ls/engine/runtime.hpp"
#include "ls/nav/world.hpp"

namespace longshot {

void AIRunner::onCreate() {
  owner = ls::Ref<BaseRunner>(getComponent<BaseRunner>());
  // The first rest differs per runner so that they do not all start together.
  timeCyc = ls::random::range(1.0f, 5.0f);
  numOfChangeDir = ls::random::range(1, 4);  // 1 to 3: the maximum is exclusive
}

void AIRunner::onFrame() {
  BattleManager* bm = BattleManager::Instance();
  if (!bm || bm->gameOver()) return;
  const float dt = ls::Time::deltaTime();
  switch (m_state) {
    case RunnerState::idle:
      timeCyc -= dt;
      if (timeCyc < 0) StartDash();
      break;
    case RunnerState::run:
      if (ls::distance(object().position(), destination) < kArrival) {
        timeCyc = ls::random::range(1.0f, 3.0f);
        m_state = RunnerState::idle;
        if (BaseRunner* body = owner.get()) body->PlayAnim("Default");
        // des stops at the last cover: with three covers it goes 0, 1, 2 and then stays 2, so
        // later dashes aim at that cover again.
        const int32_t last = static_cast<int32_t>(bm->covers.size()) - 1;
        if (++des > last) des = last;
      } else {
        timeRunCyc -= dt;
      }
      break;
    case RunnerState::dead:
      break;
  }
}

void AIRunner::StartDash() {
  BaseRunner* body = owner.get();
  BattleManager* bm = BattleManager::Instance();
  const bool target =
      bm && des >= 0 && static_cast<size_t>(des) < bm->covers.size() && bm->covers[size_t(des)];
  if (!body || !target) {
    // Nowhere to run (no covers): rest again.
    timeCyc = ls::random::range(1.0f, 3.0f);
    return;
  }
  m_state = RunnerState::run;
  body->PlayAnim("Run");
  // Back onto the mesh first: the nearest point within 0, 0.1, ..., 2.9 units.
  if (ls::nav::NavWorld* nav = ls::nav::world()) {
    for (int i = 0; i < 30; ++i) {
      if (auto hit = nav->samplePosition(object().position(), static_cast<float>(i) * 0.1f)) {
        body->NavWrap(hit->position);
        break;
      }
    }
  }
  RunToCover();
}

// Relies on StartDash having checked the body, the manager and the cover at des; none of them is
// tested again here.
void AIRunner::RunToCover() {
  BaseRunner* body = owner.get();
  BattleManager* bm = BattleManager::Instance();
  const ls::Vec3 point = bm->covers[static_cast<size_t>(des)]->position();
  body->NavMove(point);
  body->PlayAnim("Run");
  destination = point;
  runState = SubStateRun::toCover;
}

}  // namespace longshot
