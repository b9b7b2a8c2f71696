// The newcomer bot: what it sees on the screen, what it remembers a reaction time later, and the
// thumb that answers.
#include "ls/bots/newcomer_bot.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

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
/// Seconds it keeps in hand when it reckons whether a marker is reached before the shot.
constexpr float kDuckMargin = 0.35f;
/// Its guess of the sniper's aim before it has watched one (seconds).
constexpr float kGuessedAim = 1.5f;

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

float NewcomerBot::AimTimeLeft(const Seen& seen) const {
  if (!seen.hud.warning || seen.hud.holding) return 0;
  // The bar fills at the aim's pace: watched over the looks it remembers, or its guess.
  float rate = 1.f / kGuessedAim;
  for (const Seen& s : looks_)
    if (s.hud.warning && !s.hud.holding && seen.time - s.time > 0.1f && s.hud.aimProgress < seen.hud.aimProgress) {
      rate = (seen.hud.aimProgress - s.hud.aimProgress) / (seen.time - s.time);
      break;
    }
  // What it saw is a reaction time old.
  return (1.f - seen.hud.aimProgress) / std::max(rate, 0.05f) - reaction;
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

std::optional<ls::Vec3> NewcomerBot::PickCover(const Seen& seen, bool fleeing, float timeLeft) const {
  const BaseRunner* body = BaseRunner::Instance();
  if (!body || !seen.hud.cue) return std::nullopt;
  const ls::Vec3 at = flat(body->object().position());
  // Where the arrow points, as a ground direction.
  ls::Camera* eye = ls::Camera::main();
  const float yaw = eye ? eye->object().eulerAngles().y : 0.f;
  const float a = seen.hud.cueDegrees / kDegrees;
  const ls::Vec3 ahead = ls::Quat::euler(0, yaw, 0) * ls::Vec3{std::sin(a), 0, std::cos(a)};
  // Fleeing the sniper's aim: of the markers it can reach before the shot is due, the one that
  // takes it furthest along the way (the nearest when none is in time). Otherwise the next
  // marker on the way: ahead, within a dash.
  const float speed = std::max(1.f, body->speed);
  std::optional<ls::Vec3> best, nearest;
  float bestGain = -1e9f, nearestDistance = coverReach;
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
    if (d > coverReach || (d > 2.f && along < -0.35f * d)) continue;
    if (duckInTime && d / speed + kDuckMargin < timeLeft && along > bestGain) {
      best = c;
      bestGain = along;
    }
    if (d < nearestDistance) {
      nearest = c;
      nearestDistance = d;
    }
  }
  return best ? best : nearest;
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
  static const bool dbg = std::getenv("NB_DEBUG") != nullptr;
  if (dbg) {
    static int lastMode = -1; static bool lastWarn = false, lastHold = false;
    if (int(mode_) != lastMode || hud.warning != lastWarn || hud.holding != lastHold)
      std::fprintf(stderr, "t=%.2f at (%.1f,%.1f) mode %d warn %d hold %d covers %zu\n", ls::Time::time(), at.x, at.z, int(mode_), hud.warning, hud.holding, seen->covers.size());
    lastMode = int(mode_); lastWarn = hud.warning; lastHold = hud.holding;
  }

  if (heed == Heed::Warnings) {
    switch (mode_) {
      case Mode::Follow:
        if (auto c = PickCover(*seen, hud.warning && !hud.holding, AimTimeLeft(*seen))) {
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
          // Passing through while nobody aims, or early in the sniper's reload: on to the next
          // one. Late in a reload it waits the reload out here, out of sight when the sniper
          // looks again.
          const bool reloadEnding = hud.reloading && hud.reloadLeft < reloadTail;
          if (!hud.warning && !reloadEnding) {
            mode_ = Mode::Follow;
            break;
          }
          thumb_.Release();
          patience_ = waitOutAim ? ls::random::range(patienceMin, patienceMax) : ls::random::range(1.f, 3.f);
          ++stops_;
          mode_ = Mode::AtCover;
          return;
        }
        break;
      case Mode::AtCover:
        // While the sniper's aim runs, out in the open is where its shot would find it. Once it
        // holds its shot, waiting only spends time: after a moment's nerve it goes, and draws
        // the shot as it comes out.
        if (waitOutAim) {
          if ((hud.warning && !hud.holding) || hud.reloading) return;
          if (hud.holding) {
            patience_ -= ls::Time::deltaTime();
            if (patience_ > 0) return;
          }
        } else {
          patience_ -= ls::Time::deltaTime();
          if (hud.warning && patience_ > 0) return;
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
