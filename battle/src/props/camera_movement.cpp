/*
 * Keeps its object at the followed object's position plus a fixed offset, which is the object's
 * own position at creation.
 */
#include "ls/battle/props/camera_movement.hpp"

namespace longshot {

void CameraMovement::Init(ls::SceneObject* followed) {
  player = ls::Ref<ls::SceneObject>(followed);
}

void CameraMovement::onCreate() {
  relCameraPos = object().position();
}

void CameraMovement::onFrame() {
  const ls::SceneObject* p = player.get();
  object().setPosition((p ? p->position() : ls::Vec3::zero()) + relCameraPos);
}

}  // namespace longshot
