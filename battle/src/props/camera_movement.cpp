#include "ls/battle/props/camera_movement.hpp"

#include <algorithm>

#include "ls/battle/base_runner.hpp"
#include "ls/physics/world.hpp"

namespace longshot {

namespace {
/// Nearer than this to the followed object the camera would look at the body from inside it.
constexpr float kNearest = 1.0f;
}  // namespace

void CameraMovement::Init(ls::SceneObject* followed) {
  player = ls::Ref<ls::SceneObject>(followed);
}

void CameraMovement::onCreate() {
  relCameraPos = object().position();
}

void CameraMovement::onFrame() {
  const ls::SceneObject* p = player.get();
  ls::Vec3 at = (p ? p->position() : ls::Vec3::zero()) + relCameraPos;
  if (avoidGeometry && p) {
    const ls::Vec3 focus = p->position() + ls::Vec3{0, focusHeight, 0};
    const ls::Vec3 toward = at - focus;
    const float length = toward.magnitude();
    if (length > kNearest) {
      const ls::Vec3 dir = toward / length;
      // Bodies (the followed one, decoys) are no walls; trigger volumes are not cast against.
      for (const auto& hit : ls::physics::raycastAll(focus, dir, length + clearance)) {
        if (hit.object && hit.object->getComponent<BaseRunner>()) continue;
        at = focus + dir * std::max(kNearest, hit.distance - clearance);
        break;
      }
    }
  }
  object().setPosition(at);
}

}  // namespace longshot
