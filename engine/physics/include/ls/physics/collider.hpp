#pragma once
// Colliders: the shapes of the collision world. Detection only: nothing here moves objects.
//
// Sections: RaycastHit, Collider (common part), BoxCollider, SphereCollider, CapsuleCollider,
// MeshCollider.
//
// A collider follows its object's world placement (position, rotation, lossy scale). It is in
// the world while it is enabled and its object is active in the hierarchy; layer and tag are
// the object's, read at the moment a query runs. Fields may be changed at any time: the world
// picks the change up before its next query or physics step.
//
// Sizes are in the object's local units and are scaled by the absolute lossy scale: a box per
// axis, a sphere by its largest axis, a capsule's height by its own axis and its radius by the
// larger of the two others. A ray cast that starts inside a box, sphere or capsule does not hit
// it (so a shooter standing in its own collider is not hit by its own shot); a mesh is
// two-sided and hit from either face.
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "ls/core/fields.hpp"
#include "ls/engine/object.hpp"

namespace ls {

namespace physics {
struct ColliderBody;
struct ColliderAccess;

/// One ray hit. The pointers stay valid until the end of the frame (destruction is deferred);
/// keep a Ref to hold on to a collider longer.
struct RaycastHit {
  Collider* collider = nullptr;
  SceneObject* object = nullptr;
  Vec3 point;
  Vec3 normal;         // unit, facing the ray's origin side
  float distance = 0;  // from the ray's origin, world units
};
}  // namespace physics

// --- Collider --------------------------------------------------------------------------------

class Collider : public Component {
 public:
  enum class Kind { Box, Sphere, Capsule, Mesh };

  /// A trigger volume reports overlaps through onTriggerEnter/onTriggerExit. Ray casts hit it
  /// like any collider unless its layer is masked out.
  bool isTrigger = false;
  LS_FIELDS(Collider, isTrigger)

  Collider(const Collider& other);  // copies settings; the copy joins the world by itself
  ~Collider() override;

  void onEnable() override;
  void onDisable() override;
  void onDestroy() override;

  Kind kind() const { return kind_; }
  /// True while the collider takes part in queries: enabled, object active, shape valid.
  bool inWorld() const;
  /// World-space axis-aligned bounds of the shape as placed now; false when not in the world.
  bool bounds(Vec3& min, Vec3& max) const;
  /// Ray test against this collider alone (its layer is not consulted). `direction` need not
  /// be unit length; a zero or non-finite ray, or a negative distance, hits nothing.
  std::optional<physics::RaycastHit> raycast(Vec3 origin, Vec3 direction, float maxDistance) const;

 protected:
  explicit Collider(Kind kind);

 private:
  friend struct physics::ColliderAccess;
  Kind kind_;
  std::unique_ptr<physics::ColliderBody> body_;
};

// --- primitive shapes ------------------------------------------------------------------------

class BoxCollider final : public Collider {
 public:
  Vec3 center;              // local offset of the box's centre
  Vec3 size = Vec3::one();  // full edge lengths, local units
  LS_FIELDS_DERIVED(BoxCollider, Collider, center, size)
  BoxCollider() : Collider(Kind::Box) {}
};

class SphereCollider final : public Collider {
 public:
  Vec3 center;
  float radius = 0.5f;
  LS_FIELDS_DERIVED(SphereCollider, Collider, center, radius)
  SphereCollider() : Collider(Kind::Sphere) {}
};

class CapsuleCollider final : public Collider {
 public:
  /// Local axis of the capsule: 0 X, 1 Y, 2 Z (content files write the number).
  enum class Axis : int32_t { X = 0, Y = 1, Z = 2 };
  Vec3 center;
  float radius = 0.5f;
  float height = 2.f;  // end to end, caps included; below 2 x radius it is a sphere
  Axis direction = Axis::Y;
  LS_FIELDS_DERIVED(CapsuleCollider, Collider, center, radius, height, direction)
  CapsuleCollider() : Collider(Kind::Capsule) {}
};

// --- MeshCollider ----------------------------------------------------------------------------

/// A static triangle mesh (level geometry). The world copies the mesh when it builds it, so
/// the vectors may be changed afterwards; call markMeshChanged() after editing them in place
/// (replacing them, or setMesh, is noticed by itself). A non-trigger mesh never enters trigger
/// volumes: it is scenery, and a trigger resting on the ground must not "enter" the ground.
/// Bad meshes (an index out of range, a count not a multiple of three, a non-finite vertex,
/// more than 2^21 - 1 triangles) are left out of the world with one log line.
class MeshCollider final : public Collider {
 public:
  std::vector<Vec3> vertices;    // local units
  std::vector<int32_t> indices;  // three per triangle
  LS_FIELDS_DERIVED(MeshCollider, Collider, vertices, indices)
  MeshCollider() : Collider(Kind::Mesh) {}

  void setMesh(std::vector<Vec3> newVertices, std::vector<int32_t> newIndices) {
    vertices = std::move(newVertices);
    indices = std::move(newIndices);
    ++meshRevision_;
  }
  void markMeshChanged() { ++meshRevision_; }
  uint32_t meshRevision() const { return meshRevision_; }

 private:
  uint32_t meshRevision_ = 1;
};

}  // namespace ls
