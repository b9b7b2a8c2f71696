#pragma once
// WrapList: a recycling list on a scroll view. It shows a long list of data entries with a few
// item objects copied from a sample, and as the view scrolls it moves the item that has gone
// furthest out of view to the other end of the row of items and fills it with the next entry.
//
// Sections: enumerations, WrapListItem, WrapList (configuration, state, creation and data,
// selection, swapping, grid and page-grid modes, page arithmetic).
//
// Layout modes (WrapType):
//   List      one item per row (vertical) or column (horizontal), ItemSize apart
//   Grid      rows (vertical) or columns (horizontal) of NumCell cells; whole rows recycle
//   PageGrid  a horizontal grid cut into pages of NumCell columns × the rows that fit; three
//             pages of items are held and a whole page recycles at a time
//
// Invariant of every swap: the item at position i of ItemList shows data index
// mStartItemGUI_Idx + i and its mIndex holds that index.
//
// Swapping is driven by the panel's clip-move notification (one handler slot, which the list
// takes). Each swap moves one item (a row or a page in the grid modes); a notification swaps
// until the items cover the view again, and a jump further than the items reach lays them out
// around the view at once, so no jump leaves the view empty. The
// thresholds are one view length and six items beyond the centre of the clip region; the side
// that the motion brings into view gets them 1.2 times as far out, the other side 0.8 times
// (the page grid keeps them unscaled). When both ends call for a swap, the far end wins.
//
// Item counts: List vertical floor(H / ItemSize + 1) × 3 + 1, horizontal floor(W / ItemSize +
// 1) × 3 + 2; Grid floor(H / ItemHeight + 1) × PreparePage × NumCell (W / ItemWidth when
// horizontal); PageGrid three pages. They depend on the view only, never on the data.
//
// Units: UI units in the panel's local space, where the items' local positions also live.
// Clicks reach an item through the EventListener on its object (it needs a UiCollider); drags
// on items reach the view through a DragScrollView on the item.
#include <any>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "ls/core/fields.hpp"
#include "ls/engine/handle.hpp"
#include "ls/engine/math.hpp"
#include "ls/engine/object.hpp"
#include "ls/uikit/scroll.hpp"
#include "ls/uikit/widget.hpp"

namespace longshot {

// --- enumerations ----------------------------------------------------------------------------

enum class EWrapListType : int32_t { List = 0, Grid = 1, PageGrid = 2 };
enum class EWLMovement : int32_t { Horizontal = 0, Vertical = 1 };
/// Where a scroll view's content is moving.
enum class MoveDirection : int32_t { None = 0, Up = 1, Down = 2, Left = 3, Right = 4 };

/// The view's move direction from its momentum m: Right when m.x > 0, else Left when m.x < 0,
/// else Up when m.y > 0, else Down when m.y < 0, else None.
MoveDirection GetMoveDirection(const ls::ui::ScrollView& view);

/// One data entry of a list: opaque to the list, read by the caller's fill callback.
using WrapListEntry = std::any;

// --- WrapListItem ----------------------------------------------------------------------------

/// On every item object of a list.
class WrapListItem : public ls::Component {
 public:
  /// Fills an item object from one data entry.
  using UpdateData = std::function<void(ls::SceneObject& item, const WrapListEntry& data)>;

  UpdateData OnUpdateData;
  /// The data index the item shows; -1 before it shows any.
  int32_t mIndex = -1;

  int32_t GetIndex() const { return mIndex; }
  void SetIndex(int32_t index) { mIndex = index; }
};

// --- WrapList --------------------------------------------------------------------------------

class WrapList : public ls::Component {
 public:
  using ClickCallback = std::function<void(ls::SceneObject& item)>;

  // Configuration (content files).
  ls::Ref<ls::ui::ScrollView> scrollView;
  /// Copied for every item; kept inactive outside creation.
  ls::Ref<WrapListItem> sampleItem;
  EWrapListType WrapType = EWrapListType::List;
  /// Grid: view lengths of rows to prepare.
  int PreparePage = 2;
  /// List: distance between neighbouring items along the scroll axis (UI units).
  int ItemSize = 110;
  /// Grid modes: cell size (UI units).
  int ItemWidth = 100;
  int ItemHeight = 100;
  /// Grid modes: cells across the scroll axis (page grid: columns of a page).
  int NumCell = 2;
  /// Grid modes: derive NumCell (and the page grid's rows) from the view size.
  bool AutoGridCellByViewSize = false;
  LS_FIELDS(WrapList, scrollView, sampleItem, WrapType, PreparePage, ItemSize, ItemWidth, ItemHeight, NumCell,
            AutoGridCellByViewSize)

  // State, set by the list (read it; do not write it).
  EWLMovement WrapMovement = EWLMovement::Vertical;
  int mStartItemGUI_Idx = 0;
  int mTopSwap = 0;
  int mBotSwap = 0;
  int mMaxItemCount = 12000;
  int mItemSelected = -1;
  /// Local position of data index 0.
  ls::Vec3 StartPos;
  int mCurPage = 0;
  int mNumItemPerPage = 2;
  int mNumRow = 1;
  /// Page grid: called when the page changes.
  std::function<void()> onChangePage;
  ls::Ref<ls::ui::Panel> mPanel;
  /// The item objects in layout order; claimed from the collection pools.
  std::optional<std::vector<ls::Ref<WrapListItem>>> ItemList;
  /// The list's own copy of the caller's data; claimed from the collection pools.
  std::optional<std::vector<WrapListEntry>> mListData;
  ClickCallback mOnItemClick;
  WrapListItem::UpdateData mUpdateFunc;
  MoveDirection mMveDiection = MoveDirection::Down;
  bool mInited = false;

  WrapList() = default;
  /// A copy takes the configuration only: items and data belong to the original.
  WrapList(const WrapList& o);

  void onEnable() override;
  void onStart() override;
  void onDestroy() override;

  // --- creation and data -------------------------------------------------------------------

  /// Builds the items for `listData` (reusing those of an earlier call) and restarts at data
  /// index 0. With a click callback and `selectFirstItem`, the first item is clicked and its
  /// toggle switched on (never in page-grid mode).
  void Create(const std::vector<WrapListEntry>& listData, WrapListItem::UpdateData updateFunc,
              ClickCallback OnClickObj, bool selectFirstItem);
  /// Replaces all data and refreshes every item.
  void UpdateData(const std::vector<WrapListEntry>& listData);
  /// Replaces one entry and refreshes the item that shows it; indexes outside the data and an
  /// empty entry are ignored.
  void UpdateDataItem(int itemIdx, const WrapListEntry& data);
  /// Lays every item out again from mStartItemGUI_Idx.
  void Reorder();
  /// Scrolls (springs) the view back to entry 0, wherever the items are.
  void ScrollToFirstItem();
  /// Removes an item's entry and lays the items out again; the item's object stays in the scene
  /// as it is. An item that is not in the list changes nothing.
  void OnDragOffItem(WrapListItem& dragItem);
  /// After the view size changed: the grid modes with AutoGridCellByViewSize measure again.
  void OnPanelChangeClipRange();

  bool Init();
  bool InitList();
  bool InitGrid();
  bool InitPageGrid();
  void CreateListItem(const std::vector<WrapListEntry>& listData, WrapListItem::UpdateData updateFunc,
                      bool selectFirstItem);
  void CreateGridItem(const std::vector<WrapListEntry>& listData, WrapListItem::UpdateData updateFunc,
                      bool selectFirstItem);
  void CreatePageGridItem(const std::vector<WrapListEntry>& listData, WrapListItem::UpdateData updateFunc,
                          bool selectFirstItem);
  void ReorderList();
  void ReorderGrid();
  void ReorderPage();

  // --- selection ---------------------------------------------------------------------------

  /// The click handler of every item: tells the caller, then selects the item's entry (or
  /// none, when the item's toggle is now off).
  void OnItemClick(ls::SceneObject& go);

  // --- swapping ----------------------------------------------------------------------------

  /// The panel's clip-move handler: swaps until the items cover the view again (after a jump
  /// past them all, lays them out afresh around it first).
  void OnPanelClipMoved(ls::ui::Panel& panel);
  void UpdateVertical();
  void UpdateHorizontal();
  void SwapDragListDown();
  void SwapDragListUp();
  void SwapDragListRight();
  void SwapDragListLeft();
  void SwapDragGridDown();
  void SwapDragGridUp();
  void SwapDragGridRight();
  void SwapDragGridLeft();
  void SwapPageGridRight();
  void SwapPageGridLeft();

  // --- page arithmetic (page grid) ---------------------------------------------------------

  const std::vector<ls::Ref<WrapListItem>>& GetItemList() const;
  /// 0 without data; otherwise (count - 1) div per-page + 1 (an empty list has one page).
  int TotalPage() const;
  int CurrentPage() const { return mCurPage; }
  int NumItemPerPage() const { return mNumItemPerPage; }
  float PageWidth() const { return float(NumCell) * float(ItemWidth); }
  /// The x of the centre of page 0's columns.
  float OriginalPagePos() const { return StartPos.x + float(ItemWidth) * float(NumCell - 1) * 0.5f; }

  /// The panel's local position that shows page `pageNum`.
  ls::Vec3 GetPositionPanelAtPage(int pageNum) const;
  /// The page for a panel position: a change from mCurPage needs more than a quarter page.
  int GetNearestPageFromLocalClipPos(ls::Vec3 pos) const;
  int GetNearestPageFromLocalClipPos() const;
  /// Makes `page` current (onChangePage runs); when the items do not hold it, they move to the
  /// three pages around it. A page the list does not have is refused with one warning.
  void SetListWrapToPage(int page);
  /// Jumps the view to a page at once (the items follow when they do not hold it); a page the
  /// list does not have is refused with one warning.
  void SetPanelClipToPage(int pageNum);
  /// Springs to the next or previous page (strength 8); nothing at the last or first page.
  void SpringPageRight();
  void SpringPageLeft();

 private:
  bool takePanel();
  /// Brings item `item` to data index `d` after a swap: fill, index, toggle.
  void showSwapped(WrapListItem& item, int d);
  /// The item at list position `i`, activated, or a new copy of the sample appended (or put in
  /// the place of a destroyed one); nullptr without a sample or a scroll view.
  WrapListItem* itemAt(size_t i, bool activate);
  void installClick(WrapListItem& item);
  void clickFirst(WrapListItem& item);
  /// Shows data index `d` on `item` at `pos` (hidden past the data), with the click (after a
  /// click on it first when `clickIt`) and the index.
  void showItem(WrapListItem& item, int d, ls::Vec3 pos, bool clickIt = false);
  /// The start of a grid creation: keeps `updateFunc` and a copy of `listData`, trims the
  /// items to them and goes back to the first row; the count of data rows.
  int takeGridData(const std::vector<WrapListEntry>& listData, WrapListItem::UpdateData updateFunc);
  void pruneDestroyed();
  ls::Vec3 gridCell(int d) const;
  ls::Vec3 pageCell(int d) const;
  void moveGroup(bool frontToBack, int count, ls::Vec3 offset, int firstIndex, bool checkData);
  /// Where entry `d` lies in the list's layout (local to the scroll view's content).
  ls::Vec3 entryPosition(int d) const;
  /// Tells the scroll view the span of every entry, so that its bounds and scroll bars take in
  /// the whole list, not only the entries that have items now.
  void updateExtent();
  /// After a jump further than the items reach (list and grid modes): the items laid out again
  /// around the view's centre, at once.
  void jumpToClip();
  /// An item's rectangle about its place: the sample's widget, or a cell (a pitch square).
  ls::Rect itemRect() const;
  /// Whether some of `item` lies in the clip region (list and grid modes). Such an item is never
  /// recycled: in a view of a few rows the thresholds reach past the items' span.
  bool inView(const WrapListItem& item) const;
  /// Whether the page grid has `page`; otherwise one warning naming `what`.
  bool pageValid(int page, const char* what) const;
  /// Moves the items to the three pages around `page` when they do not hold it.
  void wrapItemsToPage(int page);
  int count() const { return mListData ? static_cast<int>(mListData->size()) : 0; }
  bool initFailed_ = false;
  /// Within one clip-move notification: the way its swaps went (1 towards the end, -1 back,
  /// 0 none yet).
  int swapWay_ = 0;
};

}  // namespace longshot
