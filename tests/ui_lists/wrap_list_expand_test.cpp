// WrapListExpand: the expanded entry keeps its room as items swap at either end, clicks expand
// and collapse, the per-frame swap check with its 1.5 / 0.5 scaling.
#include <ostream>

#include "list_fixture.hpp"
#include "ls/testing/printers.hpp"

namespace longshot::test {
namespace {

using ls::ui::Movement;

/// A vertical view 800 high with items 110 apart (25 items), expanded items 90 taller.
class ExpandTest : public ListTest {
 public:
  WrapListExpand& expandList(bool toggle, int selected) {
    makeView(Movement::Vertical, {400, 800});
    ls::SceneObject& sample = makeSample({400, 110}, toggle);
    ls::SceneObject& part = uiObject("Detail", {0, -60, 0}, &sample);
    part.setLocalScale({1, 0, 1});
    auto& item = sample.addComponent<WrapListExpandItem>();
    item.ScaleObj = part;
    auto& l = view_->object().addComponent<WrapListExpand>();
    l.scrollView = view_;
    l.SampleItem = item;
    l.mItemSelected = selected;
    expand_ = &l;
    return l;
  }
  WrapListExpandItem::UpdateData fillExpand() {
    return [](ls::SceneObject& o, const WrapListEntry& e) {
      o.getComponent<RowSpy>()->value = std::any_cast<int>(e);
    };
  }
  /// Moves the content and runs the frame in which the list checks for a swap. The momentum
  /// only gives the direction: too small to move the content by itself.
  void step(float dy) {
    view_->setCurrentMomentum({0, dy > 0 ? 1e-3f : dy < 0 ? -1e-3f : 0.f, 0});
    view_->moveRelative({0, dy, 0});
    frame();
  }
  /// Where entry d belongs: 110 apart from 345 down, the entries after the expanded one 90
  /// further down.
  float home(int d) const {
    const int sel = expand_->mItemSelected;
    return 345.f - 110.f * float(d) - (sel >= 0 && d > sel ? 90.f : 0.f);
  }
  void expectHome() const {
    for (size_t i = 0; i < expand_->ItemList.size(); ++i) {
      const auto& item = expand_->ItemList[i];
      const int d = expand_->mStartItemGUI_Idx + int(i);
      EXPECT_EQ(item->GetIndex(), d);
      EXPECT_EQ(item->object().getComponent<RowSpy>()->value, d);
      EXPECT_NEAR(item->object().localPosition().y, home(d), 1e-3f) << "entry " << d;
    }
  }
  WrapListExpand* expand_ = nullptr;
};

class ExpandedEntry : public ExpandTest, public ::testing::WithParamInterface<int> {};

// Entry 3 leaves at the top and comes back from above; entry 30 comes in from below and goes
// back out. Both keep their room, and their neighbours stay where they belong.
TEST_P(ExpandedEntry, KeepsItsRoomAsItemsSwapAtEitherEnd) {
  WrapListExpand& l = expandList(true, GetParam());
  l.CreateListItem(rows(100), fillExpand(), {});
  // Before their toggles start, the items already show their parts as the toggles will be.
  for (const auto& item : l.ItemList)
    EXPECT_EQ(item->ScaleObj->localScale().y, item->GetIndex() == GetParam() ? 1.f : 0.f) << item->GetIndex();
  frame();
  expectHome();
  for (int i = 0; i < 40; ++i) step(100);
  EXPECT_GT(l.mStartItemGUI_Idx, 10);
  expectHome();
  for (int i = 0; i < 80; ++i) step(-100);
  EXPECT_EQ(l.mStartItemGUI_Idx, 0);
  expectHome();
  for (const auto& item : l.ItemList) {
    const bool expanded = item->GetIndex() == GetParam();
    EXPECT_EQ(item->object().getComponent<ls::ui::Toggle>()->value(), expanded) << item->GetIndex();
    EXPECT_EQ(item->ScaleObj->localScale().y, expanded ? 1.f : 0.f) << item->GetIndex();
  }
}

INSTANTIATE_TEST_SUITE_P(Selected, ExpandedEntry, ::testing::Values(3, 30));

TEST_F(ExpandTest, ClickingExpandsAnItemAndClickingItAgainCollapsesTheList) {
  WrapListExpand& l = expandList(true, -1);
  int clicks = 0;
  l.CreateListItem(rows(100), fillExpand(), [&](ls::SceneObject&) { ++clicks; });
  frame();
  tap(px(0, 345 - 3 * 110));
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(l.mItemSelected, 3);
  expectHome();
  const auto& third = l.ItemList[3];
  EXPECT_EQ(third->ScaleObj->localScale(), (ls::Vec3{1, 1, 1}));
  tap(px(0, 345 - 3 * 110));
  EXPECT_EQ(l.mItemSelected, -1);
  expectHome();
  EXPECT_EQ(third->ScaleObj->localScale(), (ls::Vec3{1, 0, 1}));
}

TEST_F(ExpandTest, AnItemWithoutAToggleExpandsWhenClicked) {
  WrapListExpand& l = expandList(false, -1);
  l.CreateListItem(rows(100), fillExpand(), {});
  frame();
  tap(px(0, 345 - 2 * 110));
  EXPECT_EQ(l.mItemSelected, 2);
  expectHome();
}

TEST_F(ExpandTest, AListThatFitsItsItemsNeverSwaps) {
  WrapListExpand& l = expandList(true, -1);
  l.CreateListItem(rows(12), fillExpand(), {});
  EXPECT_EQ(l.ItemList.size(), 12u);
  EXPECT_EQ(l.ItemList[11]->object().name(), "WrapListExpandItem011");
  for (int i = 0; i < 30; ++i) step(100);
  EXPECT_EQ(l.mStartItemGUI_Idx, 0);
}

struct ExpandThreshold {
  const char* name;
  float direction;
  float noSwap, swap;
};
void PrintTo(const ExpandThreshold& c, std::ostream* os) {
  *os << c.name;
}

class ExpandThresholds : public ExpandTest, public ::testing::WithParamInterface<ExpandThreshold> {};

// The last item (-2295) swaps once it is within 1060 × 1.5 (moving up) or × 0.5 (moving down)
// of the clip centre.
TEST_P(ExpandThresholds, ScaleByOneAndAHalfOrAHalf) {
  const ExpandThreshold& c = GetParam();
  WrapListExpand& l = expandList(true, -1);
  l.CreateListItem(rows(100), fillExpand(), {});
  frame();
  ASSERT_EQ(l.mMaxItemCount, 25);
  ASSERT_EQ(l.mTopSwap, -1060);
  float moved = 0;
  auto moveTo = [&](float total) {
    view_->setCurrentMomentum({0, c.direction * 1e-3f, 0});
    view_->moveRelative({0, total - moved, 0});
    moved = total;
    frame();
  };
  moveTo(c.noSwap);
  EXPECT_EQ(l.mStartItemGUI_Idx, 0);
  moveTo(c.swap);
  EXPECT_EQ(l.mStartItemGUI_Idx, 1);
}

INSTANTIATE_TEST_SUITE_P(Directions, ExpandThresholds,
                         ::testing::Values(ExpandThreshold{"Up", 1, 704, 706},
                                           ExpandThreshold{"Down", -1, 1764, 1766}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace longshot::test
