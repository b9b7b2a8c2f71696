// The result's report: why and when the battle ended, its stars and the plan of the level.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "ls/battle/battle_manager.hpp"
#include "ls/battle/trigger_box.hpp"
#include "ls/engine/object.hpp"
#include "ls/nav/geometry.hpp"
#include "ls/uikit/localization.hpp"

namespace longshot {

namespace {

/// Runner finishes within these many seconds earn three and two stars; slower ones one.
constexpr float kThreeStars = 50.f;
constexpr float kTwoStars = 65.f;

/// "0:14", "1:05".
std::string clock(float seconds) {
  const int s = std::max(0, static_cast<int>(std::floor(seconds)));
  char text[16];
  std::snprintf(text, sizeof text, "%d:%02d", s / 60, s % 60);
  return text;
}

/// The localized text of `key` with {0} replaced by `value`.
std::string say(const char* key, const std::string& value = {}) {
  std::string text = ls::ui::localization::get(key);
  if (const size_t at = text.find("{0}"); at != std::string::npos) text.replace(at, 3, value);
  return text;
}

ls::Vec2 ground(ls::Vec3 p) {
  return {p.x, p.z};
}

ResultView::Plan::Kind kindOf(const std::string& name, bool walkable) {
  using Kind = ResultView::Plan::Kind;
  if (!walkable) return Kind::Cover;
  if (name.rfind("Bridge", 0) == 0) return Kind::Bridge;
  if (name.rfind("Ground", 0) == 0) return Kind::Ground;
  return Kind::Raised;
}

/// The level as seen from above: its ground, raised paths, bridge and covers.
ResultView::Plan planOfTheLevel() {
  ResultView::Plan plan;
  for (ls::nav::NavGeometry* g : ls::findComponents<ls::nav::NavGeometry>()) {
    if (g->kind != ls::nav::NavShape::box) continue;
    const ls::SceneObject& o = g->object();
    // The box's footprint: its half size through the object's placement, laid flat.
    const ls::Mat4 m = o.localToWorld();
    const ls::Vec3 half = g->size * 0.5f;
    const ls::Vec3 ax = m.transformVector({half.x, 0, 0}), ay = m.transformVector({0, half.y, 0}),
                   az = m.transformVector({0, 0, half.z});
    const ls::Vec2 extent{std::fabs(ax.x) + std::fabs(ay.x) + std::fabs(az.x),
                          std::fabs(ax.z) + std::fabs(ay.z) + std::fabs(az.z)};
    const ls::Vec3 c = o.transformPoint(g->center);
    const bool walkable = g->walkable;
    // Towers and walls far off the course would only shrink the plan.
    if (!walkable && extent.x * extent.y > 400) continue;
    plan.areas.push_back({ground(c), extent * 2.f, kindOf(o.name(), walkable)});
  }
  for (TriggerBox* finish : ls::findComponents<TriggerBox>()) {
    plan.finish = ground(finish->object().position());
    break;
  }
  return plan;
}

}  // namespace

ResultView BattleManager::ReportView() const {
  ResultView view;
  const BattleReport& r = report_;
  const bool sniper = Role() == PlayerMode::Sniper;
  const std::string when = clock(r.seconds);
  using Mark = ResultView::Plan::Mark;
  Mark mark = Mark::Finished;
  switch (r.end) {
    case BattleEnd::None:
    case BattleEnd::Left:
      return view;
    case BattleEnd::Finish:
      view.victory = !sniper;
      if (sniper) {
        view.cause = say("RESULT_RUNNER_ESCAPED", when);
        view.note = say("RESULT_NOTE_ESCAPED");
      } else {
        view.cause = say("RESULT_FINISHED", when);
        view.stars = r.seconds <= kThreeStars ? 3 : r.seconds <= kTwoStars ? 2 : 1;
        if (view.stars < 3) view.note = say("RESULT_NOTE_STARS", clock(kThreeStars));
      }
      break;
    case BattleEnd::Shot:
      view.victory = false;
      view.cause = say("RESULT_SHOT", when);
      view.note = say("RESULT_NOTE_SHOT");
      mark = Mark::Shot;
      break;
    case BattleEnd::TimeUp:
      view.victory = sniper;
      view.cause = say(sniper ? "RESULT_RUNNER_HELD" : "RESULT_TIME_UP");
      view.note = sniper ? std::string() : say("RESULT_NOTE_TIME");
      if (sniper) view.stars = 2;
      mark = Mark::TimeUp;
      break;
    case BattleEnd::HitRunner:
      view.cause = say("RESULT_HIT_RUNNER", when);
      view.stars = 3;
      mark = Mark::Hit;
      break;
    case BattleEnd::HitDecoy:
      view.cause = say("RESULT_HIT_DECOY", when);
      view.note = say("RESULT_NOTE_DECOY");
      view.stars = 1;
      mark = Mark::Hit;
      break;
  }
  ResultView::Plan plan = planOfTheLevel();
  for (const ls::Vec3& p : r.route) plan.route.push_back(ground(p));
  plan.start = plan.route.empty() ? ground(r.bodyAt) : plan.route.front();
  plan.mark = mark;
  plan.end = ground(r.endAt);
  if (r.end == BattleEnd::HitDecoy) plan.other = ground(r.bodyAt);
  view.plan = std::move(plan);
  return view;
}

}  // namespace longshot
