// Pointer dispatch: front-most collider by panel order and widget depth, clipping, click versus
// drag, press flags, UI camera lookup.
#include <string>
#include <vector>

#include "ui_fixture.hpp"

namespace ls::test {
namespace {

using ui::EventListener;

// Every object passed to listen writes into one log as "name.event", so a test can check the order
// of events across several objects. The handlers capture this, so a Recorder must stay at the same
// address while its objects can still send events.
struct Recorder {
  std::vector<std::string> log;
  void listen(SceneObject& o) {
    auto& l = EventListener::get(o);
    l.onClick.connect(l, [this](SceneObject& s) { log.push_back(s.name() + ".click"); });
    // Press and release arrive through the same signal. The flag picks the suffix, so a press on W
    // logs "W.down" and its release "W.up".
    l.onPress.connect(
        l, [this](SceneObject& s, bool down) { log.push_back(s.name() + (down ? ".down" : ".up")); });
    // The movement vector is left out of the log, so tests see how many drags came and where they
    // fall among the other events, but not how far each went.
    l.onDrag.connect(l, [this](SceneObject& s, Vec2) { log.push_back(s.name() + ".drag"); });
    l.onDragEnd.connect(l, [this](SceneObject& s) { log.push_back(s.name() + ".dragEnd"); });
  }
};

struct OrderCase {
  const char* name;
  int panelA, panelB;  // panel depths
  int orderA, orderB;  // sorting orders (used when useOrder)
  bool useOrder;
  int widgetA, widgetB;  // widget depths
  // When true, panelB is ignored, and orderB overwrites orderA because both writes land on the
  // same panel.
  bool samePanel;
  // Name of the box that must get the click, "A" or "B"; the test appends ".click" to it.
  const char* expected;
};

class DispatchOrder : public UiTest, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(DispatchOrder, ClickReachesTheFrontMostCollider) {
  const OrderCase& c = GetParam();
  Recorder rec;
  ui::Panel& pa = panel("PanelA", c.panelA);
  // With samePanel, pb is a second name for pa and no PanelB is created, which leaves widget depth
  // or distance to decide.
  ui::Panel& pb = c.samePanel ? pa : panel("PanelB", c.panelB);
  pa.sortingOrder = c.orderA;
  pb.sortingOrder = c.orderB;
  pa.useSortingOrder = pb.useSortingOrder = c.useOrder;
  // B is created last and sits nearer the camera, so neither creation order nor distance
  // may decide where depth does.
  ui::Widget& a = hitBox("A", pa.object(), {0, 0, 0}, c.widgetA);
  // The boxes are centred at x = 0 and x = 20 and the tap lands at x = 10, midway between them.
  // Both must cover that point, or the result would say nothing about depth.
  ui::Widget& b = hitBox("B", pb.object(), {20, 0, -5}, c.widgetB);
  rec.listen(a.object());
  rec.listen(b.object());
  frame();
  tap(px(10, 0));
  // Must stop the test on failure, because back() on an empty log is undefined behaviour.
  ASSERT_FALSE(rec.log.empty());
  EXPECT_EQ(rec.log.back(), std::string(c.expected) + ".click");
  EXPECT_EQ(rec.log.size(), 3u);  // down, up, click on one object only
}

// The two sorting order cases share their numbers: panel depths 9 and 1, orders 0 and 3. With
// useOrder set, B wins on 3 against 0; without it, A wins on 9 against 1. In the last case both
// depths are 3, so B wins through its z of -5. The lambda turns each name into the test's suffix,
// so names must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, DispatchOrder,
    ::testing::Values(OrderCase{"PanelDepthBeatsWidgetDepth", 5, 1, 0, 0, false, 0, 50, false, "A"},
                      OrderCase{"HigherPanelDepthWins", 1, 5, 0, 0, false, 50, 0, false, "B"},
                      OrderCase{"SortingOrderBeatsDepth", 9, 1, 0, 3, true, 0, 0, false, "B"},
                      OrderCase{"SortingOrderIgnoredUnlessUsed", 9, 1, 0, 3, false, 0, 0, false, "A"},
                      OrderCase{"WidgetDepthWithinPanel", 0, 0, 0, 0, false, 7, 2, true, "A"},
                      OrderCase{"NearerWinsOnEqualDepth", 0, 0, 0, 0, false, 3, 3, true, "B"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UiTest, ClippedPanelHidesCollidersOutsideItsRegion) {
  Recorder rec;
  ui::Panel& back = panel("Back", 0);
  ui::Panel& clip = panel("Clip", 5);
  clip.clipping = ui::Clipping::Soft;
  // The region is a centre followed by a size, so it spans -50 to 50 on both axes: the point at x
  // = 0 is inside and the one at x = 200 is not.
  clip.baseClipRegion = {0, 0, 100, 100};
  ui::Widget& inside = hitBox("Inside", clip.object(), {0, 0, 0}, 0, {80, 80});
  ui::Widget& outside = hitBox("Outside", clip.object(), {200, 0, 0}, 0);
  ui::Widget& under = hitBox("Under", back.object(), {200, 0, 0}, 0);
  for (auto* w : {&inside, &outside, &under}) rec.listen(w->object());
  frame();
  // Outside and Under share this spot and Outside's panel is in front with depth 5 against 0, so
  // only clipping can let the tap through to Under.
  tap(px(200, 0));
  EXPECT_EQ(rec.log.back(), "Under.click");
  tap(px(0, 0));
  EXPECT_EQ(rec.log.back(), "Inside.click");
  // Moving the clip offset brings the outside one into view.
  clip.setClipOffset({200, 0});
  // The region now spans x = 150 to 250, so Outside can be hit again and its higher panel depth
  // beats Under.
  tap(px(200, 0));
  EXPECT_EQ(rec.log.back(), "Outside.click");
}

TEST_F(UiTest, DragBeyondThresholdSendsDragsAndNoClick) {
  Recorder rec;
  ui::Panel& p = panel("P", 0);
  // The box reaches 200 to each side, so the pointer is still over W when it is released at x =
  // 80. The missing click is therefore due to the drag, not to leaving the object.
  ui::Widget& w = hitBox("W", p.object(), {}, 0, {400, 400});
  rec.listen(w.object());
  frame();
  pointer(true, px(0, 0));
  pointer(true, px(3, 0));  // within the threshold: still a press
  pointer(true, px(40, 0));
  pointer(true, px(80, 0));
  pointer(false, px(80, 0));
  // The step to x = 3 logs nothing, and the steps to 40 and 80 log one drag each. On release the
  // "up" comes before the "dragEnd".
  EXPECT_EQ(rec.log, (std::vector<std::string>{"W.down", "W.drag", "W.drag", "W.up", "W.dragEnd"}));
}

TEST_F(UiTest, ReleaseOverAnotherObjectIsNoClick) {
  Recorder rec;
  ui::Panel& p = panel("P", 0);
  ui::Widget& a = hitBox("A", p.object(), {-200, 0, 0}, 0);
  ui::Widget& b = hitBox("B", p.object(), {200, 0, 0}, 0);
  rec.listen(a.object());
  rec.listen(b.object());
  uiCamera_->dragThreshold = 1000;  // no drag: only the release position matters
  frame();
  pointer(true, px(-200, 0));
  pointer(false, px(200, 0));
  // The release is reported to A, the object that was pressed. B, which lies under the pointer by
  // then, gets no event at all.
  EXPECT_EQ(rec.log, (std::vector<std::string>{"A.down", "A.up"}));
}

TEST_F(UiTest, TapWithinOneFrameStillClicks) {
  Recorder rec;
  ui::Panel& p = panel("P", 0);
  rec.listen(hitBox("W", p.object(), {}, 0).object());
  frame();
  InputFrame f;
  f.pointerPosition = px(0, 0);
  // Both flags sit in a single input frame, so the dispatcher must handle the press before the
  // release and cannot count on a frame with the pointer held in between.
  f.pointerPressed = f.pointerReleased = true;
  input_->queue(f);
  frame();
  EXPECT_EQ(rec.log, (std::vector<std::string>{"W.down", "W.up", "W.click"}));
}

TEST_F(UiTest, EventLayersAndInactiveObjectsAreNotHit) {
  Recorder rec;
  ui::Panel& p = panel("P", 0);
  ui::Widget& front = hitBox("Front", p.object(), {}, 9);
  ui::Widget& back = hitBox("Back", p.object(), {}, 1);
  rec.listen(front.object());
  rec.listen(back.object());
  // Front has depth 9 against 1 and would win the tap, so the hit on Back shows that the layer is
  // filtered before depths are compared.
  front.object().setLayer(layers::kGUIPopup);  // not among this camera's event layers
  frame();
  tap(px(0, 0));
  EXPECT_EQ(rec.log.back(), "Back.click");
  back.object().setActive(false);
  // Cleared so that an empty log after the next tap means neither box was hit; Front is still on
  // the other layer.
  rec.log.clear();
  tap(px(0, 0));
  EXPECT_TRUE(rec.log.empty());
}

TEST_F(UiTest, CameraThatDrawsALayerIsTheFirstEnabledWithItInItsMask) {
  EXPECT_EQ(ui::UiCamera::forLayer(layers::kUI), camera_);
  EXPECT_EQ(ui::UiCamera::forLayer(layers::kGUIPopup), nullptr);
  SceneObject& o = createObject("PopupCamera");
  Camera& popup = o.addComponent<Camera>();
  popup.cullingMask = LayerMask::layer(layers::kGUIPopup);
  // No frame() runs between these steps, so the lookup has to notice a new, changed or disabled
  // camera at once.
  EXPECT_EQ(ui::UiCamera::forLayer(layers::kGUIPopup), &popup);
  popup.setEnabled(false);
  EXPECT_EQ(ui::UiCamera::forLayer(layers::kGUIPopup), nullptr);
}

TEST_F(UiTest, RaycastReportsDistanceAlongTheRay) {
  ui::Panel& p = panel("P", 0);
  hitBox("W", p.object(), {}, 0);
  frame();
  auto hit = ui::raycast(*camera_, px(0, 0), LayerMask::layer(layers::kUI), 1000);
  ASSERT_TRUE(hit.has_value());
  EXPECT_NEAR(hit->distance, 10.f - camera_->nearClipPlane, 1e-3f);  // the ray starts on the near plane
  // A limit of 5 ends the ray before it reaches the box, and at x = 300 the ray passes beside it.
  // Both give an empty result.
  EXPECT_FALSE(ui::raycast(*camera_, px(0, 0), LayerMask::layer(layers::kUI), 5).has_value());
  EXPECT_FALSE(ui::raycast(*camera_, px(300, 0), LayerMask::layer(layers::kUI), 1000).has_value());
}

TEST_F(UiTest, SubscriptionEndsWithItsHandle) {
  ui::Panel& p = panel("P", 0);
  ui::Widget& w = hitBox("W", p.object(), {}, 0);
  int clicks = 0;
  auto& l = EventListener::get(w.object());
  {
    // This form of connect takes no listener and returns a handle that owns the connection.
    // Leaving the block destroys s and disconnects the lambda, so the second tap leaves clicks at
    // 1.
    ui::Subscription s = l.onClick.connect([&](SceneObject&) { ++clicks; });
    frame();
    tap(px(0, 0));
    EXPECT_EQ(clicks, 1);
  }
  tap(px(0, 0));
  EXPECT_EQ(clicks, 1);
}

}  // namespace
}  // namespace ls::test
