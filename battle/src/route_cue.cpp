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

/// A corner this close is reached: the cue points at the next one.
constexpr float kReached = 0.4f;
/// Samples of a straight line over the mesh, this far apart (units).
constexpr float kLineStep = 0.5f;

/// The point `ahead` units along the corners from their first point (the last corner if the way
/// is shorter).
ls::Vec3 alongWay(const std::vector<ls::Vec3>& corners, float ahead) {
  for (size_t i = 1; i < corners.size(); ++i) {
    const float leg = ls::distance(flat(corners[i - 1]), flat(corners[i]));
    if (leg >= ahead) return corners[i - 1] + (corners[i] - corners[i - 1]) * (ahead / leg);
    ahead -= leg;
  }
  return corners.back();
}

/// Whether a straight run from `a` to `b` stays on the mesh (points every half unit lie on it).
bool straightOnMesh(const ls::nav::NavWorld& nav, ls::Vec3 a, ls::Vec3 b) {
  const float length = ls::distance(flat(a), flat(b));
  const int steps = static_cast<int>(length / kLineStep);
  for (int i = 1; i <= steps; ++i) {
    const ls::Vec3 p = a + (b - a) * (float(i) * kLineStep / length);
    auto onMesh = nav.samplePosition(p, 1.f);
    if (!onMesh || ls::distance(flat(onMesh->position), flat(p)) > 0.15f) return false;
  }
  return true;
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
  if (corners.size() > 2 && ls::distance(flat(from), flat(corners[1])) < kReached) corners.erase(corners.begin() + 1);
  // A point further along the way turns the cue before the corner, unless the straight run to
  // it would leave the mesh (cut the corner through what the way goes round): then the corner.
  ls::Vec3 towards = alongWay(corners, lookAhead);
  if (!straightOnMesh(*nav, from, towards)) towards = corners[1];
  const ls::Vec3 d = flat(towards - from);
  if (d.sqrMagnitude() < 1e-6f) return;
  float length = 0;
  for (size_t i = 1; i < corners.size(); ++i) length += ls::distance(flat(corners[i - 1]), flat(corners[i]));
  way_ = Way{d.normalized(), length};
}

}  // namespace longshot
