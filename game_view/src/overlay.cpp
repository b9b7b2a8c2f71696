// Debug-overlay lines for colliders, navigation geometry and agents.
#include <deque>
#include <vector>

#include "ls/game_view/game_view.hpp"
#include "ls/nav/agent.hpp"
#include "ls/nav/geometry.hpp"
#include "ls/nav/world.hpp"
#include "ls/physics/collider.hpp"
#include "ls/physics/world.hpp"
#include "ls/render/debug_draw.hpp"

namespace ls::view {

namespace {
// The largest axis scale without its sign, so a scale of (1, -3, 2) gives 3 and a mirrored object
// never yields a negative radius.
float maxScale(const SceneObject& o) {
  const Vec3 s = o.lossyScale();
  return std::max({std::fabs(s.x), std::fabs(s.y), std::fabs(s.z)});
}
// A mesh collider with more edges than this is outlined by its bounds only.
constexpr size_t kMaxMeshOutlineTriangles = 20000;

// One recorded ray cast, stamped with unscaled time so that it ages even while the game is paused.
struct RecentRay {
  Vec3 from, to;
  bool hit;
  double time;
};
constexpr double kRaySeconds = 2.0;
// Bounds the queue when many rays are cast within the time window; the oldest go first, so a busy
// scene can show less than two seconds of them.
constexpr size_t kMaxRays = 256;

// The queue shared by the ray observer, which appends to it, and addOverlayLines, which drops old
// entries and draws the rest.
std::deque<RecentRay>& recentRays() {
  static std::deque<RecentRay> rays;
  return rays;
}

// Starts recording the physics world's ray casts (once per world).
void watchRayCasts() {
  physics::PhysicsWorld* w = physics::world();
  // A world that already has an observer is left alone, so calling this each frame is cheap. A new
  // world has none, and the rays of the previous one are cleared before recording starts.
  if (!w || w->hasRayObserver()) return;
  recentRays().clear();
  // The observer captures nothing and reaches the queue through recentRays(), so it holds no
  // reference that could outlive its target.
  w->setRayObserver([](Vec3 from, Vec3 to, bool hit) {
    auto& rays = recentRays();
    rays.push_back({from, to, hit, Time::unscaledTime()});
    if (rays.size() > kMaxRays) rays.pop_front();
  });
}
}  // namespace

void ShowWithDebugOverlay::onFrame() {
  if (SceneObject* t = target.get(); t && t->activeSelf() != render::debug::enabled()) t->setActive(render::debug::enabled());
}

void addOverlayLines() {
  const Color trigger{1, 0.9f, 0.1f, 1}, solid{0.2f, 1, 0.3f, 1};
  for (Collider* c : findComponents<Collider>()) {
    if (!c->inWorld()) continue;
    const SceneObject& o = c->object();
    const Color col = c->isTrigger ? trigger : solid;
    if (auto* b = dynamic_cast<BoxCollider*>(c)) {
      render::debug::box(o.localToWorld(), b->center, b->size * 0.5f, col);
    } else if (auto* s = dynamic_cast<SphereCollider*>(c)) {
      // A sphere stays round under uneven scale, so its radius follows the largest axis.
      render::debug::sphere(o.transformPoint(s->center), s->radius * maxScale(o), col);
    } else if (auto* k = dynamic_cast<CapsuleCollider*>(c)) {
      const Vec3 axisLocal = k->direction == CapsuleCollider::Axis::X   ? Vec3::right()
                             : k->direction == CapsuleCollider::Axis::Z ? Vec3::forward()
                                                                        : Vec3::up();
      const Vec3 s = o.lossyScale();
      // The height stretches only with the scale of the capsule's own axis, while the radius below
      // takes the largest scale of all three.
      const float along = std::fabs(k->direction == CapsuleCollider::Axis::X   ? s.x
                                    : k->direction == CapsuleCollider::Axis::Z ? s.z
                                                                               : s.y);
      const float r = k->radius * maxScale(o);
      // Half the length of the straight part, as the height includes both round ends. Height 2 and
      // radius 0.5 at scale 1 give 1 - 0.5 = 0.5; with radius 1.5 the result would be negative, so
      // it is held at 0 and the capsule becomes a sphere.
      const float half = std::max(0.f, k->height * along * 0.5f - r);
      render::debug::capsule(o.transformPoint(k->center), o.transformDirection(axisLocal), half, r, col);
    } else if (auto* m = dynamic_cast<MeshCollider*>(c)) {
      // Whole triangles only: one or two leftover indices at the end are ignored.
      const size_t tris = m->indices.size() / 3;
      bool drawn = false;
      if (tris <= kMaxMeshOutlineTriangles) {
        drawn = true;
        for (size_t i = 0; i < tris * 3; i += 3) {
          int32_t ia = m->indices[i], ib = m->indices[i + 1], ic = m->indices[i + 2];
          const auto n = int32_t(m->vertices.size());
          // A triangle with an index outside the vertex list is skipped and the others are still
          // drawn.
          if (ia < 0 || ib < 0 || ic < 0 || ia >= n || ib >= n || ic >= n) continue;
          const Vec3 a = o.transformPoint(m->vertices[size_t(ia)]),
                     b = o.transformPoint(m->vertices[size_t(ib)]),
                     cc = o.transformPoint(m->vertices[size_t(ic)]);
          render::debug::line(a, b, col);
          render::debug::line(b, cc, col);
          render::debug::line(cc, a, col);
        }
      }
      Vec3 lo, hi;
      // Reached for meshes over the triangle limit. The bounds are drawn with the identity matrix,
      // so they are taken as world coordinates.
      if (!drawn && c->bounds(lo, hi))
        render::debug::box(Mat4::identity(), (lo + hi) * 0.5f, (hi - lo) * 0.5f, col);
    }
  }
  for (nav::NavGeometry* g : findComponents<nav::NavGeometry>()) {
    const SceneObject& o = g->object();
    const Color col = g->walkable ? Color{0.2f, 0.9f, 1, 1} : Color{1, 0.25f, 0.2f, 1};
    if (g->kind == nav::NavShape::box) {
      render::debug::box(o.localToWorld(), g->center, g->size * 0.5f, col);
    } else {
      const auto n = int32_t(g->vertices.size());
      // Adding to i rather than subtracting from the size keeps the unsigned arithmetic from
      // wrapping when there are fewer than two indices.
      for (size_t i = 0; i + 2 < g->indices.size(); i += 3) {
        const int32_t t[3] = {g->indices[i], g->indices[i + 1], g->indices[i + 2]};
        if (t[0] < 0 || t[1] < 0 || t[2] < 0 || t[0] >= n || t[1] >= n || t[2] >= n) continue;
        // The edges run 0-1, 1-2 and 2-0; the remainder closes the triangle.
        for (int e = 0; e < 3; ++e)
          render::debug::line(o.transformPoint(g->vertices[size_t(t[e])]),
                              o.transformPoint(g->vertices[size_t(t[(e + 1) % 3])]), col);
      }
    }
  }
  // The navigation mesh itself, lifted a little so it shows above the ground it lies on.
  if (nav::NavWorld* nw = nav::world(); nw && nw->hasMesh()) {
    const std::vector<Vec3> tris = nw->debugTriangles();
    const Vec3 lift{0, 0.05f, 0};
    const Color mesh{0.3f, 0.6f, 1, 1};
    for (size_t i = 0; i + 2 < tris.size(); i += 3)
      for (int e = 0; e < 3; ++e) render::debug::line(tris[i + e] + lift, tris[i + (e + 1) % 3] + lift, mesh);
  }
  // Agent paths: from the agent along its next corners to the destination.
  for (nav::NavAgent* a : findComponents<nav::NavAgent>()) {
    if (!a->isActiveAndEnabled() || !a->hasPath()) continue;
    const std::vector<Vec3> path = a->pathCorners();
    // Starting at 1 pairs each corner with the one before it, so a path of fewer than two corners
    // draws nothing.
    for (size_t i = 1; i < path.size(); ++i) render::debug::line(path[i - 1], path[i], Color{1, 0.2f, 1, 1});
  }
  // Ray casts of the last two seconds: shots and lines of sight (red when they hit something).
  watchRayCasts();
  const double now = Time::unscaledTime();
  // Rays are appended in time order, so the front is the oldest and dropping can stop at the first
  // one still young enough.
  auto& rays = recentRays();
  while (!rays.empty() && now - rays.front().time > kRaySeconds) rays.pop_front();
  for (const auto& r : rays)
    render::debug::line(r.from, r.to, r.hit ? Color{1, 0.1f, 0.1f, 1} : Color{1, 1, 1, 1});
}

}  // namespace ls::view
