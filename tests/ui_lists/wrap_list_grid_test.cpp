// WrapList in grid and page-grid modes: cell counts from the view, whole rows and pages
// recycled at their thresholds (partly filled ones included), the page arithmetic and its
// quarter-page rule, springs and jumps to pages.
#include <ostream>

#include "list_fixture.hpp"
#include "ls/core/log.hpp"
#include "ls/testing/printers.hpp"

namespace longshot::test {
namespace {

using ls::ui::Movement;

/// Every item sits at the cell of the entry it shows, and shows it exactly when it exists.
void expectCells(const WrapList& l, bool pages) {
  const auto& items = l.GetItemList();
  // `n` counts the entries, while `items` is a fixed pool that can be larger or start further on,
  // so an item's entry `d` may lie past the end of the data.
  const int n = int(l.mListData->size());
  for (size_t i = 0; i < items.size(); ++i) {
    const int d = l.mStartItemGUI_Idx + int(i);
    ASSERT_TRUE(items[i]);
    EXPECT_EQ(items[i]->GetIndex(), d) << i;
    EXPECT_EQ(items[i]->object().activeSelf(), d < n) << "entry " << d;
    // The value is checked only where an entry exists, since a surplus item has nothing to be
    // filled from. The index above and the position below are checked for surplus items too.
    if (d < n) {
      EXPECT_EQ(ListTest::shown(items[i]), d);
    }
    ls::Vec3 want;
    if (pages) {
      // `p` is the page and `k` the place within it. With 3 cells of 100 and 6 entries a page,
      // entry 13 has p = 2 and k = 1, so it belongs 100 + 600 = 700 right of `StartPos`, in the
      // top row.
      const int P = l.mNumItemPerPage, p = d / P, k = d % P;
      want = {l.StartPos.x + float(l.ItemWidth * (k % l.NumCell) + l.NumCell * p * l.ItemWidth),
              l.StartPos.y - float(l.ItemHeight * (k / l.NumCell)), 0};
    } else if (l.WrapMovement == EWLMovement::Vertical) {
      // Entries fill a row before the next one starts: with three cells, entry 5 is in column 2 of
      // row 1.
      want = {l.StartPos.x + float(l.ItemWidth * (d % l.NumCell)),
              l.StartPos.y - float(l.ItemHeight * (d / l.NumCell)), 0};
    } else {
      // Here `NumCell` counts the cells of a column, so the two roles swap: entry 5 is in column
      // 1, row 2.
      want = {l.StartPos.x + float(l.ItemWidth * (d / l.NumCell)),
              l.StartPos.y - float(l.ItemHeight * (d % l.NumCell)), 0};
    }
    EXPECT_TRUE(ls::testing::near(items[i]->object().localPosition(), want, 1e-3f)) << "entry " << d;
  }
}

class GridTest : public ListTest {
 public:
  /// A grid of 100 × 100 cells on a view of `view`.
  WrapList& grid(Movement m, ls::Vec2 view, int numCell, EWrapListType type = EWrapListType::Grid) {
    // The view has to come first: `makeList` hangs the sample and the list on the view made last.
    // The cell fields are set before the caller runs `Create`, which derives the item count from
    // them.
    makeView(m, view);
    WrapList& l = makeList(type, {100, 100});
    l.ItemWidth = l.ItemHeight = 100;
    l.NumCell = numCell;
    return l;
  }
};

struct AutoCellCase {
  float width;
  int cells;
};
// GoogleTest picks this up to describe a failing case; without it the struct would be printed as
// raw bytes.
void PrintTo(const AutoCellCase& c, std::ostream* os) {
  *os << c.width << " wide";
}

class AutoCells : public GridTest, public ::testing::WithParamInterface<AutoCellCase> {};

TEST_P(AutoCells, AVerticalGridTakesAsManyCellsAsItsWidthHolds) {
  // The 7 matches none of the expected counts, so a pass shows that `Create` replaced it with the
  // measured one.
  WrapList& l = grid(Movement::Vertical, {GetParam().width, 800}, 7);
  l.AutoGridCellByViewSize = true;
  l.Create(rows(100), fill(), {}, false);
  EXPECT_EQ(l.NumCell, GetParam().cells);
}

// 200 and 199 sit on either side of a whole cell: a cell that fits exactly counts, and one that is
// a unit short does not.
INSTANTIATE_TEST_SUITE_P(Widths, AutoCells,
                         ::testing::Values(AutoCellCase{350, 3}, AutoCellCase{200, 2}, AutoCellCase{199, 1},
                                           AutoCellCase{120, 1}));

TEST_F(GridTest, AShortGridStillMakesEveryItemAndHidesTheSurplus) {
  WrapList& l = grid(Movement::Vertical, {300, 800}, 3);
  l.Create(rows(10), fill(), {}, false);
  EXPECT_EQ(l.mMaxItemCount, 54);  // floor(800 / 100 + 1) rows × 2 view lengths × 3 cells
  EXPECT_EQ(l.GetItemList().size(), 54u);
  // Entries 0 to 9 are shown; the other 44 items must be inactive, yet still stand at the cells
  // they would fill.
  expectCells(l, false);
  EXPECT_EQ(l.GetItemList()[53]->object().name(), "WrapListItem053");
}

TEST_F(GridTest, APartlyFilledRowSwapsInAtTheThresholdWithOnlyItsFilledCellsShown) {
  WrapList& l = grid(Movement::Vertical, {300, 800}, 3);
  // One entry more than the 54 items, so exactly one row can swap in, and it holds only entry 54.
  l.Create(rows(55), fill(), {}, false);
  // Many-column grids keep their thresholds half the view and one row out: 500 here.
  EXPECT_EQ(l.mTopSwap, -500);
  EXPECT_EQ(l.mBotSwap, 500);
  // The last row (-2000) swaps once it is within 500 × 1.2 of the clip centre, which the reset
  // put at -650 (the first row's top at the view's top).
  ASSERT_NEAR(l.mPanel->finalClipRegion().y, -650.f, 1e-3f);
  // The clip centre goes to -1399, 601 from the last row and just outside the 600; the next two
  // units make it 599. No frame runs in between, so the move itself has to trigger the swap.
  scrollBy({0, 749, 0});
  EXPECT_EQ(l.mStartItemGUI_Idx, 0);
  scrollBy({0, 2, 0});
  EXPECT_EQ(l.mStartItemGUI_Idx, 3);
  expectCells(l, false);
  const auto& items = l.GetItemList();
  // With the start at 3, item 51 shows entry 54, while items 52 and 53 would need entries 55 and
  // 56.
  EXPECT_TRUE(items[51]->object().activeSelf());
  EXPECT_FALSE(items[52]->object().activeSelf());
  EXPECT_FALSE(items[53]->object().activeSelf());
  // Back up: the first row returns, every cell shown again.
  for (int i = 0; i < 10; ++i) scrollBy({0, -200, 0});
  EXPECT_EQ(l.mStartItemGUI_Idx, 0);
  expectCells(l, false);
}

TEST_F(GridTest, HorizontalGridRecyclesWholeColumnsBothWays) {
  WrapList& l = grid(Movement::Horizontal, {800, 300}, 3);
  l.Create(rows(300), fill(), {}, false);
  // The signs are the reverse of the vertical grid's, where the top threshold is the negative one.
  EXPECT_EQ(l.mTopSwap, 500);
  EXPECT_EQ(l.mBotSwap, -500);
  EXPECT_TRUE(ls::testing::near(l.StartPos, {300, 100, 0}));
  // Each step is shorter than a column, and the cells are checked after each one, so a misplaced
  // column shows up at the step that caused it.
  for (int i = 0; i < 30; ++i) {
    scrollBy({-90, 0, 0});
    expectCells(l, false);
  }
  EXPECT_GT(l.mStartItemGUI_Idx, 30);
  // The start must stay a multiple of the column's three cells; otherwise entries would change
  // rows as they recycle.
  EXPECT_EQ(l.mStartItemGUI_Idx % 3, 0);
  for (int i = 0; i < 60; ++i) scrollBy({90, 0, 0});
  EXPECT_EQ(l.mStartItemGUI_Idx, 0);
  expectCells(l, false);
}

TEST_F(GridTest, ANewViewSizeMeasuresTheCellsAgain) {
  WrapList& l = grid(Movement::Vertical, {300, 800}, 2);
  l.AutoGridCellByViewSize = true;
  l.Create(rows(200), fill(), {}, false);
  ASSERT_EQ(l.NumCell, 3);
  // Changing the region is followed by an explicit call to the handler, which must measure,
  // rebuild and refill without another `Create`: 500 / 100 = 5 cells, and 9 rows × 2 × 5 = 90
  // items.
  l.mPanel->baseClipRegion = {0, 0, 500, 800};
  l.OnPanelChangeClipRange();
  EXPECT_EQ(l.NumCell, 5);
  EXPECT_EQ(l.mMaxItemCount, 90);
  expectCells(l, false);
}

// --- page grid -------------------------------------------------------------------------------

TEST_F(GridTest, APageGridHoldsThreePagesAndCountsItsPages) {
  WrapList& l = grid(Movement::Horizontal, {300, 200}, 3, EWrapListType::PageGrid);
  EXPECT_EQ(l.TotalPage(), 0) << "no data yet";
  l.Create(rows(25), fill(), {}, false);
  // Two rows of 100 fit the height of 200, giving 3 × 2 = 6 entries a page; 25 entries need five
  // pages, the last holding one.
  EXPECT_EQ(l.mNumRow, 2);
  EXPECT_EQ(l.NumItemPerPage(), 6);
  EXPECT_EQ(l.TotalPage(), 5);
  EXPECT_EQ(l.GetItemList().size(), 18u);
  EXPECT_EQ(l.PageWidth(), 300.f);
  EXPECT_EQ(l.OriginalPagePos(), 0.f);
  expectCells(l, true);
  // 24 entries fill four pages exactly, so no empty fifth page may be counted.
  l.UpdateData(rows(24));
  EXPECT_EQ(l.TotalPage(), 4);
  l.UpdateData({});
  EXPECT_EQ(l.TotalPage(), 1) << "an empty list still has its one page";
}

TEST_F(GridTest, APageSwapsRightAtOnePageWidthAndNeedsMoreEntriesThanItsItems) {
  WrapList& l = grid(Movement::Horizontal, {300, 200}, 3, EWrapListType::PageGrid);
  l.Create(rows(18), fill(), {}, false);
  l.SwapPageGridRight();
  EXPECT_EQ(l.mStartItemGUI_Idx, 0) << "18 entries fit the three pages";
  l.Create(rows(20), fill(), {}, false);
  // The last item (x 700) swaps once it is within one page (300, unscaled) of the clip centre.
  view_->setCurrentMomentum({-1, 0, 0});
  // The clip centre ends 301 from the last item, then 299 after two more units.
  view_->moveRelative({-399, 0, 0});
  EXPECT_EQ(l.mStartItemGUI_Idx, 0);
  view_->moveRelative({-2, 0, 0});
  EXPECT_EQ(l.mStartItemGUI_Idx, 6);
  expectCells(l, true);
  EXPECT_TRUE(l.GetItemList()[13]->object().activeSelf());   // entry 19
  EXPECT_FALSE(l.GetItemList()[14]->object().activeSelf());  // entry 20 does not exist
  // This ends 99 units before the opening position, with no new momentum set for the way back.
  view_->moveRelative({500, 0, 0});
  EXPECT_EQ(l.mStartItemGUI_Idx, 0);
  expectCells(l, true);
}

TEST_F(GridTest, TheNearestPageNeedsMoreThanAQuarterPageAwayFromTheCurrentOne) {
  WrapList& l = grid(Movement::Horizontal, {300, 200}, 3, EWrapListType::PageGrid);
  l.Create(rows(60), fill(), {}, false);  // 10 pages
  // Set directly, without scrolling: the rule depends on the current page as well as on the
  // position.
  l.mCurPage = 2;
  // `f` is the position in pages. Past the quarter the result rounds away from page 2 (2.3 gives
  // 3, 1.7 gives 1), exactly 2.25 still stays, and -1 and 9.5 are held to the first and last page.
  const std::pair<float, int> cases[] = {{2.2f, 2}, {1.8f, 2}, {2.3f, 3}, {1.7f, 1}, {0.5f, 0},
                                         {3.6f, 4}, {-1.f, 0}, {9.5f, 9}, {2.25f, 2}};
  for (auto [f, page] : cases)
    EXPECT_EQ(l.GetNearestPageFromLocalClipPos({l.OriginalPagePos() - f * l.PageWidth(), 0, 0}), page)
        << "f = " << f;
  EXPECT_TRUE(ls::testing::near(l.GetPositionPanelAtPage(4), {-1200, 0, 0}));
}

TEST_F(GridTest, SpringingAPageStopsAtEitherEnd) {
  WrapList& l = grid(Movement::Horizontal, {300, 200}, 3, EWrapListType::PageGrid);
  l.Create(rows(25), fill(), {}, false);
  int changes = 0;
  l.onChangePage = [&] { ++changes; };
  l.SpringPageLeft();
  EXPECT_EQ(l.CurrentPage(), 0);
  EXPECT_EQ(changes, 0);
  l.SpringPageRight();
  EXPECT_EQ(l.CurrentPage(), 1);
  EXPECT_EQ(changes, 1);
  frames(90);
  EXPECT_TRUE(ls::testing::near(view_->object().localPosition(), {-300, 0, 0}, 1e-2f));
  // Jumps to the last of the five pages by hand, so that the next spring has nowhere to go.
  l.mCurPage = 4;
  l.SpringPageRight();
  EXPECT_EQ(l.CurrentPage(), 4);
  EXPECT_EQ(changes, 1);
}

TEST_F(GridTest, WrappingToAFarPageMovesTheItemsToTheThreePagesAroundIt) {
  WrapList& l = grid(Movement::Horizontal, {300, 200}, 3, EWrapListType::PageGrid);
  l.Create(rows(60), fill(), {}, false);
  int changes = 0;
  l.onChangePage = [&] { ++changes; };
  // Pages 0 to 2 are already in the items, so nothing is rebound, but the page change is still
  // reported; hence the two changes counted below.
  l.SetListWrapToPage(2);  // held already
  EXPECT_EQ(l.mStartItemGUI_Idx, 0);
  l.SetListWrapToPage(7);
  EXPECT_EQ(l.CurrentPage(), 7);
  EXPECT_EQ(changes, 2);
  // The window starts one page before the target: (7 - 1) × 6 = 36. For page 9 that would be 48,
  // but the 18 items must end with entry 59, so it starts at 42.
  EXPECT_EQ(l.mStartItemGUI_Idx, 36);
  expectCells(l, true);
  l.SetListWrapToPage(9);  // the last pages: the window ends with the data
  EXPECT_EQ(l.mStartItemGUI_Idx, 42);
  l.SetListWrapToPage(0);
  EXPECT_EQ(l.mStartItemGUI_Idx, 0);
}

TEST_F(GridTest, JumpingToAPageMovesTheContentUnderAClipRegionThatStaysOnScreen) {
  WrapList& l = grid(Movement::Horizontal, {300, 200}, 3, EWrapListType::PageGrid);
  l.Create(rows(60), fill(), {}, false);
  // The content moves by -1800 and the clip region by +1800, so the corners in world space must
  // come out unchanged.
  ls::Vec3 before[4];
  l.mPanel->worldCorners(before);
  l.SetPanelClipToPage(6);
  EXPECT_TRUE(ls::testing::near(view_->object().localPosition(), {-1800, 0, 0}, 1e-3f));
  EXPECT_NEAR(l.mPanel->finalClipRegion().x, 1800.f, 1e-3f);
  ls::Vec3 after[4];
  l.mPanel->worldCorners(after);
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(ls::testing::near(after[i], before[i], 1e-4f));
  EXPECT_EQ(l.mStartItemGUI_Idx, 30) << "the items hold pages 5 to 7";
  expectCells(l, true);
}

TEST_F(GridTest, APageGridOnAVerticalViewMakesNoItems) {
  WrapList& l = grid(Movement::Vertical, {300, 200}, 3, EWrapListType::PageGrid);
  // The capture has to exist before `Create`, which logs the message.
  ls::log::Capture log;
  l.Create(rows(60), fill(), {}, false);
  EXPECT_TRUE(log.contains("needs a horizontal scroll view"));
  EXPECT_TRUE(l.GetItemList().empty());
}

}  // namespace
}  // namespace longshot::test
