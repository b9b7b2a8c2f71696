// The collision world on Bullet (btCollisionWorld over a btDbvtBroadphase; no dynamics).
//
// Sections: state, membership, ray casts, trigger pairs, event delivery, module and install.
#include "ls/physics/world.hpp"

#include <BulletCollision/CollisionDispatch/btCollisionWorld.h>

#include <algorithm>
#include <cmath>

#include "body.hpp"
#include "ls/engine/content.hpp"

namespace ls::physics {

// --- state -----------------------------------------------------------------------------------

namespace {
/// A pair of overlapping colliders, keyed by their serials (low, high).
struct Pair {
  uint64_t lo = 0, hi = 0;
  Ref<Collider> a, b;
  bool operator<(const Pair& o) const { return lo != o.lo ? lo < o.lo : hi < o.hi; }
  bool sameKey(const Pair& o) const { return lo == o.lo && hi == o.hi; }
};

struct Event {
  Ref<Collider> a, b;
  bool enter = false;
};
}  // namespace

struct PhysicsWorld::Impl {
  btDefaultCollisionConfiguration config;
  btCollisionDispatcher dispatcher{&config};
  // Pairs are never read from the broadphase (trigger tests ask for contacts themselves), so
  // it keeps none: static level geometry overlapping itself costs nothing.
  btNullPairCache pairCache;
  btDbvtBroadphase broadphase{&pairCache};
  btCollisionWorld world{&dispatcher, &broadphase, &config};

  std::vector<ColliderBody*> bodies;
  uint64_t nextSerial = 1;
  std::vector<Pair> overlaps;      // the last step's, sorted
  std::vector<Pair> pendingExits;  // pairs ended by a collider leaving the world
  std::vector<Pair> current;       // scratch of the step
  std::vector<Event> events;       // scratch of the step

  void syncAll() {
    for (ColliderBody* b : bodies) refreshBody(*b);
  }
};

// --- membership ------------------------------------------------------------------------------

void registerBody(PhysicsWorld& world, ColliderBody& body) {
  if (body.world) return;
  auto& im = world.impl();
  body.world = &world;
  body.index = im.bodies.size();
  body.serial = im.nextSerial++;
  im.bodies.push_back(&body);
  refreshBody(body);
}

void unregisterBody(ColliderBody& body) {
  if (!body.world) return;
  auto& im = body.world->impl();
  if (body.inBroadphase) {
    im.world.removeCollisionObject(&body.object);
    body.inBroadphase = false;
  }
  ColliderBody* last = im.bodies.back();
  im.bodies[body.index] = last;
  last->index = body.index;
  im.bodies.pop_back();
  // The overlaps of this collider end now; the exits go out with the next step's events.
  auto ends = [&](const Pair& p) { return p.lo == body.serial || p.hi == body.serial; };
  for (const Pair& p : im.overlaps)
    if (ends(p)) im.pendingExits.push_back(p);
  im.overlaps.erase(std::remove_if(im.overlaps.begin(), im.overlaps.end(), ends), im.overlaps.end());
  body.world = nullptr;
}

void refreshBody(ColliderBody& b) {
  if (!b.world) return;
  const bool changed = syncBody(b);
  btCollisionWorld& w = b.world->impl().world;
  if (b.valid && !b.inBroadphase) {
    w.addCollisionObject(&b.object);
    b.inBroadphase = true;
  } else if (!b.valid && b.inBroadphase) {
    w.removeCollisionObject(&b.object);
    b.inBroadphase = false;
  } else if (changed && b.inBroadphase) {
    w.updateSingleAabb(&b.object);
  }
}

// --- ray casts -------------------------------------------------------------------------------

namespace {

bool finiteVec(Vec3 v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

struct RayQuery {
  Vec3 origin;
  Vec3 dir;    // unit
  float maxT;  // may be infinite
  LayerMask mask;
};

/// Validates and normalises a ray; false for rays that can hit nothing.
bool makeQuery(Vec3 origin, Vec3 direction, float maxDistance, LayerMask mask, RayQuery& q) {
  const float len = direction.magnitude();
  if (!(len > kEpsilon) || !std::isfinite(len) || !finiteVec(origin)) return false;
  if (std::isnan(maxDistance) || maxDistance < 0) return false;
  q = {origin, direction / len, maxDistance, mask};
  return true;
}

/// Visits the colliders whose broadphase bounds the ray crosses and runs the exact shape test.
struct RayCollector final : btBroadphaseRayCallback {
  const RayQuery& q;
  bool all;
  std::optional<RaycastHit> best;
  std::vector<RaycastHit> hits;

  RayCollector(const RayQuery& query, float farT, bool collectAll) : q(query), all(collectAll) {
    const Vec3 d = q.dir;
    m_rayDirectionInverse[0] = d.x == 0 ? btScalar(BT_LARGE_FLOAT) : 1 / d.x;
    m_rayDirectionInverse[1] = d.y == 0 ? btScalar(BT_LARGE_FLOAT) : 1 / d.y;
    m_rayDirectionInverse[2] = d.z == 0 ? btScalar(BT_LARGE_FLOAT) : 1 / d.z;
    for (int i = 0; i < 3; ++i) m_signs[i] = m_rayDirectionInverse[i] < 0.0;
    m_lambda_max = farT;
  }

  bool process(const btBroadphaseProxy* proxy) override {
    const auto* co = static_cast<const btCollisionObject*>(proxy->m_clientObject);
    const auto* b = static_cast<const ColliderBody*>(co->getUserPointer());
    if (!q.mask.contains(b->owner->object().layer())) return true;
    const float limit = (!all && best) ? best->distance : q.maxT;
    RaycastHit h;
    if (!rayTestShape(*b, q.origin, q.dir, limit, h)) return true;
    if (all) {
      hits.push_back(h);
    } else if (!best || h.distance < best->distance) {
      best = h;
    }
    return true;
  }
};

/// Runs the broadphase walk over the part of the ray inside the world's bounds.
void castRay(PhysicsWorld::Impl& im, RayCollector& cb, const RayQuery& q) {
  if (im.bodies.empty()) return;
  btVector3 mn, mx;
  im.broadphase.getBroadphaseAabb(mn, mx);
  // Where the ray leaves the world's bounds (the ray itself may be unbounded).
  float farT = q.maxT;
  for (int i = 0; i < 3; ++i) {
    const float o = q.origin[i], d = q.dir[i], lo = float(mn[i]) - 1.f, hi = float(mx[i]) + 1.f;
    if (d == 0) {
      if (o < lo || o > hi) return;
      continue;
    }
    farT = std::min(farT, ((d > 0 ? hi : lo) - o) / d);
  }
  if (!(farT >= 0)) return;
  cb.m_lambda_max = farT;
  const btVector3 from = toBt(q.origin), to = toBt(q.origin + q.dir * farT);
  im.broadphase.rayTest(from, to, cb);
}

}  // namespace

std::optional<RaycastHit> PhysicsWorld::raycast(Vec3 origin, Vec3 direction, float maxDistance,
                                                LayerMask mask) {
  RayQuery q;
  if (!makeQuery(origin, direction, maxDistance, mask, q)) return std::nullopt;
  impl_->syncAll();
  RayCollector cb(q, 0, false);
  castRay(*impl_, cb, q);
  if (rayObserver_) observe(origin, direction, maxDistance, cb.best ? &*cb.best : nullptr);
  return cb.best;
}

void PhysicsWorld::observe(Vec3 origin, Vec3 direction, float maxDistance, const RaycastHit* hit) const {
  const Vec3 end = hit ? hit->point : origin + direction.normalized() * std::min(maxDistance, 1000.f);
  rayObserver_(origin, end, hit != nullptr);
}

std::vector<RaycastHit> PhysicsWorld::raycastAll(Vec3 origin, Vec3 direction, float maxDistance,
                                                 LayerMask mask) {
  RayQuery q;
  if (!makeQuery(origin, direction, maxDistance, mask, q)) return {};
  impl_->syncAll();
  RayCollector cb(q, 0, true);
  castRay(*impl_, cb, q);
  std::stable_sort(cb.hits.begin(), cb.hits.end(),
                   [](const RaycastHit& a, const RaycastHit& b) { return a.distance < b.distance; });
  if (rayObserver_) observe(origin, direction, maxDistance, cb.hits.empty() ? nullptr : &cb.hits.front());
  return std::move(cb.hits);
}

// --- trigger pairs ---------------------------------------------------------------------------

namespace {

// Shapes that merely touch (a trigger box standing on a floor) do not overlap; the tolerance
// also absorbs the rounding of Bullet's distance computations at zero.
constexpr btScalar kTouchTolerance = 1e-3f;

/// Collects the colliders that truly overlap one trigger (Bullet also reports near misses
/// within its contact threshold: those have a positive distance and are dropped).
struct TriggerContacts final : btCollisionWorld::ContactResultCallback {
  const ColliderBody& self;
  std::vector<Pair>& out;
  TriggerContacts(const ColliderBody& s, std::vector<Pair>& o) : self(s), out(o) {}

  bool needsCollision(btBroadphaseProxy* proxy) const override {
    const auto* co = static_cast<const btCollisionObject*>(proxy->m_clientObject);
    const auto* other = static_cast<const ColliderBody*>(co->getUserPointer());
    if (other == &self) return false;
    // Colliders of one object never trigger each other (a body and its own sensor).
    if (&other->owner->object() == &self.owner->object()) return false;
    const bool otherMesh = other->owner->kind() == Collider::Kind::Mesh;
    if (otherMesh && !other->owner->isTrigger) return false;                    // scenery never enters
    if (otherMesh && self.owner->kind() == Collider::Kind::Mesh) return false;  // no mesh-mesh test
    // Two triggers: the pair is tested once, from the one registered first.
    if (other->owner->isTrigger && other->serial < self.serial) return false;
    return true;
  }

  btScalar addSingleResult(btManifoldPoint& cp, const btCollisionObjectWrapper* w0, int, int,
                           const btCollisionObjectWrapper* w1, int, int) override {
    if (cp.getDistance() > -kTouchTolerance) return 0;
    const btCollisionObject* o0 = w0->getCollisionObject();
    const btCollisionObject* o1 = w1->getCollisionObject();
    const btCollisionObject* otherObj = o0 == &self.object ? o1 : o0;
    const auto* other = static_cast<const ColliderBody*>(otherObj->getUserPointer());
    Pair p;
    p.lo = std::min(self.serial, other->serial);
    p.hi = std::max(self.serial, other->serial);
    p.a = Ref<Collider>(self.owner);
    p.b = Ref<Collider>(other->owner);
    out.push_back(p);
    return 0;
  }
};

}  // namespace

// --- event delivery --------------------------------------------------------------------------

namespace {

void send(const Ref<Collider>& to, const Ref<Collider>& other, bool enter) {
  Collider* self = to.get();
  if (!self) return;
  // A copy: hooks may add or remove components of this object.
  std::vector<Ref<Component>> comps;
  comps.reserve(self->object().components().size());
  for (const auto& c : self->object().components()) comps.emplace_back(c.get());
  for (const auto& r : comps) {
    Component* c = r.get();
    Collider* o = other.get();
    if (!o) return;
    if (!c || !c->isActiveAndEnabled()) continue;
    if (enter) {
      c->onTriggerEnter(*o);
    } else {
      c->onTriggerExit(*o);
    }
  }
}

}  // namespace

// --- module and install ----------------------------------------------------------------------

PhysicsWorld::PhysicsWorld() : impl_(std::make_unique<Impl>()) {
  // Bounds change only where a collider moved: refreshBody updates those itself.
  impl_->world.setForceUpdateAllAabbs(false);
}

PhysicsWorld::~PhysicsWorld() {
  // Colliders outliving the world (templates are never registered; this is for odd orders of
  // teardown) forget it rather than point at it.
  for (ColliderBody* b : impl_->bodies) {
    if (b->inBroadphase) impl_->world.removeCollisionObject(&b->object);
    b->inBroadphase = false;
    b->world = nullptr;
  }
  impl_->bodies.clear();
}

void PhysicsWorld::syncTransforms() {
  impl_->syncAll();
}

size_t PhysicsWorld::colliderCount() const {
  return impl_->bodies.size();
}

size_t PhysicsWorld::overlapCount() const {
  return impl_->overlaps.size();
}

void PhysicsWorld::physicsStep(float) {
  Impl& im = *impl_;
  im.syncAll();

  im.current.clear();
  for (ColliderBody* b : im.bodies) {
    if (!b->inBroadphase || !b->owner->isTrigger) continue;
    TriggerContacts cb(*b, im.current);
    im.world.contactTest(&b->object, cb);
  }
  std::sort(im.current.begin(), im.current.end());
  im.current.erase(std::unique(im.current.begin(), im.current.end(),
                               [](const Pair& x, const Pair& y) { return x.sameKey(y); }),
                   im.current.end());

  // Exits first (those of colliders that left the world, then ended overlaps), then enters.
  im.events.clear();
  for (Pair& p : im.pendingExits) im.events.push_back({p.a, p.b, false});
  im.pendingExits.clear();
  size_t i = 0, j = 0;
  const auto& prev = im.overlaps;
  const auto& cur = im.current;
  std::vector<Event> enters;
  while (i < prev.size() || j < cur.size()) {
    if (j == cur.size() || (i < prev.size() && prev[i] < cur[j])) {
      im.events.push_back({prev[i].a, prev[i].b, false});
      ++i;
    } else if (i == prev.size() || cur[j] < prev[i]) {
      enters.push_back({cur[j].a, cur[j].b, true});
      ++j;
    } else {
      ++i;
      ++j;
    }
  }
  im.events.insert(im.events.end(), enters.begin(), enters.end());
  im.overlaps.swap(im.current);

  // Delivered from a copy: hooks may run queries, move objects or take colliders out of the
  // world (which changes `overlaps` and queues exits for the next step).
  std::vector<Event> events = std::move(im.events);
  im.events.clear();
  for (const Event& e : events) {
    if (!e.a || !e.b) continue;
    send(e.a, e.b, e.enter);
    send(e.b, e.a, e.enter);
  }
}

void registerComponents() {
  registerComponent<BoxCollider>("BoxCollider");
  registerComponent<SphereCollider>("SphereCollider");
  registerComponent<CapsuleCollider>("CapsuleCollider");
  registerComponent<MeshCollider>("MeshCollider");
}

PhysicsWorld& install(Runtime& runtime) {
  registerComponents();
  if (PhysicsWorld* w = runtime.module<PhysicsWorld>()) return *w;
  auto w = std::make_shared<PhysicsWorld>();
  runtime.addModule(w);
  return *w;
}

PhysicsWorld* world() {
  if (!Runtime::exists()) return nullptr;
  return Runtime::get().module<PhysicsWorld>();
}

std::optional<RaycastHit> raycast(Vec3 origin, Vec3 direction, float maxDistance, LayerMask mask) {
  PhysicsWorld* w = world();
  LS_ASSERT(w, "no physics world: call ls::physics::install(runtime) first");
  return w->raycast(origin, direction, maxDistance, mask);
}

std::vector<RaycastHit> raycastAll(Vec3 origin, Vec3 direction, float maxDistance, LayerMask mask) {
  PhysicsWorld* w = world();
  LS_ASSERT(w, "no physics world: call ls::physics::install(runtime) first");
  return w->raycastAll(origin, direction, maxDistance, mask);
}

}  // namespace ls::physics
