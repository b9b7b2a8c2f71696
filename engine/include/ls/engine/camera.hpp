#pragma once
// Cameras: perspective or orthographic, a viewport rectangle (0..1 of the screen), culling
// layers and a depth order. The main camera is the first enabled camera tagged "MainCamera".
//
// Coordinates: screen points are pixels from the bottom-left corner, z the distance in front
// of the camera; viewport points run 0..1 across the camera's rectangle, z the same distance.
#include <vector>

#include "ls/core/fields.hpp"
#include "ls/engine/layers.hpp"
#include "ls/engine/object.hpp"

namespace ls {

class Camera : public Component {
 public:
  bool orthographic = false;
  float fieldOfView = 60.f;      // vertical, degrees (perspective)
  float orthographicSize = 1.f;  // vertical half-extent in world units (orthographic)
  float nearClipPlane = 0.3f;
  float farClipPlane = 1000.f;
  Rect rect{0, 0, 1, 1};  // viewport rectangle, 0..1 of the screen
  float depth = 0.f;      // cameras draw in ascending depth
  LayerMask cullingMask = LayerMask::everything();
  bool clearDepthOnly = false;  // clear only depth (UI cameras over the 3D view)
  Color backgroundColor{0.53f, 0.72f, 0.9f, 1.f};
  LS_FIELDS(Camera, orthographic, fieldOfView, orthographicSize, nearClipPlane, farClipPlane, rect, depth,
            cullingMask, clearDepthOnly, backgroundColor)

  void onEnable() override;
  void onDisable() override;

  /// Pixel size of this camera's rectangle on the current screen.
  float pixelWidth() const;
  float pixelHeight() const;
  float aspect() const;
  Mat4 projectionMatrix() const;
  /// World to camera space (left-handed, +Z in front of the camera).
  Mat4 viewMatrix() const;

  Vec3 worldToViewportPoint(Vec3 world) const;
  Vec3 viewportToWorldPoint(Vec3 viewport) const;
  Vec3 worldToScreenPoint(Vec3 world) const;
  Vec3 screenToWorldPoint(Vec3 screen) const;
  Vec3 screenToViewportPoint(Vec3 screen) const;
  Vec3 viewportToScreenPoint(Vec3 viewport) const;
  Ray screenPointToRay(Vec2 screen) const;
  Ray viewportPointToRay(Vec2 viewport) const;

  /// First enabled camera tagged "MainCamera", or nullptr.
  static Camera* main();
  /// Every enabled camera on an active object, in ascending depth (stable).
  static std::vector<Camera*> allCameras();
  /// The cameras drawn this frame, in drawing order (ascending depth, stable): every enabled
  /// camera on an active object whose rectangle covers part of the screen. The renderer draws
  /// exactly these; code running outside the draw (frame hooks, headless runs without a
  /// renderer) reads the same list, so "is some camera rendering" has one answer everywhere.
  static std::vector<Camera*> drawnThisFrame();
  /// The camera being drawn now (set by the renderer while it draws that camera), or nullptr.
  static Camera* current();
  static void setCurrent(Camera* camera);
};

}  // namespace ls
