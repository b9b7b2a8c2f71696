/*
 * Keeps the enabled cameras in a list held by the runtime and converts points between world,
 * viewport and screen space. World to screen goes through the view matrix, the projection and then
 * the camera's pixel rectangle; the way back computes the point directly, without inverting the
 * projection. Viewport coordinates run from 0 to 1 across that rectangle. z carries the distance
 * along the view axis in both directions, so it has to be set before converting back to world.
 */
#include "ls/engine/camera.hpp"

#include <algorithm>

#include "ls/engine/screen.hpp"
#include "runtime_impl.hpp"

namespace ls {

void Camera::onEnable() {
  RuntimeAccess::impl().cameras.push_back(this);
}

void Camera::onDisable() {
  auto& c = RuntimeAccess::impl().cameras;
  c.erase(std::remove(c.begin(), c.end(), this), c.end());
  // A disabled camera must not stay current, or the shared pointer could outlive it.
  if (RuntimeAccess::impl().currentCamera == this) RuntimeAccess::impl().currentCamera = nullptr;
}

float Camera::pixelWidth() const {
  return rect.width * static_cast<float>(screen::width());
}
float Camera::pixelHeight() const {
  return rect.height * static_cast<float>(screen::height());
}
float Camera::aspect() const {
  float h = pixelHeight();
  return h > 0 ? pixelWidth() / h : 1.f;
}

Mat4 Camera::projectionMatrix() const {
  return orthographic ? Mat4::orthographic(orthographicSize, aspect(), nearClipPlane, farClipPlane)
                      : Mat4::perspective(fieldOfView, aspect(), nearClipPlane, farClipPlane);
}

Mat4 Camera::viewMatrix() const {
  // Cameras ignore scale: the view is the inverse of position and rotation only.
  const SceneObject& o = object();
  return Mat4::trs(o.position(), o.rotation(), Vec3::one()).inverse();
}

Vec3 Camera::worldToViewportPoint(Vec3 world) const {
  Vec3 v = viewMatrix().transformPoint(world);
  Vec4 clip = projectionMatrix() * Vec4(v, 1.f);
  float w = orthographic ? 1.f : clip.w;
  // A perspective point in the camera's own plane has w near 0; the tiny substitute avoids
  // dividing by zero.
  if (std::fabs(w) < 1e-12f) w = 1e-12f;
  return {(clip.x / w + 1.f) * 0.5f, (clip.y / w + 1.f) * 0.5f, v.z};
}

Vec3 Camera::viewportToWorldPoint(Vec3 vp) const {
  float ndcX = vp.x * 2.f - 1.f, ndcY = vp.y * 2.f - 1.f;
  Vec3 local;
  if (orthographic) {
    local = {ndcX * orthographicSize * aspect(), ndcY * orthographicSize, vp.z};
  } else {
    float t = std::tan(fieldOfView * kDeg2Rad * 0.5f);
    // The view widens with distance: at 90 degrees t is 1, so with aspect 2, viewport (1, 0.5) and
    // z = 10 the local point is (20, 0, 10).
    local = {ndcX * vp.z * t * aspect(), ndcY * vp.z * t, vp.z};
  }
  const SceneObject& o = object();
  return o.position() + o.rotation() * local;
}

Vec3 Camera::screenToViewportPoint(Vec3 s) const {
  float pw = pixelWidth(), ph = pixelHeight();
  float ox = rect.x * static_cast<float>(screen::width()), oy = rect.y * static_cast<float>(screen::height());
  return {pw > 0 ? (s.x - ox) / pw : 0.f, ph > 0 ? (s.y - oy) / ph : 0.f, s.z};
}

Vec3 Camera::viewportToScreenPoint(Vec3 v) const {
  float ox = rect.x * static_cast<float>(screen::width()), oy = rect.y * static_cast<float>(screen::height());
  return {ox + v.x * pixelWidth(), oy + v.y * pixelHeight(), v.z};
}

Vec3 Camera::worldToScreenPoint(Vec3 world) const {
  return viewportToScreenPoint(worldToViewportPoint(world));
}
Vec3 Camera::screenToWorldPoint(Vec3 s) const {
  return viewportToWorldPoint(screenToViewportPoint(s));
}

Ray Camera::viewportPointToRay(Vec2 vp) const {
  Vec3 nearP = viewportToWorldPoint({vp.x, vp.y, nearClipPlane});
  // Orthographic rays all run parallel to the camera's forward axis; perspective ones spread from
  // near to far plane.
  if (orthographic) return {nearP, object().forward()};
  Vec3 farP = viewportToWorldPoint({vp.x, vp.y, farClipPlane});
  return {nearP, (farP - nearP).normalized()};
}

Ray Camera::screenPointToRay(Vec2 s) const {
  Vec3 v = screenToViewportPoint({s.x, s.y, 0});
  return viewportPointToRay({v.x, v.y});
}

Camera* Camera::main() {
  for (Camera* c : RuntimeAccess::impl().cameras)
    if (c->object().compareTag("MainCamera")) return c;
  return nullptr;
}

std::vector<Camera*> Camera::allCameras() {
  std::vector<Camera*> out = RuntimeAccess::impl().cameras;
  // Sorts a copy, leaving the shared list in enabling order; the stable sort keeps that order
  // among equal depths.
  std::stable_sort(out.begin(), out.end(), [](Camera* a, Camera* b) { return a->depth < b->depth; });
  return out;
}

std::vector<Camera*> Camera::drawnThisFrame() {
  std::vector<Camera*> out = allCameras();
  std::erase_if(out, [](const Camera* c) {
    const Rect& r = c->rect;
    // Keeps rectangles that overlap the screen with some area: x = -0.5 with width 0.6 stays, x =
    // 1 does not.
    return !(r.width > 0 && r.height > 0 && r.x < 1 && r.x + r.width > 0 && r.y < 1 && r.y + r.height > 0);
  });
  return out;
}

Camera* Camera::current() {
  return RuntimeAccess::impl().currentCamera;
}
void Camera::setCurrent(Camera* camera) {
  RuntimeAccess::impl().currentCamera = camera;
}

}  // namespace ls
