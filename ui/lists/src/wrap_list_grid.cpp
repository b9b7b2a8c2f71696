// WrapList: the grid and page-grid modes, their swaps and the page arithmetic.
//
// Sections: initialisation, cells, creation and layout, swaps, page arithmetic.
#include <algorithm>
#include <cmath>

#include "list_common.hpp"
#include "ls/core/log.hpp"
#include "ls/ui_lists/wrap_list.hpp"
#include "ls/uikit/scroll.hpp"
#include "ls/util/collection_pool.hpp"

namespace longshot {

using ItemPool = ListPool<ls::Ref<WrapListItem>>;
using DataPool = ListPool<WrapListEntry>;

// --- initialisation --------------------------------------------------------------------------

namespace {
// Together with the cell limit this keeps int products such as NumCell * ItemWidth in range: 4096
// cells of 100000 units make 409,600,000, well inside a 32-bit int.
constexpr int kMaxCellSize = 100000;  // UI units
constexpr int kMaxPreparePage = 64;

// Both initialisers call this before any arithmetic, because they divide by the cell sizes and by
// NumCell. NumCell has to be in range even when AutoGridCellByViewSize is about to replace it.
bool cellSizesValid(const WrapList& l) {
  auto within = [](int v, int most) { return v > 0 && v <= most; };
  if (within(l.ItemWidth, kMaxCellSize) && within(l.ItemHeight, kMaxCellSize) &&
      within(l.NumCell, int(lists::kMaxListItems)) && within(l.PreparePage, kMaxPreparePage))
    return true;
  ls::log::warning("WrapList on '" + l.object().name() +
                   "': ItemWidth and ItemHeight must be 1 to 100000, NumCell 1 to 4096, PreparePage 1 to 64");
  return false;
}
/// Cells that fit a length of `fits` cells: its whole part, or 1 below 2 (bounded, so that a
/// huge view cannot overflow the count; the item count refuses it afterwards).
int autoCells(double fits) {
  // A view 3.7 cells long gives 3, and one 1.9 cells long gives 1.
  const double n = std::floor(fits);
  // Written as a negated comparison so that NaN also ends as 1 cell; zero and negative lengths do
  // the same.
  if (!(n >= 2)) return 1;
  // The cap is applied while the value is still a double, since converting an oversized double to
  // int is undefined.
  return int(std::min(n, lists::kMaxListItems + 1));
}
}  // namespace

// Derives the cell count, swap thresholds, item count and first cell position from the panel's
// clip region. For a vertical view of 600 by 800 with cells of 100, NumCell 3 and PreparePage 2: e
// is (4 + 6) * 100 = 1000, a third of it is 333, the floor is 400 + 100 = 500, so far is 500. The
// item count is 9 * 2 * 3 = 54, and StartPos.x is -100, which centres the columns at -100, 0 and
// 100.
bool WrapList::InitGrid() {
  if (!takePanel() || !cellSizesValid(*this)) return false;
  const ls::Vec4 clip = mPanel->finalClipRegion();
  const double W = clip.z, H = clip.w, iw = ItemWidth, ih = ItemHeight;
  if (WrapMovement == EWLMovement::Vertical) {
    if (AutoGridCellByViewSize) NumCell = autoCells(W / iw);
    const double e = (H / ih * 0.5 + 6) * ih;
    // Dividing by the cell count brings many-column grids closer than the view's edge, which
    // would leave a band without rows there while scrolling: the thresholds stay at least half
    // the view and one row away from its centre.
    const int far = std::max(lists::truncToInt(e) / NumCell, lists::truncToInt(H * 0.5 + ih));
    mTopSwap = -far;
    mBotSwap = far;
    // The product is a whole number of rows, which the swaps rely on: they move NumCell items at a
    // time.
    mMaxItemCount = lists::itemCount(std::floor(H / ih + 1) * PreparePage * NumCell, *this);
    StartPos = {float((1 - NumCell) * 0.5 * iw), float((1 - H / ih * 0.5) * ih), 0};
  } else {
    if (AutoGridCellByViewSize) NumCell = autoCells(H / ih);
    const double e = (W / iw * 0.5 + 6) * iw;
    const int far = std::max(lists::truncToInt(e) / NumCell, lists::truncToInt(W * 0.5 + iw));
    // The signs are the reverse of the vertical case, because here the list advances towards
    // positive x and there towards negative y.
    mTopSwap = far;
    mBotSwap = -far;
    mMaxItemCount = lists::itemCount(std::floor(W / iw + 1) * PreparePage * NumCell, *this);
    // Cells now stack downwards across the view, so the first is the highest: 3 cells of height
    // 100 sit at y 100, 0 and -100.
    StartPos = {float((W / iw * 0.5 - 1) * iw), float((NumCell - 1) * 0.5 * ih), 0};
  }
  // A negative count means the request was refused. It is put back to 0 so that loops over the
  // items run zero times, and mInited is not set, so this attempt does not enable the reorder
  // methods.
  if (mMaxItemCount < 0) {
    mMaxItemCount = 0;
    return false;
  }
  mInited = true;
  return true;
}

// Sizes the list as a window of three pages. With a view of 600 by 400, cells of 200 and automatic
// columns: 3 columns, 2 rows, 6 items a page, 18 items in all, thresholds at 600 and -600, and a
// first cell at (-200, 100), which centres each page's cells around its middle.
bool WrapList::InitPageGrid() {
  if (!takePanel() || !cellSizesValid(*this)) return false;
  if (WrapMovement != EWLMovement::Horizontal) {
    // A page grid has no layout on a vertical view: make no items rather than the default count.
    ls::log::warning("WrapList on '" + object().name() + "': a page grid needs a horizontal scroll view");
    mMaxItemCount = 0;
    // Initialisation counts as done with zero items, so later calls run through but lay nothing
    // out.
    mInited = true;
    return true;
  }
  const ls::Vec4 clip = mPanel->finalClipRegion();
  const double W = clip.z, H = clip.w, iw = ItemWidth, ih = ItemHeight;
  if (AutoGridCellByViewSize) NumCell = autoCells(W / iw);
  const int R = autoCells(H / ih);
  mTopSwap = NumCell * ItemWidth;
  mBotSwap = -NumCell * ItemWidth;
  mMaxItemCount = lists::itemCount(double(NumCell) * R * 3, *this);
  if (mMaxItemCount < 0) {
    mMaxItemCount = 0;
    return false;
  }
  // The page size is stored only once the count has been accepted; the swaps and page arithmetic
  // all build on it.
  mNumItemPerPage = NumCell * R;
  mNumRow = R;
  StartPos = {float((1 - NumCell) * 0.5 * iw), float((R * 0.5 - 0.5) * ih), 0};
  mInited = true;
  return true;
}

// --- cells -----------------------------------------------------------------------------------

// In floats: a row far down a long list times a large cell does not fit an int.
ls::Vec3 WrapList::gridCell(int d) const {
  // Column is the place across the scroll direction and row the place along it. With NumCell 3,
  // entry 7 is column 1, row 2: in a vertical list one cell right and two down from StartPos, in a
  // horizontal one two right and one down.
  const int column = d % NumCell, row = d / NumCell;  // whole cells
  const float c = float(column), r = float(row), w = float(ItemWidth), h = float(ItemHeight);
  if (WrapMovement == EWLMovement::Vertical) return {StartPos.x + w * c, StartPos.y - h * r, 0};
  return {StartPos.x + w * r, StartPos.y - h * c, 0};
}

ls::Vec3 WrapList::pageCell(int d) const {
  // The lower bound of 1 avoids a division by zero while no page size has been set.
  const int P = std::max(1, mNumItemPerPage);
  // Entries fill a page row by row before the next page starts. With 3 columns and 6 items a page,
  // entry 10 is on page 1 with k 4, so column 1, row 1: its x is 1 + 3 = 4 cell widths from
  // StartPos and its y one cell height down.
  const int p = d / P, k = d % P, column = k % NumCell, row = k / NumCell;  // whole pages and cells
  const float w = float(ItemWidth);
  return {StartPos.x + w * float(column) + float(NumCell) * float(p) * w,
          StartPos.y - float(ItemHeight) * float(row), 0};
}

// --- creation and layout ---------------------------------------------------------------------

namespace {
/// Step 1 of the grid creations: surplus items beyond the count go, those beyond the data hide.
void trimItems(std::vector<ls::Ref<WrapListItem>>& items, int maxCount, int dataCount) {
  // Runs from the back so that an erase does not shift the indexes still to be visited. With 20
  // items, maxCount 18 and dataCount 10, items 19 and 18 are destroyed, 17 to 10 are hidden, and 9
  // to 0 are left alone.
  for (int i = static_cast<int>(items.size()) - 1; i >= 0; --i) {
    WrapListItem* item = items[size_t(i)].get();
    if (i >= maxCount) {
      if (item) {
        item->object().setActive(false);
        ls::destroy(item->object());
      }
      items.erase(items.begin() + i);
    } else if (i >= dataCount && item) {
      item->object().setActive(false);
    }
  }
}
}  // namespace

int WrapList::takeGridData(const std::vector<WrapListEntry>& listData, WrapListItem::UpdateData updateFunc) {
  mUpdateFunc = std::move(updateFunc);
  if (!ItemList) ItemList = ItemPool::Claim();
  const int n = static_cast<int>(listData.size());
  trimItems(*ItemList, mMaxItemCount, n);
  mStartItemGUI_Idx = 0;
  if (!mListData) mListData = DataPool::Claim(n);
  mListData->assign(listData.begin(), listData.end());
  updateExtent();
  return n;
}

// Places one item and binds it to entry d, which must not be negative. An item past the end of the
// data is hidden but still gets its position and index, so the window keeps its full shape for
// later swaps.
void WrapList::showItem(WrapListItem& item, int d, ls::Vec3 pos, bool clickIt) {
  ls::SceneObject& o = item.object();
  o.setLocalPosition(pos);
  // Set on every call, so items kept from an earlier list drop the previous callback.
  item.OnUpdateData = mUpdateFunc;
  if (d < count()) {
    if (item.OnUpdateData) item.OnUpdateData(o, (*mListData)[size_t(d)]);
  } else {
    o.setActive(false);
  }
  // Without a click handler the initial selection is skipped as well.
  if (mOnItemClick) {
    if (clickIt) clickFirst(item);
    installClick(item);
  }
  item.SetIndex(d);
}

// Fills the window from entry 0, reusing the items that survived the trim. The data is stored
// before the scroll view is looked up, so it is kept even when there is no view and nothing is
// laid out.
void WrapList::CreateGridItem(const std::vector<WrapListEntry>& listData, WrapListItem::UpdateData updateFunc,
                              bool selectFirstItem) {
  const int n = takeGridData(listData, std::move(updateFunc));
  ls::ui::ScrollView* sv = scrollView.get();
  if (!sv) return;
  if (WrapListItem* s = sampleItem.get()) s->object().setActive(true);
  sv->resetPosition();
  for (int d = 0; d < mMaxItemCount; ++d) {
    WrapListItem* item = itemAt(size_t(d), true);
    if (!item) break;
    item->object().setName(lists::itemName("WrapListItem", d));
    // The test against n keeps an empty list from clicking an item that has no entry behind it.
    showItem(*item, d, gridCell(d), d == 0 && selectFirstItem && d < n);
  }
  if (WrapListItem* s = sampleItem.get()) s->object().setActive(false);
  sv->resetPosition();
}

void WrapList::CreatePageGridItem(const std::vector<WrapListEntry>& listData,
                                  WrapListItem::UpdateData updateFunc, bool /*selectFirstItem*/) {
  takeGridData(listData, std::move(updateFunc));
  ls::ui::ScrollView* sv = scrollView.get();
  if (!sv) return;
  sv->resetPosition();
  // The window start was just set to 0, so this lays out pages 0 to 2 and makes the items that are
  // still missing.
  ReorderPage();
  sv->resetPosition();
}

// Rebinds every item to the current window without moving it: with a start of 6, item 0 shows
// entry 6. Names follow the entry index here.
void WrapList::ReorderGrid() {
  if (!mInited) return;
  const int s = mStartItemGUI_Idx;
  for (int i = 0; i < mMaxItemCount; ++i) {
    const int d = s + i;
    WrapListItem* item = itemAt(size_t(i), true);
    if (!item) return;
    item->object().setName(lists::itemName("WrapListItem", d));
    showItem(*item, d, gridCell(d));
  }
}

void WrapList::ReorderPage() {
  if (!mInited) return;
  WrapListItem* sample = sampleItem.get();
  if (sample) sample->object().setActive(true);
  const int s = mStartItemGUI_Idx;
  for (int i = 0; i < mMaxItemCount; ++i) {
    const int d = s + i;
    // Checked before itemAt, which can add the item. Only a new item is named, and by its place in
    // the window, not by its entry.
    const bool existed = ItemList && size_t(i) < ItemList->size() && (*ItemList)[size_t(i)];
    WrapListItem* item = itemAt(size_t(i), true);
    // Leaves the loop instead of returning, so that the sample is still hidden below.
    if (!item) break;
    if (!existed) item->object().setName(lists::itemName("WrapListItem", i));
    showItem(*item, d, pageCell(d));
  }
  if (sample) sample->object().setActive(false);
}

// --- swaps -----------------------------------------------------------------------------------

void WrapList::moveGroup(bool frontToBack, int groupSize, ls::Vec3 offset, int firstIndex, bool checkData) {
  std::vector<ls::Ref<WrapListItem>>& items = *ItemList;
  const size_t g = size_t(groupSize);
  // Fewer items than the group would put the iterators below out of range.
  if (groupSize <= 0 || items.size() < g) return;
  const int n = count();
  std::vector<ls::Ref<WrapListItem>> moved = ItemPool::Claim(groupSize);
  std::vector<ls::Ref<WrapListItem>> reference = ItemPool::Claim(groupSize);
  if (frontToBack) {
    moved.assign(items.begin(), items.begin() + std::ptrdiff_t(g));
    // The reference group is copied before the erase and insert, after which the end of the list
    // would hold the moved items themselves.
    reference.assign(items.end() - std::ptrdiff_t(g), items.end());
    items.erase(items.begin(), items.begin() + std::ptrdiff_t(g));
    items.insert(items.end(), moved.begin(), moved.end());
  } else {
    moved.assign(items.end() - std::ptrdiff_t(g), items.end());
    reference.assign(items.begin(), items.begin() + std::ptrdiff_t(g));
    items.erase(items.end() - std::ptrdiff_t(g), items.end());
    items.insert(items.begin(), moved.begin(), moved.end());
  }
  for (size_t j = 0; j < g; ++j) {
    WrapListItem* item = moved[j].get();
    const WrapListItem* ref = reference[j].get();
    if (!item || !ref) continue;
    ls::SceneObject& o = item->object();
    o.setLocalPosition(ref->object().localPosition() + offset);
    const int d = firstIndex + int(j);
    if (checkData && (d < 0 || d >= n)) {
      o.setActive(false);
      item->SetIndex(d);  // hidden, but its place in the row still says which entry it stands for
      continue;
    }
    // The item may have been hidden earlier as one past the end of the data.
    o.setActive(true);
    showSwapped(*item, d);
  }
  ItemPool::Release(moved);
  ItemPool::Release(reference);
}

void WrapList::SwapDragGridDown() {
  if (!ItemList || !mListData) return;
  // The first entry past the window. With NumCell 3, 54 items and 56 entries, the first swap shows
  // 54 and 55 and hides the third item; the start becomes 3, and the next call stops as 57 is past
  // the end.
  const int a = mStartItemGUI_Idx + mMaxItemCount;
  if (a >= count()) return;
  moveGroup(true, NumCell, {0, -float(ItemHeight), 0}, a, true);
  mStartItemGUI_Idx += NumCell;
}

void WrapList::SwapDragGridRight() {
  if (!ItemList || !mListData) return;
  const int a = mStartItemGUI_Idx + mMaxItemCount;
  if (a >= count()) return;
  moveGroup(true, NumCell, {float(ItemWidth), 0, 0}, a, true);
  mStartItemGUI_Idx += NumCell;
}

void WrapList::SwapDragGridUp() {
  // A start below NumCell means there is no full row before the window.
  if (!ItemList || !mListData || mStartItemGUI_Idx < NumCell) return;
  mStartItemGUI_Idx -= NumCell;
  // The start was lowered first because it is now the index of the returning row. Its entries lie
  // between 0 and the old start, so no data check is requested.
  moveGroup(false, NumCell, {0, float(ItemHeight), 0}, mStartItemGUI_Idx, false);
}

void WrapList::SwapDragGridLeft() {
  if (!ItemList || !mListData || mStartItemGUI_Idx < NumCell) return;
  mStartItemGUI_Idx -= NumCell;
  moveGroup(false, NumCell, {-float(ItemWidth), 0, 0}, mStartItemGUI_Idx, false);
}

void WrapList::SwapPageGridRight() {
  if (!ItemList || !mListData) return;
  const int P = mNumItemPerPage;
  // The window is three pages long, so this is the first entry of the page after it.
  const int a = mStartItemGUI_Idx + 3 * P;
  if (a >= count()) return;
  moveGroup(true, P, {PageWidth(), 0, 0}, a, true);
  mStartItemGUI_Idx += P;
}

void WrapList::SwapPageGridLeft() {
  if (!ItemList || !mListData) return;
  const int P = mNumItemPerPage;
  if (mStartItemGUI_Idx < P) return;
  // Lowered before the move, as the first entry of the returning page.
  mStartItemGUI_Idx -= P;
  moveGroup(false, P, {-PageWidth(), 0, 0}, mStartItemGUI_Idx, true);
}

// --- page arithmetic -------------------------------------------------------------------------

int WrapList::TotalPage() const {
  if (!mListData || mNumItemPerPage <= 0) return 0;
  // Rounds up: with 6 items a page, 12 entries give 11 / 6 + 1 = 2 pages and 13 give 3. The cast
  // to int comes before the subtraction, as an unsigned size of 0 would wrap.
  return (static_cast<int>(mListData->size()) - 1) / mNumItemPerPage + 1;
}

// The panel moves left as pages advance: from an origin of 0 with pages 600 wide, page 2 is at
// -1200.
ls::Vec3 WrapList::GetPositionPanelAtPage(int pageNum) const {
  return {OriginalPagePos() - float(pageNum) * PageWidth(), 0, 0};
}

// Picks the page to settle on after a drag, with a quarter page of slack around the current one.
// With an origin of 0 and width 600, x -780 is f 1.3: from page 1 that passes 1.25 and gives 2,
// while x -720 is 1.2 and stays on 1. Going back from page 2, f 1.7 gives 1.
int WrapList::GetNearestPageFromLocalClipPos(ls::Vec3 pos) const {
  const float width = PageWidth();
  const float f = width != 0 ? (OriginalPagePos() - pos.x) / width : 0.f;
  const int last = TotalPage() - 1;
  if (f <= 0) return 0;
  if (f >= float(last)) return last;
  const int c = mCurPage;
  if (f < float(c) - 0.25f) return int(std::floor(f));
  if (f > float(c) + 0.25f) return int(std::ceil(f));
  return c;
}

int WrapList::GetNearestPageFromLocalClipPos() const {
  const ls::ui::Panel* p = mPanel.get();
  return GetNearestPageFromLocalClipPos(p ? p->object().localPosition() : ls::Vec3{});
}

// Rebuilds the window only when the page lies outside the three already loaded.
void WrapList::wrapItemsToPage(int page) {
  const int P = mNumItemPerPage;
  if (WrapType != EWrapListType::PageGrid || P <= 0) return;
  const int first = mStartItemGUI_Idx / P;
  if (page >= first && page <= first + 2) return;
  // The three pages around it, within the data.
  const int window = std::clamp(page - 1, 0, std::max(0, TotalPage() - 3));
  mStartItemGUI_Idx = window * P;
  ReorderPage();
}

bool WrapList::pageValid(int page, const char* what) const {
  if (page >= 0 && page < TotalPage()) return true;
  ls::log::warning("WrapList on '" + object().name() + "': " + what + " of page " + std::to_string(page) +
                   ", which is not one of its " + std::to_string(TotalPage()) + " pages; refused");
  return false;
}

void WrapList::SetListWrapToPage(int page) {
  if (WrapType != EWrapListType::PageGrid || !pageValid(page, "SetListWrapToPage")) return;
  mCurPage = page;
  if (onChangePage) onChangePage();
  wrapItemsToPage(page);
}

void WrapList::SetPanelClipToPage(int pageNum) {
  ls::ui::ScrollView* sv = scrollView.get();
  if (!sv || !mPanel || (WrapType == EWrapListType::PageGrid && !pageValid(pageNum, "SetPanelClipToPage")))
    return;
  wrapItemsToPage(pageNum);
  // Moving the panel's object with the clip offset keeps the clip region where it is on screen
  // while the content under it jumps (a move of the offset alone would move the region away).
  const ls::Vec3 d = GetPositionPanelAtPage(pageNum) - sv->object().localPosition();
  sv->moveRelative({d.x, d.y, 0});
}

// Stops at the last page. The callback runs once the page number has changed and the spring has
// begun, not when the panel arrives.
void WrapList::SpringPageRight() {
  if (mCurPage >= TotalPage() - 1 || !mPanel) return;
  ++mCurPage;
  ls::ui::SpringPanel::begin(mPanel->object(), GetPositionPanelAtPage(mCurPage), 8.f);
  if (onChangePage) onChangePage();
}

void WrapList::SpringPageLeft() {
  if (mCurPage <= 0 || !mPanel) return;
  --mCurPage;
  ls::ui::SpringPanel::begin(mPanel->object(), GetPositionPanelAtPage(mCurPage), 8.f);
  if (onChangePage) onChangePage();
}

}  // namespace longshot
