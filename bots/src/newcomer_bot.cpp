// The newcomer bot: what it sees on the screen, what it remembers a reaction time later, and the
// thumb that answers.
#include "ls/bots/newcomer_bot.hpp"

#include <algorithm>
#include <cmath>

#include "ls/battle/base_runner.hpp"
#include "ls/battle/battle_manager.hpp"
#include "ls/battle/route_cue.hpp"
#include "ls/engine/camera.hpp"
#include "ls/engine/random.hpp"
#include "ls/engine/runtime.hpp"
#include "ls/physics/world.hpp"
#include "ls/ui/screen_manager.hpp"

namespace longshot {

namespace {
constexpr float kDegrees = 57.29578f;
/// Markers further than this look too small on the screen to be told as covers.
constexpr float kSeesCoversWithin = 40.f;
/// On the marker: this close counts as there.
constexpr float kOnMarker = 0.6f;

ls::Vec3 flat(ls::Vec3 v) {
  return {v.x, 0, v.z};
}

RunnerScreen* runnerScreen() {
  ScreenManager* m = ScreenManager::instance.get();
  return m ? dynamic_cast<RunnerScreen*>(m->GetScreen(GameScreen::RunnerScreen, false)) : nullptr;
}
}  // namespace

NewcomerBot::Seen NewcomerBot::Look() const {
  Seen seen;
  seen.time = ls::Time::time();
  if (const RunnerScreen* screen = runnerScreen()) seen.hud = screen->shown();
  ls::Camera* eye = ls::Camera::main();
  const BaseRunner* body = BaseRunner::Instance();
  if (!eye || !body || heed == Heed::CueOnly) return seen;
  const ls::Vec3 at = body->object().position();
  const ls::Vec3 from = eye->object().position();
  for (CoverSpot* spot : ls::findComponents<CoverSpot>()) {
    const ls::Vec3 p = spot->object().position();
    if (ls::distance(flat(p), flat(at)) > kSeesCoversWithin) continue;
    // In the picture, and not behind anything the camera sees first.
    const ls::Vec3 vp = eye->worldToViewportPoint(p);
    if (!(vp.z > 0 && vp.x > 0 && vp.x < 1 && vp.y > 0 && vp.y < 1)) continue;
    const ls::Vec3 mark = p + ls::Vec3{0, 0.1f, 0};
    const float d = ls::distance(from, mark);
    auto hit = ls::physics::raycast(from, (mark - from).normalized(), d);
    if (hit && hit->distance < d - 0.6f && !hit->object->getComponent<BaseRunner>()) continue;
    seen.covers.push_back(p);
  }
  return seen;
}

const NewcomerBot::Seen* NewcomerBot::Recall() const {
  const float now = ls::Time::time();
  const Seen* recalled = nullptr;
  for (const Seen& s : looks_) {
    if (now - s.time < reaction) break;
    recalled = &s;
  }
  return recalled;
}

std::optional<ls::Vec3> NewcomerBot::PickCover(const Seen& seen, bool fleeing) const {
  const BaseRunner* body = BaseRunner::Instance();
  if (!body || !seen.hud.cue) return std::nullopt;
  const ls::Vec3 at = flat(body->object().position());
  // Where the arrow points, as a ground direction.
  ls::Camera* eye = ls::Camera::main();
  const float yaw = eye ? eye->object().eulerAngles().y : 0.f;
  const float a = seen.hud.cueDegrees / kDegrees;
  const ls::Vec3 ahead = ls::Quat::euler(0, yaw, 0) * ls::Vec3{std::sin(a), 0, std::cos(a)};
  // Fleeing the sniper's aim: the nearest marker that is not back the way it came. Otherwise
  // the next marker on the way: the nearest one ahead, within a dash.
  std::optional<ls::Vec3> best;
  float nearestDistance = fleeing ? coverReach : hopReach;
  for (const ls::Vec3& c : seen.covers) {
    const ls::Vec3 to = flat(c) - at;
    const float d = to.magnitude();
    if (d < 0.5f) continue;
    bool used = false;
    for (const ls::Vec3& u : used_) used = used || ls::distance(flat(u), flat(c)) < 1.f;
    if (used) continue;
    const float along = dot(to, ahead);
    if (!fleeing) {
      if (d <= hopReach && along > 0.45f * d && (!best || d < nearestDistance)) {
        best = c;
        nearestDistance = d;
      }
      continue;
    }
    if (d > coverReach || (d > 2.f && along < -0.35f * d) || d >= nearestDistance) continue;
    best = c;
    nearestDistance = d;
  }
  return best;
}

void NewcomerBot::Run(ls::Vec2 screen) {
  // The thumb's error wanders: a little further off one way or the other each frame, pulled back
  // towards none.
  const float dt = ls::Time::deltaTime();
  strayNow_ += ls::random::range(-1.f, 1.f) * stray * strayRate * std::sqrt(std::max(dt, 1e-4f)) -
               strayNow_ * strayRate * dt;
  strayNow_ = std::clamp(strayNow_, -stray, stray);
  const float c = std::cos(strayNow_ / kDegrees), s = std::sin(strayNow_ / kDegrees);
  thumb_.Drag({screen.x * c + screen.y * s, -screen.x * s + screen.y * c});
}

void NewcomerBot::RunTowards(ls::Vec3 world) {
  ls::Camera* eye = ls::Camera::main();
  const float yaw = eye ? eye->object().eulerAngles().y : 0.f;
  const ls::Vec3 screen = ls::Quat::euler(0, -yaw, 0) * world;
  Run({screen.x, screen.z});
}

void NewcomerBot::onFrame() {
  thumb_.pointer = pointer;
  BattleManager* bm = BattleManager::Instance();
  BaseRunner* body = BaseRunner::Instance();
  if (!bm || !body || bm->gameOver()) {
    thumb_.Release();
    return;
  }
  looks_.push_back(Look());
  while (looks_.size() > 2 && ls::Time::time() - looks_[1].time >= reaction) looks_.pop_front();
  const Seen* seen = Recall();
  if (!seen) return;  // nothing seen long enough ago to have answered yet
  const RunnerScreen::Shown& hud = seen->hud;
  const ls::Vec3 at = body->object().position();

  if (heed == Heed::Warnings) {
    switch (mode_) {
      case Mode::Follow:
        if (auto c = PickCover(*seen, hud.warning && !hud.holding)) {
            cover_ = *c;
            // A marker it cannot reach in about twice the run there is given up.
            coverTime_ = 1.f + 2.f * ls::distance(flat(cover_), flat(at)) / std::max(1.f, body->speed);
            mode_ = Mode::ToCover;
          }
        break;
      case Mode::ToCover:
        // The shot came and went: the way is open while the sniper recovers.
        coverTime_ -= ls::Time::deltaTime();
        if (coverTime_ < 0) {
          used_.push_back(cover_);
          mode_ = Mode::Follow;
        } else if (ls::distance(flat(cover_), flat(at)) < kOnMarker) {
          used_.push_back(cover_);
          // Passing through while nobody aims: on to the next one.
          if (!hud.warning) {
            mode_ = Mode::Follow;
            break;
          }
          thumb_.Release();
          patience_ = ls::random::range(patienceMin, patienceMax);
          ++stops_;
          mode_ = Mode::AtCover;
          return;
        }
        break;
      case Mode::AtCover:
        // While the sniper's aim runs, out in the open is where its shot would find it. Once it
        // holds its shot, waiting only spends time: after a moment's nerve it goes, and draws
        // the shot as it comes out.
        if (hud.warning && !hud.holding) return;
        if (hud.holding) {
          patience_ -= ls::Time::deltaTime();
          if (patience_ > 0) return;
        }
        mode_ = Mode::Follow;
        break;
    }
  }
  if (mode_ == Mode::ToCover) {
    RunTowards(flat(cover_ - at));
    return;
  }
  if (!hud.cue) return;
  const float a = hud.cueDegrees / kDegrees;
  Run({std::sin(a), std::cos(a)});
}

}  // namespace longshot
