// The runner's battle screen: the countdown, the route cue, the sniper's warning, shots and the
// control hint of the first battles.
//
// Sections: showing, frames, the route cue, the warning, shots, the hint.
#include <algorithm>
#include <cmath>
#include <string>

#include "ls/battle/ai_sniper.hpp"
#include "ls/battle/base_runner.hpp"
#include "ls/battle/battle_manager.hpp"
#include "ls/battle/battle_screens.hpp"
#include "ls/battle/route_cue.hpp"
#include "ls/engine/camera.hpp"
#include "ls/engine/prefs.hpp"
#include "ls/engine/runtime.hpp"
#include "ls/sound/sound_manager.hpp"
#include "ls/ui/gui_manager.hpp"
#include "ls/ui/ui_follow_world_object.hpp"
#include "ls/uikit/events.hpp"
#include "ls/uikit/localization.hpp"

namespace longshot {

namespace {
/// How many runner battles this player has begun (the hint counts them).
constexpr const char* kBattlesKey = "RunnerBattles";
constexpr float kFlashSeconds = 0.6f;
constexpr float kMissedSeconds = 1.4f;
/// The badge's colours: danger while the sniper aims, safety while it reloads.
const ls::Color kDanger{1.f, 0.54f, 0.24f, 1}, kDangerBack{0.23f, 0.08f, 0.06f, 0.9f};
const ls::Color kSafe{0.31f, 0.91f, 0.54f, 1}, kSafeBack{0.05f, 0.2f, 0.11f, 0.9f};
/// The glint over the post: its side at the start of an aim and when the shot is due.
constexpr float kGlintSmall = 150.f, kGlintLarge = 280.f;

AISniper* computerSniper() {
  BattleManager* bm = BattleManager::Instance();
  ls::SceneObject* o = bm ? bm->SniperAI.get() : nullptr;
  if (!o || !o->activeInHierarchy()) return nullptr;
  AISniper* s = o->getComponent<AISniper>();
  return s && s->isActiveAndEnabled() ? s : nullptr;
}

void show(const ls::Ref<ls::SceneObject>& o, bool on) {
  if (ls::SceneObject* p = o.get(); p && p->activeSelf() != on) p->setActive(on);
}

std::string say(const char* key, const std::string& value = {}) {
  std::string text = ls::ui::localization::get(key);
  if (const size_t at = text.find("{0}"); at != std::string::npos) text.replace(at, 3, value);
  return text;
}

/// The camera that draws the screen: the GUI manager's HUD camera, else the first UI camera.
ls::Camera* HudCamera() {
  if (ls::Camera* hud = UIFollowWorldObject::hudCamera()) return hud;
  ls::ui::UiCamera* ui = ls::findComponent<ls::ui::UiCamera>();
  return ui ? ui->object().getComponent<ls::Camera>() : nullptr;
}

void playSound(std::string_view clip) {
  if (SoundManager* s = SoundManager::Instance()) s->PlayRoleSound(clip);
}
}  // namespace

// --- showing ---------------------------------------------------------------------------------

void RunnerScreen::OnActive() {
  ScreenBase::OnActive();
  ScreenManager::ShowGadgets({Gadget::None});
  timeConLai = BattleCountdown::kLimit;
  shown_ = {};
  shotsSeen_ = 0;
  wasAiming_ = false;
  flash_ = missed_ = 0;
  const int battles = ls::prefs::getInt(kBattlesKey, 0) + 1;
  ls::prefs::setInt(kBattlesKey, battles);
  hintOn_ = battles <= hintBattles;
  hintStartKnown_ = false;
  show(cue, false);
  show(warning, false);
  show(glint, false);
  show(hint, hintOn_);
  if (lbShot) lbShot->object().setActive(false);
  if (hitFlash) hitFlash->setAlpha(0);
}

void RunnerScreen::OnDeactive() {
  show(glint, false);
}

// --- frames ----------------------------------------------------------------------------------

void RunnerScreen::onFrame() {
  BattleCountdown::Tick(timeConLai, lbTime);
  ShowCue();
  ShowWarning();
  ShowShots();
  ShowHint();
}

// --- the route cue ---------------------------------------------------------------------------

void RunnerScreen::ShowCue() {
  BattleManager* bm = BattleManager::Instance();
  RouteCue* route = RouteCue::Instance();
  ls::Camera* main = ls::Camera::main();
  const bool live = bm && !bm->gameOver() && route && main && route->way();
  shown_.cue = live;
  show(cue, live);
  if (!live) return;
  const RouteCue::Way& way = *route->way();
  // On screen "up" is where the follow camera looks: the way turned back by the camera's yaw.
  const float yaw = main->object().eulerAngles().y;
  const ls::Vec3 seen = ls::Quat::euler(0, -yaw, 0) * way.direction;
  shown_.cueDegrees = std::atan2(seen.x, seen.z) * 57.29578f;
  shown_.cueMetres = static_cast<int>(std::lround(way.distance));
  if (ls::SceneObject* arrow = cueArrow.get()) arrow->setLocalRotation(ls::Quat::euler(0, 0, -shown_.cueDegrees));
  if (ls::ui::Label* l = lbCue.get()) l->setText(say("CUE_FINISH", std::to_string(shown_.cueMetres)));
}

// --- the warning -----------------------------------------------------------------------------

void RunnerScreen::ShowWarning() {
  BattleManager* bm = BattleManager::Instance();
  AISniper* sniper = computerSniper();
  const bool live = bm && !bm->gameOver() && sniper;
  const AISniper::Attention att = live ? sniper->attention() : AISniper::Attention::Idle;
  const bool aiming = att == AISniper::Attention::Aiming || att == AISniper::Attention::Holding;
  shown_.warning = aiming;
  shown_.holding = att == AISniper::Attention::Holding;
  shown_.aimProgress = aiming ? sniper->aimProgress() : 0;
  shown_.reloading = att == AISniper::Attention::Recovering;
  shown_.reloadLeft = shown_.reloading ? sniper->recoveryLeft() : 0;
  if (aiming && !wasAiming_) playSound("Sniper_aim");
  wasAiming_ = aiming;

  show(warning, aiming || shown_.reloading);
  if (aiming || shown_.reloading) {
    const char* key = shown_.reloading ? "SNIPER_RELOADING" : shown_.holding ? "SNIPER_HOLDING" : "SNIPER_AIMING";
    const ls::Color tint = shown_.reloading ? kSafe : kDanger;
    if (ls::ui::Label* l = lbWarning.get()) l->setText(say(key));
    if (ls::ui::Sprite* bar = warningBar.get()) {
      bar->fillAmount = shown_.reloading ? shown_.reloadLeft : shown_.aimProgress;
      bar->color = tint;
    }
    if (ls::ui::Sprite* icon = warningIcon.get()) icon->color = tint;
    if (ls::ui::Sprite* chip = warningChip.get()) chip->color = shown_.reloading ? kSafeBack : kDangerBack;
  }

  // The glint: over the post, growing as the aim comes to its end, red while it holds.
  ls::SceneObject* marker = glint.get();
  shown_.glint = false;
  if (!marker) return;
  if (!aiming) {
    show(glint, false);
    return;
  }
  // Over the post where the view shows it; hidden while the post is out of view.
  ls::Vec3 hud;
  const ls::Vec3 post = sniper->object().position();
  const bool inView =
      GUIManager::GetUIElementPosition(UIFollowWorldObject::mainCamera(), HudCamera(), post, hud);
  show(glint, inView);
  if (inView) {
    marker->setPosition(hud);
    const ls::Vec3 local = marker->localPosition();
    marker->setLocalPosition({local.x, local.y, 0});
    const ls::Vec3 p = UIFollowWorldObject::mainCamera()->worldToScreenPoint(post);
    shown_.glint = true;
    shown_.glintAt = {p.x, p.y};
  }
  if (ls::ui::Sprite* s = glintSprite.get()) {
    // A flicker on top of the growth, as sun on a lens would.
    const float flicker = 0.85f + 0.15f * std::sin(ls::Time::time() * 31.f);
    const float side = (kGlintSmall + (kGlintLarge - kGlintSmall) * shown_.aimProgress) * flicker;
    s->setSize(side, side);
    // Amber when the aim begins, orange as the shot comes due, red while it is held: colours
    // that stand out from the pale sky behind the post.
    const float t = shown_.aimProgress;
    s->color = shown_.holding ? ls::Color{1, 0.2f, 0.15f, 1} : ls::Color{1, 0.85f - 0.45f * t, 0.35f - 0.25f * t, 1};
  }
}

// --- shots -----------------------------------------------------------------------------------

void RunnerScreen::ShowShots() {
  if (AISniper* sniper = computerSniper(); sniper && sniper->shotCount() > shotsSeen_) {
    shotsSeen_ = sniper->shotCount();
    OnShot(*sniper);
  }
  const float dt = ls::Time::unscaledDeltaTime();
  flash_ = std::max(0.f, flash_ - dt);
  missed_ = std::max(0.f, missed_ - dt);
  shown_.hitFlash = flash_ > 0;
  shown_.missed = missed_ > 0;
  if (ls::ui::Sprite* f = hitFlash.get()) f->setAlpha(0.55f * flash_ / kFlashSeconds);
  if (ls::ui::Label* l = lbShot.get()) l->object().setActive(shown_.missed);
}

void RunnerScreen::OnShot(const AISniper& sniper) {
  const AISniper::Shot& shot = sniper.lastShot();
  playSound("Sniper_attack_R");
  if (shot.result == AISniper::ShotResult::Runner) {
    playSound("Hit_Body");
    flash_ = kFlashSeconds;
    missed_ = 0;
  } else {
    missed_ = kMissedSeconds;
    if (ls::ui::Label* l = lbShot.get()) l->setText(say("SNIPER_MISSED"));
  }
}

// --- the hint --------------------------------------------------------------------------------

void RunnerScreen::ShowHint() {
  if (hintOn_) {
    BaseRunner* body = BaseRunner::Instance();
    BattleManager* bm = BattleManager::Instance();
    if (body && bm) {
      const ls::Vec3 at = body->object().position();
      if (!hintStartKnown_) {
        hintStart_ = at;
        hintStartKnown_ = true;
      }
      const ls::Vec3 run{at.x - hintStart_.x, 0, at.z - hintStart_.z};
      if (bm->gameOver() || run.magnitude() > hintUntilRun) hintOn_ = false;
    }
  }
  shown_.hint = hintOn_;
  show(hint, hintOn_);
}

}  // namespace longshot
