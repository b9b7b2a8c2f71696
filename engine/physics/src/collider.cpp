// Colliders: lifecycle hooks, building Bullet shapes from settings and placement, and the exact
// ray tests of each shape.
//
// Sections: lifecycle, placement, shape building, ray tests, queries on one collider.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "body.hpp"
#include "ls/core/log.hpp"
#include "ls/physics/world.hpp"

namespace ls {

using physics::ColliderBody;

// --- lifecycle -------------------------------------------------------------------------------

Collider::Collider(Kind kind) : kind_(kind) {}

// The new collider starts with a null body_: it shares no Bullet object or world slot with `other`
// and gets a body of its own when it is first enabled.
Collider::Collider(const Collider& other)
    : Component(other), isTrigger(other.isTrigger), kind_(other.kind_) {}

Collider::~Collider() {
  // Normally onDisable has already left the world; this covers a collider torn down by a path
  // that skipped the hooks, so the world never keeps a pointer to freed memory.
  if (body_ && body_->world) physics::unregisterBody(*body_);
}

void Collider::onEnable() {
  physics::PhysicsWorld* w = physics::world();
  LS_ASSERT(w, "a collider was enabled with no physics world: call ls::physics::install(runtime) first");
  physics::registerBody(*w, physics::ColliderAccess::body(*this));
}

// Leaves the world but keeps the body, so the built shape and its snapshot survive. Enabling the
// collider again with nothing changed costs one compare in syncBody instead of a rebuild.
void Collider::onDisable() {
  if (body_ && body_->world) physics::unregisterBody(*body_);
}

// The order matters: the world must drop its pointer to the body before reset() frees it. The
// destructor then finds body_ null and has nothing left to do.
void Collider::onDestroy() {
  if (body_ && body_->world) physics::unregisterBody(*body_);
  body_.reset();
}

// Reads the flags as the last refresh left them. Unlike bounds() and raycast(), it does not call
// refreshBody, so a setting changed since then is not yet reflected.
bool Collider::inWorld() const {
  return body_ && body_->world && body_->inBroadphase;
}

}  // namespace ls

namespace ls::physics {

// Creates the body on first use. The body stores the collider's address as its owner, so the
// collider must stay where it is for as long as the body lives.
ColliderBody& ColliderAccess::body(Collider& c) {
  if (!c.body_) c.body_ = std::make_unique<ColliderBody>(c);
  return *c.body_;
}

namespace {

bool finite(Vec3 v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}
bool finite(Quat q) {
  return std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w);
}
Vec3 absVec(Vec3 v) {
  return {std::fabs(v.x), std::fabs(v.y), std::fabs(v.z)};
}
float comp(Vec3 v, int i) {
  return i == 0 ? v.x : (i == 1 ? v.y : v.z);
}

const char* kindName(Collider::Kind k) {
  switch (k) {
    case Collider::Kind::Box:
      return "BoxCollider";
    case Collider::Kind::Sphere:
      return "SphereCollider";
    case Collider::Kind::Capsule:
      return "CapsuleCollider";
    case Collider::Kind::Mesh:
      return "MeshCollider";
  }
  return "Collider";
}

void warn(const Collider& c, const std::string& what) {
  log::warning(std::string(kindName(c.kind())) + " on '" + c.object().name() + "': " + what +
               "; it is left out of the collision world");
}

// --- placement -------------------------------------------------------------------------------

// Bitwise, so that a NaN setting compares equal to itself and is reported once, not per query.
bool same(const Vec3& a, const Vec3& b) {
  return std::memcmp(&a, &b, sizeof(Vec3)) == 0;  // NOLINT(bugprone-suspicious-memory-comparison)
}
// Comparing bits also makes 0 and -0 differ. That costs no more than one extra pass through
// place(), since sameDimensions still decides whether a new shape is needed.
bool same(float a, float b) {
  return std::memcmp(&a, &b, sizeof(float)) == 0;  // NOLINT(bugprone-suspicious-memory-comparison)
}

/// Compares the collider's settings with the snapshot and takes a new one; true if unchanged.
bool sameSettings(ColliderBody& b) {
  Collider& c = *b.owner;
  // Starting from `built` makes the first call report a change even when the settings happen to
  // equal the snapshot's defaults. Each case below compares before it overwrites the snapshot.
  bool unchanged = b.built;
  switch (c.kind()) {
    case Collider::Kind::Box: {
      auto& x = static_cast<BoxCollider&>(c);
      unchanged = unchanged && physics::same(x.center, b.center) && physics::same(x.size, b.size);
      b.center = x.center;
      b.size = x.size;
      break;
    }
    case Collider::Kind::Sphere: {
      auto& x = static_cast<SphereCollider&>(c);
      unchanged = unchanged && physics::same(x.center, b.center) && physics::same(x.radius, b.radius);
      b.center = x.center;
      b.radius = x.radius;
      break;
    }
    case Collider::Kind::Capsule: {
      auto& x = static_cast<CapsuleCollider&>(c);
      // Kept as a plain integer so that an out-of-range number from a content file reaches
      // place(), which rejects it with a reason.
      const auto axis = static_cast<int32_t>(x.direction);
      unchanged = unchanged && physics::same(x.center, b.center) && physics::same(x.radius, b.radius) &&
                  physics::same(x.height, b.height) && axis == b.axis;
      b.center = x.center;
      b.radius = x.radius;
      b.height = x.height;
      b.axis = axis;
      break;
    }
    case Collider::Kind::Mesh: {
      auto& x = static_cast<MeshCollider&>(c);
      // Compares the address, counts and revision, not the contents, so the check costs the same
      // for a mesh of any size. An in-place edit changes none of the first three and shows up
      // through the revision alone.
      unchanged = unchanged && x.vertices.data() == b.meshData && x.vertices.size() == b.vertexCount &&
                  x.indices.size() == b.indexCount && x.meshRevision() == b.meshRevision;
      b.meshData = x.vertices.data();
      b.vertexCount = x.vertices.size();
      b.indexCount = x.indices.size();
      b.meshRevision = x.meshRevision();
      break;
    }
  }
  return unchanged;
}

/// The shape in world units; false (with the reason) when it cannot be placed.
bool place(const ColliderBody& b, PlacedShape& p, std::string& why) {
  const Collider& c = *b.owner;
  const SceneObject& o = c.object();
  const Vec3 lossy = o.lossyScale();
  // Primitives use the absolute scale, so a mirrored object keeps positive sizes. Meshes take the
  // signed `lossy` below, because mirroring really does move their vertices.
  const Vec3 s = absVec(lossy);
  p.kind = c.kind();
  p.rotation = o.rotation();
  switch (c.kind()) {
    case Collider::Kind::Box:
      p.position = o.transformPoint(b.center);
      // Full edge lengths become half-extents: size (2, 1, 1) under scale (-3, 1, 1) gives (3,
      // 0.5, 0.5).
      p.halfExtents = scale(absVec(b.size), s) * 0.5f;
      // The comma expression stores the reason in `why` and then returns false; the failure exits
      // below and in buildMesh use the same form.
      if (!finite(p.halfExtents)) return why = "non-finite size", false;
      break;
    case Collider::Kind::Sphere:
      p.position = o.transformPoint(b.center);
      p.radius = std::fabs(b.radius) * std::max({s.x, s.y, s.z});
      if (!std::isfinite(p.radius)) return why = "non-finite radius", false;
      break;
    case Collider::Kind::Capsule: {
      int axis = b.axis;
      if (axis < 0 || axis > 2) return why = "direction must be 0 (X), 1 (Y) or 2 (Z)", false;
      p.axis = axis;
      p.position = o.transformPoint(b.center);
      // The two axes other than the capsule's own: for axis 1 (Y) the indices are 2 and 0, so the
      // larger of the Z and X scales widens the radius.
      const float across = std::max(comp(s, (axis + 1) % 3), comp(s, (axis + 2) % 3));
      p.radius = std::fabs(b.radius) * across;
      const float h = std::fabs(b.height) * comp(s, axis);
      // Height includes both caps, so the radius comes off each half. Height 2 and radius 0.5 at
      // scale 1 give 0.5. Under scale (3, 1, 1) along Y the radius becomes 1.5, 1 - 1.5 is
      // negative, and the clamp to 0 leaves a sphere.
      p.halfSegment = std::max(0.f, h * 0.5f - p.radius);
      if (!std::isfinite(p.radius) || !std::isfinite(p.halfSegment)) return why = "non-finite size", false;
      break;
    }
    case Collider::Kind::Mesh:
      p.position = o.position();
      p.meshScale = lossy;
      // A flattened axis would divide by zero inside the scaled mesh queries.
      if (std::min({s.x, s.y, s.z}) < 1e-6f) return why = "its object is scaled to zero", false;
      break;
  }
  // Checked after the switch because every kind sets a position, and transforming a finite centre
  // can still give a non-finite result.
  if (!finite(p.position) || !finite(p.rotation) || !finite(lossy))
    return why = "non-finite placement", false;
  return true;
}

// Position and rotation are left out on purpose: they go into the Bullet object's transform, so a
// collider that only moves or turns keeps its shape.
bool sameDimensions(const PlacedShape& a, const PlacedShape& b) {
  return a.kind == b.kind && a.halfExtents == b.halfExtents && a.radius == b.radius &&
         a.halfSegment == b.halfSegment && a.axis == b.axis && a.meshScale == b.meshScale;
}

// --- shape building --------------------------------------------------------------------------

// The quantized BVH stores triangle indices in 21 bits.
constexpr size_t kMaxMeshTriangles = (size_t(1) << 21) - 1;

bool buildMesh(ColliderBody& b, std::string& why) {
  auto& m = static_cast<MeshCollider&>(*b.owner);
  // The mesh shape points into the arrays object, which points into the two vectors, so they are
  // released in that order, users before storage.
  b.meshShape.reset();
  b.meshArrays.reset();
  b.meshVertices.clear();
  b.meshIndices.clear();
  b.meshValid = false;
  // Returns true with meshValid still false and no reason set; syncBody uses that combination to
  // leave an empty mesh out without logging.
  if (m.indices.empty()) return true;  // nothing to hit yet: valid but empty
  if (m.indices.size() % 3 != 0) return why = "the index count is not a multiple of three", false;
  if (m.indices.size() / 3 > kMaxMeshTriangles) return why = "more than 2097151 triangles", false;
  // Bullet takes the vertex count as an int; this bound also keeps three coordinates per vertex
  // within int range.
  if (m.vertices.size() > size_t(std::numeric_limits<int>::max() / 3))
    return why = "too many vertices", false;
  // Every index is checked before Bullet sees the mesh, because building the tree reads vertices
  // through these indices.
  for (size_t i = 0; i < m.indices.size(); ++i) {
    const int32_t ix = m.indices[i];
    if (ix < 0 || size_t(ix) >= m.vertices.size())
      return why = "index " + std::to_string(ix) + " at " + std::to_string(i) + " is out of range (" +
                   std::to_string(m.vertices.size()) + " vertices)",
             false;
  }
  b.meshVertices.reserve(m.vertices.size() * 3);
  for (const Vec3& v : m.vertices) {
    if (!finite(v)) return why = "a vertex is not finite", false;
    b.meshVertices.insert(b.meshVertices.end(), {v.x, v.y, v.z});
  }
  // From here on Bullet reads the body's own copies, so the collider's vectors may change or be
  // freed. These copies must not be resized while meshShape exists.
  b.meshIndices.assign(m.indices.begin(), m.indices.end());
  // The strides are in bytes: three ints from one triangle to the next and three btScalars from
  // one vertex to the next. Six indices make two triangles.
  b.meshArrays = std::make_unique<btTriangleIndexVertexArray>(
      static_cast<int>(b.meshIndices.size() / 3), b.meshIndices.data(), 3 * static_cast<int>(sizeof(int)),
      static_cast<int>(m.vertices.size()), b.meshVertices.data(), 3 * static_cast<int>(sizeof(btScalar)));
  // Built from unscaled local vertices. The object's scale is added by the wrapper in makeShape,
  // so rescaling an object does not rebuild this tree.
  b.meshShape =
      std::make_unique<btBvhTriangleMeshShape>(b.meshArrays.get(), /*useQuantizedAabbCompression=*/true);
  b.meshValid = true;
  return true;
}

std::unique_ptr<btCollisionShape> makeShape(ColliderBody& b, const PlacedShape& p) {
  switch (p.kind) {
    case Collider::Kind::Box: {
      auto box = std::make_unique<btBoxShape>(toBt(p.halfExtents));
      // Bullet keeps the margin inside the box; it may not exceed the thinnest half-extent.
      const float thinnest = std::min({p.halfExtents.x, p.halfExtents.y, p.halfExtents.z});
      // Half-extents (0.5, 0.5, 0.01) give a margin of 0.01 rather than 0.04.
      box->setMargin(std::min(0.04f, thinnest));
      return box;
    }
    case Collider::Kind::Sphere:
      return std::make_unique<btSphereShape>(p.radius);
    case Collider::Kind::Capsule:
      // Bullet's capsule height is the distance between the cap centres, not end to end. A capsule
      // of height 2 and radius 0.5 has halfSegment 0.5 and is passed 1.
      if (p.axis == 0) return std::make_unique<btCapsuleShapeX>(p.radius, 2 * p.halfSegment);
      if (p.axis == 2) return std::make_unique<btCapsuleShapeZ>(p.radius, 2 * p.halfSegment);
      return std::make_unique<btCapsuleShape>(p.radius, 2 * p.halfSegment);
    case Collider::Kind::Mesh:
      if (!b.meshShape) return nullptr;
      // The wrapper refers to meshShape without owning it, so meshShape has to outlive any use of
      // the returned shape.
      return std::make_unique<btScaledBvhTriangleMeshShape>(b.meshShape.get(), toBt(p.meshScale));
  }
  return nullptr;
}

}  // namespace

bool syncBody(ColliderBody& b) {
  const uint64_t version = b.owner->object().transformVersion();
  const bool wasBuilt = b.built;
  // These old values must be read before sameSettings runs, since it overwrites the snapshot. They
  // later tell a changed mesh from one whose object merely moved.
  const uint32_t oldRevision = b.meshRevision;
  const void* oldData = b.meshData;
  const size_t oldV = b.vertexCount, oldI = b.indexCount;
  const bool settingsSame = sameSettings(b);
  // Unusable colliders stop here too: a faulty one is not tried again until a setting or its
  // object's transform changes.
  if (settingsSame && version == b.transformVersion) return false;
  if (!settingsSame) b.warned = false;  // a new setting may be a new fault: report it
  b.built = true;
  b.transformVersion = version;

  std::string why;
  bool ok = true;
  bool meshRebuilt = false;
  // Rebuilding a mesh means copying it and building its tree, so it is done only when the mesh
  // data changed. A move or a new scale goes straight to place().
  if (b.owner->kind() == Collider::Kind::Mesh &&
      (!wasBuilt || oldRevision != b.meshRevision || oldData != b.meshData || oldV != b.vertexCount ||
       oldI != b.indexCount)) {
    ok = buildMesh(b, why);
    meshRebuilt = true;
  }
  PlacedShape p;
  ok = ok && place(b, p, why);
  // This also catches a mesh that failed earlier and whose object has since moved: buildMesh is
  // skipped, place() succeeds, and meshValid is what still keeps it out.
  if (ok && b.owner->kind() == Collider::Kind::Mesh && !b.meshValid) ok = false;  // empty mesh: silent
  if (!ok) {
    if (!why.empty() && !b.warned) warn(*b.owner, why);
    // Once set, the flag holds while only the transform changes, so an object moving with the same
    // fault logs once. A changed setting or a successful build clears it.
    b.warned = b.warned || !why.empty();
    b.valid = false;
    // Failure counts as a change as well, because a shape that was usable may have to leave the
    // broadphase.
    return true;
  }
  b.warned = false;
  if (!b.shape || meshRebuilt || !sameDimensions(p, b.placed)) {
    std::unique_ptr<btCollisionShape> next = makeShape(b, p);
    b.object.setCollisionShape(next.get());
    b.shape = std::move(next);  // the old shape goes only after the object let go of it
  }
  b.placed = p;
  b.object.setWorldTransform(
      btTransform(btQuaternion(p.rotation.x, p.rotation.y, p.rotation.z, p.rotation.w), toBt(p.position)));
  b.valid = true;
  return true;
}

// --- ray tests -------------------------------------------------------------------------------

namespace {

/// Slab test of a ray against an axis-aligned box: the parameter range inside it.
bool raySlab(Vec3 o, Vec3 d, Vec3 mn, Vec3 mx, float& tEnter, float& tExit, int& enterAxis) {
  // The range starts unbounded and each axis narrows it: the ray is inside the box from the latest
  // entry to the earliest exit.
  tEnter = -std::numeric_limits<float>::infinity();
  tExit = std::numeric_limits<float>::infinity();
  enterAxis = -1;
  for (int i = 0; i < 3; ++i) {
    const float oi = comp(o, i), di = comp(d, i), lo = comp(mn, i), hi = comp(mx, i);
    // A ray parallel to this pair of faces cannot cross them: it either misses or is not limited
    // by this axis. Skipping the axis also avoids dividing by almost zero.
    if (std::fabs(di) < 1e-12f) {
      if (oi < lo || oi > hi) return false;
      continue;
    }
    float t1 = (lo - oi) / di, t2 = (hi - oi) / di;
    // A negative direction meets the high face first. From 5 with direction -1 and faces at -1 and
    // 1, the raw values are 6 and 4 and become 4 and 6.
    if (t1 > t2) std::swap(t1, t2);
    // The strict comparison settles ties: a ray entering exactly at an edge keeps the lower axis,
    // and rayBox takes its normal from that axis.
    if (t1 > tEnter) {
      tEnter = t1;
      enterAxis = i;
    }
    tExit = std::min(tExit, t2);
    if (tEnter > tExit) return false;
  }
  return true;
}

bool rayBox(Vec3 o, Vec3 d, Vec3 h, float maxT, float& t, Vec3& n) {
  // Strictly inside on all three axes. A ray starting on a face and heading inwards passes this
  // test and hits at distance 0.
  if (std::fabs(o.x) < h.x && std::fabs(o.y) < h.y && std::fabs(o.z) < h.z) return false;  // starts inside
  float t0, t1;
  int axis;
  if (!raySlab(o, d, -h, h, t0, t1, axis) || axis < 0) return false;
  // Starts inside are already excluded, so a negative entry means the box lies behind the origin
  // or the ray leaves from its surface.
  if (t0 < 0 || t0 > maxT) return false;
  t = t0;
  n = Vec3{};
  const float s = comp(d, axis) > 0 ? -1.f : 1.f;
  (axis == 0 ? n.x : axis == 1 ? n.y : n.z) = s;
  return true;
}

/// First hit of a ray starting outside a sphere (c = |o - centre|^2 - r^2 >= 0).
bool raySphereFrom(Vec3 o, Vec3 d, Vec3 centre, float r, float& t) {
  const Vec3 m = o - centre;
  const float b = dot(m, d);
  const float c = dot(m, m) - r * r;
  if (c > 0 && b > 0) return false;  // outside and pointing away
  // With d of unit length the hit solves t*t + 2*b*t + c = 0, and the smaller root is the near
  // side. Starting 5 away from a sphere of radius 1 and aiming at its centre: b = -5, c = 24, disc
  // = 1, t = 4.
  const float disc = b * b - c;
  if (disc < 0) return false;
  // The clamp absorbs rounding that would put a start on the surface slightly behind the origin.
  t = std::max(0.f, -b - std::sqrt(disc));
  return true;
}

bool raySphere(Vec3 o, Vec3 d, float r, float maxT, float& t, Vec3& n) {
  if (dot(o, o) < r * r) return false;  // starts inside
  if (!raySphereFrom(o, d, {}, r, t) || t > maxT) return false;
  n = r > 0 ? (o + d * t) / r : (o + d * t).normalized();
  return true;
}

Vec3 axisVec(int axis) {
  return axis == 0 ? Vec3::right() : axis == 2 ? Vec3::forward() : Vec3::up();
}

bool rayCapsule(Vec3 o, Vec3 d, float r, float hs, int axis, float maxT, float& t, Vec3& n) {
  const Vec3 a = axisVec(axis);
  const float oa = dot(o, a);
  // Inside when nearer the core segment than the radius.
  const Vec3 nearest = a * std::clamp(oa, -hs, hs);
  if ((o - nearest).sqrMagnitude() < r * r) return false;

  float best = std::numeric_limits<float>::infinity();
  Vec3 bestN;
  // The side: an infinite cylinder, kept where the hit lies between the caps. The flat ends of
  // the finite cylinder lie inside the cap spheres, so the first hit of the union is the least
  // of the side's and the two spheres' first hits.
  const float da = dot(d, a);
  // op and dp are the parts of the origin and direction across the axis, which reduces the side to
  // a ray against a circle. dp is not unit length, so the quadratic keeps its A term.
  const Vec3 op = o - a * oa, dp = d - a * da;
  const float A = dot(dp, dp);
  // A ray running along the axis has almost no part across it, and dividing by A would break down.
  // From outside, such a ray can meet the capsule first only on a cap.
  if (A > 1e-12f) {
    const float B = dot(op, dp), C = dot(op, op) - r * r;
    const float disc = B * B - A * C;
    if (disc >= 0) {
      const float tc = (-B - std::sqrt(disc)) / A;
      // The height of the hit along the axis; beyond hs the side has ended and the caps decide.
      // With r = hs = 0.5, a ray from 3 units out aimed straight at the axis has B = -3, C = 8.75,
      // disc = 0.25, so tc = 2.5 at height 0.
      const float y = oa + tc * da;
      if (tc >= 0 && std::fabs(y) <= hs) {
        best = tc;
        bestN = (op + dp * tc) / r;
      }
    }
  }
  for (float side : {-1.f, 1.f}) {
    const Vec3 centre = a * (side * hs);
    float ts;
    if (raySphereFrom(o, d, centre, r, ts) && ts < best) {
      best = ts;
      bestN = r > 0 ? (o + d * ts - centre) / r : (o + d * ts - centre).normalized();
    }
  }
  if (best > maxT) return false;
  t = best;
  n = bestN;
  return true;
}

bool rayMesh(const ColliderBody& b, Vec3 o, Vec3 d, float maxT, RaycastHit& hit) {
  // Bullet reports a fraction of the segment it is given: clip the ray to the mesh's bounds
  // first so that long rays keep their precision.
  btVector3 mn, mx;
  b.shape->getAabb(b.object.getWorldTransform(), mn, mx);
  float t0, t1;
  int axis;
  // The bounds are padded a little so that the clipped segment begins before and ends beyond
  // triangles lying exactly on them, as on a flat floor.
  if (!raySlab(o, d, fromBt(mn) - Vec3::one() * 0.01f, fromBt(mx) + Vec3::one() * 0.01f, t0, t1, axis))
    return false;
  // A start within the bounds is allowed, unlike for the primitives; the segment then begins at
  // the origin itself.
  t0 = std::max(t0, 0.f);
  // This also makes an unlimited ray finite, which the end point needs: o + d * infinity would not
  // be a usable position.
  t1 = std::min(t1, maxT);
  if (t0 > t1) return false;
  const btVector3 from = toBt(o + d * t0), to = toBt(o + d * t1);
  btCollisionWorld::ClosestRayResultCallback cb(from, to);
  btTransform fromT(btQuaternion::getIdentity(), from), toT(btQuaternion::getIdentity(), to);
  btCollisionWorld::rayTestSingle(fromT, toT, const_cast<btCollisionObject*>(&b.object), b.shape.get(),
                                  b.object.getWorldTransform(), cb);
  if (!cb.hasHit()) return false;
  // Turns the fraction of the clipped segment back into a distance along the whole ray: t0 = 10,
  // t1 = 20 and fraction 0.25 give 12.5.
  hit.distance = t0 + cb.m_closestHitFraction * (t1 - t0);
  Vec3 n = fromBt(cb.m_hitNormalWorld).normalized();
  // Triangles count from both faces, so the normal is turned against the ray whatever the winding
  // order.
  if (dot(n, d) > 0) n = -n;
  hit.normal = n;
  hit.point = o + d * hit.distance;
  return true;
}

}  // namespace

// Works on the body as last synced and does not refresh it, so callers run refreshBody first.
// `dir` must be unit length, or the distances are not in world units.
bool rayTestShape(const ColliderBody& b, Vec3 origin, Vec3 dir, float maxT, RaycastHit& hit) {
  if (!b.valid || !b.shape) return false;
  const PlacedShape& p = b.placed;
  if (p.kind == Collider::Kind::Mesh) {
    if (!rayMesh(b, origin, dir, maxT, hit)) return false;
  } else {
    // The ray is moved into the shape's unrotated space, centred on the origin. Scale is already
    // part of the placed sizes, so only position and rotation are undone; lengths are kept and t
    // holds for the world ray too.
    const Quat inv = p.rotation.inverse();
    const Vec3 lo = inv * (origin - p.position);
    const Vec3 ld = inv * dir;
    float t = 0;
    Vec3 n;
    bool got = false;
    if (p.kind == Collider::Kind::Box) got = rayBox(lo, ld, p.halfExtents, maxT, t, n);
    if (p.kind == Collider::Kind::Sphere) got = raySphere(lo, ld, p.radius, maxT, t, n);
    if (p.kind == Collider::Kind::Capsule)
      got = rayCapsule(lo, ld, p.radius, p.halfSegment, p.axis, maxT, t, n);
    if (!got) return false;
    hit.distance = t;
    hit.point = origin + dir * t;
    hit.normal = (p.rotation * n).normalized();
  }
  hit.collider = b.owner;
  hit.object = &b.owner->object();
  return true;
}

}  // namespace ls::physics

namespace ls {

// --- queries on one collider -----------------------------------------------------------------

bool Collider::bounds(Vec3& min, Vec3& max) const {
  if (!body_ || !body_->world) return false;
  // Picks up settings and movement changed since the last query or step. It may also find the
  // shape unusable, hence the check after it; min and max are left untouched when the result is
  // false.
  physics::refreshBody(*body_);
  if (!body_->valid || !body_->shape) return false;
  btVector3 mn, mx;
  body_->shape->getAabb(body_->object.getWorldTransform(), mn, mx);
  min = physics::fromBt(mn);
  max = physics::fromBt(mx);
  return true;
}

std::optional<physics::RaycastHit> Collider::raycast(Vec3 origin, Vec3 direction, float maxDistance) const {
  if (!body_ || !body_->world) return std::nullopt;
  const float len = direction.magnitude();
  // Written as !(len > kEpsilon) so that a NaN length is rejected along with a zero one. An
  // infinite maxDistance passes and means no limit.
  if (!(len > kEpsilon) || !std::isfinite(len) || !physics::finite(origin) || std::isnan(maxDistance) ||
      maxDistance < 0)
    return std::nullopt;
  physics::refreshBody(*body_);
  physics::RaycastHit hit;
  // Dividing by len gives the unit direction rayTestShape requires, so maxDistance and the
  // reported distance are world units however long `direction` was.
  if (!physics::rayTestShape(*body_, origin, direction / len, maxDistance, hit)) return std::nullopt;
  return hit;
}

}  // namespace ls
