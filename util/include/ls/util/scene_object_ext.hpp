#pragma once
// SceneObjectExtensions::IsDestroyed: tells a reference that was set to an object since destroyed
// apart from one that was never set. Destruction is deferred to the end of the frame, but an
// object whose destruction was requested earlier in the frame already counts as destroyed:
// code that asks means "may I still use this?", and the answer for such an object is no.
#include <type_traits>

#include "ls/engine/handle.hpp"
#include "ls/engine/object.hpp"

namespace longshot::SceneObjectExtensions {

/// True when `gameObject` was set but its target is destroyed or being destroyed; false for a
/// live object and for an empty reference. Works for object and component references.
template <class T>
requires std::is_base_of_v<ls::SceneObject, T> || std::is_base_of_v<ls::Component, T>
bool IsDestroyed(const ls::Ref<T>& gameObject) {
  if (gameObject.id().index == 0) return false;  // never set
  const T* target = gameObject.get();
  return target == nullptr || target->destroyRequested();
}

/// For a pointer held within the frame (a raw pointer cannot tell a freed object; keep a Ref
/// across frames): false for null, true once destruction was requested.
inline bool IsDestroyed(const ls::SceneObject* gameObject) {
  return gameObject != nullptr && gameObject->destroyRequested();
}

}  // namespace longshot::SceneObjectExtensions
