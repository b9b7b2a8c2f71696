// WrapList in list mode: its sizes from the view, creation and names, swaps at the thresholds
// of each direction, scripted drags through a long list and back, toggles kept on swapped
// items, clicks, data updates and removal.
#include <algorithm>
#include <cmath>
#include <ostream>

#include "list_fixture.hpp"
#include "ls/core/log.hpp"
#include "ls/testing/printers.hpp"

namespace longshot::test {
namespace {

using ls::ui::Movement;

// Pads the number to three digits, so 7 gives "WrapListItem007". The format sets a minimum width
// and a longer number keeps its digits.
std::string itemName(int d) {
  char b[32];
  std::snprintf(b, sizeof b, "WrapListItem%03d", d);
  return b;
}

/// Every item i shows entry s + i at its place on the axis, and its spy holds that entry.
void expectLaidOut(const WrapList& l) {
  // The expected place comes from the entry number, not from the position in the vector. With a
  // start index of 3, position 2 must show entry 5 and sit 5 × ItemSize from StartPos, so a swap
  // moves one item and leaves its neighbours where they were.
  const auto& items = l.GetItemList();
  for (size_t i = 0; i < items.size(); ++i) {
    const int d = l.mStartItemGUI_Idx + int(i);
    // A dead reference ends this helper here, before the lines below would dereference it. The
    // calling test still carries on, because a fatal assertion returns from its own function
    // alone.
    ASSERT_TRUE(items[i]) << i;
    EXPECT_EQ(items[i]->GetIndex(), d) << "position " << i;
    EXPECT_EQ(ListTest::shown(items[i]), d) << "position " << i;
    const ls::Vec3 p = items[i]->object().localPosition();
    // Entries run downwards on the vertical axis, so y falls as the entry number rises; on the
    // other axis x grows.
    if (l.WrapMovement == EWLMovement::Vertical)
      EXPECT_NEAR(p.y, l.StartPos.y - float(d * l.ItemSize), 1e-3f) << "position " << i;
    else
      EXPECT_NEAR(p.x, l.StartPos.x + float(d * l.ItemSize), 1e-3f) << "position " << i;
  }
}

// The swap limits carry a sign that depends on the axis: top is negative and bottom positive for a
// vertical list, and the reverse for a horizontal one. The start is where entry 0 belongs.
struct SizeCase {
  const char* name;
  Movement movement;
  ls::Vec2 view;
  int top, bottom, count;
  ls::Vec3 start;
};
void PrintTo(const SizeCase& c, std::ostream* os) {
  *os << c.name;
}

class ListSizes : public ListTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(ListSizes, ComeFromTheViewAndTheItemSize) {
  const SizeCase& c = GetParam();
  makeView(c.movement, c.view);
  WrapList& l = makeList(EWrapListType::List, {100, 100});
  // A thousand entries is far above the largest expected count of 26, so the number of items is
  // limited by the view and not by the data.
  l.Create(rows(1000), fill(), {}, false);
  EXPECT_EQ(l.mTopSwap, c.top);
  EXPECT_EQ(l.mBotSwap, c.bottom);
  EXPECT_EQ(l.mMaxItemCount, c.count);
  EXPECT_EQ(int(l.GetItemList().size()), c.count);
  EXPECT_TRUE(ls::testing::near(l.StartPos, c.start, 1e-3f));
}

// A swap limit is half the view plus six items: 800 / 2 + 6 × 110 = 1060. Vertically entry 0
// starts half an item inside the top edge, 400 - 55 = 345 or 144 - 55 = 89. The horizontal list
// starts a whole item inside the edge, at 400 - 110 = 290.
INSTANTIATE_TEST_SUITE_P(
    Views, ListSizes,
    ::testing::Values(
        SizeCase{"Vertical800", Movement::Vertical, {400, 800}, -1060, 1060, 25, {0, 345, 0}},
        // 288 / 110 / 2 + 6, times 110, is 804 on paper: floating error must not give 803.
        SizeCase{"Vertical288", Movement::Vertical, {400, 288}, -804, 804, 10, {0, 89, 0}},
        SizeCase{"FreeCountsAsVertical", Movement::Unrestricted, {400, 800}, -1060, 1060, 25, {0, 345, 0}},
        SizeCase{"Horizontal800", Movement::Horizontal, {800, 400}, 1060, -1060, 26, {290, 0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ListTest, AShortListMakesOneItemPerEntryNamedByIndexAndNeverSwaps) {
  makeView(Movement::Vertical, {400, 800});
  // Ten entries are fewer than the 25 items a view of this height can use, so no entry is left
  // over that a swap could bring in.
  WrapList& l = makeList(EWrapListType::List, {400, 110});
  l.Create(rows(10), fill(), {}, false);
  ASSERT_EQ(l.GetItemList().size(), 10u);
  EXPECT_EQ(l.GetItemList()[0]->object().name(), "WrapListItem000");
  EXPECT_EQ(l.GetItemList()[9]->object().name(), "WrapListItem009");
  EXPECT_FALSE(l.sampleItem->object().activeSelf()) << "the sample stays hidden";
  // Eight scrolls ask for 3200 units while ten items cover 1100, so a list that swapped without
  // spare entries would show it in the start index.
  for (int i = 0; i < 8; ++i) scrollBy({0, 400, 0});
  EXPECT_EQ(l.mStartItemGUI_Idx, 0);
  expectLaidOut(l);
}

TEST_F(ListTest, CreatingAgainReusesItemsAndDropsTheSurplus) {
  makeView(Movement::Vertical, {400, 800});
  WrapList& l = makeList(EWrapListType::List, {400, 110});
  l.Create(rows(100), fill(), {}, false);
  // Both references are taken before the second Create, from the two ends of the 25 items: the
  // first must survive as the same object and the last must go.
  ls::Ref<WrapListItem> first = l.GetItemList()[0], last = l.GetItemList()[24];
  l.Create(rows(5), fill(), {}, false);
  // The frame lets the destruction of the surplus take effect before the reference to the last
  // item is tested.
  frame();
  ASSERT_EQ(l.GetItemList().size(), 5u);
  EXPECT_EQ(l.GetItemList()[0], first);
  EXPECT_FALSE(last) << "the surplus item is destroyed";
  expectLaidOut(l);
}

// --- swaps at the thresholds -----------------------------------------------------------------

struct ThresholdCase {
  const char* name;
  float momentumY;  // the direction the list sees: + up, - down, 0 none
  bool upFirst;     // a small move with upward momentum before (the direction to keep)
  // Total distances from the start, not steps. They lie one unit on either side of the exact
  // threshold, so a wrong scale or sign fails one of the two checks.
  float noSwap, swap;
};
void PrintTo(const ThresholdCase& c, std::ostream* os) {
  *os << c.name;
}

class ListThresholds : public ListTest, public ::testing::WithParamInterface<ThresholdCase> {};

// A view 800 high with items 110 apart: the last of the 25 items sits at 345 - 24 × 110 = -2295
// and swaps down once it is less than -mTopSwap × scale below the clip centre.
TEST_P(ListThresholds, TheFirstItemMovesToTheEndOnceTheLastComesWithinTheScaledThreshold) {
  const ThresholdCase& c = GetParam();
  makeView(Movement::Vertical, {400, 800});
  WrapList& l = makeList(EWrapListType::List, {400, 110});
  l.Create(rows(100), fill(), {}, false);
  // The distance moved so far. It lets the cases state absolute positions although the view can be
  // moved only by steps.
  float moved = 0;
  // Gives the list an upward direction to remember before the momentum becomes zero. The unit it
  // travels is counted in moved, so the next step to 1022 is 1021 long.
  if (c.upFirst) {
    view_->setCurrentMomentum({0, 1, 0});
    view_->moveRelative({0, 1, 0});
    moved = 1;
  }
  // Held by reference because the swap changes the item's position in the vector, and the test
  // must recognise the same object at the back.
  ls::Ref<WrapListItem> first = l.GetItemList()[0];
  // Turns a total distance into a relative step: after 1022, a target of 1024 moves the view by 2.
  // The momentum has to be set before the move, because no frame runs between the move and the
  // checks, so the list must have read its direction by then.
  auto moveTo = [&](float d) {
    view_->setCurrentMomentum({0, c.momentumY, 0});
    view_->moveRelative({0, d - moved, 0});
    moved = d;
  };
  moveTo(c.noSwap);
  EXPECT_EQ(l.mStartItemGUI_Idx, 0) << "at " << c.noSwap;
  moveTo(c.swap);
  EXPECT_EQ(l.mStartItemGUI_Idx, 1) << "at " << c.swap;
  EXPECT_EQ(l.GetItemList().back(), first);
  EXPECT_EQ(first->GetIndex(), 25);
  EXPECT_EQ(shown(first), 25);
  // Entry 25 belongs at 345 - 25 × 110 = -2405, one item below the previous last.
  EXPECT_NEAR(first->object().localPosition().y, -2405.f, 1e-3f);
  expectLaidOut(l);
}

// Moving the content up by d puts the clip centre at -d. With the scale 1.2 the swap comes past
// 2295 - 1272 = 1023, and with 0.8 past 2295 - 848 = 1447. Without momentum a fresh list uses the
// smaller scale, and one that has just moved up keeps the larger.
INSTANTIATE_TEST_SUITE_P(Directions, ListThresholds,
                         ::testing::Values(ThresholdCase{"Up", 1, false, 1022, 1024},     // 1060 × 1.2
                                           ThresholdCase{"Down", -1, false, 1446, 1448},  // 1060 × 0.8
                                           ThresholdCase{"NoneKeepsTheStartDown", 0, false, 1446, 1448},
                                           ThresholdCase{"NoneKeepsTheLastUp", 0, true, 1022, 1024}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ListTest, AtTheFirstEntryScrollingUpDoesNothing) {
  makeView(Movement::Vertical, {400, 800});
  WrapList& l = makeList(EWrapListType::List, {400, 110});
  l.Create(rows(100), fill(), {}, false);
  // Five moves of 300 push past the start of the list. There is no entry before 0, so the start
  // index must not go negative and the items must keep their places.
  for (int i = 0; i < 5; ++i) scrollBy({0, -300, 0});
  EXPECT_EQ(l.mStartItemGUI_Idx, 0);
  expectLaidOut(l);
}

TEST_F(ListTest, HorizontalListSwapsRightThenLeftAtTheScaledThresholds) {
  makeView(Movement::Horizontal, {800, 400});
  WrapList& l = makeList(EWrapListType::List, {110, 400});
  l.Create(rows(100), fill(), {}, false);
  // With 26 items the last one shows entry 25 and sits at 290 + 25 × 110 = 3040, the number the
  // thresholds below start from.
  ASSERT_EQ(l.mMaxItemCount, 26);
  // After the reset the first item's left edge is at the view's: the clip centre is at 635.
  EXPECT_NEAR(l.mPanel->finalClipRegion().x, 635.f, 1e-3f);
  // Content moving left (momentum x < 0): the last item (3040) swaps within 1060 × 1.2 of the
  // centre, so after the centre passes 3040 - 1272 = 1768.
  view_->setCurrentMomentum({-1, 0, 0});
  // Moving the content left raises the clip centre: 635 + 1132 = 1767, one unit short of 1768. The
  // next step of 2 takes it to 1769 and past the threshold.
  view_->moveRelative({-1132, 0, 0});
  EXPECT_EQ(l.mStartItemGUI_Idx, 0);
  view_->moveRelative({-2, 0, 0});
  EXPECT_EQ(l.mStartItemGUI_Idx, 1);
  expectLaidOut(l);
  // Back to the right: the first item (now at 400) swaps left once it is less than 1272 left of
  // the centre, so with the centre below 1672.
  view_->setCurrentMomentum({1, 0, 0});
  // The centre goes from 1769 down to 1673, still one unit above the limit of 400 + 1272 = 1672.
  // The following step of 2 brings it to 1671, and the item returns to the front.
  view_->moveRelative({1769 - 1673.f, 0, 0});
  EXPECT_EQ(l.mStartItemGUI_Idx, 1);
  view_->moveRelative({2, 0, 0});
  EXPECT_EQ(l.mStartItemGUI_Idx, 0);
  expectLaidOut(l);
}

// --- scripted drags --------------------------------------------------------------------------

TEST_F(ListTest, DraggingDownALongListAndBackKeepsEveryItemInPlaceAndFillsOnlySwappedItems) {
  makeView(Movement::Vertical, {400, 800});
  WrapList& l = makeList(EWrapListType::List, {400, 110});
  l.Create(rows(500), fill(), {}, false);
  // One fill for each of the 25 items made by Create. This is the base for the count at the end.
  EXPECT_EQ(fills_, 25);
  int swaps = 0, last = 0, deepest = 0;
  // Adds the change of the start index since the last call, so going from 3 to 5 counts two swaps.
  // A move out and back between two calls would cancel out, so it has to run often enough that the
  // index goes one way in between.
  auto watch = [&] {
    swaps += std::abs(l.mStartItemGUI_Idx - last);
    last = l.mStartItemGUI_Idx;
    deepest = std::max(deepest, last);
    expectLaidOut(l);
  };
  // Six drags of 600 units up, each held until its momentum is gone, then back down.
  for (int k = 0; k < 6; ++k) {
    pointer(true, px(0, -300));
    // Ten steps of 60 carry the pointer from -300 to 300, with the layout checked after every one,
    // so an item misplaced for a moment in mid-drag is caught too.
    for (int i = 1; i <= 10; ++i) {
      pointer(true, px(0, -300 + 60.f * i));
      watch();
    }
    for (int i = 0; i < 30; ++i) pointer(true, px(0, 300));
    pointer(false, px(0, 300));
    watch();
  }
  // Shows that the drags did cause swaps, without which the checks in watch would prove little.
  // Six drags cover 3600 units; the first swap comes after 1023 and another every 110, which
  // leaves room for more than 20.
  EXPECT_GT(deepest, 20);
  // Two drags more than on the way out, so the view is pulled beyond the top and has to spring
  // back.
  for (int k = 0; k < 8; ++k) {
    pointer(true, px(0, 300));
    for (int i = 1; i <= 10; ++i) {
      pointer(true, px(0, 300 - 60.f * i));
      watch();
    }
    for (int i = 0; i < 30; ++i) pointer(true, px(0, -300));
    pointer(false, px(0, -300));
    watch();
  }
  frames(60);  // the spring back to the top
  watch();
  EXPECT_EQ(l.mStartItemGUI_Idx, 0);
  // Filling every item again on a swap, or filling a moved item twice, would make this count
  // larger than the number of swaps.
  EXPECT_EQ(fills_, 25 + swaps) << "one fill per swap, for the moved item only";
}

// --- selection -------------------------------------------------------------------------------

TEST_F(ListTest, SelectingTheFirstItemClicksItOnceAndItsToggleFollowsItsEntryThroughSwaps) {
  makeView(Movement::Vertical, {400, 800});
  WrapList& l = makeList(EWrapListType::List, {400, 110}, true);
  std::vector<std::string> clicked;
  // The last argument asks for the first item to be selected during creation. That goes through
  // the click callback, so the caller hears of it exactly as it would of a tap.
  l.Create(
      rows(200), fill(), [&](ls::SceneObject& o) { clicked.push_back(o.name()); }, true);
  EXPECT_EQ(clicked, std::vector<std::string>{"WrapListItem000"});
  EXPECT_EQ(l.mItemSelected, 0);
  auto toggleOf = [](const ls::Ref<WrapListItem>& i) { return i->object().getComponent<ls::ui::Toggle>(); };
  EXPECT_TRUE(toggleOf(l.GetItemList()[0])->value());
  // Compares each toggle with the entry its item shows now. Items are reused, so the object that
  // first showed entry 0 must switch its toggle off once it shows another entry.
  auto expectSelectionShown = [&] {
    for (const auto& item : l.GetItemList())
      EXPECT_EQ(toggleOf(item)->value(), item->GetIndex() == l.mItemSelected) << "entry " << item->GetIndex();
  };
  frame();
  for (int i = 0; i < 30; ++i) scrollBy({0, 100, 0});
  // With the start index above 0 no item shows entry 0, so the next check expects every toggle to
  // be off.
  EXPECT_GT(l.mStartItemGUI_Idx, 1) << "entry 0 has left the items";
  expectSelectionShown();
  // Twice as many steps as on the way down, to be sure of reaching the top, where an item shows
  // entry 0 again.
  for (int i = 0; i < 60; ++i) scrollBy({0, -100, 0});
  EXPECT_EQ(l.mStartItemGUI_Idx, 0);
  expectSelectionShown();
}

TEST_F(ListTest, ClickingAnItemTellsTheCallerOnceAndSelectsItsEntryWhileItsToggleIsOn) {
  makeView(Movement::Vertical, {400, 800});
  WrapList& l = makeList(EWrapListType::List, {400, 110}, true);
  int clicks = 0;
  auto onClick = [&](ls::SceneObject&) { ++clicks; };
  l.Create(rows(50), fill(), onClick, false);
  l.Create(rows(50), fill(), onClick, false);  // the click slot is replaced, not added to
  frame();
  // Entry 2 has its centre at 345 - 220 = 125. Being neither the first nor the last item, it would
  // expose a selection that always falls on an end.
  tap(px(0, 345 - 2 * 110));
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(l.mItemSelected, 2);
  // A second tap still counts as a click for the caller, but it switches the toggle off, and the
  // selection goes back to -1, meaning none.
  tap(px(0, 345 - 2 * 110));  // its toggle is off again
  EXPECT_EQ(clicks, 2);
  EXPECT_EQ(l.mItemSelected, -1);
}

// --- data ------------------------------------------------------------------------------------

TEST_F(ListTest, UpdateDataItemRefreshesOnlyTheItemShowingTheEntry) {
  makeView(Movement::Vertical, {400, 800});
  WrapList& l = makeList(EWrapListType::List, {400, 110});
  l.Create(rows(100), fill(), {}, false);
  const int before = fills_;
  // The items show entries 0 to 24. An entry outside them changes in the data without any fill,
  // and is shown with its new value when an item reaches it.
  l.UpdateDataItem(60, WrapListEntry(600));  // no item shows entry 60
  EXPECT_EQ(fills_, before);
  EXPECT_EQ(std::any_cast<int>((*l.mListData)[60]), 600);
  // The value differs from the index, so the check below proves that the item was filled from the
  // new data and not merely from its entry number.
  l.UpdateDataItem(3, WrapListEntry(300));
  EXPECT_EQ(fills_, before + 1);
  EXPECT_EQ(shown(l.GetItemList()[3]), 300);
  // The nearest invalid indices on both sides of 0 to 99. They must be ignored without a fill.
  for (int bad : {-1, 100}) l.UpdateDataItem(bad, WrapListEntry(7));
  // An entry that holds no value is refused as well: entry 4 keeps its old number and no item is
  // filled.
  l.UpdateDataItem(4, WrapListEntry());
  EXPECT_EQ(fills_, before + 1);
  EXPECT_EQ(std::any_cast<int>((*l.mListData)[4]), 4);
}

TEST_F(ListTest, ShorterDataAfterScrollingHidesTheItemsPastItsEnd) {
  makeView(Movement::Vertical, {400, 800});
  WrapList& l = makeList(EWrapListType::List, {400, 110});
  l.Create(rows(200), fill(), {}, false);
  for (int i = 0; i < 20; ++i) scrollBy({0, 100, 0});
  const int s = l.mStartItemGUI_Idx;
  // The list must really have swapped, or the start index would be 0 and the case would not differ
  // from a list at its top.
  ASSERT_GT(s, 5);
  // Leaves five entries from the start index on. If s is 8, the data has 13 entries: the first
  // five items show 8 to 12, and the other twenty are hidden. Unlike Create with shorter data,
  // this keeps all 25 items, and the hidden ones keep the index and name of their place.
  l.UpdateData(rows(s + 5));
  const auto& items = l.GetItemList();
  ASSERT_EQ(items.size(), 25u);
  for (size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(items[i]->object().activeSelf(), i < 5) << i;
    EXPECT_EQ(items[i]->GetIndex(), s + int(i));
    EXPECT_EQ(items[i]->object().name(), itemName(s + int(i)));
  }
}

TEST_F(ListTest, DraggingAnItemOffRemovesItsEntryAndLeavesItsObjectAlone) {
  makeView(Movement::Vertical, {400, 800});
  WrapList& l = makeList(EWrapListType::List, {400, 110});
  l.Create(rows(100), fill(), {}, false);
  // Taken before the removal, since afterwards the list no longer holds this item and the test
  // could not reach it through the list.
  ls::Ref<WrapListItem> off = l.GetItemList()[2];
  const ls::Vec3 at = off->object().localPosition();
  l.OnDragOffItem(*off);
  EXPECT_EQ(l.mListData->size(), 99u);
  ASSERT_EQ(l.GetItemList().size(), 25u) << "a new copy fills the count again";
  // Entry 2 is gone from the data, so the value 3 moves up into its position.
  EXPECT_EQ(shown(l.GetItemList()[2]), 3);
  EXPECT_TRUE(off);
  // An exact comparison, because the list must no longer lay out an item that has left it.
  EXPECT_EQ(off->object().localPosition(), at);
  EXPECT_EQ(std::count(l.GetItemList().begin(), l.GetItemList().end(), off), 0);
  WrapListItem& stranger = makeSample({10, 10}, false).addComponent<WrapListItem>();
  l.OnDragOffItem(stranger);  // not in the list: nothing happens
  EXPECT_EQ(l.mListData->size(), 99u);
}

TEST_F(ListTest, ItemsDestroyedBySomeoneElseAreDroppedBeforeTheNextSwap) {
  makeView(Movement::Vertical, {400, 800});
  WrapList& l = makeList(EWrapListType::List, {400, 110});
  l.Create(rows(100), fill(), {}, false);
  // Destroys the items at both ends, the ones that swaps read and move. A list that kept dead
  // references would touch them at the first swap.
  ls::destroy(l.GetItemList()[0]->object());
  ls::destroy(l.GetItemList()[24]->object());
  frame();
  for (int i = 0; i < 20; ++i) scrollBy({0, 100, 0});
  // The two lost items are dropped and not replaced, 25 - 2 = 23, in contrast to dragging an item
  // off, where a new copy fills the gap.
  EXPECT_EQ(l.GetItemList().size(), 23u);
  for (const auto& item : l.GetItemList()) EXPECT_TRUE(item);
}

struct FirstItemCase {
  const char* name;
  Movement movement;
  ls::Vec2 view;
  ls::Vec2 item;
};
void PrintTo(const FirstItemCase& c, std::ostream* os) {
  *os << c.name;
}

class ScrollToFirst : public ListTest, public ::testing::WithParamInterface<FirstItemCase> {};

TEST_P(ScrollToFirst, SpringsTheViewToTheFirstItem) {
  const FirstItemCase& c = GetParam();
  makeView(c.movement, c.view);
  WrapList& l = makeList(EWrapListType::List, c.item);
  l.Create(rows(100), fill(), {}, false);
  const ls::Vec3 p = l.GetItemList()[0]->object().localPosition();
  // No frame follows, so the test reads the target given to the spring and does not wait for the
  // view to arrive. Vertically the target is -345. Horizontally it is -(290 + 400 - 55) = -635,
  // the opposite of the clip centre a new horizontal list starts with.
  l.ScrollToFirstItem();
  auto* spring = view_->object().getComponent<ls::ui::SpringPanel>();
  ASSERT_TRUE(spring);
  // Vertically the first item's place; horizontally its left edge at the view's.
  const ls::Vec3 want = c.movement == Movement::Vertical
                            ? ls::Vec3{0, -p.y, 0}
                            : ls::Vec3{-(p.x + c.view.x / 2 - l.ItemSize / 2.f), 0, 0};
  EXPECT_TRUE(ls::testing::near(spring->target, want, 1e-3f));
  EXPECT_EQ(spring->strength, 8.f);
}

INSTANTIATE_TEST_SUITE_P(
    Axes, ScrollToFirst,
    ::testing::Values(FirstItemCase{"Vertical", Movement::Vertical, {400, 800}, {400, 110}},
                      FirstItemCase{"Horizontal", Movement::Horizontal, {800, 400}, {110, 400}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace longshot::test

namespace longshot::test {
namespace {

// --- sizes from content ----------------------------------------------------------------------

struct BadSize {
  const char* name;
  EWrapListType type;
  ls::Vec2 view;
  // One cell value serves as both width and height. The spacing and the number of cells are
  // separate, so that a case can spoil one and keep the others usable.
  int itemSize, cell, numCell;
};
void PrintTo(const BadSize& c, std::ostream* os) {
  *os << c.name;
}

class BadSizes : public ListTest, public ::testing::WithParamInterface<BadSize> {};

TEST_P(BadSizes, AreRefusedWithOneWarningAndNoItems) {
  const BadSize& c = GetParam();
  makeView(c.type == EWrapListType::PageGrid ? ls::ui::Movement::Horizontal : ls::ui::Movement::Vertical,
           c.view);
  WrapList& l = makeList(c.type, {100, 100});
  // Overwrites the sizes from makeList. This has to come before Create, which checks them.
  l.ItemSize = c.itemSize;
  l.ItemWidth = l.ItemHeight = c.cell;
  l.NumCell = c.numCell;
  // Capturing starts after the setup, so the count covers Create and the one frame after it. A
  // warning repeated on the next frame would make it 2.
  ls::log::Capture log;
  l.Create(rows(100), fill(), {}, false);
  frame();
  EXPECT_EQ(log.lines().size(), 1u);
  EXPECT_TRUE(l.GetItemList().empty());
  EXPECT_FALSE(l.mInited);
}

// The view of 1e7 with items of size 1 would need millions of objects. NAN makes every ordered
// comparison false, so a plain test for too small or too large would let it through. The page case
// has a valid item size but a million cells along each side of a page.
INSTANTIATE_TEST_SUITE_P(
    Content, BadSizes,
    ::testing::Values(BadSize{"NoItemSize", EWrapListType::List, {400, 800}, 0, 100, 2},
                      BadSize{"AViewOfMillionsOfItems", EWrapListType::List, {400, 1e7f}, 1, 100, 2},
                      BadSize{"AViewOfNoNumber", EWrapListType::List, {400, NAN}, 110, 100, 2},
                      BadSize{"NoCells", EWrapListType::Grid, {400, 800}, 110, 100, 0},
                      BadSize{"HugeCells", EWrapListType::Grid, {400, 800}, 110, 2'000'000, 2},
                      BadSize{"TooManyPages", EWrapListType::PageGrid, {1e6f, 1e6f}, 110, 1, 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ListTest, AnExpandableListWithoutItsSizesMakesNoItems) {
  makeView(ls::ui::Movement::Vertical, {400, 800});
  ls::SceneObject& sample = makeSample({400, 110}, false);
  auto& l = view_->object().addComponent<WrapListExpand>();
  l.scrollView = view_;
  l.SampleItem = sample.addComponent<WrapListExpandItem>();
  // A negative size, which must be refused before anything is made. The log is checked for the
  // accepted range, so an unrelated message would not satisfy the test.
  l.ItemSize = -5;
  ls::log::Capture log;
  l.CreateListItem(rows(10), {}, {});
  EXPECT_TRUE(log.contains("ItemSize 1 to 100000"));
  EXPECT_TRUE(l.ItemList.empty());
}

}  // namespace
}  // namespace longshot::test
