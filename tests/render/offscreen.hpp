#pragma once
// The render tests' display: the shared runtime fixture (simulation set-up plus the renderer's
// component types) with the shared offscreen window, the renderer alone.
#include <string>

#include <gtest/gtest.h>

#include "ls/engine/camera.hpp"
#include "ls/engine/runtime.hpp"
#include "ls/engine/screen.hpp"
#include "ls/render/components.hpp"
#include "ls/render/debug_draw.hpp"
#include "ls/render/window.hpp"
#include "ls/testing/offscreen.hpp"
#include "ls/testing/runtime_fixture.hpp"

namespace ls::test {

class OffscreenRuntime {
 public:
  explicit OffscreenRuntime(int width = 160, int height = 90, std::string contentDir = {})
      : rt_({.contentDir = std::move(contentDir),
             .then =
                 [](Runtime&) {
                   render::registerComponents();
                   render::debug::reset();
                 }}),
        display_(rt_.runtime(), width, height, testing::GameView::none) {}
  Runtime& runtime() { return rt_.runtime(); }
  render::Display* display() { return display_ ? &display_.display() : nullptr; }
  const std::string& error() const { return display_.error(); }
  render::Image frame() {
    rt_->frame(1.f / 30.f);
    return display_.read();
  }

 private:
  testing::RuntimeFixture rt_;
  testing::OffscreenDisplay display_;
};

/// A camera at `position` looking at `target`, tagged as the main camera.
inline Camera& addCamera(Vec3 position, Vec3 target, Color background = {0.2f, 0.4f, 0.8f, 1}) {
  SceneObject& o = createObject("Camera");
  o.setTag("MainCamera");
  o.setPosition(position);
  o.lookAt(target);
  auto& cam = o.addComponent<Camera>();
  cam.backgroundColor = background;
  return cam;
}

inline MeshRenderer& addShape(render::PrimitiveShape shape, Vec3 position, Vec3 size, Color color) {
  SceneObject& o = createObject("Shape");
  o.setPosition(position);
  auto& mr = o.addComponent<MeshRenderer>();
  mr.shape = shape;
  mr.size = size;
  auto m = std::make_shared<render::Material>(color);
  m->unlit = true;
  mr.sharedMaterials = {m};
  return mr;
}

/// A pixel read back against the colour drawn: red, green and blue within `tol`.
inline ::testing::AssertionResult near(Color pixel, Color expected, float tol = 0.06f) {
  return testing::nearRgb(pixel, expected, tol);
}

}  // namespace ls::test
