// PageListCenter: released drags snap to the nearest page past a quarter page, flicks jump by
// whole pages from the page centred last, the spring gets the finished callback, and a wrong
// set-up warns and disables the component.
#include <ostream>

#include "list_fixture.hpp"
#include "ls/core/log.hpp"
#include "ls/testing/printers.hpp"

namespace longshot::test {
namespace {

using ls::ui::Movement;

/// A page grid of 3 × 2 cells of 100 on a 300 × 200 view (six entries a page) with snapping.
class PageTest : public ListTest {
 public:
  WrapList& pages(int entries, bool createFirst = true) {
    makeView(Movement::Horizontal, {300, 200});
    WrapList& l = makeList(EWrapListType::PageGrid, {100, 100});
    l.ItemWidth = l.ItemHeight = 100;
    l.NumCell = 3;
    if (createFirst) l.Create(rows(entries), fill(), {}, false);
    center_ = &view_->object().addComponent<PageListCenter>();
    center_->onCenter = [this](int p) { centred_.push_back(p); };
    if (!createFirst) {
      frame();  // starts with no pages: nothing is centred yet
      l.Create(rows(entries), fill(), {}, false);
    }
    return l;
  }
  /// Centres a page and lets the spring arrive.
  void settleOn(int page) {
    center_->CenterOn(page);
    frames(90);
  }
  /// The view's momentum set so that it is `x` world units per frame along x.
  void worldMomentumX(float x) {
    const float scale = view_->object().parent()->lossyScale().x;
    view_->setCurrentMomentum({x / scale, 0, 0});
  }
  ls::ui::SpringPanel* spring() const { return view_->object().getComponent<ls::ui::SpringPanel>(); }

  PageListCenter* center_ = nullptr;
  std::vector<int> centred_;
};

struct ReleaseCase {
  const char* name;
  float drag;  // UI units toward page 3 (the content moves left)
  int page;
};
void PrintTo(const ReleaseCase& c, std::ostream* os) {
  *os << c.name;
}

class PageRelease : public PageTest, public ::testing::WithParamInterface<ReleaseCase> {};

TEST_P(PageRelease, AReleasedDragSnapsToANewPageOnlyPastAQuarterPage) {
  WrapList& l = pages(60);
  frame();
  settleOn(2);
  ASSERT_EQ(l.CurrentPage(), 2);
  ASSERT_TRUE(ls::testing::near(view_->object().localPosition(), {-600, 0, 0}, 1e-2f));
  centred_.clear();
  // A slow drag held still until its momentum is gone, then released.
  drag(px(0, 50), px(-GetParam().drag, 50), 5, 30);
  EXPECT_EQ(centred_, std::vector<int>{GetParam().page});
  frames(90);
  EXPECT_EQ(l.CurrentPage(), GetParam().page);
  EXPECT_TRUE(
      ls::testing::near(view_->object().localPosition(), l.GetPositionPanelAtPage(GetParam().page), 1e-2f));
}

INSTANTIATE_TEST_SUITE_P(Drags, PageRelease,
                         ::testing::Values(ReleaseCase{"AThirdOfAPage", 100, 3},
                                           ReleaseCase{"AFifthOfAPage", 60, 2},
                                           ReleaseCase{"AThirdBack", -100, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

struct FlickCase {
  const char* name;
  int from;  // the page centred last (-1: none yet)
  float momentumX;
  float multiPageMomentum;
  int page;
};
void PrintTo(const FlickCase& c, std::ostream* os) {
  *os << c.name;
}

class PageFlick : public PageTest, public ::testing::WithParamInterface<FlickCase> {};

TEST_P(PageFlick, AFlickJumpsWholePagesFromThePageCentredLast) {
  const FlickCase& c = GetParam();
  WrapList& l = pages(180, c.from >= 0);  // 30 pages
  center_->MultiPageMomentum = c.multiPageMomentum;
  frame();
  if (c.from >= 0) settleOn(c.from);
  ASSERT_EQ(center_->CenterPaged(), c.from);
  worldMomentumX(c.momentumX);
  center_->Recenter();
  EXPECT_EQ(center_->CenterPaged(), c.page);
  EXPECT_EQ(l.CurrentPage(), c.page);
  ASSERT_TRUE(spring());
  EXPECT_TRUE(ls::testing::near(spring()->target, l.GetPositionPanelAtPage(c.page)));
  EXPECT_EQ(spring()->strength, 8.f);
  EXPECT_EQ(view_->currentMomentum(), ls::Vec3{}) << "the spring alone carries the view";
}

INSTANTIATE_TEST_SUITE_P(
    Flicks, PageFlick,
    ::testing::Values(FlickCase{"TowardLaterPages", 4, -0.5f, 0.3f, 14},
                      FlickCase{"StopsAtTheLastPage", 25, -0.5f, 0.3f, 29},
                      FlickCase{"TowardEarlierPages", 4, 0.5f, 0.3f, 0},
                      FlickCase{"TheFirstFlickStartsFromNone", -1, -0.5f, 0.3f, 9},
                      // Below the threshold, and with flicks off: the page the momentum would
                      // carry the centre to (1200 + 630 units: f = 6.1, past page 4 and a quarter).
                      FlickCase{"ASlowDragIsNoFlick", 4, -0.2f, 0.3f, 5},
                      FlickCase{"FlicksOff", 4, -0.5f, 0.f, 7}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PageTest, ThePageSpringGetsTheFinishedCallbackOnce) {
  WrapList& l = pages(60);
  frame();
  int finished = 0;
  center_->onFinished = [&] { ++finished; };
  center_->CenterOn(5);
  frames(120);
  EXPECT_EQ(finished, 1);
  EXPECT_TRUE(ls::testing::near(view_->object().localPosition(), l.GetPositionPanelAtPage(5)));
  const int first = l.mStartItemGUI_Idx / l.NumItemPerPage();
  EXPECT_TRUE(first <= 5 && 5 <= first + 2) << "the items hold pages " << first << " to " << first + 2;
}

TEST_F(PageTest, APageOutsideTheListIsReportedAsNoneAndMovesNothing) {
  pages(60);
  frame();
  settleOn(3);
  const ls::Vec3 at = view_->object().localPosition();
  centred_.clear();
  for (int bad : {-1, 10}) center_->CenterOn(bad);
  EXPECT_EQ(centred_, (std::vector<int>{-1, -1}));
  EXPECT_EQ(center_->CenterPaged(), -1);
  frames(30);
  EXPECT_EQ(view_->object().localPosition(), at);
}

TEST_F(PageTest, TheScrollBarsDragEndRecentresToo) {
  makeView(Movement::Horizontal, {300, 200});
  auto& bar = uiObject("Bar", {}, root_).addComponent<ls::ui::ScrollBar>();
  view_->horizontalScrollBar = &bar;
  WrapList& l = makeList(EWrapListType::PageGrid, {100, 100});
  l.NumCell = 3;
  l.Create(rows(60), fill(), {}, false);
  auto& center = view_->object().addComponent<PageListCenter>();
  frame();
  ASSERT_EQ(center.CenterPaged(), 0);
  view_->moveRelative({-250, 0, 0});  // five sixths of a page on
  bar.onDragFinished.execute();
  EXPECT_EQ(center.CenterPaged(), 1);
  EXPECT_EQ(l.CurrentPage(), 1);
}

struct SetupCase {
  const char* name;
  int setup;  // 0: no scroll view above, 1: a view without a list, 2: a list in grid mode
  const char* warning;
};
void PrintTo(const SetupCase& c, std::ostream* os) {
  *os << c.name;
}

class PageSetup : public PageTest, public ::testing::WithParamInterface<SetupCase> {};

TEST_P(PageSetup, AWrongSetUpWarnsAndDisablesTheComponent) {
  const SetupCase& c = GetParam();
  ls::log::Capture log;
  PageListCenter* center = nullptr;
  if (c.setup == 0) {
    center = &uiObject("Alone", {}, root_).addComponent<PageListCenter>();
  } else {
    makeView(Movement::Horizontal, {300, 200});
    if (c.setup == 2) makeList(EWrapListType::Grid, {100, 100}).Create(rows(10), fill(), {}, false);
    center = &view_->object().addComponent<PageListCenter>();
  }
  frame();
  EXPECT_TRUE(log.contains(c.warning)) << c.warning;
  EXPECT_FALSE(center->enabled());
}

INSTANTIATE_TEST_SUITE_P(
    Setups, PageSetup,
    ::testing::Values(
        SetupCase{"NoScrollView", 0,
                  "PageListCenter requires ScrollView on a parent object in order to work"},
        SetupCase{"NoList", 1, "PageListCenter requires WrapList on a parent object in order to work"},
        SetupCase{"GridMode", 2, "PageListCenter requires WrapList with WrapType == PageGrid to work"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace longshot::test
