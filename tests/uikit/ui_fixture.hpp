#pragma once
// The UI scene of the UI toolkit tests, on the shared runtime fixture: scripted input, a
// 1920 × 1080 screen, an orthographic UI camera and a UI root at 1080 units of height, so that
// a UI unit is a pixel and UI (0, 0) is the centre of the screen.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ls/engine/camera.hpp"
#include "ls/engine/input.hpp"
#include "ls/engine/runtime.hpp"
#include "ls/engine/screen.hpp"
#include "ls/testing/runtime_fixture.hpp"
#include "ls/uikit/events.hpp"
#include "ls/uikit/layout.hpp"
#include "ls/uikit/uikit.hpp"
#include "ls/uikit/widget.hpp"

namespace ls::test {

class UiTest : public ::testing::Test {
 public:
  explicit UiTest(std::string contentDir = LONGSHOT_CONTENT_DIR) : rt_(std::move(contentDir)) {
    input_ = std::make_shared<ScriptedInput>();
    rt_->setInputSource(input_);
    screen::setDeviceSize(1920, 1080);

    Camera& cam = ui::createUiCamera("UICamera", layers::kUI, 1.f, false);
    SceneObject& camObj = cam.object();
    uiCamera_ = &camObj.addComponent<ui::UiCamera>();
    camera_ = &cam;

    root_ = &createObject("UIRoot");
    root_->setLayer(layers::kUI);
    root_->addComponent<ui::UiRoot>();
  }

  /// A UI object under `parent` (the root by default) at a local position.
  SceneObject& uiObject(std::string name, Vec3 local = {}, SceneObject* parent = nullptr) {
    SceneObject& o = createObject(std::move(name), parent ? parent : root_);
    o.setLayer(layers::kUI);
    o.setLocalPosition(local);
    return o;
  }
  ui::Panel& panel(std::string name, int depth, SceneObject* parent = nullptr) {
    SceneObject& o = uiObject(std::move(name), {}, parent);
    auto& p = o.addComponent<ui::Panel>();
    p.depth = depth;
    return p;
  }
  /// A widget with a collider: `size` UI units, centred at `local`.
  ui::Widget& hitBox(std::string name, SceneObject& parent, Vec3 local, int depth, Vec2 size = {100, 100}) {
    SceneObject& o = uiObject(std::move(name), local, &parent);
    auto& w = o.addComponent<ui::Widget>();
    w.width = size.x;
    w.height = size.y;
    w.depth = depth;
    o.addComponent<ui::UiCollider>();
    return w;
  }
  /// Screen pixel of a UI point (UI units from the centre).
  static Vec2 px(float x, float y) { return {960 + x, 540 + y}; }

  void frame(float dt = 1.f / 30.f) { rt_->frame(dt); }
  void pointer(bool held, Vec2 pos) {
    input_->setPointer(held, pos);
    frame();
  }
  /// Press at `a`, release at `b` (one frame each).
  void tap(Vec2 at) {
    pointer(true, at);
    pointer(false, at);
  }

  testing::RuntimeFixture rt_;
  std::shared_ptr<ScriptedInput> input_;
  Camera* camera_ = nullptr;
  ui::UiCamera* uiCamera_ = nullptr;
  SceneObject* root_ = nullptr;
};

}  // namespace ls::test
