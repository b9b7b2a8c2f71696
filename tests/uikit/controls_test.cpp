// Buttons, sliders, the touch pad, tables, the add-child helper and the UI root's reference size.
#include "ls/uikit/controls.hpp"
#include "ls/uikit/layout.hpp"
#include "ui_fixture.hpp"

namespace ls::test {
namespace {

TEST_F(UiTest, ButtonShowsItsStateSpritesAndClicksOnlyWhileEnabled) {
  ui::Panel& p = panel("P", 0);
  ui::Widget& w = hitBox("B", p.object(), {}, 0);
  auto& sprite = w.object().addComponent<ui::Sprite>();
  sprite.width = sprite.height = 100;
  auto& b = w.object().addComponent<ui::Button>();
  b.normalSprite = "N";
  b.hoverSprite = "H";
  b.pressedSprite = "P";
  b.disabledSprite = "D";
  int clicks = 0;
  b.onClick.add([&] {
    // The sender can be read through current() while the callback runs, which lets one function
    // serve several buttons.
    ++clicks;
    EXPECT_EQ(ui::Button::current(), &b);
  });
  // Starts away from the button to see the normal sprite. The order then matters: hover, press,
  // and release over the same place, which together make one click.
  pointer(false, px(300, 300));
  EXPECT_EQ(sprite.spriteName, "N");
  pointer(false, px(0, 0));
  EXPECT_EQ(sprite.spriteName, "H");
  pointer(true, px(0, 0));
  EXPECT_EQ(sprite.spriteName, "P");
  pointer(false, px(0, 0));
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(sprite.spriteName, "H");
  // The sprite must change at once, as no frame runs before the check.
  b.setIsEnabled(false);
  EXPECT_EQ(sprite.spriteName, "D");
  tap(px(0, 0));
  EXPECT_EQ(clicks, 1);
}

TEST_F(UiTest, SliderTakesTheValueUnderThePointerAndReportsChanges) {
  ui::Panel& p = panel("P", 0);
  ui::Widget& track = hitBox("Slider", p.object(), {}, 0, {200, 20});
  auto& s = track.object().addComponent<ui::Slider>();
  auto& fg = uiObject("Fg", {}, &track.object()).addComponent<ui::Widget>();
  fg.width = 200;
  s.foreground = &fg;
  std::vector<float> seen;
  s.onChange.add([&] { seen.push_back(ui::Slider::current()->value); });
  frame();
  // The track is 200 wide and centred on 0, so it runs from -100 to 100, and 50 gives (50 + 100) /
  // 200 = 0.75. The foreground takes the same share of its full width, 150.
  pointer(true, px(50, 0));  // three quarters along
  EXPECT_NEAR(s.value, 0.75f, 1e-4f);
  EXPECT_NEAR(fg.width, 150.f, 1e-3f);
  pointer(true, px(-500, 0));  // dragged past the start: clamped
  pointer(false, px(-500, 0));
  EXPECT_EQ(s.value, 0.f);
  // Passing false changes the value without a report. The two reports seen are 0.75 from the press
  // and 0 from the drag; the release in the same place added none.
  s.setValue(0.5f, false);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1], 0.f);
  // Five steps allow 0, 0.25, 0.5, 0.75 and 1, so 0.3 snaps to 0.25.
  s.numberOfSteps = 5;
  s.setValue(0.3f);
  EXPECT_EQ(s.value, 0.25f);
}

TEST_F(UiTest, TouchPadFeedsItsAxesEveryFrame) {
  ui::Panel& p = panel("P", 0);
  ui::Widget& w = hitBox("Pad", p.object(), {}, 0, {400, 400});
  auto& pad = w.object().addComponent<ui::TouchPad>();
  pad.sensitivity = 0.5f;
  pointer(false, px(0, 0));
  EXPECT_EQ(input::axis("TouchpadX"), 0.f);
  pointer(true, px(0, 0));
  // The axes give the movement since the last frame times the sensitivity: 20 × 0.5 = 10 and -10 ×
  // 0.5 = -5. The press before it only sets the point to measure from.
  pointer(true, px(20, -10));
  EXPECT_FLOAT_EQ(input::axis("TouchpadX"), 10.f);
  EXPECT_FLOAT_EQ(input::axis("TouchpadY"), -5.f);
  // The pointer is still 20 away from where it was pressed, but it did not move in this frame, so
  // the axis returns to 0.
  pointer(true, px(20, -10));  // held still
  EXPECT_EQ(input::axis("TouchpadX"), 0.f);
  // The release comes with a jump and is followed by a hover. Neither may leave movement on the
  // axis.
  pointer(false, px(60, 0));
  pointer(false, px(90, 0));
  EXPECT_EQ(input::axis("TouchpadX"), 0.f);
  EXPECT_FALSE(pad.pressed());
}

TEST_F(UiTest, TableStacksItsActiveChildrenInRows) {
  SceneObject& t = uiObject("Table");
  auto& table = t.addComponent<ui::Table>();
  table.columns = 2;
  table.padding = {5, 5};
  std::vector<ui::Widget*> cells;
  for (int i = 0; i < 5; ++i) {
    auto& w = uiObject("C" + std::to_string(i), {}, &t).addComponent<ui::Widget>();
    w.width = 100.f + 10.f * i;
    w.height = 40;
    cells.push_back(&w);
  }
  // A hidden child takes no cell and no width. Counted in, its 140 would widen the first column.
  cells[4]->object().setActive(false);
  frame();
  // Column widths: max(100, 120) = 120 and max(110, 130) = 130; rows are 40 high.
  EXPECT_EQ(cells[0]->object().localPosition(), (Vec3{5 + 50, -5 - 20, 0}));
  // Padding applies on both sides of a cell, so the second column starts 120 + 10 = 130 further on
  // and a row 40 + 10 = 50 further down. The last term is half the cell's own width, because
  // positions are centres and cells are aligned to the left.
  EXPECT_EQ(cells[1]->object().localPosition(), (Vec3{5 + 130 + 55, -5 - 20, 0}));
  EXPECT_EQ(cells[2]->object().localPosition(), (Vec3{5 + 60, -5 - 50 - 20, 0}));
  EXPECT_EQ(cells[3]->object().localPosition(), (Vec3{5 + 130 + 65, -5 - 50 - 20, 0}));
  // Showing a hidden child lays the table out again on its own.
  cells[4]->object().setActive(true);
  frame();
  // The fifth cell opens a third row, two row steps of 50 down, with half of its 140 as the last
  // term.
  EXPECT_EQ(cells[4]->object().localPosition(), (Vec3{5 + 70, -5 - 100 - 20, 0}));
}

TEST_F(UiTest, AddChildTakesTheParentsLayerAndResetsPlacement) {
  SceneObject& parent = uiObject("Parent");
  parent.setLayer(layers::kGUIPopup);
  SceneObject& templ = createObject("Line");
  // Position, scale and rotation all differ from the defaults, so a copy that kept any of them
  // fails below.
  templ.setLocalPosition({7, 8, 9});
  templ.setLocalScale({3, 3, 3});
  templ.setLocalEulerAngles({0, 0, 45});
  templ.addComponent<ui::Widget>();
  SceneObject& copy = ui::addChild(parent, templ);
  EXPECT_EQ(copy.parent(), &parent);
  EXPECT_EQ(copy.layer(), layers::kGUIPopup);
  EXPECT_EQ(copy.localPosition(), Vec3::zero());
  EXPECT_EQ(copy.localScale(), Vec3::one());
  EXPECT_TRUE(ls::testing::near(copy.localRotation(), Quat::identity()));
  EXPECT_NE(copy.getComponent<ui::Widget>(), nullptr);
}

TEST_F(UiTest, UiRootMakesAUnitAPixelAndScreenSpanCoversTheUi) {
  frame();
  // The root scales 1080 units to a height of 2 in its parent's space.
  EXPECT_NEAR(root_->localScale().y, 2.f / 1080.f, 1e-7f);
  auto& span = uiObject("Span", {}, &panel("P", 0).object()).addComponent<ui::ScreenSpan>();
  frame();
  EXPECT_EQ(span.width, 1920.f);
  EXPECT_EQ(span.height, 1080.f);
  // A wider screen at the same height adds units at the sides and leaves the scale alone.
  screen::setDeviceSize(2340, 1080);
  frame();
  EXPECT_EQ(span.width, 2340.f);
  // The widget's corners land on the screen's.
  const Vec3* c = span.worldCorners();
  // Corner 0 must fall on the screen's origin, which ties the span to real pixels and not just to
  // matching numbers.
  Vec3 s = camera_->worldToScreenPoint(c[0]);
  EXPECT_NEAR(s.x, 0.f, 0.05f);
  EXPECT_NEAR(s.y, 0.f, 0.05f);
}

}  // namespace
}  // namespace ls::test
