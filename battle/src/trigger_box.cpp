#include "ls/battle/trigger_box.hpp"

#include "ls/app/analytics_manager.hpp"
#include "ls/battle/base_runner.hpp"
#include "ls/battle/battle_manager.hpp"
#include "ls/battle/sniper.hpp"
#include "ls/engine/layers.hpp"
#include "ls/util/utils.hpp"

namespace longshot {

ls::BoxCollider* TriggerBox::MyCollider() {
  // Looked up on first use and then kept; while none is found, each call looks again.
  if (!mCollider) mCollider = ls::Ref<ls::BoxCollider>(getComponent<ls::BoxCollider>());
  return mCollider.get();
}

void TriggerBox::onCreate() {
  if (ls::BoxCollider* box = MyCollider()) box->isTrigger = true;
  // Shots pass through the volume.
  object().setLayer(ls::layers::kIgnoreRaycast);
}

void TriggerBox::onStart() {
  _triggerEnter = false;
  _triggerExit = false;
}

void TriggerBox::SetEnable() {
  object().setActive(true);
}

void TriggerBox::SetDisable() {
  object().setActive(false);
}

void TriggerBox::onTriggerEnter(ls::Collider& other) {
  BattleManager* bm = BattleManager::Instance();
  if ((bm && bm->gameOver()) || other.destroyRequested() || other.object().destroyRequested()) return;

  const bool runList = !(TriggerOnce && _triggerEnter);
  _triggerEnter = true;
  if (runList)
    longshot::Utils::DoAction(
        *this, [this] { OnTriggerEnterEvent.execute(); }, Delay, false);

  BaseRunner* runner = other.object().getComponent<BaseRunner>();
  if (!runner || !bm) return;
  // The finish: the body stops (recorded as the run's last frame), then the battle ends.
  runner->SetState_Idle();
  bm->NoteEnd(BattleEnd::Finish, runner->object().position());
  const PlayerMode role = BattleManager::Role();
  if (role == PlayerMode::Runner) {
    BattleManager::ShowResult("VICTORY");
    AnalyticsManager::LogEvent("win_runner");
  } else {
    if (ls::SceneObject* rig = bm->SniperPlayer.get())
      if (auto* sniper = rig->getComponent<Sniper>()) sniper->lookControl.releaseCursorLock();
    BattleManager::ShowResult("DEFEAT");
    AnalyticsManager::LogEvent("lose_sniper");
  }
  bm->GameOver(role == PlayerMode::Runner);
}

void TriggerBox::onTriggerExit(ls::Collider& other) {
  if (TriggerOnce && _triggerExit) return;
  if (other.destroyRequested() || other.object().destroyRequested()) return;
  // Set after the destroy checks, so a body being destroyed does not use up the single exit.
  _triggerExit = true;
  longshot::Utils::DoAction(
      *this, [this] { OnTriggerExitEvent.execute(); }, Delay, false);
}

}  // namespace longshot
