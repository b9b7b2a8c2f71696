// Scroll views: drags move the content under a fixed clip region, momentum-and-spring springs
// back within bounds, momentum carries on after release, reset and relative moves, scroll
// bars; springs.
#include <cmath>

#include "ls/uikit/scroll.hpp"
#include "ui_fixture.hpp"

namespace ls::test {
namespace {

using ui::ScrollView;

/// A vertical list: a 400 × 300 view over ten rows of 100, the first row at the top.
class ScrollTest : public UiTest {
 public:
  // Builds the panel, then the view on it, then the rows, and runs one frame so that tests start
  // from a settled layout. The clip region and the movement axis are set before that frame.
  ScrollTest() {
    panel_ = &panel("View", 1);
    panel_->clipping = ui::Clipping::Soft;
    panel_->baseClipRegion = {0, 0, 400, 300};
    panel_->clipSoftness = {0, 0};
    view_ = &panel_->object().addComponent<ScrollView>();
    view_->movement = ui::Movement::Vertical;
    for (int i = 0; i < 10; ++i) {
      // Row 0 is centred at y = 100 and is 100 high, so its top edge is at 150, the top of a
      // 300-high view centred on 0. Row 9 sits at -800, so the content ends at -850.
      ui::Widget& row =
          hitBox("Row" + std::to_string(i), panel_->object(), {0, 100.f - 100.f * i, 0}, 1, {400, 100});
      // The rows hold the colliders that the pointer hits, so each needs this component to pass
      // its drags on to the view.
      row.object().addComponent<ui::DragScrollView>();
    }
    panel_->onClipMove = [this](ui::Panel& p) {
      ++clipMoves_;
      EXPECT_EQ(&p, panel_);
    };
    frame();
  }
  float contentTop() const { return view_->bounds().y + view_->bounds().height; }
  // finalClipRegion gives the centre, so half of the height of 300 is added. bounds(), in
  // contrast, gives the lower edge, which is why contentTop adds the full height.
  float viewTop() const { return panel_->finalClipRegion().y + 150.f; }
  // Presses at from and moves in equal steps: 120 units in 3 steps gives 40, 80, 120. The pointer
  // is still down at the end, and a test that needs the release sends it itself.
  void drag(Vec2 from, Vec2 to, int steps) {
    pointer(true, from);
    for (int i = 1; i <= steps; ++i) pointer(true, from + (to - from) * (static_cast<float>(i) / steps));
  }

  ui::Panel* panel_ = nullptr;
  ScrollView* view_ = nullptr;
  int clipMoves_ = 0;
};

TEST_F(ScrollTest, DragMovesContentWhileTheClipRegionStaysOnScreen) {
  Vec3 before[4];
  panel_->worldCorners(before);
  drag(px(0, 0), px(30, 120), 3);  // up and a little sideways: only the vertical part counts
  EXPECT_NEAR(panel_->object().localPosition().y, 120.f, 1e-3f);
  EXPECT_NEAR(panel_->object().localPosition().x, 0.f, 1e-3f);
  // The panel moves by +120 and its clip offset by -120. The two cancel out, so the corners
  // compared below stay where they were.
  EXPECT_NEAR(panel_->clipOffset.y, -120.f, 1e-3f);
  Vec3 after[4];
  panel_->worldCorners(after);
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(ls::testing::near(before[i], after[i]));
  EXPECT_GT(clipMoves_, 0);
  EXPECT_TRUE(view_->isDragging());
}

TEST_F(ScrollTest, MomentumAndSpringSpringsBackWithinBoundsAfterRelease) {
  int finished = 0;
  view_->onDragFinished.add([&] { ++finished; });
  drag(px(0, 0), px(0, -200), 4);  // pulls the first row 200 below the top edge
  // While the pointer is held, this drag effect lets the content go past its edge by the full 200.
  EXPECT_NEAR(viewTop() - contentTop(), 200.f, 1e-2f);
  pointer(false, px(0, -200));
  // onDragFinished fires on release and not when the spring settles; after the 90 frames the count
  // is still 1.
  EXPECT_EQ(finished, 1);
  for (int i = 0; i < 90; ++i) frame();
  EXPECT_LT(view_->constrainOffset().magnitude(), 0.2f);
  EXPECT_NEAR(contentTop(), viewTop(), 0.2f);
  EXPECT_EQ(finished, 1);
}

TEST_F(ScrollTest, PlainMomentumStopsHardAtTheEdgeWhileDragging) {
  view_->dragEffect = ui::DragEffect::Momentum;
  drag(px(0, 0), px(0, -200), 4);
  // The pointer has not been released here, so the limit holds during the drag itself, unlike in
  // the momentum-and-spring case.
  EXPECT_NEAR(contentTop(), viewTop(), 1e-2f);
}

TEST_F(ScrollTest, MomentumCarriesTheContentOnAfterAFlick) {
  drag(px(0, 0), px(0, 200), 4);
  const Vec3 m = view_->currentMomentum();
  EXPECT_GT(m.y, 0.f);
  EXPECT_EQ(m.x, 0.f);
  // Taken before the release, so the distance below leaves out the 200 covered by the drag itself.
  const float released = panel_->object().localPosition().y;
  pointer(false, px(0, 200));
  for (int i = 0; i < 60; ++i) frame();
  const float travelled = panel_->object().localPosition().y - released;
  EXPECT_GT(travelled, 10.f);
  EXPECT_LT(view_->currentMomentum().magnitude(), 1e-3f);
  EXPECT_LT(view_->constrainOffset().magnitude(), 0.2f);
}

TEST_F(ScrollTest, ResetPositionPutsTheFirstRowAtTheTop) {
  view_->moveRelative({0, 333, 0});
  // moveRelative does not hold the content within bounds; that is left to resetPosition or
  // restrictWithinBounds.
  EXPECT_NEAR(contentTop() - viewTop(), 333.f, 1e-2f);
  view_->resetPosition();
  EXPECT_NEAR(contentTop(), viewTop(), 1e-3f);
  // Momentum must be cleared as well, or the following frames would carry the content away from
  // the top again.
  EXPECT_EQ(view_->currentMomentum(), Vec3{});
}

TEST_F(ScrollTest, RestrictWithinBoundsAtOnce) {
  // The content is 1000 high and the view 300, so only 700 units of travel are valid.
  view_->moveRelative({0, 5000, 0});  // far past the last row
  EXPECT_TRUE(view_->restrictWithinBounds(true));
  const Rect b = view_->bounds();
  EXPECT_NEAR(b.y, panel_->finalClipRegion().y - 150.f, 1e-2f);  // last row on the bottom edge
  // The result tells whether a correction was needed, so a second call in a row returns false.
  EXPECT_FALSE(view_->restrictWithinBounds(true));
}

TEST_F(ScrollTest, ScrollBarFollowsTheViewAndMovesIt) {
  auto& bar = uiObject("Bar").addComponent<ui::ScrollBar>();
  bar.vertical = true;
  view_->verticalScrollBar = &bar;
  // The bar is assigned after the constructor has set up the view, so onEnable is run by hand
  // before the bar is used.
  view_->onEnable();
  view_->updateScrollbars(true);
  // The bar's size is the visible share of the content: 300 / 1000.
  EXPECT_NEAR(bar.barSize, 0.3f, 1e-4f);
  EXPECT_NEAR(bar.value, 0.f, 1e-4f);
  view_->setDragAmount(-1, 1, true);  // to the bottom
  // The bar reads 1 without another call to updateScrollbars, so moving the view has to update it.
  EXPECT_NEAR(bar.value, 1.f, 1e-4f);
  EXPECT_NEAR(view_->bounds().y, panel_->finalClipRegion().y - 150.f, 1e-2f);
}

TEST_F(ScrollTest, AThumbShowsTheBarsSizeAndValueAlongItsTrack) {
  // A 20 × 300 track; the thumb's own pivot at its top must not shift it.
  auto& track = uiObject("Bar").addComponent<ui::Widget>();
  track.width = 20;
  track.height = 300;
  auto& bar = track.object().addComponent<ui::ScrollBar>();
  bar.vertical = true;
  auto& thumb = uiObject("Thumb", {}, &track.object()).addComponent<ui::Widget>();
  thumb.pivot = ui::Pivot::Top;
  bar.thumb = &thumb;
  struct Case {
    float size, value;
    float height, top;  // the thumb's height and the y of its top edge on the track
  } cases[] = {{0.3f, 0, 90, 150},
               {0.3f, 1, 90, -60},
               {0.3f, 0.5f, 90, 45},
               {0.01f, 0.5f, 40, 20},
               {2, 0.5f, 300, 150}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.size << " at " << c.value);
    bar.barSize = c.size;
    bar.value = c.value;
    frame();
    EXPECT_NEAR(thumb.height, c.height, 1e-3f);
    EXPECT_NEAR(thumb.width, 20.f, 1e-3f);
    EXPECT_NEAR(thumb.object().localPosition().y, c.top, 1e-3f);
  }
}

TEST_F(ScrollTest, TheWheelOverARowScrollsTheViewAndStopsAtItsEnds) {
  const float top = panel_->object().localPosition().y;
  pointer(false, px(0, 0));
  struct Step {
    float notches;
    float moved;  // how far the content has moved up from the top
  } steps[] = {{-1, 100}, {-2, 300}, {1, 200}, {-50, 700}, {50, 0}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.notches);
    input_->scroll({0, s.notches});
    frame();
    // Ten rows in a view of three: 700 at most.
    EXPECT_NEAR(panel_->object().localPosition().y - top, s.moved, 1e-2f);
  }
  view_->scrollWheelFactor = 0;
  input_->scroll({0, -1});
  frame();
  EXPECT_NEAR(panel_->object().localPosition().y - top, 0.f, 1e-2f);
}

TEST_F(ScrollTest, AContentExtentWidensTheBoundsAndTheScrollBar) {
  auto& bar = uiObject("Bar").addComponent<ui::ScrollBar>();
  bar.vertical = true;
  view_->verticalScrollBar = &bar;
  view_->onEnable();
  view_->setContentExtent(Rect{-200, -2850, 400, 3000});  // thirty rows from the same top
  view_->updateScrollbars(true);
  EXPECT_NEAR(bar.barSize, 0.1f, 1e-4f);
  view_->setDragAmount(-1, 1, true);
  EXPECT_NEAR(view_->bounds().y, panel_->finalClipRegion().y - 150.f, 1e-2f);
  view_->setContentExtent(std::nullopt);
  view_->updateScrollbars(true);
  EXPECT_NEAR(bar.barSize, 0.3f, 1e-4f);
}

TEST(Springs, DampenedTravelSumsToTheWholeTravel) {
  Vec3 v{10, 0, 0};
  Vec3 total;
  // springDampen returns the travel for one step and also shrinks v in place, so each pass starts
  // from what the last one left.
  for (int i = 0; i < 600; ++i) total += ui::springDampen(v, 9.f, 1.f / 60.f);
  // Speed falls off as exp(-9t). Summed over time that gives 10 / 9, and the factor of 60 makes it
  // about 66.67.
  EXPECT_NEAR(total.x, 10.f * 60.f / 9.f, 0.01f);
  EXPECT_LT(v.x, 1e-3f);
  Vec3 w{10, 0, 0};
  // The step is 2 s, yet the expected decay is exp(-9) and not exp(-18), so one call counts at
  // most 1 s. The two results differ by about 0.008, well above the tolerance of 0.001.
  EXPECT_NEAR(ui::springDampen(w, 9.f, 2.f).x, 10.f * 60.f / 9.f * (1 - std::exp(-9.f)), 1e-3f);
}

TEST_F(ScrollTest, SpringPanelReachesItsTargetAndFinishesOnce) {
  int finished = 0;
  auto& sp = ui::SpringPanel::begin(panel_->object(), {0, 250, 0}, 13.f);
  // begin returns the running component, so strength and callback are set on it before the next
  // frame moves the panel.
  sp.strength = 8.f;
  sp.onFinished = [&] { ++finished; };
  for (int i = 0; i < 120; ++i) frame();
  // Compared exactly: the spring has to land on its target, not just come close, before it
  // finishes and disables itself.
  EXPECT_EQ(panel_->object().localPosition(), (Vec3{0, 250, 0}));
  EXPECT_NEAR(panel_->clipOffset.y, -250.f, 1e-2f);
  EXPECT_EQ(finished, 1);
  EXPECT_FALSE(sp.enabled());
}

}  // namespace
}  // namespace ls::test
