#pragma once
// UIFollowWorldObject: a HUD marker that follows an object of the 3D world, 2 units above its
// origin (plus `offset`), after every frame.
//
// Each frame it reports that frame's state, not its changes: OnAppear in every frame the
// anchor is in view (the marker moves to it, its root shown), OnDisappear in every frame it is
// out of view while HideIfOutOfView is false. With HideIfOutOfView it hides its root instead,
// or its own object when it has no root: a marker that hid itself no longer runs and stays
// hidden until something shows it again. When its target is gone or inactive it calls
// OnDisappear and leaves through the object pools (a marker that no pool holds is destroyed).
#include <functional>

#include "ls/core/fields.hpp"
#include "ls/engine/camera.hpp"
#include "ls/engine/handle.hpp"
#include "ls/engine/math.hpp"
#include "ls/engine/object.hpp"

namespace longshot {

class UIFollowWorldObject : public ls::Component {
 public:
  bool HideIfOutOfView = false;
  std::function<void()> OnDisappear;
  std::function<void()> OnAppear;
  /// The marker's visible part; empty: the marker's own object.
  ls::Ref<ls::SceneObject> root;
  ls::Ref<ls::SceneObject> target;
  ls::Vec3 offset;
  LS_FIELDS(UIFollowWorldObject, HideIfOutOfView, root, target, offset)

  /// The engine's main camera and the GUI manager's HUD camera.
  static ls::Camera* mainCamera();
  static ls::Camera* hudCamera();

  void SetTarget(ls::SceneObject* newTarget) { target = newTarget; }
  void SetTarget(ls::SceneObject* newTarget, ls::Vec3 newOffset) {
    target = newTarget;
    offset = newOffset;
  }
  void FollowTarget();
  void onAfterFrame() override { FollowTarget(); }
};

}  // namespace longshot
