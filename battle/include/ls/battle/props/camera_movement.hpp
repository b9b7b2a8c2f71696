#pragma once
// CameraMovement: keeps a camera at a fixed offset from a followed object. The offset is the
// camera's own world position at creation (its start position relative to the world origin);
// every frame the camera stands at the followed object's position (the origin when none is
// set) plus that offset.
//
// With avoidGeometry the camera never stands inside or behind the level's solid shapes: when
// one lies on the line from the followed object (`focusHeight` above its feet) to where the
// camera would stand, the camera comes in along that line to `clearance` in front of it. It
// keeps its rotation, so the joystick's "up" stays where it was.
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
  bool avoidGeometry = false;
  /// Units kept between the camera and a shape it comes in front of.
  float clearance = 0.4f;
  /// Height above the followed object's origin that the camera keeps in sight (units).
  float focusHeight = 1.2f;
  LS_FIELDS(CameraMovement, player, relCameraPos, avoidGeometry, clearance, focusHeight)

  /// Follows `player` from now on.
  void Init(ls::SceneObject* player);

  void onCreate() override;
  void onFrame() override;
};

}  // namespace longshot
