#pragma once
// The UI toolkit's entry points: component registration and the per-frame UI system.
//
// Call ls::ui::registerComponents() once after creating the Runtime: it registers every
// toolkit component type and its callable methods for content files, the atlas loader, and
// adds the UiSystem module. The module runs after every onFrame: pointer dispatch first, then
// the layout pass of every panel. Tweens, springs and scroll-view momentum are components and
// advance in their own onFrame with the frame clock.
#include "ls/engine/object.hpp"
#include "ls/engine/runtime.hpp"

namespace ls::ui {

class UiSystem final : public RuntimeModule {
 public:
  void frame(float dt) override;
  /// Hit test under the pointer and event delivery (hover, press, drag, click).
  void dispatch();
  /// Widget layout, geometry and draw order of every panel.
  void layout();

  SceneObject* hovered() const { return hovered_.get(); }
  SceneObject* pressed() const { return pressed_.get(); }
  bool dragging() const { return dragging_ && pressed_; }

  /// The module of the current runtime, or nullptr before registerComponents().
  static UiSystem* get();

 private:
  Ref<SceneObject> hovered_;
  Ref<SceneObject> pressed_;
  Ref<Component> pressCamera_;
  Vec2 pressPosition_;
  Vec2 lastPosition_;
  bool dragging_ = false;
};

void registerComponents();

}  // namespace ls::ui
