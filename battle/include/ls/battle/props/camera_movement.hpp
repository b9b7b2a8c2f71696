#pragma once
// CameraMovement: keeps a camera at a fixed offset from a followed object. The offset is the
// camera's own world position at creation (its start position relative to the world origin);
// every frame the camera stands at the followed object's position (the origin when none is
// set) plus that offset.
#include "ls/core/fields.hpp"
#include "ls/engine/handle.hpp"
#include "ls/engine/math.hpp"
#include "ls/engine/object.hpp"

namespace longshot {

class CameraMovement final : public ls::Component {
 public:
  ls::Ref<ls::SceneObject> player;
  /// Replaced at creation by the camera's world position.
  ls::Vec3 relCameraPos;
  LS_FIELDS(CameraMovement, player, relCameraPos)

  /// Follows `player` from now on.
  void Init(ls::SceneObject* player);

  void onCreate() override;
  void onFrame() override;
};

}  // namespace longshot
