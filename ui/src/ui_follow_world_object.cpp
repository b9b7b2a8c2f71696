/*
 * Keeps a UI element over an object in the world. FollowTarget projects a point above the target
 * from the main camera to the HUD camera and moves the element there. If the target is gone or
 * inactive, the element is despawned through the pool extensions.
 */
#include "ls/ui/ui_follow_world_object.hpp"

#include "ls/pool/scene_object_pool_extensions.hpp"
#include "ls/ui/gui_manager.hpp"

namespace longshot {

ls::Camera* UIFollowWorldObject::mainCamera() {
  return ls::Camera::main();
}

ls::Camera* UIFollowWorldObject::hudCamera() {
  GUIManager* m = GUIManager::Instance.get();
  return m ? m->HudCamera() : nullptr;
}

void UIFollowWorldObject::FollowTarget() {
  const ls::SceneObject* t = target.get();
  if (!t || !t->activeInHierarchy()) {
    if (OnDisappear) OnDisappear();
    SceneObjectPoolExtensions::Despawn(&object());
    return;
  }
  // The anchor lies 2 units above the target: a target at (5, 0, 3) with no offset gives (5, 2,
  // 3).
  const ls::Vec3 anchor = t->position() + ls::Vec3{0, 2, 0} + offset;
  ls::Vec3 hud;
  if (GUIManager::GetUIElementPosition(mainCamera(), hudCamera(), anchor, hud)) {
    if (ls::SceneObject* r = root.get()) r->setActive(true);
    // Runs on each call that finds the anchor in view, not just on the first.
    if (OnAppear) OnAppear();
    ls::SceneObject& o = object();
    o.setPosition(hud);
    const ls::Vec3 local = o.localPosition();
    // setPosition also changes the depth, so local z goes back to 0 to keep the element in its
    // parent's plane.
    o.setLocalPosition({local.x, local.y, 0});
  } else if (HideIfOutOfView) {
    if (ls::SceneObject* r = root.get())
      r->setActive(false);
    else
      object().setActive(false);
  } else if (OnDisappear) {
    OnDisappear();
  }
}

}  // namespace longshot
