#pragma once
// The scene of the list tests: a 1920 × 1080 screen seen by a UI camera over a UI root 1080
// units high (a UI unit is a pixel, UI (0, 0) the centre of the screen), a clipping scroll view
// and an inactive sample item under it: a hit box that forwards drags to the view, with a
// RowSpy that the fill callback writes.
#include <gtest/gtest.h>

#include <any>
#include <memory>
#include <string>
#include <vector>

#include "ls/engine/camera.hpp"
#include "ls/engine/input.hpp"
#include "ls/engine/runtime.hpp"
#include "ls/engine/screen.hpp"
#include "ls/testing/runtime_fixture.hpp"
#include "ls/ui_lists/ui_lists.hpp"
#include "ls/uikit/controls.hpp"
#include "ls/uikit/events.hpp"
#include "ls/uikit/layout.hpp"
#include "ls/uikit/scroll.hpp"
#include "ls/uikit/uikit.hpp"
#include "ls/uikit/widget.hpp"

namespace longshot::test {

/// What the fill callback last wrote into an item.
class RowSpy : public ls::Component {
 public:
  int value = -1;
  int fills = 0;
};

/// Entries 0, 1, ..., n - 1.
inline std::vector<WrapListEntry> rows(int n) {
  std::vector<WrapListEntry> out;
  for (int i = 0; i < n; ++i) out.emplace_back(i);
  return out;
}

class ListTest : public ::testing::Test {
 public:
  ListTest() : rt_(ls::testing::FixtureOptions{.then = [](ls::Runtime&) { registerListComponents(); }}) {
    input_ = std::make_shared<ls::ScriptedInput>();
    rt_->setInputSource(input_);
    ls::screen::setDeviceSize(1920, 1080);
    ls::Camera& cam = ls::ui::createUiCamera("UICamera", ls::layers::kUI, 1.f, false);
    cam.object().addComponent<ls::ui::UiCamera>();
    root_ = &uiObject("UIRoot", {}, nullptr);
    root_->addComponent<ls::ui::UiRoot>();
  }

  ls::SceneObject& uiObject(std::string name, ls::Vec3 local, ls::SceneObject* parent) {
    ls::SceneObject& o = ls::createObject(std::move(name), parent);
    o.setLayer(ls::layers::kUI);
    o.setLocalPosition(local);
    return o;
  }

  /// A clipping scroll view of `size` centred on the screen.
  ls::ui::ScrollView& makeView(ls::ui::Movement movement, ls::Vec2 size) {
    ls::SceneObject& o = uiObject("View", {}, root_);
    auto& p = o.addComponent<ls::ui::Panel>();
    p.depth = 1;
    p.clipping = ls::ui::Clipping::Soft;
    p.baseClipRegion = {0, 0, size.x, size.y};
    p.clipSoftness = {0, 0};
    auto& v = o.addComponent<ls::ui::ScrollView>();
    v.movement = movement;
    view_ = &v;
    return v;
  }

  /// The sample item under the view (inactive): `size` UI units, with a toggle when asked.
  ls::SceneObject& makeSample(ls::Vec2 size, bool toggle) {
    ls::SceneObject& o = uiObject("Sample", {}, &view_->object());
    o.setActive(false);
    auto& w = o.addComponent<ls::ui::Widget>();
    w.width = size.x;
    w.height = size.y;
    w.depth = 1;
    o.addComponent<ls::ui::UiCollider>();
    if (toggle) o.addComponent<ls::ui::Toggle>();
    o.addComponent<ls::ui::DragScrollView>();
    o.addComponent<RowSpy>();
    return o;
  }

  /// A list on the view's object with a sample of `itemSize` (the other fields as given later).
  WrapList& makeList(EWrapListType type, ls::Vec2 itemSize, bool toggle = false) {
    ls::SceneObject& sample = makeSample(itemSize, toggle);
    auto& l = view_->object().addComponent<WrapList>();
    l.scrollView = view_;
    l.sampleItem = sample.addComponent<WrapListItem>();
    l.WrapType = type;
    list_ = &l;
    return l;
  }

  /// The fill callback of the tests: the entry's value goes into the item's spy.
  WrapListItem::UpdateData fill() {
    return [this](ls::SceneObject& o, const WrapListEntry& e) {
      RowSpy* spy = o.getComponent<RowSpy>();
      spy->value = std::any_cast<int>(e);
      ++spy->fills;
      ++fills_;
    };
  }
  static int shown(const ls::Ref<WrapListItem>& item) { return item->object().getComponent<RowSpy>()->value; }

  /// Moves the content by `d` (UI units) with the view's momentum pointing the same way, so
  /// the list sees that direction.
  void scrollBy(ls::Vec3 d) {
    view_->setCurrentMomentum(d * 0.01f);
    view_->moveRelative(d);
  }

  void frame(float dt = 1.f / 30.f) { rt_->frame(dt); }
  void frames(int n) {
    for (int i = 0; i < n; ++i) frame();
  }
  void pointer(bool held, ls::Vec2 at) {
    input_->setPointer(held, at);
    frame();
  }
  /// Screen pixel of a UI point.
  static ls::Vec2 px(float x, float y) { return {960 + x, 540 + y}; }
  /// Press at `from`, move to `to` in `steps` frames, hold still for `hold` frames, release.
  void drag(ls::Vec2 from, ls::Vec2 to, int steps, int hold = 0) {
    pointer(true, from);
    for (int i = 1; i <= steps; ++i) pointer(true, from + (to - from) * (float(i) / float(steps)));
    for (int i = 0; i < hold; ++i) pointer(true, to);
    pointer(false, to);
  }
  void tap(ls::Vec2 at) {
    pointer(true, at);
    pointer(false, at);
  }

  ls::testing::RuntimeFixture rt_;
  std::shared_ptr<ls::ScriptedInput> input_;
  ls::SceneObject* root_ = nullptr;
  ls::ui::ScrollView* view_ = nullptr;
  WrapList* list_ = nullptr;
  int fills_ = 0;
};

}  // namespace longshot::test
