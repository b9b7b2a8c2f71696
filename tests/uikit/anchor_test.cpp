// Anchors: objects kept at points of the UI's span, inside the safe area when asked.
#include <gtest/gtest.h>

#include "ls/engine/screen.hpp"
#include "ui_fixture.hpp"

namespace ls {
namespace {
using test::UiTest;

TEST_F(UiTest, AnchorsFollowTheScreenShapeAndItsSafeArea) {
  struct Case {
    const char* what;
    int w, h;
    // In device pixels as x, y, width and height: {50, 0, 1150, 540} starts at 50 and ends at the
    // right edge of a 1200-pixel screen.
    Rect safe;
    // The point runs from 0 to 1 across the span, with {0, 1} the top left. The offset is then
    // added in UI units: on 2400 pixels, -1200 + 20 = -1180.
    Vec2 point, offset;
    bool insideSafe;
    Vec2 expected;  // UI units from the centre
  };
  const Case cases[] = {
      {"top-left, 16:9", 1920, 1080, {0, 0, 1920, 1080}, {0, 1}, {20, -20}, true, {-940, 520}},
      {"top-left of a 20:9 phone", 2400, 1080, {0, 0, 2400, 1080}, {0, 1}, {20, -20}, true, {-1180, 520}},
      {"clear of a 100-pixel cut-out on the left",
       2400,
       1080,
       {100, 0, 2300, 1080},
       {0, 1},
       {20, -20},
       true,
       {-1080, 520}},
      {"the same, ignoring the safe area",
       2400,
       1080,
       {100, 0, 2300, 1080},
       {0, 1},
       {20, -20},
       false,
       {-1180, 520}},
      {"half resolution: UI units stay 1080 high",
       1200,
       540,
       {50, 0, 1150, 540},
       {1, 0},
       {0, 0},
       true,
       {1200, -540}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    screen::setDeviceSize(c.w, c.h);
    screen::setSafeArea(c.safe);
    // The parent is moved off the centre, so an anchor that wrote its result as a plain local
    // position would be out by 30 and 40.
    SceneObject& parent = uiObject("Group", {30, 40, 0});
    SceneObject& o = uiObject("Anchored", {}, &parent);
    auto& a = o.addComponent<ui::Anchor>();
    a.point = c.point;
    a.offset = c.offset;
    a.insideSafeArea = c.insideSafe;
    a.apply();
    const Vec3 inRoot = root_->inverseTransformPoint(o.position());
    EXPECT_NEAR(inRoot.x, c.expected.x, 0.05f);
    EXPECT_NEAR(inRoot.y, c.expected.y, 0.05f);
    // Removes the group with its child before the next screen shape is set.
    destroy(parent);
    frame();
  }
}

TEST_F(UiTest, AnchorsStretchTheirWidgetAcrossTheSpan) {
  screen::setDeviceSize(2400, 1080);
  screen::setSafeArea({100, 0, 2300, 1080});
  SceneObject& o = uiObject("Bar");
  auto& w = o.addComponent<ui::Widget>();
  auto& a = o.addComponent<ui::Anchor>();
  a.point = {0.5f, 1};
  a.stretchWidth = true;
  // The inset is taken off at both ends, hence 2400 - 2 × 10.
  a.inset = {10, 0};
  a.insideSafeArea = false;
  frame();
  EXPECT_FLOAT_EQ(w.width, 2400 - 20);
  // Changing the flag is enough: the next frame applies the anchor again. The safe area spans 100
  // to 2400, so its centre is at 1250, 50 right of the screen's.
  a.insideSafeArea = true;
  frame();
  EXPECT_FLOAT_EQ(w.width, 2300 - 20);
  EXPECT_NEAR(root_->inverseTransformPoint(o.position()).x, 50, 0.05f);  // the safe area's centre
}

}  // namespace
}  // namespace ls
