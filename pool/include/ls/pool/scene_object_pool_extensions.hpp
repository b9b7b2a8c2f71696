#pragma once
// SceneObjectPoolExtensions: shortcuts to PoolManager::Spawn and Despawn, the way self-ending
// objects leave the scene (an object that no pool holds is destroyed, with a warning).
//
// Each Spawn overload fills the arguments it does not take:
//   (template, worldPosition, inViewport)               identity rotation, template's scale
//   (template, inViewport)                              at the origin
//   (template, worldPos, localScale)                    no viewport test
//   (template, worldPosition, lookAtTarget, inViewport) facing the target
//   (template, parent, inViewport)                      at the parent's origin, local placement
//   (template, position, rotation, scale, inViewport)
//   (template, position, rotation, scale, parent, useLocalPosition, useLocalRotation, inViewport)
// "The template's scale" is the local scale the template itself carries.
#include "ls/engine/handle.hpp"
#include "ls/engine/object.hpp"
#include "ls/pool/pool_manager.hpp"

namespace longshot::SceneObjectPoolExtensions {

ls::SceneObject* Spawn(const ls::SceneObject& templateObject, ls::Vec3 worldPosition,
                       bool spawnOnlyWhenInViewport = false);
ls::SceneObject* Spawn(const ls::SceneObject& templateObject, bool spawnOnlyWhenInViewport = false);
ls::SceneObject* Spawn(const ls::SceneObject& templateObject, ls::Vec3 worldPos, ls::Vec3 localScale);
ls::SceneObject* Spawn(const ls::SceneObject& templateObject, ls::Vec3 worldPosition,
                       ls::SceneObject* lookAtTarget, bool spawnOnlyWhenInViewport = false);
ls::SceneObject* Spawn(const ls::SceneObject& templateObject, ls::SceneObject* parent,
                       bool spawnOnlyWhenInViewport = false);
ls::SceneObject* Spawn(const ls::SceneObject& templateObject, ls::Vec3 position, ls::Quat rotation,
                       ls::Vec3 scale, bool spawnOnlyWhenInViewport = false);
ls::SceneObject* Spawn(const ls::SceneObject& templateObject, ls::Vec3 position, ls::Quat rotation,
                       ls::Vec3 scale, ls::SceneObject* parent, bool useLocalPosition, bool useLocalRotation,
                       bool spawnOnlyWhenInViewport = false);

/// PoolManager::Kill(obj, surpassWarning).
void Despawn(ls::SceneObject* obj, bool surpassWarning = false);
inline void Despawn(const ls::Ref<ls::SceneObject>& obj, bool surpassWarning = false) {
  Despawn(obj.get(), surpassWarning);
}

/// True when the reference was set but names an object that has been destroyed (or whose
/// destruction is requested).
bool IsDestroyed(const ls::Ref<ls::SceneObject>& obj);

}  // namespace longshot::SceneObjectPoolExtensions
