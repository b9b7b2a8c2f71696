// The spawn and despawn shortcuts.
#include "ls/pool/scene_object_pool_extensions.hpp"

#include "ls/util/scene_object_ext.hpp"

namespace longshot::SceneObjectPoolExtensions {

using ls::Quat;
using ls::SceneObject;
using ls::Vec3;

// Fills in default arguments and forwards to PoolManager, which does the pooling, the viewport
// test and the warnings. The overloads without a parent work in world space, and each returns what
// PoolManager::Spawn returns, null included when the viewport test refuses.
SceneObject* Spawn(const SceneObject& tpl, Vec3 worldPosition, bool inViewport) {
  return PoolManager::Spawn(tpl, worldPosition, Quat::identity(), tpl.localScale(), nullptr, nullptr, false,
                            false, inViewport);
}

SceneObject* Spawn(const SceneObject& tpl, bool inViewport) {
  return PoolManager::Spawn(tpl, Vec3::zero(), Quat::identity(), tpl.localScale(), nullptr, nullptr, false,
                            false, inViewport);
}

SceneObject* Spawn(const SceneObject& tpl, Vec3 worldPos, Vec3 localScale) {
  return PoolManager::Spawn(tpl, worldPos, Quat::identity(), localScale, nullptr, nullptr, false, false,
                            false);
}

// The direction is worked out here although a pooled copy is turned by lookAt, because an unpooled
// copy receives only the rotation.
SceneObject* Spawn(const SceneObject& tpl, Vec3 worldPosition, SceneObject* lookAtTarget, bool inViewport) {
  Quat facing = Quat::identity();
  if (lookAtTarget) {
    const Vec3 d = lookAtTarget->position() - worldPosition;
    // A target closer than about 1e-6 units gives no usable direction, so identity stays. From the
    // origin to (0, 0, 5) the squared length is 25 and the rotation is computed.
    if (d.sqrMagnitude() > 1e-12f) facing = Quat::lookRotation(d, Vec3::up());
  }
  return PoolManager::Spawn(tpl, worldPosition, facing, tpl.localScale(), nullptr, lookAtTarget, false, false,
                            inViewport);
}

// Local zero makes the viewport test use the parent's own position; with a null parent it is the
// world origin.
SceneObject* Spawn(const SceneObject& tpl, SceneObject* parent, bool inViewport) {
  return PoolManager::Spawn(tpl, Vec3::zero(), Quat::identity(), tpl.localScale(), parent, nullptr, true,
                            true, inViewport);
}

SceneObject* Spawn(const SceneObject& tpl, Vec3 position, Quat rotation, Vec3 scale, bool inViewport) {
  return PoolManager::Spawn(tpl, position, rotation, scale, nullptr, nullptr, false, false, inViewport);
}

// Takes no target, so `rotation` decides the facing on both the pooled and the unpooled path.
SceneObject* Spawn(const SceneObject& tpl, Vec3 position, Quat rotation, Vec3 scale, SceneObject* parent,
                   bool useLocalPosition, bool useLocalRotation, bool inViewport) {
  return PoolManager::Spawn(tpl, position, rotation, scale, parent, nullptr, useLocalPosition,
                            useLocalRotation, inViewport);
}

void Despawn(SceneObject* obj, bool surpassWarning) {
  PoolManager::Kill(obj, surpassWarning);
}

bool IsDestroyed(const ls::Ref<SceneObject>& obj) {
  return SceneObjectExtensions::IsDestroyed(obj);
}

}  // namespace longshot::SceneObjectPoolExtensions
