/*
 * Runs an engine runtime with a window that is never shown, steps it frame by frame and hands back
 * the pixels, so tests can check colours. A test constructs the fixture, confirms that the display
 * opened, adds a camera and shapes with the helpers, then calls frame() and compares pixels with
 * near().
 */
#pragma once
// Fixture of the render tests: a runtime on a temporary data folder with an offscreen display.
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "ls/engine/camera.hpp"
#include "ls/engine/runtime.hpp"
#include "ls/engine/screen.hpp"
#include "ls/render/components.hpp"
#include "ls/render/debug_draw.hpp"
#include "ls/render/window.hpp"

namespace ls::test {

class OffscreenRuntime {
 public:
  explicit OffscreenRuntime(int width = 160, int height = 90, std::string contentDir = {}) {
    // The process id separates test programs running at once, and the counter separates fixtures
    // within one: in process 4242 the second folder ends in 4242-1.
    dataDir_ = std::filesystem::temp_directory_path() /
               ("ls-render-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
    std::filesystem::create_directories(dataDir_);
    RuntimeOptions o;
    o.dataDir = dataDir_.string();
    o.contentDir = std::move(contentDir);
    rt_ = std::make_unique<Runtime>(o);
    render::registerComponents();
    render::debug::reset();
    screen::setDeviceSize(width, height);
    render::WindowOptions w;
    w.width = width;
    w.height = height;
    w.offscreen = true;
    // On failure the pointer is null and the reason is in error_, so tests assert display() before
    // drawing.
    display_ = render::Display::open(*rt_, w, error_);
  }
  ~OffscreenRuntime() {
    // The display was opened on the runtime, so it goes first; the data folder goes last, once the
    // runtime is gone.
    display_.reset();
    rt_.reset();
    std::error_code ec;
    // The error_code overload reports failure without throwing out of the destructor.
    std::filesystem::remove_all(dataDir_, ec);
  }
  Runtime& runtime() { return *rt_; }
  render::Display* display() { return display_.get(); }
  const std::string& error() const { return error_; }
  // Needs an open display, as the pointer is not checked; each call also advances the simulation
  // by a thirtieth of a second.
  render::Image frame() {
    rt_->frame(1.f / 30.f);
    return display_->renderer().readPixels();
  }

 private:
  static inline int counter_ = 0;
  std::filesystem::path dataDir_;
  std::unique_ptr<Runtime> rt_;
  std::unique_ptr<render::Display> display_;
  std::string error_;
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
  // Without lighting, the pixel read back can be compared directly with the colour passed in.
  m->unlit = true;
  mr.sharedMaterials = {m};
  return mr;
}

// Alpha is ignored and the limit is inclusive, per channel: 0.95 against 1 passes at the default,
// 0.9 does not.
inline bool near(Color a, Color b, float tol = 0.06f) {
  return std::fabs(a.r - b.r) <= tol && std::fabs(a.g - b.g) <= tol && std::fabs(a.b - b.b) <= tol;
}

}  // namespace ls::test
