// WrapList: the core (lifecycle, creation, data, selection, clip-move handling) and list mode.
//
// Sections: helpers, lifecycle, initialisation, creation and data, selection, swapping, list
// mode swaps and layout.
#include "ls/ui_lists/wrap_list.hpp"

#include <algorithm>
#include <cmath>

#include "list_common.hpp"
#include "ls/core/log.hpp"
#include "ls/ui/gui_manager.hpp"
#include "ls/uikit/controls.hpp"
#include "ls/util/collection_pool.hpp"

namespace longshot {

using ItemPool = ListPool<ls::Ref<WrapListItem>>;
using DataPool = ListPool<WrapListEntry>;

// --- helpers ---------------------------------------------------------------------------------

MoveDirection GetMoveDirection(const ls::ui::ScrollView& view) {
  // x is tested before y, so a diagonal momentum counts as horizontal: (3, -5, 0) gives Right.
  // None comes back only when neither axis compares above or below zero.
  const ls::Vec3 m = view.currentMomentum();
  if (m.x > 0) return MoveDirection::Right;
  if (m.x < 0) return MoveDirection::Left;
  if (m.y > 0) return MoveDirection::Up;
  if (m.y < 0) return MoveDirection::Down;
  return MoveDirection::None;
}

// Copies the settings only. The items, the data, the callbacks and the mInited flag are left out,
// so a copy runs its own set-up and never shares the pooled vectors with the original.
WrapList::WrapList(const WrapList& o)
    : ls::Component(o),
      scrollView(o.scrollView),
      sampleItem(o.sampleItem),
      WrapType(o.WrapType),
      PreparePage(o.PreparePage),
      ItemSize(o.ItemSize),
      ItemWidth(o.ItemWidth),
      ItemHeight(o.ItemHeight),
      NumCell(o.NumCell),
      AutoGridCellByViewSize(o.AutoGridCellByViewSize) {}

// Returns the live vector, not a snapshot: swaps reorder it and Create may shorten it while a
// caller holds the reference. Before any vector is claimed the shared empty one stands in.
const std::vector<ls::Ref<WrapListItem>>& WrapList::GetItemList() const {
  static const std::vector<ls::Ref<WrapListItem>> kNone;
  return ItemList ? *ItemList : kNone;
}

void WrapList::pruneDestroyed() {
  if (ItemList) std::erase_if(*ItemList, [](const ls::Ref<WrapListItem>& r) { return !r; });
}

// --- lifecycle -------------------------------------------------------------------------------

void WrapList::onEnable() {
  if (ls::ui::ScrollView* sv = scrollView.get()) sv->resetPosition();
}

void WrapList::onStart() {
  // After a refused set-up (already reported by Create) the list waits for the next Create.
  if (!mInited && !initFailed_) Init();
}

void WrapList::onDestroy() {
  // The vectors go back to their pools before the members are emptied, since after the reset there
  // would be nothing left to hand back.
  if (ItemList) ItemPool::Release(*ItemList);
  if (mListData) DataPool::Release(*mListData);
  ItemList.reset();
  mListData.reset();
}

// --- initialisation --------------------------------------------------------------------------

bool WrapList::Init() {
  ls::ui::ScrollView* sv = scrollView.get();
  if (!sv) {
    ls::log::warning("WrapList on '" + object().name() + "' has no scroll view");
    initFailed_ = true;
    return false;
  }
  // Free and custom movements scroll like vertical lists.
  WrapMovement =
      sv->movement == ls::ui::Movement::Horizontal ? EWLMovement::Horizontal : EWLMovement::Vertical;
  bool ok = false;
  switch (WrapType) {
    case EWrapListType::List:
      ok = InitList();
      break;
    case EWrapListType::Grid:
      ok = InitGrid();
      break;
    case EWrapListType::PageGrid:
      ok = InitPageGrid();
      break;
  }
  // Set from the result each time, so a later Create that succeeds also clears an earlier refusal.
  initFailed_ = !ok;
  return ok;
}

// Finds the scroll view's panel, keeps it in mPanel and hooks its clip moves, which are what drive
// the item swapping. The assignment to onClipMove replaces any handler the panel had there.
bool WrapList::takePanel() {
  ls::ui::ScrollView* sv = scrollView.get();
  ls::ui::Panel* p = sv ? sv->panel() : nullptr;
  if (!p) {
    ls::log::warning("WrapList on '" + object().name() + "' needs a scroll view on a panel");
    return false;
  }
  mPanel = p;
  // A handle, not `this`: the panel may outlive the list.
  p->onClipMove = [self = ls::Ref<WrapList>(this)](ls::ui::Panel& panel) {
    if (WrapList* l = self.get()) l->OnPanelClipMoved(panel);
  };
  return true;
}

// Works out the swap limits, the first item's position and the number of live items from the clip
// size. It changes no items, and mInited is set only at the very end, so a refused set-up can be
// tried again by Create.
bool WrapList::InitList() {
  if (!takePanel()) return false;
  if (ItemSize <= 0 || ItemSize > 100000) {
    ls::log::warning("WrapList on '" + object().name() + "': ItemSize must be 1 to 100000");
    return false;
  }
  const ls::Vec4 clip = mPanel->finalClipRegion();
  const double a = ItemSize;
  if (WrapMovement == EWLMovement::Vertical) {
    // With a clip height of 600 and ItemSize 100, c is 3 and d is 900. The limits become -900 and
    // 900, the first item sits at y 250 so that its top edge meets the top of the view, and 7 * 3
    // + 1 = 22 items are asked for.
    const double c = clip.w / a * 0.5;
    const double d = (c + 6) * a;
    mTopSwap = lists::truncToInt(-d);
    mBotSwap = lists::truncToInt(d);
    StartPos = {0, float((c - 0.5) * a), 0};
    mMaxItemCount = lists::itemCount(std::floor(clip.w / a + 1) * 3 + 1, *this);
  } else {
    // The signs are the reverse of the vertical case because entries run towards positive x. A
    // clip width of 600 with ItemSize 100 gives limits 900 and -900, a first position of x 200 and
    // a request for 7 * 3 + 2 = 23 items.
    const double c = clip.z / a * 0.5;
    const double d = (c + 6) * a;
    mTopSwap = lists::truncToInt(d);
    mBotSwap = lists::truncToInt(-d);
    StartPos = {float((c - 1) * a), 0, 0};
    mMaxItemCount = lists::itemCount(std::floor(clip.z / a + 1) * 3 + 2, *this);
  }
  // A negative count means the request was refused. It is put back to 0 so that loops bounded by
  // mMaxItemCount do nothing.
  if (mMaxItemCount < 0) {
    mMaxItemCount = 0;
    return false;
  }
  mInited = true;
  return true;
}

// --- creation and data -----------------------------------------------------------------------

void WrapList::Create(const std::vector<WrapListEntry>& listData, WrapListItem::UpdateData updateFunc,
                      ClickCallback OnClickObj, bool selectFirstItem) {
  // Stored before the set-up check, so it is kept even when Init refuses. The click callback and
  // the selection change only once set-up has succeeded.
  mUpdateFunc = updateFunc;
  if (!mInited && !Init()) return;
  mOnItemClick = std::move(OnClickObj);
  mItemSelected = selectFirstItem ? 0 : -1;
  switch (WrapType) {
    case EWrapListType::List:
      CreateListItem(listData, std::move(updateFunc), selectFirstItem);
      break;
    case EWrapListType::Grid:
      CreateGridItem(listData, std::move(updateFunc), selectFirstItem);
      break;
    case EWrapListType::PageGrid:
      CreatePageGridItem(listData, std::move(updateFunc), false);
      break;
  }
}

// Returns the live item in slot i, or clones the sample under the scroll view to fill it. A slot
// past the end is filled by push_back, so callers must ask for slots in rising order: with 3
// items, asking for slot 5 would put the new one in slot 3. Null means there is no scroll view or
// sample, or the copy lacks the component.
WrapListItem* WrapList::itemAt(size_t i, bool activate) {
  if (ItemList && i < ItemList->size())
    if (WrapListItem* item = (*ItemList)[i].get()) {
      if (activate) item->object().setActive(true);
      return item;
    }
  ls::ui::ScrollView* sv = scrollView.get();
  WrapListItem* sample = sampleItem.get();
  if (!sv || !sample) {
    ls::log::warning("WrapList on '" + object().name() + "' has no sample item");
    return nullptr;
  }
  ls::SceneObject& copy = ls::instantiate(sample->object(), &sv->object());
  copy.setLocalScale(ls::Vec3::one());
  // A copy of the (inactive) sample is made active too: it is about to show an entry.
  if (activate) copy.setActive(true);
  WrapListItem* item = copy.getComponent<WrapListItem>();
  if (!ItemList) ItemList = ItemPool::Claim();
  if (i < ItemList->size())
    (*ItemList)[i] = item;  // in the place of a destroyed one
  else
    ItemList->push_back(item);
  return item;
}

void WrapList::installClick(WrapListItem& item) {
  // The handler holds a handle rather than `this`, so a click that arrives after the list is gone
  // does nothing.
  lists::setClickHandler(item.object(), *this, [self = ls::Ref<WrapList>(this)](ls::SceneObject& go) {
    if (WrapList* l = self.get()) l->OnItemClick(go);
  });
}

// Reports the first item as clicked without going through OnItemClick, so mItemSelected must
// already be 0, as Create sets it. The callback is called unchecked, and the caller has to test it
// first.
void WrapList::clickFirst(WrapListItem& item) {
  mOnItemClick(item.object());
  if (ls::ui::Toggle* t = item.object().getComponent<ls::ui::Toggle>()) lists::switchOn(*t);
}

void WrapList::CreateListItem(const std::vector<WrapListEntry>& listData, WrapListItem::UpdateData updateFunc,
                              bool selectFirstItem) {
  mUpdateFunc = std::move(updateFunc);
  if (!ItemList) ItemList = ItemPool::Claim();
  const int n = static_cast<int>(listData.size());
  for (int i = static_cast<int>(ItemList->size()) - 1; i >= 0; --i) {
    if (i < mMaxItemCount && i < n) continue;
    if (WrapListItem* item = (*ItemList)[size_t(i)].get()) {
      item->object().setActive(false);
      ls::destroy(item->object());
    }
    ItemList->erase(ItemList->begin() + i);
  }
  mStartItemGUI_Idx = 0;
  if (!mListData) mListData = DataPool::Claim(n);
  mListData->assign(listData.begin(), listData.end());
  updateExtent();

  const ls::Vec3 step = WrapMovement == EWLMovement::Horizontal ? ls::Vec3{float(ItemSize), 0, 0}
                                                                : ls::Vec3{0, -float(ItemSize), 0};
  ls::Vec3 pos = StartPos;
  ls::ui::ScrollView* sv = scrollView.get();
  if (!sv) return;
  if (WrapListItem* s = sampleItem.get()) s->object().setActive(true);
  sv->resetPosition();
  for (int i = 0; i < n && i < mMaxItemCount; ++i) {
    WrapListItem* item = itemAt(size_t(i), true);
    if (!item) break;
    ls::SceneObject& o = item->object();
    item->OnUpdateData = mUpdateFunc;
    o.setLocalPosition(pos);
    if (item->OnUpdateData) item->OnUpdateData(o, (*mListData)[size_t(i)]);
    o.setName(lists::itemName("WrapListItem", i));
    if (mOnItemClick) {
      if (i == 0 && selectFirstItem) clickFirst(*item);
      installClick(*item);
    }
    item->SetIndex(i);
    pos += step;
  }
  if (WrapListItem* s = sampleItem.get()) s->object().setActive(false);
  sv->resetPosition();
}

// Replaces the data but keeps the scroll position: mStartItemGUI_Idx is untouched. The live items
// are refreshed in place, then Reorder lays them out for the new count.
void WrapList::UpdateData(const std::vector<WrapListEntry>& listData) {
  if (!mListData) mListData = DataPool::Claim(static_cast<int>(listData.size()));
  mListData->assign(listData.begin(), listData.end());
  const int n = count();
  if (ItemList)
    for (size_t i = 0; i < ItemList->size(); ++i) {
      WrapListItem* item = (*ItemList)[i].get();
      // Slot i shows entry mStartItemGUI_Idx + i, so with a start of 4, slot 3 shows entry 7. The
      // swaps move the start and the items together to keep this true.
      const int d = mStartItemGUI_Idx + static_cast<int>(i);
      if (item && d < n && item->OnUpdateData) item->OnUpdateData(item->object(), (*mListData)[size_t(d)]);
    }
  Reorder();
}

// Stores one entry and refreshes the item showing it, if there is one. An entry without a live
// item is only stored, and appears when a swap brings it in. An empty value or an index out of
// range is ignored.
void WrapList::UpdateDataItem(int itemIdx, const WrapListEntry& data) {
  if (itemIdx < 0 || !data.has_value() || itemIdx >= count()) return;
  (*mListData)[size_t(itemIdx)] = data;
  if (!ItemList) return;
  for (const auto& r : *ItemList)
    if (WrapListItem* item = r.get(); item && item->GetIndex() == itemIdx) {
      if (item->OnUpdateData) item->OnUpdateData(item->object(), data);
      return;
    }
}

void WrapList::Reorder() {
  updateExtent();
  switch (WrapType) {
    case EWrapListType::List:
      ReorderList();
      break;
    case EWrapListType::Grid:
      ReorderGrid();
      break;
    case EWrapListType::PageGrid:
      ReorderPage();
      break;
  }
}

ls::Vec3 WrapList::entryPosition(int d) const {
  switch (WrapType) {
    case EWrapListType::Grid:
      return gridCell(d);
    case EWrapListType::PageGrid:
      return pageCell(d);
    case EWrapListType::List:
      break;
  }
  const float a = float(ItemSize) * float(d);
  return WrapMovement == EWLMovement::Horizontal ? StartPos + ls::Vec3{a, 0, 0}
                                                 : StartPos - ls::Vec3{0, a, 0};
}

ls::Rect WrapList::itemRect() const {
  if (const WrapListItem* sample = sampleItem.get())
    if (const auto* w = sample->object().getComponent<ls::ui::Widget>()) return w->localRect();
  if (WrapType == EWrapListType::List)
    return {-0.5f * float(ItemSize), -0.5f * float(ItemSize), float(ItemSize), float(ItemSize)};
  return {-0.5f * float(ItemWidth), -0.5f * float(ItemHeight), float(ItemWidth), float(ItemHeight)};
}

void WrapList::updateExtent() {
  ls::ui::ScrollView* sv = scrollView.get();
  if (!sv) return;
  const int n = count();
  if (!mInited || n <= 0) {
    sv->setContentExtent(std::nullopt);
    sv->updateScrollbars(true);
    return;
  }
  // The places of the first and the last entry, each as large as an item: the view can scroll
  // over every entry, not only those with items now.
  const ls::Rect item = itemRect();
  const ls::Vec3 a = entryPosition(0), b = entryPosition(n - 1);
  const float x0 = std::min(a.x, b.x) + item.x, y0 = std::min(a.y, b.y) + item.y;
  const float x1 = std::max(a.x, b.x) + item.x + item.width, y1 = std::max(a.y, b.y) + item.y + item.height;
  sv->setContentExtent(ls::Rect{x0, y0, x1 - x0, y1 - y0});
  sv->updateScrollbars(true);  // more or fewer entries: the thumb's size changes
}

void WrapList::ScrollToFirstItem() {
  if (!ItemList || ItemList->empty()) return;
  ls::ui::ScrollView* sv = scrollView.get();
  if (!sv) return;
  // Entry 0's place, wherever the items are now: the list swaps them back as the view moves.
  ls::Vec3 p = entryPosition(0);
  if (sv->movement == ls::ui::Movement::Horizontal && mPanel) {
    const float w = WrapType == EWrapListType::Grid ? float(ItemWidth) : float(ItemSize);
    p.x += mPanel->finalClipRegion().z * 0.5f - w * 0.5f;
  }
  GUICommon::ScrollViewMove(sv, p, true);
}

// Removes an item together with the entry it shows, so that the slots and the entries stay in
// step. The item's object is not destroyed here. Reorder then lays out the rest, and in list mode
// makes a new item for the slot left free at the end.
void WrapList::OnDragOffItem(WrapListItem& dragItem) {
  if (!ItemList) return;
  auto it = std::find_if(ItemList->begin(), ItemList->end(),
                         [&](const ls::Ref<WrapListItem>& r) { return r.get() == &dragItem; });
  if (it == ItemList->end()) return;
  const size_t i = size_t(it - ItemList->begin());
  const size_t d = size_t(mStartItemGUI_Idx) + i;
  if (mListData && d < mListData->size()) mListData->erase(mListData->begin() + std::ptrdiff_t(d));
  ItemList->erase(it);
  Reorder();
}

// Recomputes the cells of the two grid types when the view changes size. List mode keeps its
// limits and is only laid out again.
void WrapList::OnPanelChangeClipRange() {
  if (!scrollView || !AutoGridCellByViewSize) return;
  if (WrapType == EWrapListType::PageGrid)
    InitPageGrid();
  else if (WrapType == EWrapListType::Grid)
    InitGrid();
  Reorder();
}

// --- selection -------------------------------------------------------------------------------

void WrapList::OnItemClick(ls::SceneObject& go) {
  // The callback runs before mItemSelected changes, so it still sees the previous selection.
  if (mOnItemClick) mOnItemClick(go);
  const WrapListItem* item = go.getComponent<WrapListItem>();
  const ls::ui::Toggle* t = go.getComponent<ls::ui::Toggle>();
  // An item without a toggle counts as selected by any click. Switching a toggle off clears the
  // selection to -1.
  mItemSelected = item && (!t || t->value()) ? item->GetIndex() : -1;
}

// --- swapping --------------------------------------------------------------------------------

void WrapList::OnPanelClipMoved(ls::ui::Panel&) {
  // A drag moves the clip region a little at a time, but a jump (the scroll bar, the wheel, a
  // spring to a far place, a move made by code) can take it past every item at once, and one
  // swap per notification left the view empty there. Far from the items they are laid out
  // afresh around the view; then swaps run until neither end calls for one. A small view can
  // have both ends call in turn (a page grid of four pages does): the swaps of one notification
  // all go one way.
  jumpToClip();
  swapWay_ = 0;
  for (int i = 0, most = count() + 1; i < most; ++i) {
    const int before = mStartItemGUI_Idx;
    if (WrapMovement == EWLMovement::Vertical)
      UpdateVertical();
    else
      UpdateHorizontal();
    const int moved = mStartItemGUI_Idx - before;
    if (moved == 0) break;
    swapWay_ = moved > 0 ? 1 : -1;  // further swaps only go on the same way
  }
  swapWay_ = 0;
}

void WrapList::jumpToClip() {
  if (WrapType == EWrapListType::PageGrid || !mPanel || !ItemList || ItemList->empty() || !mListData) return;
  const int n = count(), N = mMaxItemCount;
  if (n <= N || N <= 0) return;
  const bool vertical = WrapMovement == EWLMovement::Vertical;
  const bool grid = WrapType == EWrapListType::Grid;
  const int across = grid ? std::max(1, NumCell) : 1;
  const double pitch = grid ? (vertical ? ItemHeight : ItemWidth) : ItemSize;
  if (pitch <= 0) return;
  const ls::Vec4 clip = mPanel->finalClipRegion();
  // The row of entries at the centre of the view, and the first row of a window centred on it.
  const double along = vertical ? double(StartPos.y) - clip.y : double(clip.x) - StartPos.x;
  const int rowsHeld = N / across;
  const int lastStart = (n - N + across - 1) / across;  // the swaps stop there too
  const int halfHeld = rowsHeld / 2;                    // whole rows
  const double centred = std::floor(along / pitch) - halfHeld;
  if (!std::isfinite(centred)) return;  // a view of no size: nowhere to centre on
  const int startRow = int(std::clamp(centred, 0.0, double(lastStart)));
  const int want = startRow * across;
  if (std::abs(want - mStartItemGUI_Idx) < N) return;  // near: the swaps get there
  mStartItemGUI_Idx = want;
  Reorder();
  for (const auto& r : *ItemList)
    if (WrapListItem* item = r.get()) lists::syncToggle(item->object(), item->GetIndex() == mItemSelected);
}

void WrapList::UpdateVertical() {
  // Items destroyed by someone else are dropped (as horizontally) rather than read.
  pruneDestroyed();
  ls::ui::ScrollView* sv = scrollView.get();
  if (!ItemList || ItemList->empty() || !mPanel || !sv) return;
  const float cy = mPanel->finalClipRegion().y;
  const float ly = ItemList->back()->object().localPosition().y;
  const float fy = ItemList->front()->object().localPosition().y;
  MoveDirection dir = GetMoveDirection(*sv);
  if (dir == MoveDirection::None) dir = mMveDiection;
  mMveDiection = dir;
  int top = mTopSwap, bottom = mBotSwap;
  if (dir == MoveDirection::Up) {
    top = lists::scaled(mTopSwap, 1.2);
    bottom = lists::scaled(mBotSwap, 0.8);
  } else if (dir == MoveDirection::Down) {
    top = lists::scaled(mTopSwap, 0.8);
    bottom = lists::scaled(mBotSwap, 1.2);
  }
  const bool grid = WrapType != EWrapListType::List;
  if (ly - cy > float(top)) {
    if (swapWay_ < 0 || inView(*ItemList->front())) return;
    if (grid)
      SwapDragGridDown();
    else
      SwapDragListDown();
  } else if (fy - cy < float(bottom)) {
    if (swapWay_ > 0 || inView(*ItemList->back())) return;
    if (grid)
      SwapDragGridUp();
    else
      SwapDragListUp();
  }
}

void WrapList::UpdateHorizontal() {
  if (!ItemList) ItemList = ItemPool::Claim();
  pruneDestroyed();
  ls::ui::ScrollView* sv = scrollView.get();
  if (ItemList->empty() || !mPanel || !sv) return;
  const float cx = mPanel->finalClipRegion().x;
  const float lx = ItemList->back()->object().localPosition().x;
  const float fx = ItemList->front()->object().localPosition().x;
  MoveDirection dir = GetMoveDirection(*sv);
  if (dir == MoveDirection::None) dir = mMveDiection;
  mMveDiection = dir;
  int top = mTopSwap, bottom = mBotSwap;
  if (WrapType != EWrapListType::PageGrid) {
    if (dir == MoveDirection::Right) {
      top = lists::scaled(mTopSwap, 0.8);
      bottom = lists::scaled(mBotSwap, 1.2);
    } else if (dir == MoveDirection::Left) {
      top = lists::scaled(mTopSwap, 1.2);
      bottom = lists::scaled(mBotSwap, 0.8);
    }
  }
  if (lx - cx < float(top)) {
    if (swapWay_ < 0 || inView(*ItemList->front())) return;
    switch (WrapType) {
      case EWrapListType::List:
        SwapDragListRight();
        break;
      case EWrapListType::Grid:
        SwapDragGridRight();
        break;
      case EWrapListType::PageGrid:
        SwapPageGridRight();
        break;
    }
  } else if (fx - cx > float(bottom)) {
    if (swapWay_ > 0 || inView(*ItemList->back())) return;
    switch (WrapType) {
      case EWrapListType::List:
        SwapDragListLeft();
        break;
      case EWrapListType::Grid:
        SwapDragGridLeft();
        break;
      case EWrapListType::PageGrid:
        SwapPageGridLeft();
        break;
    }
  }
}

bool WrapList::inView(const WrapListItem& item) const {
  // Only lists and grids: a page grid's swaps move a page that is always a page away.
  const ls::ui::Panel* p = mPanel.get();
  if (WrapType == EWrapListType::PageGrid || !p) return false;
  const ls::Rect r = itemRect();
  const ls::Vec3 at = item.object().localPosition();
  const ls::Vec4 clip = p->finalClipRegion();
  if (WrapMovement == EWLMovement::Vertical)
    return at.y + r.y < clip.y + clip.w * 0.5f && at.y + r.y + r.height > clip.y - clip.w * 0.5f;
  return at.x + r.x < clip.x + clip.z * 0.5f && at.x + r.x + r.width > clip.x - clip.z * 0.5f;
}

// Gives a recycled item its new entry. d must be a valid index into mListData, which the swap
// methods check beforehand. The toggle is set from the selected index, so an item does not carry
// the state of the entry it showed before.
void WrapList::showSwapped(WrapListItem& item, int d) {
  ls::SceneObject& o = item.object();
  if (item.OnUpdateData) item.OnUpdateData(o, (*mListData)[size_t(d)]);
  item.SetIndex(d);
  lists::syncToggle(o, d == mItemSelected);
}

// --- list mode swaps and layout --------------------------------------------------------------

namespace {
/// Moves the first item of `items` to the back (or the last to the front); the moved item.
WrapListItem* rotate(std::vector<ls::Ref<WrapListItem>>& items, bool frontToBack) {
  if (frontToBack) {
    // A copy of the handle, not a reference: the erase shifts the vector, and a reference to its
    // front would then name the next item.
    ls::Ref<WrapListItem> r = items.front();
    items.erase(items.begin());
    items.push_back(r);
    return r.get();
  }
  ls::Ref<WrapListItem> r = items.back();
  items.pop_back();
  items.insert(items.begin(), r);
  return r.get();
}
}  // namespace

// Moves the first item below the last and gives it the next entry. With a start of 0, 22 items and
// 50 entries it shows entry 22 and the start becomes 1. Once start plus item count reaches the
// data size nothing moves, which is the end of the list.
void WrapList::SwapDragListDown() {
  if (!ItemList || ItemList->empty() || !mListData) return;
  const int s = mStartItemGUI_Idx, N = mMaxItemCount;
  if (!(s + N < count())) return;
  const ls::Vec3 step{0, -float(ItemSize), 0};
  // Read before the rotation, after which the back of the list would be the moved item itself.
  const ls::Vec3 pos = ItemList->back()->object().localPosition() + step;
  WrapListItem* item = rotate(*ItemList, true);
  item->object().setLocalPosition(pos);
  showSwapped(*item, s + N);
  mStartItemGUI_Idx = s + 1;
}

// The same step as SwapDragListDown, laid out towards positive x.
void WrapList::SwapDragListRight() {
  if (!ItemList || ItemList->empty() || !mListData) return;
  const int s = mStartItemGUI_Idx, N = mMaxItemCount;
  if (!(s + N < count())) return;
  const ls::Vec3 step{float(ItemSize), 0, 0};
  const ls::Vec3 pos = ItemList->back()->object().localPosition() + step;
  WrapListItem* item = rotate(*ItemList, true);
  item->object().setLocalPosition(pos);
  showSwapped(*item, s + N);
  mStartItemGUI_Idx = s + 1;
}

// Moves the last item above the first. The start is lowered beforehand, so it is also the entry to
// show: a start of 5 brings in entry 4. At 0 there is nothing earlier and nothing moves.
void WrapList::SwapDragListUp() {
  if (!ItemList || ItemList->empty() || !mListData || mStartItemGUI_Idx <= 0) return;
  mStartItemGUI_Idx -= 1;
  const ls::Vec3 step{0, -float(ItemSize), 0};
  const ls::Vec3 pos = ItemList->front()->object().localPosition() - step;
  WrapListItem* item = rotate(*ItemList, false);
  item->object().setLocalPosition(pos);
  showSwapped(*item, mStartItemGUI_Idx);
}

// The same step as SwapDragListUp, placing the item to the left of the first.
void WrapList::SwapDragListLeft() {
  if (!ItemList || ItemList->empty() || !mListData || mStartItemGUI_Idx <= 0) return;
  mStartItemGUI_Idx -= 1;
  const ls::Vec3 step{float(ItemSize), 0, 0};
  const ls::Vec3 pos = ItemList->front()->object().localPosition() - step;
  WrapListItem* item = rotate(*ItemList, false);
  item->object().setLocalPosition(pos);
  showSwapped(*item, mStartItemGUI_Idx);
}

// Lays out every slot from StartPos and the entry index instead of from its neighbours, which
// closes gaps left by removed items. With StartPos.y 250 and ItemSize 100, entry 30 lands at 250 -
// 3000 = -2750, where repeated swaps would also have put it.
void WrapList::ReorderList() {
  if (!mInited) return;
  const ls::Vec3 step = WrapMovement == EWLMovement::Horizontal ? ls::Vec3{float(ItemSize), 0, 0}
                                                                : ls::Vec3{0, -float(ItemSize), 0};
  const int s = mStartItemGUI_Idx;
  for (int i = 0; i < mMaxItemCount; ++i) {
    // With little data d can run past the last entry, and it is passed to showItem all the same.
    const int d = s + i;
    WrapListItem* item = itemAt(size_t(i), true);
    if (!item) return;
    item->object().setName(lists::itemName("WrapListItem", d));
    showItem(*item, d, StartPos + step * float(d));
  }
}

}  // namespace longshot
