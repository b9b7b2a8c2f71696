// The player's rifle: the scope, aiming within the rig's limits, the shot, the kill camera and
// the reload.
//
// Sections: screen parts, creation, frames, look step, the shot, the kill, back from the scope.
#include "ls/battle/sniper.hpp"

#include "ls/core/log.hpp"

#include <algorithm>

#include "ls/app/analytics_manager.hpp"
#include "ls/battle/base_runner.hpp"
#include "ls/battle/battle_manager.hpp"
#include "ls/battle/battle_screens.hpp"
#include "ls/engine/input.hpp"
#include "ls/engine/runtime.hpp"
#include "ls/physics/world.hpp"
#include "ls/ui/popup_manager.hpp"
#include "ls/ui/screen_manager.hpp"
#include "ls/uikit/controls.hpp"
#include "ls/uikit/events.hpp"
#include "ls/uikit/tween.hpp"
#include "ls/util/utils.hpp"

namespace longshot {

namespace {
constexpr float kScopedFieldOfView = 5.f;
constexpr float kFieldOfView = 35.f;
constexpr float kRange = 500.f;
constexpr float kReloadSeconds = 1.0f;
constexpr float kGuidanceAfter = 3.f;
/// How far the kill camera keeps from what would stand between it and the victim (units).
constexpr float kKillCameraClearance = 0.5f;

void setActive(const ls::Ref<ls::SceneObject>& o, bool active) {
  if (ls::SceneObject* p = o.get()) p->setActive(active);
}

ls::ui::TweenPosition& positionTween(ls::SceneObject& o) {
  auto* t = o.getComponent<ls::ui::TweenPosition>();
  return t ? *t : o.addComponent<ls::ui::TweenPosition>();
}
}  // namespace

// --- screen parts ----------------------------------------------------------------------------

SniperScreen* Sniper::Screen() const {
  ScreenManager* manager = ScreenManager::instance.get();
  if (!manager) return nullptr;
  return dynamic_cast<SniperScreen*>(manager->GetScreen(GameScreen::SniperScreen, true));
}

void Sniper::ShowCrossHair(bool show) const {
  if (SniperScreen* screen = Screen()) setActive(screen->crossHair, show);
}

// --- creation --------------------------------------------------------------------------------

void Sniper::onCreate() {
  animationPlayer = ls::Ref<ls::anim::AnimationPlayer>(
      object().getComponentInChildren<ls::anim::AnimationPlayer>(/*includeInactive=*/true));
  timeShowHuongDan = 0;
}

void Sniper::onStart() {
  if (ls::Camera* main = ls::Camera::main()) lookControl.init(object(), main->object());
}

// --- frames ----------------------------------------------------------------------------------

void Sniper::onFrame() {
  BattleManager* bm = BattleManager::Instance();
  if (!bm || bm->gameOver()) return;
  SniperScreen* screen = Screen();
  const float dt = ls::Time::deltaTime();
  // The pad turns the view by the same share of the picture at any zoom.
  if (ls::Camera* main = ls::Camera::main(); main && screen) screen->ScaleAim(main->fieldOfView);
  // Escape and a release reach the cursor lock whenever they come, not only while aiming.
  if (cursorTaken_) lookControl.updateCursorLock();

  // The guidance label: on the first idle frame, and again after 3 s without the scope.
  if (state == SniperState::None) {
    timeShowHuongDan -= dt;
    if (timeShowHuongDan < 0 && screen && screen->textHuongDan)
      screen->textHuongDan->object().setActive(true);
  } else {
    timeShowHuongDan = kGuidanceAfter;
    if (screen && screen->textHuongDan) screen->textHuongDan->object().setActive(false);
  }

  // A popup over the battle takes the pointer (a question's buttons are not the trigger).
  PopupManager* popups = PopupManager::instance();
  const bool pointerFree = !popups || !popups->IsPopupMenuShowing();
  if (pointerFree && ls::input::pointerDown() && state == SniperState::None && !OverScreenButton())
    RaiseScope();

  if (pointerFree && ls::input::pointerUp()) {
    if (state == SniperState::Aim) {
      Fire();
    } else if (state == SniperState::Prepare) {
      // Released before the scope was up: no shot.
      LowerScope();
    }
  }

  // By the state as it stands now, which the steps above may just have changed.
  switch (state) {
    case SniperState::Aim:
      if (ls::input::pointerHeld()) {
        ShowCrossHair(true);
        RotateView();
        ClampRig();
      }
      break;
    case SniperState::Fire:
      timeCyc -= dt;
      if (timeCyc < 0) {
        state = SniperState::Reload;
        timeCyc = kReloadSeconds;
        FinishFire();
        Utils::DoActionWaitFrame(
            *this,
            [player = animationPlayer] {
              if (ls::anim::AnimationPlayer* p = player.get()) p->play("Reload");
            },
            1);
      }
      break;
    case SniperState::Reload:
      timeCyc -= dt;
      if (timeCyc < 0) {
        if (ls::anim::AnimationPlayer* p = animationPlayer.get()) p->play("Default");
        state = SniperState::None;
      }
      break;
    case SniperState::None:
      setActive(gun, true);
      break;
    case SniperState::Prepare:
      break;
  }
}

void Sniper::RaiseScope() {
  state = SniperState::Prepare;
  ls::Camera* main = ls::Camera::main();
  if (!main) return;
  ls::ui::TweenPosition& tween = positionTween(main->object());
  tween.to = PosOnCrosshair;
  // Forward first: the start to reset to is the start of the forward play.
  tween.playForward();
  tween.resetToBeginning();
  tween.setOnFinished([self = ls::Ref<Sniper>(this), camera = ls::Ref<ls::Camera>(main)] {
    Sniper* s = self.get();
    if (!s) return;
    s->state = SniperState::Aim;
    s->ShowCrossHair(true);
    setActive(s->gun, false);
    if (ls::Camera* c = camera.get()) c->fieldOfView = kScopedFieldOfView;
  });
}

// --- look step -------------------------------------------------------------------------------

void Sniper::RotateView() {
  if (ls::Time::timeScale() == 0) return;
  // The touch pad's axes of this frame, whether or not the pad's own frame has run yet.
  ls::ui::TouchPad::refreshAll();
  if (ls::Camera* main = ls::Camera::main()) {
    lookControl.lookRotation(object(), main->object());
    cursorTaken_ = true;
  }
}

void Sniper::ClampRig() {
  const ls::Vec3 e = object().localEulerAngles();
  const float pitch = std::clamp(SignedAngle(e.x), minRotX, maxRotX);
  const float yaw = std::clamp(SignedAngle(e.y), minRotY, maxRotY);
  object().setLocalEulerAngles({pitch, yaw, 0});
}

// --- the shot --------------------------------------------------------------------------------

void Sniper::Fire() {
  state = SniperState::Fire;
  timeCyc = TIME_STAY_FIRE_NOHIT;
  BattleManager* bm = BattleManager::Instance();
  if (ls::Camera* main = ls::Camera::main()) {
    const ls::Vec3 from = main->object().position();
    const ls::Vec3 along = main->object().forward();
    BattleManager::ShootTrail(object().position(), from + along * kRange);
    // Trigger volumes such as the finish sit on the layer that rays pass through.
    BaseRunner* hitbox = nullptr;
    if (auto hit = ls::physics::raycast(from, along, kRange)) {
      if (hit->object && hit->object->compareTag("ground") && bm) bm->PlayImpactGround(hit->point);
      hitbox = hit->object ? hit->object->getComponent<BaseRunner>() : nullptr;
      if (hitbox) Kill(*hitbox, hit->point);
    }
    ls::log::info(hitbox ? "sniper: shot, hit " + hitbox->object().name()
                         : std::string("sniper: shot, missed"));
    if (!hitbox)
      if (SniperScreen* screen = Screen()) screen->ShowMiss();
  }
  Recoil();
}

void Sniper::Recoil() {
  ls::ui::TweenPosition& tween = positionTween(object());
  tween.playForward();
  tween.resetToBeginning();
  // The return plays once: it empties the finish actions as it starts.
  tween.setOnFinished([t = ls::Ref<ls::ui::TweenPosition>(&tween)] {
    if (ls::ui::TweenPosition* p = t.get()) {
      p->playReverse();
      p->onFinished.clear();
    }
  });
}

// --- the kill --------------------------------------------------------------------------------

void Sniper::Kill(BaseRunner& hitbox, ls::Vec3 hitPoint) {
  BattleManager* bm = BattleManager::Instance();
  hitbox.OnDead(0.03f);  // the fall plays in slow motion during the flight
  if (bm) {
    const bool replayed = bm->RunnerPlayer.get() == &hitbox.object();
    bm->NoteEnd(replayed ? BattleEnd::HitRunner : BattleEnd::HitDecoy, hitbox.object().position());
    bm->GameOver(false);
  }
  setActive(shootCamera, false);
  setActive(bulletLastHit, true);
  ShowCrossHair(false);

  // What follows the flight: the result, the blood, the fall back at normal speed.
  auto landed = [manager = ls::Ref<BattleManager>(bm), victim = ls::Ref<BaseRunner>(&hitbox), model = vienDan,
                 hitPoint] {
    if (BattleManager* m = manager.get()) {
      m->ShowKetQuaRunnerDead();
      m->PlayImpactBlood(hitPoint);
    }
    if (BaseRunner* v = victim.get()) v->ResetSpeedDead();
    setActive(model, false);
    AnalyticsManager::LogEvent("win_sniper");
  };
  ls::SceneObject* bullet = bulletLastHit.get();
  if (!bullet) {
    // A rig without its kill camera still ends the battle: no flight, the result all the same.
    ls::log::warning("sniper: no kill-camera bullet; the result follows without the flight");
    landed();
    return;
  }
  const ls::Vec3 from = bullet->position();
  const ls::Vec3 aim = KillCameraAim(hitbox, hitPoint, from);
  const ls::Vec3 toward = aim - from;
  // It stops short of the victim, never behind where it starts, and never inside whatever stands
  // between it and the victim: there it would show that, not the victim.
  float length = std::max(0.f, toward.magnitude() - DistanceDienCamLastHit);
  if (toward.sqrMagnitude() > 0) {
    const ls::Vec3 back = (from - aim).normalized();
    for (const auto& hit : ls::physics::raycastAll(aim, back, toward.magnitude()))
      if (hit.object && hit.object != &hitbox.object() && hit.distance < DistanceDienCamLastHit) {
        length = std::max(0.f, toward.magnitude() - std::max(0.f, hit.distance - kKillCameraClearance));
        break;
      }
  }
  const ls::Vec3 end = from + toward.normalized() * length;
  // The kill camera looks where it flies.
  if (toward.sqrMagnitude() > 0) bullet->lookAt(aim);

  ls::ui::TweenPosition& flight = positionTween(*bullet);
  flight.worldSpace = true;
  flight.style = ls::ui::TweenStyle::Once;
  flight.delay = 0;
  flight.duration = TimeCamLastHit;
  flight.from = from;
  flight.to = end;
  flight.playForward();
  flight.resetToBeginning();
  flight.setOnFinished(std::move(landed));
}

ls::Vec3 Sniper::KillCameraAim(const BaseRunner& victim, ls::Vec3 hitPoint, ls::Vec3 from) {
  // A metre above the victim's feet, its middle, when the way there is clear; otherwise where
  // the shot hit it, which the shot's own line reached (a runner behind a crate may show only
  // its head, and a flight towards its middle would end in the crate).
  const ls::Vec3 middle = victim.object().position() + ls::Vec3{0, 1, 0};
  const ls::Vec3 toward = middle - from;
  if (toward.sqrMagnitude() == 0) return middle;
  for (const auto& hit : ls::physics::raycastAll(from, toward.normalized(), toward.magnitude())) {
    if (hit.object == &victim.object()) return middle;
    if (hit.object && !hit.object->getComponent<BaseRunner>()) return hitPoint;
  }
  return middle;
}

// --- back from the scope ---------------------------------------------------------------------

bool Sniper::LowerScope() {
  if (state != SniperState::Prepare && state != SniperState::Aim) return false;
  FinishFire();
  state = SniperState::None;
  // A scope still rising must not come up after all.
  if (ls::Camera* main = ls::Camera::main())
    if (auto* tween = main->getComponent<ls::ui::TweenPosition>()) tween->setEnabled(false);
  return true;
}

bool Sniper::OverScreenButton() {
  const std::optional<ls::ui::UiHit> hit = ls::ui::UiCamera::hitAt(ls::input::pointerPosition());
  return hit && hit->collider && hit->collider->object().getComponent<ls::ui::Button>();
}

void Sniper::FinishFire() {
  ShowCrossHair(false);
  if (ls::Camera* main = ls::Camera::main()) {
    main->fieldOfView = kFieldOfView;
    main->object().setLocalPosition({});
  }
  setActive(gun, true);
}

}  // namespace longshot
