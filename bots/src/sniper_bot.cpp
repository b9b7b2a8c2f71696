// The sniper bot: target choice, aiming through touch-pad drags, and the shot.
#include "ls/bots/sniper_bot.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "ls/battle/base_runner.hpp"
#include "ls/battle/battle_manager.hpp"
#include "ls/battle/sniper.hpp"
#include "ls/engine/camera.hpp"
#include "ls/engine/random.hpp"
#include "ls/engine/runtime.hpp"
#include "ls/uikit/controls.hpp"
#include "ls/engine/screen.hpp"
#include "ls/physics/world.hpp"

namespace longshot {

namespace {

constexpr float kRange = 500.f;
/// The unscoped view takes in the whole course: any body in sight may be noticed.
constexpr float kWideView = 180.f;
/// A body's chest above its origin (the capsule runs from 0 to 1.85).
constexpr ls::Vec3 kChest{0, 1.0f, 0};

/// The angles that point the rig's camera at `point` from `eye`: the rig's yaw in its parent and
/// the camera's pitch (positive down), degrees.
ls::Vec2 anglesTo(const ls::SceneObject& rig, ls::Vec3 eye, ls::Vec3 point) {
  ls::Vec3 d = point - eye;
  if (const ls::SceneObject* parent = rig.parent()) d = parent->inverseTransformDirection(d);
  const float yaw = std::atan2(d.x, d.z) * ls::kRad2Deg;
  const float pitch = -std::atan2(d.y, std::sqrt(d.x * d.x + d.z * d.z)) * ls::kRad2Deg;
  return {yaw, pitch};
}

bool sees(ls::Vec3 eye, ls::Vec3 point, const BaseRunner& body) {
  auto hit = ls::physics::raycast(eye, (point - eye).normalized(), kRange);
  return hit && hit->object == &body.object();
}

}  // namespace

ls::Vec3 SniperBot::AimPoint(const BaseRunner& body) const {
  const ls::Vec3 at = body.object().position();
  // The drag decided now is read in the next frame: lead by one frame's motion.
  const ls::Vec3 lead = target_.get() == &body ? at - lastTargetAt_ : ls::Vec3{};
  return at + lead + kChest;
}

BaseRunner* SniperBot::ChooseTarget(const Sniper& rifle, ls::Vec3 eye, ls::Vec3 forward, float viewAngle) {
  BaseRunner* best = nullptr;
  const float cosView = std::cos(viewAngle * 0.5f * ls::kDeg2Rad);
  float bestAngle = std::numeric_limits<float>::infinity();
  for (BaseRunner* body : ls::findComponents<BaseRunner>()) {
    if (body->GetState() == RunnerState::dead) continue;
    const ls::Vec3 chest = body->object().position() + kChest;
    // Only what the picture shows: through the raised scope, its round view.
    if (ls::dot(forward, (chest - eye).normalized()) < cosView) continue;
    if (!sees(eye, chest, *body)) continue;
    const ls::Vec2 a = anglesTo(rifle.object(), eye, chest);
    // Only what the rig can turn to.
    if (a.x < rifle.minRotY + 0.2f || a.x > rifle.maxRotY - 0.2f || std::fabs(a.y) > 80.f) continue;
    if (body == target_.get()) return body;  // keep tracking while it stays in sight
    const float angle = std::acos(std::clamp(ls::dot(forward, (chest - eye).normalized()), -1.f, 1.f));
    if (angle < bestAngle) {
      bestAngle = angle;
      best = body;
    }
  }
  return best;
}

void SniperBot::Press() {
  finger_ = {ls::screen::width() * 0.5f, ls::screen::height() * 0.5f};
  steady_ = ls::random::range(reaction, 2 * reaction);
  lost_ = 0;
  pointer->setPointer(true, finger_);
  touching_ = true;
}

void SniperBot::Release() {
  pointer->setPointer(false, finger_);
  touching_ = false;
}

void SniperBot::onAfterFrame() {
  BattleManager* bm = BattleManager::Instance();
  if (!bm || !pointer) return;
  if (bm->gameOver()) {
    if (touching_) Release();
    return;
  }
  Sniper* rifle = bm->SniperPlayer ? bm->SniperPlayer->getComponent<Sniper>() : nullptr;
  ls::Camera* camera = ls::Camera::main();
  if (!rifle || !rifle->isActiveAndEnabled() || !camera) return;
  // The view as the frame leaves it: the rifle has taken this frame's look step already.
  const ls::Vec3 eye = camera->object().position();
  const ls::Vec3 forward = camera->object().forward();

  BaseRunner* target = nullptr;
  switch (rifle->state) {
    case SniperState::Fire:
    case SniperState::Reload:
      if (touching_) Release();
      return;
    case SniperState::None:
      if (touching_)
        Release();
      else if (ChooseTarget(*rifle, eye, forward, kWideView))
        Press();
      return;
    case SniperState::Prepare:
      return;  // holding while the scope comes up
    case SniperState::Aim:
      target = ChooseTarget(*rifle, eye, forward, camera->fieldOfView);
      break;
  }
  if (!touching_) Press();  // the scope is up: keep holding
  steady_ -= ls::Time::deltaTime();
  if (!target) {
    // Nothing in the scope: keep looking where the last target went for a while, then give up
    // the shot, which brings the wide view back.
    target_.reset();
    lost_ += ls::Time::deltaTime();
    if (lost_ > patience && steady_ <= 0) {
      Release();
      ++shots_;
      lastShotTick_ = bm->tickNumber() + 1;
    }
    return;
  }
  lost_ = 0;
  const ls::Vec3 aim = AimPoint(*target);
  target_ = ls::Ref<BaseRunner>(target);
  lastTargetAt_ = target->object().position();

  // On target: the line of fire meets the body, near where it will be when the shot leaves.
  const float off = ls::cross(forward, aim - eye).magnitude();
  if (off < tolerance && steady_ <= 0) {
    auto hit = ls::physics::raycast(eye, forward, kRange);
    if (hit && hit->object == &target->object()) {
      Release();  // no drag in this frame: the shot leaves along this very line
      ++shots_;
      lastShotTick_ = bm->tickNumber() + 1;
      return;
    }
  }

  // Turn towards the aim point: the look controller's targets are what the drags move.
  const ls::Vec2 want = anglesTo(rifle->object(), eye, aim);
  const float yaw = Sniper::SignedAngle(rifle->lookControl.bodyTarget().eulerAngles().y);
  const float pitch = Sniper::SignedAngle(rifle->lookControl.cameraTarget().eulerAngles().x);
  ls::Vec2 turn{want.x - yaw, want.y - pitch};
  if (turn.magnitude() > maxTurn) turn = turn.normalized() * maxTurn;
  turn += ls::Vec2{ls::random::range(-tremor, tremor), ls::random::range(-tremor, tremor)};
  // The pad's sensitivity follows the scope's zoom: read it as it is now.
  for (ls::ui::TouchPad* pad : ls::findComponents<ls::ui::TouchPad>()) touchpadSensitivity = pad->sensitivity;
  const float perPixel = 2.f * touchpadSensitivity;  // degrees per pixel
  finger_ += ls::Vec2{turn.x / perPixel, -turn.y / perPixel};
  pointer->setPointer(true, finger_);
}

}  // namespace longshot
