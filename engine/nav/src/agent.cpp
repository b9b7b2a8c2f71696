// Navigation agents.
//
// Sections: state, placement, path planning, per-frame update (velocity mode, path mode),
// public operations.
#include "ls/nav/agent.hpp"

#include <DetourPathCorridor.h>

#include <cmath>

#include "impl.hpp"

namespace ls::nav {

// --- state -----------------------------------------------------------------------------------

namespace {
constexpr int kMaxPathPolys = 1024;
constexpr int kMaxCorners = 8;
// An object moved by more than this since the agent wrote its position was moved from outside.
constexpr float kMovedSq = 1e-6f;

bool finite(Vec3 v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}
Vec3 flat(Vec3 v) {
  return {v.x, 0, v.z};
}
}  // namespace

struct NavAgent::State {
  enum class Mode { idle, path, velocity };
  Mode mode = Mode::idle;
  bool placed = false;
  uint64_t generation = 0;
  dtPolyRef ref = 0;
  Vec3 pos;          // foot point on the mesh
  Vec3 vel;          // horizontal
  Vec3 requested;    // destination as asked, for re-planning
  Vec3 destination;  // the end point of the path on the mesh
  Vec3 lastWritten;  // object position last written by the agent
  float remaining = 0;
  dtPathCorridor corridor;
  State() { corridor.init(kMaxPathPolys); }
};

NavAgent::NavAgent() : s_(std::make_unique<State>()) {}
NavAgent::NavAgent(const NavAgent& o)
    : Component(o),
      speed(o.speed),
      acceleration(o.acceleration),
      angularSpeed(o.angularSpeed),
      stoppingDistance(o.stoppingDistance),
      radius(o.radius),
      height(o.height),
      baseOffset(o.baseOffset),
      moveInPhysicsSteps(o.moveInPhysicsSteps),
      s_(std::make_unique<State>()) {}
NavAgent::~NavAgent() = default;

// --- placement -------------------------------------------------------------------------------

namespace {

Vec3 placementExtents(const NavAgent& a) {
  const float h = std::max(2.f * std::fabs(a.radius), 1.f);
  return {h, std::max(std::fabs(a.height), 1.f), h};
}

Vec3 destinationExtents(const NavAgent& a) {
  const float h = std::max(4.f * std::fabs(a.radius), 2.f);
  return {h, std::max(2.f * std::fabs(a.height), 4.f), h};
}

/// Puts the agent's foot point on the mesh point nearest `point`.
bool place(NavAgent& a, NavAgent::State& s, NavWorld& w, Vec3 point) {
  Vec3 on;
  dtPolyRef ref = finite(point) ? w.impl().nearest(point, placementExtents(a), on) : 0;
  if (!ref) return false;
  s.ref = ref;
  s.pos = on;
  s.placed = true;
  s.generation = w.generation();
  return true;
}

void writeObject(NavAgent& a, NavAgent::State& s) {
  Vec3 p = s.pos + Vec3::up() * a.baseOffset;
  a.object().setPosition(p);
  s.lastWritten = a.object().position();
}

/// Re-places the agent when the mesh changed or its object was moved from outside.
bool ensurePlaced(NavAgent& a, NavAgent::State& s, NavWorld& w, bool* replaced = nullptr) {
  if (replaced) *replaced = false;
  if (!w.hasMesh()) {
    s.placed = false;
    return false;
  }
  const bool meshChanged = s.generation != w.generation();
  const bool moved = s.placed && (a.object().position() - s.lastWritten).sqrMagnitude() > kMovedSq;
  if (s.placed && !meshChanged && !moved) return true;
  s.placed = false;
  if (!place(a, s, w, a.object().position() - Vec3::up() * a.baseOffset)) return false;
  writeObject(a, s);
  if (replaced) *replaced = true;
  return true;
}

// --- path planning ---------------------------------------------------------------------------

/// Corners of the corridor from the agent onwards; also refreshes the remaining distance.
int corners(NavAgent::State& s, NavWorld& w, Vec3* out, unsigned char* flags) {
  dtPolyRef polys[kMaxCorners];
  const int n =
      s.corridor.findCorners(&out[0].x, flags, polys, kMaxCorners, w.impl().query, &w.impl().filter);
  float d = 0;
  Vec3 prev = s.pos;
  for (int i = 0; i < n; ++i) {
    d += distance(prev, out[i]);
    prev = out[i];
  }
  if (n > 0 && !(flags[n - 1] & DT_STRAIGHTPATH_END)) d += distance(prev, s.destination);
  s.remaining = d;
  return n;
}

bool plan(NavAgent& a, NavAgent::State& s, NavWorld& w, Vec3 point) {
  auto& im = w.impl();
  Vec3 end;
  const dtPolyRef endRef = im.nearest(point, destinationExtents(a), end);
  if (!endRef) return false;
  static thread_local std::vector<dtPolyRef> polys(kMaxPathPolys);
  int n = 0;
  const dtStatus st =
      im.query->findPath(s.ref, endRef, fp(s.pos), fp(end), &im.filter, polys.data(), &n, kMaxPathPolys);
  if (dtStatusFailed(st) || n == 0) return false;
  // Unreachable: the path ends at the point nearest the goal on the last reachable polygon.
  if (polys[static_cast<size_t>(n - 1)] != endRef)
    im.query->closestPointOnPoly(polys[static_cast<size_t>(n - 1)], fp(end), fp(end), nullptr);
  s.corridor.reset(s.ref, fp(s.pos));
  s.corridor.setCorridor(fp(end), polys.data(), n);
  s.mode = NavAgent::State::Mode::path;
  s.requested = point;
  s.destination = end;
  Vec3 c[kMaxCorners];
  unsigned char f[kMaxCorners];
  corners(s, w, c, f);
  return true;
}

void arrive(NavAgent::State& s) {
  s.mode = NavAgent::State::Mode::idle;
  s.vel = {};
  s.remaining = 0;
}

// --- per-frame update ------------------------------------------------------------------------

void slide(NavAgent::State& s, NavWorld& w, Vec3 target) {
  auto& im = w.impl();
  dtPolyRef visited[32];
  int nvisited = 0;
  Vec3 result;
  if (dtStatusFailed(im.query->moveAlongSurface(s.ref, fp(s.pos), fp(target), &im.filter, fp(result), visited,
                                                &nvisited, 32)) ||
      nvisited == 0)
    return;
  s.ref = visited[nvisited - 1];
  float h = result.y;
  if (dtStatusSucceed(im.query->getPolyHeight(s.ref, fp(result), &h)))
    result.y = h;
  else
    im.query->closestPointOnPoly(s.ref, fp(result), fp(result), nullptr);
  s.pos = result;
}

/// Turns the object about the vertical towards `dir` by at most `maxDegrees`.
void turnTowards(SceneObject& o, Vec3 dir, float maxDegrees) {
  if (flat(dir).sqrMagnitude() < 1e-6f || maxDegrees <= 0) return;
  const Vec3 f = flat(o.forward());
  if (f.sqrMagnitude() < 1e-8f) return;
  const float current = std::atan2(f.x, f.z) * kRad2Deg;
  const float wanted = std::atan2(dir.x, dir.z) * kRad2Deg;
  float delta = std::remainder(wanted - current, 360.f);
  delta = std::clamp(delta, -maxDegrees, maxDegrees);
  if (std::fabs(delta) > 1e-4f) o.setRotation(Quat::angleAxis(delta, Vec3::up()) * o.rotation());
}

/// The point `ahead` units further along the polyline pos -> corners.
Vec3 lookAhead(Vec3 pos, const Vec3* c, int n, float ahead) {
  Vec3 prev = pos;
  for (int i = 0; i < n; ++i) {
    const float seg = distance(prev, c[i]);
    if (seg >= ahead) return prev + (c[i] - prev) * (ahead / seg);
    ahead -= seg;
    prev = c[i];
  }
  return prev;
}

void followPath(NavAgent& a, NavAgent::State& s, NavWorld& w, float dt) {
  auto& im = w.impl();
  Vec3 c[kMaxCorners];
  unsigned char f[kMaxCorners];
  const int n = corners(s, w, c, f);
  const float stopAt = s.remaining - std::max(a.stoppingDistance, 0.f);
  if (n == 0 || stopAt <= 1e-3f) {
    arrive(s);
    return;
  }
  const float maxSpeed = std::max(a.speed, 0.f);
  const float accel = std::max(a.acceleration, 0.f);
  // Steer at a point a little way along the string-pulled path, so that corners are cut in a
  // curve rather than met head-on; brake so as to stand still at the end.
  const float ahead = std::clamp(maxSpeed * 0.25f, 0.5f, 2.f);
  const Vec3 dir = flat(lookAhead(s.pos, c, n, ahead) - s.pos).normalized();
  const float wantSpeed = std::min(maxSpeed, std::sqrt(2.f * accel * stopAt));
  s.vel = moveTowards(s.vel, dir * wantSpeed, accel * dt);
  const float stepLen = s.vel.magnitude() * dt;
  if (stepLen <= 0) return;
  if (stepLen >= stopAt) {
    // Reaches the end (or the stopping distance) within this frame.
    Vec3 end = a.stoppingDistance > 0 ? s.pos + dir * stopAt : s.destination;
    s.corridor.movePosition(fp(end), im.query, &im.filter);
    s.pos = Vec3{s.corridor.getPos()[0], s.corridor.getPos()[1], s.corridor.getPos()[2]};
    s.ref = s.corridor.getFirstPoly();
    turnTowards(a.object(), dir, a.angularSpeed * dt);
    arrive(s);
    return;
  }
  const Vec3 target = s.pos + s.vel * dt;
  s.corridor.movePosition(fp(target), im.query, &im.filter);
  s.pos = Vec3{s.corridor.getPos()[0], s.corridor.getPos()[1], s.corridor.getPos()[2]};
  s.ref = s.corridor.getFirstPoly();
  turnTowards(a.object(), s.vel, a.angularSpeed * dt);
}

}  // namespace

void NavAgent::update(NavWorld& w, float dt) {
  State& s = *s_;
  bool replaced = false;
  if (!ensurePlaced(*this, s, w, &replaced)) return;
  // A new mesh or a move from outside invalidates the corridor: plan again from here.
  if (replaced && s.mode == State::Mode::path && !plan(*this, s, w, s.requested)) arrive(s);
  if (!(dt > 0)) return;
  switch (s.mode) {
    case State::Mode::idle:
      return;
    case State::Mode::velocity:
      if (s.vel.sqrMagnitude() == 0) return;
      slide(s, w, s.pos + s.vel * dt);
      break;
    case State::Mode::path:
      followPath(*this, s, w, dt);
      break;
  }
  writeObject(*this, s);
}

// --- public operations -----------------------------------------------------------------------

void NavAgent::onEnable() {
  if (NavWorld* w = world()) w->addAgent(*this);
}

bool NavAgent::setDestination(Vec3 point) {
  NavWorld* w = world();
  if (!w || !finite(point) || !ensurePlaced(*this, *s_, *w)) return false;
  return plan(*this, *s_, *w, point);
}

Vec3 NavAgent::destination() const {
  return s_->destination;
}

bool NavAgent::hasPath() const {
  return s_->mode == State::Mode::path;
}

float NavAgent::remainingDistance() const {
  return s_->mode == State::Mode::path ? s_->remaining : 0.f;
}

void NavAgent::resetPath() {
  arrive(*s_);
}

Vec3 NavAgent::velocity() const {
  return s_->mode == State::Mode::idle ? Vec3{} : s_->vel;
}

void NavAgent::setVelocity(Vec3 v) {
  // A velocity may come from recorded runs: anything non-finite stops the agent.
  s_->vel = finite(v) ? flat(v) : Vec3{};
  s_->mode = State::Mode::velocity;
  s_->remaining = 0;
}

bool NavAgent::warp(Vec3 point) {
  NavWorld* w = world();
  if (!w || !w->hasMesh() || !place(*this, *s_, *w, point)) return false;
  arrive(*s_);
  writeObject(*this, *s_);
  return true;
}

bool NavAgent::isOnNavMesh() const {
  NavWorld* w = world();
  return w && w->hasMesh() && s_->placed && s_->generation == w->generation();
}

Vec3 NavAgent::navPosition() const {
  return s_->pos;
}

}  // namespace ls::nav

namespace ls::nav {

std::vector<Vec3> NavAgent::pathCorners() const {
  std::vector<Vec3> out;
  NavWorld* w = world();
  if (!w || !w->hasMesh() || !hasPath()) return out;
  Vec3 pts[kMaxCorners];
  unsigned char flags[kMaxCorners];
  const int n = corners(*s_, *w, pts, flags);
  out.reserve(static_cast<size_t>(n) + 2);
  out.push_back(s_->pos);
  for (int i = 0; i < n; ++i) out.push_back(pts[i]);
  if (n == 0 || !(flags[n - 1] & DT_STRAIGHTPATH_END)) out.push_back(s_->destination);
  return out;
}

}  // namespace ls::nav
