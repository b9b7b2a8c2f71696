#pragma once
// Private part of a collider: its Bullet object and shape, and the snapshot of the settings
// and placement the shape was last built from (so that unchanged colliders cost one compare).
#include <btBulletCollisionCommon.h>

#include <memory>
#include <optional>
#include <vector>

#include "ls/physics/collider.hpp"

namespace ls::physics {

class PhysicsWorld;

/// The placed shape in world units, as the ray tests and Bullet see it.
struct PlacedShape {
  Collider::Kind kind = Collider::Kind::Box;
  Vec3 position;          // world centre of the shape (mesh: the object's origin)
  Quat rotation;          // world rotation
  Vec3 halfExtents;       // box
  float radius = 0;       // sphere, capsule
  float halfSegment = 0;  // capsule: half the distance between the cap centres
  int axis = 1;           // capsule
  Vec3 meshScale = Vec3::one();
};

struct ColliderBody {
  explicit ColliderBody(Collider& c) : owner(&c) { object.setUserPointer(this); }
  ColliderBody(const ColliderBody&) = delete;
  ColliderBody& operator=(const ColliderBody&) = delete;

  Collider* owner;
  PhysicsWorld* world = nullptr;  // set while registered (enabled and active)
  size_t index = 0;               // position in the world's list
  uint64_t serial = 0;            // stable id for trigger pair keys
  btCollisionObject object;
  std::unique_ptr<btCollisionShape> shape;
  bool inBroadphase = false;
  bool valid = false;   // the last build gave a usable shape
  bool warned = false;  // the current fault was logged

  // What the shape was built from.
  bool built = false;
  uint64_t transformVersion = 0;
  Vec3 center, size;
  float radius = 0, height = 0;
  int32_t axis = 1;
  const void* meshData = nullptr;
  size_t vertexCount = 0, indexCount = 0;
  uint32_t meshRevision = 0;
  PlacedShape placed;

  // Mesh storage (Bullet keeps pointers into it).
  std::vector<btScalar> meshVertices;
  std::vector<int> meshIndices;
  std::unique_ptr<btTriangleIndexVertexArray> meshArrays;
  std::unique_ptr<btBvhTriangleMeshShape> meshShape;
  bool meshValid = false;
};

struct ColliderAccess {
  static ColliderBody& body(Collider& c);
  static ColliderBody* bodyIfAny(const Collider& c) { return c.body_.get(); }
};

/// Joins / leaves the world's list (the collider's onEnable / onDisable). Leaving ends the
/// collider's trigger pairs; their exits go out in the next physics step.
void registerBody(PhysicsWorld& world, ColliderBody& body);
void unregisterBody(ColliderBody& body);

/// Re-reads the collider's settings and its object's placement; rebuilds the Bullet shape when
/// they changed. Returns true when the placement or the shape changed.
bool syncBody(ColliderBody& body);

/// syncBody, then the broadphase follows: the body joins it, leaves it or gets new bounds.
void refreshBody(ColliderBody& body);

/// Exact ray test against one placed shape: `dir` is unit length, hits lie in [0, maxT].
bool rayTestShape(const ColliderBody& body, Vec3 origin, Vec3 dir, float maxT, RaycastHit& hit);

inline btVector3 toBt(Vec3 v) {
  return {v.x, v.y, v.z};
}
inline Vec3 fromBt(const btVector3& v) {
  return {v.x(), v.y(), v.z()};
}

}  // namespace ls::physics
