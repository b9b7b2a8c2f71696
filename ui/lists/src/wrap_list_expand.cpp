// WrapListExpand and its items.
//
// Sections: item, initialisation, creation and data, clicks, swapping.
#include "ls/ui_lists/wrap_list_expand.hpp"

#include <algorithm>
#include <cmath>

#include "list_common.hpp"
#include "ls/core/log.hpp"
#include "ls/uikit/controls.hpp"

namespace longshot {

// --- item ------------------------------------------------------------------------------------

void WrapListExpandItem::OnValueChange() {
  // During a toggle's own notification current() gives that toggle. For the direct call from
  // setToggle the item's own toggle is the fallback. The expanded part is folded by a y scale of 0
  // and stays active.
  const ls::ui::Toggle* t = ls::ui::Toggle::current();
  if (!t) t = object().getComponent<ls::ui::Toggle>();
  if (!t) return;
  if (ls::SceneObject* s = ScaleObj.get())
    s->setLocalScale(t->value() ? ls::Vec3{1, 1, 1} : ls::Vec3{1, 0, 1});
}

namespace {
/// Sets an item's toggle. A toggle that has not started only marks its starting state and
/// tells no one, so the item shows its expanded part from that state itself.
void setToggle(WrapListExpandItem& item, ls::ui::Toggle& t, bool on) {
  t.set(on, true);
  if (!t.started()) item.OnValueChange();
}
}  // namespace

// --- initialisation --------------------------------------------------------------------------

WrapListExpand::WrapListExpand(const WrapListExpand& o)
    : ls::Component(o),
      scrollView(o.scrollView),
      SampleItem(o.SampleItem),
      ItemSize(o.ItemSize),
      ItemExtend(o.ItemExtend) {}

void WrapListExpand::onStart() {
  if (!mInited && !initFailed_) InitList();
}

// Derives the limits and the item count from the clip height and ItemSize alone; ItemExtend is
// checked but not counted in. A clip height of 600 with ItemSize 100 gives b = 6, limits -900 and
// 900, a request for 22 items and a first position of y 250.
bool WrapListExpand::InitList() {
  ls::ui::ScrollView* sv = scrollView.get();
  ls::ui::Panel* p = sv ? sv->panel() : nullptr;
  if (!p || ItemSize <= 0 || ItemSize > 100000 || ItemExtend < 0 || ItemExtend > 100000) {
    initFailed_ = true;
    ls::log::warning("WrapListExpand on '" + object().name() +
                     "' needs a scroll view on a panel, ItemSize 1 to 100000 and ItemExtend 0 to 100000");
    return false;
  }
  mPanel = p;
  const double a = ItemSize;
  const double b = p->finalClipRegion().w / a;
  mTopSwap = lists::truncToInt(-(b * 0.5 + 6) * a);
  mBotSwap = lists::truncToInt((b * 0.5 + 6) * a);
  mMaxItemCount = lists::itemCount(std::floor(b + 1) * 3 + 1, *this);
  if (mMaxItemCount < 0) {
    mMaxItemCount = 0;
    initFailed_ = true;
    return false;
  }
  initFailed_ = false;
  StartPos = {0, float((b - 1) * a * 0.5), 0};
  mInited = true;
  return true;
}

// --- creation and data -----------------------------------------------------------------------

void WrapListExpand::CreateListItem(const std::vector<WrapListEntry>& listData,
                                    const WrapListExpandItem::UpdateData& updateFunc,
                                    WrapList::ClickCallback OnClickObj) {
  if (!mInited && !InitList()) return;
  ls::ui::ScrollView* sv = scrollView.get();
  if (!sv) return;
  const int n = static_cast<int>(listData.size());
  for (int i = static_cast<int>(ItemList.size()) - 1; i >= 0; --i) {
    // Slots whose item was destroyed are dropped as well, because the reuse branch below calls
    // item->object() without a null test.
    if (i < mMaxItemCount && i < n && ItemList[size_t(i)]) continue;
    if (WrapListExpandItem* item = ItemList[size_t(i)].get()) {
      item->object().setActive(false);
      ls::destroy(item->object());
    }
    ItemList.erase(ItemList.begin() + i);
  }
  // The start goes back to the first entry, but mItemSelected is kept, so an entry expanded before
  // is expanded again below if it is among the items created.
  mStartItemGUI_Idx = 0;
  mListData.assign(listData.begin(), listData.end());
  mOnItemClick = std::move(OnClickObj);

  WrapListExpandItem* sample = SampleItem.get();
  if (sample) sample->object().setActive(true);
  ls::Vec3 pos = StartPos;
  const ls::Vec3 step{0, -float(ItemSize), 0};
  WrapListExpandItem* remembered = nullptr;
  for (int d = 0; d < n && d < mMaxItemCount; ++d) {
    WrapListExpandItem* item = nullptr;
    if (size_t(d) < ItemList.size()) {
      item = ItemList[size_t(d)].get();
      item->object().setActive(true);
    } else {
      if (!sample) {
        initFailed_ = true;
        ls::log::warning("WrapListExpand on '" + object().name() + "' has no sample item");
        // Items made so far are kept, and the steps after the loop still run.
        break;
      }
      ls::SceneObject& copy = ls::instantiate(sample->object(), &sv->object());
      copy.setLocalScale(ls::Vec3::one());
      copy.setName(lists::itemName("WrapListExpandItem", d));
      item = copy.getComponent<WrapListExpandItem>();
      ItemList.push_back(item);
    }
    ls::SceneObject& o = item->object();
    item->OnUpdateData = updateFunc;
    if (item->OnUpdateData) item->OnUpdateData(o, mListData[size_t(d)]);
    o.setLocalPosition(pos);
    lists::setClickHandler(o, *this, [self = ls::Ref<WrapListExpand>(this)](ls::SceneObject& go) {
      if (WrapListExpand* l = self.get()) l->OnItemClick(go);
    });
    if (ls::ui::Toggle* t = o.getComponent<ls::ui::Toggle>())
      t->onChange.add(*item, &WrapListExpandItem::OnValueChange);
    item->SetIndex(d);
    pos += step;
    // The expanded entry leaves extra room below itself. With StartPos.y 250, ItemSize 100,
    // ItemExtend 60 and entry 2 selected, entry 2 sits at 50 and entry 3 at 50 - 100 - 60 = -110.
    if (d == mItemSelected) {
      remembered = item;
      pos.y -= float(ItemExtend);
    }
  }
  // Switched on only after the loop has placed the items, since changing a toggle can notify its
  // listeners.
  if (remembered)
    if (ls::ui::Toggle* t = lists::toggleIn(remembered->object())) setToggle(*remembered, *t, true);
  if (sample) sample->object().setActive(false);
  sv->resetPosition();
}

// Shows the stored entries again on the live items. It takes no new data and leaves positions and
// toggles alone.
void WrapListExpand::UpdateData() {
  for (size_t i = 0; i < ItemList.size(); ++i) {
    WrapListExpandItem* item = ItemList[i].get();
    const size_t d = size_t(mStartItemGUI_Idx) + i;
    if (item && d < mListData.size() && item->OnUpdateData) item->OnUpdateData(item->object(), mListData[d]);
  }
}

// --- clicks ----------------------------------------------------------------------------------

void WrapListExpand::OnItemClick(ls::SceneObject& go) {
  // The callback comes first and may itself rebuild the list, so the first item is tested only
  // afterwards.
  if (mOnItemClick) mOnItemClick(go);
  if (ItemList.empty() || !ItemList.front()) return;
  const ls::ui::Toggle* t = go.getComponent<ls::ui::Toggle>();
  // An item without a toggle always counts as being opened.
  const bool on = t ? t->value() : true;
  // The column is laid out again from the first live item, which keeps its height unless the last
  // item is being opened. x and z are set to 0.
  ls::Vec3 p{0, ItemList.front()->object().localPosition().y, 0};
  // Closing an item puts all live items back at even ItemSize steps and forgets the selection.
  if (!on) {
    for (auto& r : ItemList)
      if (WrapListExpandItem* item = r.get()) {
        item->object().setLocalPosition(p);
        p.y -= float(ItemSize);
      }
    mItemSelected = -1;
    return;
  }
  const WrapListExpandItem* clicked = go.getComponent<WrapListExpandItem>();
  if (!clicked) return;
  mItemSelected = clicked->GetIndex();
  const auto it = std::find_if(ItemList.begin(), ItemList.end(),
                               [&](const ls::Ref<WrapListExpandItem>& r) { return r.get() == clicked; });
  const size_t a = size_t(it - ItemList.begin());
  // Opening the last live item starts the whole column higher, by 160 with ItemSize 100 and
  // ItemExtend 60, so the opened part rises with it. A column of one item stays where it is.
  if (a >= 1 && a + 1 == ItemList.size()) p.y += float(ItemSize + ItemExtend);
  for (auto& r : ItemList)
    if (WrapListExpandItem* item = r.get()) {
      item->object().setLocalPosition(p);
      // Only the clicked item gets the extra room, so the layout holds one expanded entry at a
      // time.
      p.y -= float(item == clicked ? ItemSize + ItemExtend : ItemSize);
    }
}

// --- swapping --------------------------------------------------------------------------------

void WrapListExpand::onFrame() {
  // A jump (the wheel, a scroll bar, a move made by code) can take the view past every item:
  // swap until they cover it again, all one way (a small view can have both ends call in turn).
  int way = 0;
  for (size_t i = 0, most = mListData.size() + 1; i < most; ++i) {
    const int before = mStartItemGUI_Idx;
    swapOnce(way);
    const int moved = mStartItemGUI_Idx - before;
    if (moved == 0) break;
    way = moved > 0 ? 1 : -1;
  }
}

void WrapListExpand::swapOnce(int way) {
  ls::ui::ScrollView* sv = scrollView.get();
  if (ItemList.empty() || !mPanel || !sv) return;
  const WrapListExpandItem* last = ItemList.back().get();
  const WrapListExpandItem* first = ItemList.front().get();
  if (!last || !first) return;
  const float cy = mPanel->finalClipRegion().y;
  const float ly = last->object().localPosition().y;
  const float fy = first->object().localPosition().y;
  MoveDirection dir = GetMoveDirection(*sv);
  if (dir == MoveDirection::None) dir = mMveDiection;
  mMveDiection = dir;
  int top = mTopSwap, bottom = mBotSwap;
  if (dir == MoveDirection::Up) {
    top = lists::scaled(mTopSwap, 1.5);
    bottom = lists::scaled(mBotSwap, 0.5);
  } else if (dir == MoveDirection::Down) {
    top = lists::scaled(mTopSwap, 0.5);
    bottom = lists::scaled(mBotSwap, 1.5);
  }
  if (ly - cy > float(top)) {
    if (way >= 0) SwapDragListDown();
  } else if (fy - cy < float(bottom)) {
    if (way <= 0) SwapDragListUp();
  }
}

// Recycles the first item below the last for entry start + mMaxItemCount, and does nothing once
// that index is past the data. The handle and the last item are taken before the vector changes,
// since afterwards back() would be the moved item.
void WrapListExpand::SwapDragListDown() {
  const int s = mStartItemGUI_Idx;
  const int n = s + mMaxItemCount;
  if (ItemList.empty() || n >= static_cast<int>(mListData.size())) return;
  ls::Ref<WrapListExpandItem> r = ItemList.front();
  WrapListExpandItem* item = r.get();
  const WrapListExpandItem* last = ItemList.back().get();
  // Tested before the erase, so an early return leaves the items and the start index in step.
  if (!item || !last) return;
  ItemList.erase(ItemList.begin());
  ItemList.push_back(r);
  ls::SceneObject& o = item->object();
  ls::Vec3 pos = last->object().localPosition() + ls::Vec3{0, -float(ItemSize), 0};
  if (item->OnUpdateData) item->OnUpdateData(o, mListData[size_t(n)]);
  item->SetIndex(n);
  // Set from the entry index, so an item that was expanded for its old entry folds unless the new
  // one is the selected entry.
  if (ls::ui::Toggle* t = lists::toggleIn(o)) setToggle(*item, *t, n == mItemSelected);
  // The entry after the expanded one makes room for it.
  if (n == mItemSelected + 1) pos.y -= float(ItemExtend);
  o.setLocalPosition(pos);
  mStartItemGUI_Idx = s + 1;
}

// Recycles the last item above the first for the entry before the current start. The start is
// lowered only after both items are known to exist, so it keeps matching the first slot.
void WrapListExpand::SwapDragListUp() {
  if (ItemList.empty() || mStartItemGUI_Idx == 0) return;
  ls::Ref<WrapListExpandItem> r = ItemList.back();
  WrapListExpandItem* item = r.get();
  const WrapListExpandItem* first = ItemList.front().get();
  if (!item || !first) return;
  const int s = --mStartItemGUI_Idx;
  ItemList.pop_back();
  ItemList.insert(ItemList.begin(), r);
  ls::SceneObject& o = item->object();
  ls::Vec3 pos = first->object().localPosition() + ls::Vec3{0, float(ItemSize), 0};
  if (item->OnUpdateData) item->OnUpdateData(o, mListData[size_t(s)]);
  item->SetIndex(s);
  if (ls::ui::Toggle* t = lists::toggleIn(o)) {
    setToggle(*item, *t, s == mItemSelected);
    // Here the expanded entry itself is lifted, as its opened part hangs below it. With the first
    // item at -110, ItemSize 100 and ItemExtend 60 it lands at 50, the same spacing that
    // SwapDragListDown makes by lowering the entry after it.
    if (s == mItemSelected) pos.y += float(ItemExtend);
  }
  o.setLocalPosition(pos);
}

}  // namespace longshot
