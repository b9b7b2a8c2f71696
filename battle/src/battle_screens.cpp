// The battle screens: their showing and the countdown of the battle's time limit.
#include "ls/battle/battle_screens.hpp"

#include <cmath>
#include <string>

#include "ls/battle/battle_manager.hpp"
#include "ls/battle/sniper.hpp"
#include "ls/engine/runtime.hpp"

namespace longshot {

std::string BattleCountdown::Text(float timeConLai) {
  // Truncated towards zero: 89.99 shows 89, and the last hundredths below 0 still show 0.
  return "Close after: " + std::to_string(static_cast<long long>(std::trunc(timeConLai))) + "s";
}

void BattleCountdown::Tick(float& timeConLai, const ls::Ref<ls::ui::Label>& lbTime) {
  BattleManager* bm = BattleManager::Instance();
  if (!bm || bm->gameOver()) return;
  timeConLai -= ls::Time::deltaTime();
  if (ls::ui::Label* label = lbTime.get()) label->setText(Text(timeConLai));
  if (timeConLai >= 0) return;
  const bool sniper = BattleManager::Role() == PlayerMode::Sniper;
  if (sniper) {
    // The result needs the pointer: the scope's cursor lock goes, as at every sniper ending.
    if (ls::SceneObject* rig = bm->SniperPlayer.get())
      if (auto* rifle = rig->getComponent<Sniper>()) rifle->lookControl.releaseCursorLock();
  }
  BattleManager::ShowResult(sniper ? "VICTORY" : "DEFEAT");
  bm->GameOver(false);
}

void RunnerScreen::OnActive() {
  ScreenBase::OnActive();
  ScreenManager::ShowGadgets({Gadget::None});
  timeConLai = BattleCountdown::kLimit;
}

void RunnerScreen::onFrame() {
  BattleCountdown::Tick(timeConLai, lbTime);
}

void SniperScreen::OnActive() {
  if (ls::SceneObject* c = crossHair.get()) c->setActive(false);
  ScreenBase::OnActive();
  ScreenManager::ShowGadgets({Gadget::None});
  timeConLai = BattleCountdown::kLimit;
}

void SniperScreen::onFrame() {
  BattleCountdown::Tick(timeConLai, lbTime);
}

}  // namespace longshot
