#pragma once
// One pool of reusable copies of one object template.
//
// A copy is in one of two places: parked on the pool's stack (inactive, under the holder node,
// at local origin with unit scale and no rotation) or in the alive list (active, wherever it
// was spawned). Spawn moves the copy parked last from the first to the second; Kill moves it
// back. Components implementing IPoolObject hear of both moments and reset themselves there.
//
// After warm-up a spawn and a kill allocate nothing: a stack pop or push, a list append or
// removal and re-parenting. An empty pool grows by one copy per spawn and never shrinks until
// cleared. Main thread only.
#include <cstdint>
#include <memory>
#include <vector>

#include "ls/engine/handle.hpp"
#include "ls/engine/math.hpp"
#include "ls/engine/object.hpp"
#include "ls/engine/resources.hpp"

namespace longshot {

/// Implemented by components of pooled objects.
class IPoolObject {
 public:
  virtual ~IPoolObject() = default;
  /// The pool has handed the object out (it is active and placed).
  virtual void OnSpawn() = 0;
  /// The pool is taking the object back (it is still active).
  virtual void OnDespawn() = 0;
};

class Pool {
 public:
  enum class PoolEvent : int32_t { Spawn = 0, Despawn = 1 };

  Pool() = default;
  /// A pool of copies of `templateObject` (a template's root or any scene object).
  explicit Pool(const ls::SceneObject* templateObject, int32_t initialPoolsize = 10);
  /// A pool of copies of a template resource, which the pool keeps loaded.
  explicit Pool(std::shared_ptr<ls::Template> templateResource, int32_t initialPoolsize = 10);

  /// Copies made by InitPool (none when 0 or less).
  int32_t initialPoolsize = 10;

  /// What the pool copies; nullptr when unset or gone.
  ls::SceneObject* Template() const { return template_.get(); }
  /// The holder node under which parked copies hang.
  ls::SceneObject* transform() const { return transform_.get(); }
  void setTransform(ls::SceneObject* holder) { transform_ = ls::Ref<ls::SceneObject>(holder); }

  /// Parked copies; the last one is handed out first.
  const std::vector<ls::Ref<ls::SceneObject>>& pooledInstances() const { return pooledInstances_; }
  /// Copies handed out and not yet taken back, in spawn order. A copy destroyed from outside
  /// stays here (reading as empty) until ClearPool.
  const std::vector<ls::Ref<ls::SceneObject>>& aliveInstances() const { return aliveInstances_; }

  /// Starts empty and parks `initialPoolsize` fresh copies under the holder, each sent the
  /// Despawn event before it is deactivated.
  void InitPool();
  /// Destroys every parked and every alive copy that still exists; no events are sent.
  void ClearPool();
  /// Hands out the copy parked last (a new copy when none is parked): placed, activated,
  /// appended to the alive list and sent the Spawn event. A set `lookAtTarget` turns the copy
  /// to face it and `rotation` is ignored.
  ls::SceneObject* Spawn(ls::Vec3 position, ls::Quat rotation, ls::Vec3 scale, ls::SceneObject* parent,
                         ls::SceneObject* lookAtTarget, bool useLocalPosition, bool useLocalRotation);
  /// Takes a copy back: Despawn event, parked under the holder, deactivated. An object that
  /// is not in the alive list is destroyed instead.
  void Kill(ls::SceneObject* obj);
  /// The alive list holds `obj`.
  bool IsResponsibleForObject(const ls::SceneObject* obj) const;

  /// Calls OnSpawn or OnDespawn on every IPoolObject component of `instance` and of its active
  /// descendants, in depth-first order (components of inactive descendants are skipped).
  static void InvokeEvent(ls::SceneObject& instance, PoolEvent ev);
  /// Changes the object's own active flag only when it differs from `value`.
  static void SetActiveSafe(ls::SceneObject& obj, bool value);

 private:
  ls::Ref<ls::SceneObject> template_;
  std::shared_ptr<ls::Template> keepLoaded_;
  std::vector<ls::Ref<ls::SceneObject>> pooledInstances_;
  std::vector<ls::Ref<ls::SceneObject>> aliveInstances_;
  ls::Ref<ls::SceneObject> transform_;
};

}  // namespace longshot
