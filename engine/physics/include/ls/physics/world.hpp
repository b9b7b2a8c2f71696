#pragma once
// The collision world: ray casts and trigger volumes over the colliders of the loaded scenes.
//
// Install once per runtime, after creating it:   ls::physics::install(runtime);
// then find it with Runtime::get().module<ls::physics::PhysicsWorld>() or ls::physics::world().
//
// Trigger events. In every physics step (after every onPhysicsStep) the world computes which
// pairs overlap exactly (shape against shape, not bounding boxes): a trigger with any other
// collider of another object, except non-trigger meshes (scenery). It compares them with the
// previous step's pairs and, after the whole step is computed, calls onTriggerEnter /
// onTriggerExit on every enabled component of both objects, the other collider as argument.
// So an overlap that begins through a move made in a frame (setting a transform, a navigation
// agent) is reported in the next physics step, and one made inside onPhysicsStep in that same
// step. Each enter and each exit arrives once.
//
// A collider that leaves the world while it overlaps (disabled, object deactivated, destroyed)
// ends its pairs at once; their exit is delivered in the next physics step, to both sides,
// provided both colliders still exist then. A destroyed collider therefore causes no exit
// event (there would be nothing to pass as the other collider); a deactivated object's
// components get nothing (they are not enabled), its partner gets the exit.
// Hooks may create, move, deactivate or destroy objects: events are delivered from a copy and
// their targets are re-checked before each call.
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "ls/engine/layers.hpp"
#include "ls/engine/runtime.hpp"
#include "ls/physics/collider.hpp"

namespace ls::physics {

inline constexpr float kInfinity = std::numeric_limits<float>::infinity();

class PhysicsWorld final : public RuntimeModule {
 public:
  PhysicsWorld();
  ~PhysicsWorld() override;
  PhysicsWorld(const PhysicsWorld&) = delete;
  PhysicsWorld& operator=(const PhysicsWorld&) = delete;

  /// The nearest collider on the ray whose object's layer is in `mask`, within maxDistance
  /// (infinity: no limit). `direction` need not be unit length; a zero or non-finite ray, or a
  /// negative distance, hits nothing.
  std::optional<RaycastHit> raycast(Vec3 origin, Vec3 direction, float maxDistance = kInfinity,
                                    LayerMask mask = LayerMask::defaultRaycast());
  /// Every collider on the ray (its nearest hit each), nearest first.
  std::vector<RaycastHit> raycastAll(Vec3 origin, Vec3 direction, float maxDistance = kInfinity,
                                     LayerMask mask = LayerMask::defaultRaycast());

  /// Told of every ray cast (origin, where it ended: the hit point or its full length capped at
  /// 1000 units, and whether it hit), for the debug overlay's shot lines. Empty: none.
  using RayObserver = std::function<void(Vec3 origin, Vec3 end, bool hit)>;
  void setRayObserver(RayObserver observer) { rayObserver_ = std::move(observer); }
  bool hasRayObserver() const { return static_cast<bool>(rayObserver_); }

  /// Brings every collider in line with its object now. Queries and steps do it themselves.
  void syncTransforms();

  /// Colliders enabled on active objects (including ones whose shape is invalid).
  size_t colliderCount() const;
  /// Trigger pairs that overlapped at the last physics step.
  size_t overlapCount() const;

  void physicsStep(float dt) override;

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  void observe(Vec3 origin, Vec3 direction, float maxDistance, const RaycastHit* hit) const;
  std::unique_ptr<Impl> impl_;
  RayObserver rayObserver_;
};

/// Registers the collider types for content files ("BoxCollider", "SphereCollider",
/// "CapsuleCollider", "MeshCollider"). install() calls it.
void registerComponents();
/// Registers the components and adds a PhysicsWorld to `runtime` (once; later calls return
/// the same world).
PhysicsWorld& install(Runtime& runtime);
/// The world of the current runtime, or nullptr when none is installed.
PhysicsWorld* world();

/// Shortcuts to the current runtime's world (which must be installed).
std::optional<RaycastHit> raycast(Vec3 origin, Vec3 direction, float maxDistance = kInfinity,
                                  LayerMask mask = LayerMask::defaultRaycast());
std::vector<RaycastHit> raycastAll(Vec3 origin, Vec3 direction, float maxDistance = kInfinity,
                                   LayerMask mask = LayerMask::defaultRaycast());

}  // namespace ls::physics
