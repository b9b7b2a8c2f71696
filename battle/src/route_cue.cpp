#include "ls/battle/route_cue.hpp"

#include <cmath>

#include "ls/battle/base_runner.hpp"
#include "ls/engine/runtime.hpp"
#include "ls/nav/world.hpp"

namespace longshot {

namespace {
ls::Vec3 flat(ls::Vec3 v) {
  return {v.x, 0, v.z};
}

/// A corner this close is as good as reached: the cue already points past it.
constexpr float kRounding = 1.2f;

/// The point to head for: `ahead` units along the corners from their first point, but never past
/// the first corner farther than `round` from it (a straight line to a point beyond a corner
/// would cut the corner through whatever the way goes round).
ls::Vec3 alongWay(const std::vector<ls::Vec3>& corners, float ahead, float round) {
  for (size_t i = 1; i < corners.size(); ++i) {
    const float leg = ls::distance(flat(corners[i - 1]), flat(corners[i]));
    if (leg >= ahead) return corners[i - 1] + (corners[i] - corners[i - 1]) * (ahead / leg);
    if (i == 1 && leg > round) return corners[i];
    ahead -= leg;
  }
  return corners.back();
}
}  // namespace

RouteCue* RouteCue::Instance() {
  return instance_.get();
}

void RouteCue::onEnable() {
  instance_ = ls::Ref<RouteCue>(this);
  way_.reset();
  untilRefresh_ = 0;
}

void RouteCue::onFrame() {
  untilRefresh_ -= ls::Time::deltaTime();
  if (untilRefresh_ <= 0) Update();
}

void RouteCue::Update() {
  untilRefresh_ = refresh;
  way_.reset();
  BaseRunner* body = BaseRunner::Instance();
  ls::nav::NavWorld* nav = ls::nav::world();
  if (!body || !nav || !body->object().activeInHierarchy()) return;
  const ls::Vec3 from = body->object().position();
  // The finish stands on the ground: its volume's centre may hang above the mesh.
  ls::Vec3 to = object().position();
  if (auto onMesh = nav->samplePosition(to, 4.f)) to = onMesh->position;
  const ls::nav::NavPath path = nav->findPath(from, to, 3.f);
  if (path.corners.size() < 2) {
    // Standing at the finish, or off the mesh: straight there.
    const ls::Vec3 d = flat(to - from);
    if (d.sqrMagnitude() < 1e-6f) return;
    way_ = Way{d.normalized(), d.magnitude()};
    return;
  }
  std::vector<ls::Vec3> corners = path.corners;
  corners.front() = from;
  const ls::Vec3 d = flat(alongWay(corners, lookAhead, kRounding) - from);
  if (d.sqrMagnitude() < 1e-6f) return;
  float length = 0;
  for (size_t i = 1; i < corners.size(); ++i) length += ls::distance(flat(corners[i - 1]), flat(corners[i]));
  way_ = Way{d.normalized(), length};
}

}  // namespace longshot
