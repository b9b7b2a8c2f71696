// Jumps through recycling lists: moves made by code, the scroll bar, the mouse wheel and springs
// to far places must leave every entry in view shown by an item, in list and grid modes, up to
// the very end of a long list; ScrollToFirstItem reaches entry 0 after recycling; page grids
// refuse pages they do not have.
#include <ostream>

#include "list_fixture.hpp"
#include "ls/core/log.hpp"
#include "ls/testing/printers.hpp"

namespace longshot::test {
namespace {

using ls::ui::Movement;

/// Where entry `d` lies in `l`'s layout (the list and grid formulas).
ls::Vec3 entryPlace(const WrapList& l, int d) {
  const bool vertical = l.WrapMovement == EWLMovement::Vertical;
  if (l.WrapType == EWrapListType::List) {
    const float a = float(d * l.ItemSize);
    return vertical ? l.StartPos - ls::Vec3{0, a, 0} : l.StartPos + ls::Vec3{a, 0, 0};
  }
  const float row = float(d / l.NumCell), cell = float(d % l.NumCell);
  if (vertical)
    return {l.StartPos.x + cell * float(l.ItemWidth), l.StartPos.y - row * float(l.ItemHeight), 0};
  return {l.StartPos.x + row * float(l.ItemWidth), l.StartPos.y - cell * float(l.ItemHeight), 0};
}

struct Coverage {
  int inView = 0;   // entries whose place is within the clip region
  int covered = 0;  // of those, shown by an active item at that place
};

Coverage coverage(const WrapList& l) {
  Coverage c;
  const ls::Vec4 clip = l.mPanel->finalClipRegion();
  const int n = int(l.mListData->size());
  for (int d = 0; d < n; ++d) {
    const ls::Vec3 p = entryPlace(l, d);
    if (std::fabs(p.x - clip.x) > clip.z / 2 || std::fabs(p.y - clip.y) > clip.w / 2) continue;
    ++c.inView;
    for (const auto& item : l.GetItemList())
      if (item && item->object().activeSelf() && item->GetIndex() == d && ListTest::shown(item) == d &&
          ls::testing::near(item->object().localPosition(), p, 1e-2f)) {
        ++c.covered;
        break;
      }
  }
  return c;
}

std::ostream& operator<<(std::ostream& os, const Coverage& c) {
  return os << c.covered << " of " << c.inView << " entries in view shown";
}

#define EXPECT_COVERED(list)                \
  do {                                      \
    const Coverage c_ = coverage(list);     \
    EXPECT_GT(c_.inView, 0);                \
    EXPECT_EQ(c_.covered, c_.inView) << c_; \
  } while (false)

struct Layout {
  const char* name;
  EWrapListType type;
  Movement movement;
  ls::Vec2 view, item;
  int numCell;
};
void PrintTo(const Layout& c, std::ostream* os) {
  *os << c.name;
}

class Jumps : public ListTest, public ::testing::WithParamInterface<Layout> {
 public:
  static constexpr int kEntries = 600;

  WrapList& list() {
    const Layout& c = GetParam();
    makeView(c.movement, c.view);
    WrapList& l = makeList(c.type, c.item);
    l.ItemSize = int(c.movement == Movement::Vertical ? c.item.y : c.item.x);
    l.ItemWidth = int(c.item.x);
    l.ItemHeight = int(c.item.y);
    l.NumCell = c.numCell;
    l.Create(rows(kEntries), fill(), {}, false);
    return l;
  }
  bool vertical() const { return GetParam().movement == Movement::Vertical; }
  /// The content moved by `rows` rows towards the end of the list, with no momentum at all.
  ls::Vec3 rowsOn(float rows) const {
    const Layout& c = GetParam();
    return vertical() ? ls::Vec3{0, rows * c.item.y, 0} : ls::Vec3{-rows * c.item.x, 0, 0};
  }
  /// The scroll bar's drag amount along the list's axis (0 the start, 1 the end).
  void dragAmount(float v) {
    if (vertical())
      view_->setDragAmount(-1, v, true);
    else
      view_->setDragAmount(v, -1, true);
  }
};

TEST_P(Jumps, AMoveMadeByCodePastEveryItemShowsTheEntriesThere) {
  WrapList& l = list();
  for (float rows : {40.f, 3.f, 150.f, -120.f, -70.f}) {
    SCOPED_TRACE(testing::Message() << rows << " rows");
    view_->setCurrentMomentum({});
    view_->moveRelative(rowsOn(rows));
    EXPECT_COVERED(l);
    // Nothing pulls the view back: the list's bounds take in every entry.
    const ls::Vec3 at = view_->object().localPosition();
    frames(30);
    EXPECT_TRUE(ls::testing::near(view_->object().localPosition(), at, 1e-3f));
    EXPECT_COVERED(l);
  }
}

TEST_P(Jumps, TheScrollBarReachesAnyPlaceAndTheVeryEnd) {
  WrapList& l = list();
  for (float v : {0.5f, 0.1f, 0.9f, 1.f}) {
    SCOPED_TRACE(testing::Message() << "drag amount " << v);
    dragAmount(v);
    EXPECT_COVERED(l);
    frames(10);
    EXPECT_COVERED(l);
  }
  // At the end: the last entry is shown at the view's far edge, and the items end with the data.
  const int n = kEntries;
  const auto& items = l.GetItemList();
  EXPECT_GE(l.mStartItemGUI_Idx + int(items.size()), n);
  const ls::Vec3 last = entryPlace(l, n - 1);
  const ls::Vec4 clip = l.mPanel->finalClipRegion();
  const Layout& c = GetParam();
  if (vertical())
    EXPECT_NEAR(last.y - c.item.y / 2, clip.y - clip.w / 2, 1e-2f);
  else
    EXPECT_NEAR(last.x + c.item.x / 2, clip.x + clip.z / 2, 1e-2f);
  // Further on is nothing: a drag past the end springs back to it.
  const ls::Vec3 end = view_->object().localPosition();
  const ls::Vec3 push = rowsOn(2);
  drag(px(0, 0), px(push.x, push.y), 5);
  frames(60);
  EXPECT_TRUE(ls::testing::near(view_->object().localPosition(), end, 0.5f));
  EXPECT_COVERED(l);
}

TEST_P(Jumps, TheWheelOverAnItemScrollsTheListAndStopsAtEitherEnd) {
  WrapList& l = list();
  ls::ui::ScrollView& v = *view_;
  const ls::Vec3 top = v.object().localPosition();
  pointer(false, px(13, 37));  // over an item near the middle of the view, off the cells' edges
  input_->scroll({0, -1});     // one notch towards the player: further down the list
  frame();
  const float f = v.scrollWheelFactor;
  EXPECT_TRUE(ls::testing::near(v.object().localPosition() - top,
                                vertical() ? ls::Vec3{0, f, 0} : ls::Vec3{-f, 0, 0}, 1e-2f));
  input_->scroll({0, -60});  // a spin of the wheel: 6000 units on
  frame();
  EXPECT_GT(l.mStartItemGUI_Idx, 0);
  EXPECT_COVERED(l);
  input_->scroll({0, 1000});  // far past the start: held there
  frame();
  EXPECT_TRUE(ls::testing::near(v.object().localPosition(), top, 0.05f));
  EXPECT_EQ(l.mStartItemGUI_Idx, 0);
  EXPECT_COVERED(l);
  input_->scroll({0, -1000});  // and past the end
  frame();
  EXPECT_COVERED(l);
  EXPECT_GE(l.mStartItemGUI_Idx + int(l.GetItemList().size()), kEntries);
}

TEST_P(Jumps, ASpringToAFarPlaceKeepsTheViewCoveredAllTheWay) {
  WrapList& l = list();
  const ls::Vec3 far = view_->object().localPosition() + rowsOn(300);
  ls::ui::SpringPanel::begin(view_->object(), far, 8.f);
  for (int i = 0; i < 90; ++i) {
    frame();
    const Coverage c = coverage(l);
    ASSERT_EQ(c.covered, c.inView) << "frame " << i << ": " << c;
  }
  EXPECT_TRUE(ls::testing::near(view_->object().localPosition(), far, 1.f));
}

TEST_P(Jumps, ScrollToFirstItemAfterRecyclingReachesEntryZero) {
  WrapList& l = list();
  view_->moveRelative(rowsOn(150));  // within the list: the grids have 200 rows
  ASSERT_GT(l.mStartItemGUI_Idx, 100);
  l.ScrollToFirstItem();
  // The spring aims at entry 0's place (it once aimed at the first item held, far down).
  auto* spring = view_->object().getComponent<ls::ui::SpringPanel>();
  ASSERT_TRUE(spring);
  const ls::Vec3 p = entryPlace(l, 0);
  const float w = GetParam().type == EWrapListType::Grid ? float(l.ItemWidth) : float(l.ItemSize);
  const ls::Vec3 want =
      vertical() ? ls::Vec3{0, -p.y, 0} : ls::Vec3{-(p.x + GetParam().view.x / 2 - w / 2), 0, 0};
  EXPECT_TRUE(ls::testing::near(spring->target, want, 1e-2f));
  frames(120);
  EXPECT_EQ(l.mStartItemGUI_Idx, 0);
  ASSERT_FALSE(l.GetItemList().empty());
  EXPECT_EQ(shown(l.GetItemList()[0]), 0);
  EXPECT_COVERED(l);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, Jumps,
    ::testing::Values(
        Layout{"VerticalList", EWrapListType::List, Movement::Vertical, {400, 800}, {400, 110}, 1},
        Layout{"HorizontalList", EWrapListType::List, Movement::Horizontal, {800, 400}, {110, 400}, 1},
        Layout{"SmallVerticalList", EWrapListType::List, Movement::Vertical, {400, 200}, {400, 110}, 1},
        Layout{"VerticalGrid", EWrapListType::Grid, Movement::Vertical, {300, 400}, {100, 100}, 3},
        Layout{"HorizontalGrid", EWrapListType::Grid, Movement::Horizontal, {400, 300}, {100, 100}, 3}),
    [](const auto& info) { return std::string(info.param.name); });

// --- pages -----------------------------------------------------------------------------------

TEST_F(ListTest, APageGridRefusesPagesItDoesNotHave) {
  makeView(Movement::Horizontal, {300, 200});
  WrapList& l = makeList(EWrapListType::PageGrid, {100, 100});
  l.ItemWidth = l.ItemHeight = 100;
  l.NumCell = 3;
  l.Create(rows(25), fill(), {}, false);  // 5 pages of 6
  ASSERT_EQ(l.TotalPage(), 5);
  int changes = 0;
  l.onChangePage = [&] { ++changes; };
  const ls::Vec3 at = view_->object().localPosition();
  for (int page : {99, 5, -1}) {
    SCOPED_TRACE(page);
    ls::log::Capture log;
    l.SetListWrapToPage(page);
    l.SetPanelClipToPage(page);
    EXPECT_EQ(log.count("refused"), 2u);
    EXPECT_EQ(l.CurrentPage(), 0);
    EXPECT_EQ(l.mStartItemGUI_Idx, 0);
    EXPECT_EQ(changes, 0);
    EXPECT_TRUE(ls::testing::near(view_->object().localPosition(), at, 1e-3f));
  }
  l.SetListWrapToPage(4);  // the last page is one it has
  EXPECT_EQ(l.CurrentPage(), 4);
  EXPECT_EQ(changes, 1);
}

}  // namespace
}  // namespace longshot::test
