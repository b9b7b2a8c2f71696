// The fly-through camera.
#include "ls/engine/input.hpp"
#include "ls/game_view/game_view.hpp"

namespace ls::view {

void FreeCamera::onStart() {
  const Vec3 e = object().eulerAngles();
  // Euler angles can come back as 0 to 360, while onFrame clamps the pitch to -89..89. A slight
  // upward tilt read as 350 becomes -10 here; left at 350, the first drag would snap it to 89.
  pitch_ = e.x > 180 ? e.x - 360 : e.x;
  yaw_ = e.y;
  lastPointer_ = input::pointerPosition();
}

void FreeCamera::onFrame() {
  const Vec2 p = input::pointerPosition();
  // The frame of the press is left out, since the pointer may have jumped there from elsewhere and
  // that jump would turn the camera.
  if (input::pointerHeld() && !input::pointerDown()) {
    const Vec2 d = p - lastPointer_;
    yaw_ += d.x * turnSpeed;
    pitch_ = std::clamp(pitch_ + d.y * turnSpeed, -89.f, 89.f);  // pointer y grows upwards
    object().setEulerAngles({pitch_, yaw_, 0});
  }
  lastPointer_ = p;
  Vec3 move;
  if (input::keyHeld(Key::W)) move += object().forward();
  if (input::keyHeld(Key::S)) move -= object().forward();
  if (input::keyHeld(Key::D)) move += object().right();
  if (input::keyHeld(Key::A)) move -= object().right();
  if (input::keyHeld(Key::E)) move += Vec3::up();
  if (input::keyHeld(Key::Q)) move -= Vec3::up();
  // Normalizing keeps W with D no faster than W alone, and opposite keys cancel to no move.
  // Unscaled time keeps the camera flying while the game's time is stopped.
  if (move.sqrMagnitude() > 0) object().translate(move.normalized() * (speed * Time::unscaledDeltaTime()));
}

// When a main camera exists it is returned as it is, and both arguments are ignored.
Camera* ensureCamera(Vec3 position, Vec3 target) {
  // UI cameras do not count: they see only their own layers.
  if (Camera* c = Camera::main()) return c;
  SceneObject& o = createObject("Free Camera");
  o.setTag("MainCamera");
  o.setPosition(position);
  o.lookAt(target);
  auto& cam = o.addComponent<Camera>();
  cam.farClipPlane = 2000.f;
  // The UI layers have cameras of their own.
  cam.cullingMask =
      LayerMask{~(LayerMask::layer(layers::kUI).bits | LayerMask::layer(layers::kGUIPopup).bits |
                  LayerMask::layer(layers::kLoadingScreen).bits)};
  o.addComponent<FreeCamera>();
  return &cam;
}

}  // namespace ls::view
