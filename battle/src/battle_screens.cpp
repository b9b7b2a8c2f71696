// The battle screens: their showing and the countdown of the battle's time limit.
#include "ls/battle/battle_screens.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "ls/battle/battle_manager.hpp"
#include "ls/battle/sniper.hpp"
#include "ls/engine/runtime.hpp"
#include "ls/engine/screen.hpp"
#include "ls/uikit/controls.hpp"
#include "ls/ui/popup_yes_no.hpp"
#include "ls/uikit/localization.hpp"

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
  bm->NoteEnd(BattleEnd::TimeUp, bm->RunnerPlayer ? bm->RunnerPlayer->position() : ls::Vec3{});
  BattleManager::ShowResult(sniper ? "VICTORY" : "DEFEAT");
  bm->GameOver(false);
}

// --- leaving ---------------------------------------------------------------------------------

namespace {
/// The time scale the battle had when the question opened.
float gScaleBeforeAsking = 1.f;
/// The open question, if any.
ls::Ref<PopupYesNo> gQuestion;
}  // namespace

bool BattleLeave::Asking() {
  const PopupYesNo* q = gQuestion.get();
  return q && !q->object().destroyRequested();
}

void BattleLeave::Ask() {
  BattleManager* bm = BattleManager::Instance();
  if (!bm || bm->gameOver() || Asking()) return;
  gScaleBeforeAsking = ls::Time::timeScale();
  ls::Time::setTimeScale(0);
  const ls::Ref<BattleManager> battle(bm);
  auto resume = [] { ls::Time::setTimeScale(gScaleBeforeAsking); };
  PopupYesNo* q = PopupYesNo::Create(
      ls::ui::localization::get("LEAVE_BATTLE_QUESTION"),
      [battle, resume] {
        resume();
        if (BattleManager* b = battle.get()) b->LeaveBattle();
      },
      resume, "LeaveBtn", "StayBtn");
  gQuestion = ls::Ref<PopupYesNo>(q);
  if (!q) resume();  // no popup to answer: the battle must not stay frozen
}

// --- the screens -----------------------------------------------------------------------------

void SniperScreen::OnActive() {
  if (ls::SceneObject* c = crossHair.get()) c->setActive(false);
  if (ls::ui::Label* l = lbMiss.get()) l->object().setActive(false);
  missLeft_ = 0;
  ScreenBase::OnActive();
  ScreenManager::ShowGadgets({Gadget::None});
  timeConLai = BattleCountdown::kLimit;
}

void SniperScreen::onFrame() {
  BattleCountdown::Tick(timeConLai, lbTime);
  if (missLeft_ > 0) {
    missLeft_ -= ls::Time::unscaledDeltaTime();
    if (missLeft_ <= 0 && lbMiss) lbMiss->object().setActive(false);
  }
}

void SniperScreen::ScaleAim(float fieldOfView) {
  // The look controller turns 2 degrees per unit of the pad's axes.
  constexpr float kDegreesPerAxisUnit = 2.f;
  const float pixels = static_cast<float>(std::max(1, ls::screen::height()));
  const float perPixel = aimGain * fieldOfView / pixels / kDegreesPerAxisUnit;
  for (ls::ui::TouchPad* pad : object().getComponentsInChildren<ls::ui::TouchPad>(true)) pad->sensitivity = perPixel;
}

void SniperScreen::ShowMiss() {
  constexpr float kMissSeconds = 0.9f;
  missLeft_ = kMissSeconds;
  if (ls::ui::Label* l = lbMiss.get()) {
    l->setText(ls::ui::localization::get("SNIPER_MISS"));
    l->object().setActive(true);
  }
}

void SniperScreen::OnBackKey() {
  BattleManager* bm = BattleManager::Instance();
  if (ls::SceneObject* rig = bm ? bm->SniperPlayer.get() : nullptr)
    if (auto* rifle = rig->getComponent<Sniper>(); rifle && rifle->LowerScope()) return;
  BattleLeave::Ask();
}

}  // namespace longshot
