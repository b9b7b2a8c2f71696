#pragma once
// WrapListExpand: a vertical recycling list in which one entry at a time can be expanded.
//
// Clicking an item whose toggle is on (or that has no toggle) makes it ItemExtend taller: it
// keeps its place and every later item moves down by ItemExtend; clicking it with its toggle
// off lays all items out at ItemSize pitch again. Each item's WrapListExpandItem shows its
// ScaleObj at full height while the item's toggle is on and flattens it while it is off.
//
// Unlike WrapList it checks for a swap every frame (not on clip-move notifications), scales
// its thresholds 1.5 / 0.5 by direction, keeps its own lists, and has only the list layout.
// A frame swaps until the items cover the view again, all one way; the far end wins when both
// ends call for a swap.
#include <functional>
#include <vector>

#include "ls/core/fields.hpp"
#include "ls/engine/handle.hpp"
#include "ls/engine/object.hpp"
#include "ls/ui_lists/wrap_list.hpp"
#include "ls/uikit/scroll.hpp"

namespace longshot {

class WrapListExpandItem : public ls::Component {
 public:
  using UpdateData = std::function<void(ls::SceneObject& item, const WrapListEntry& data)>;

  /// The part that expands.
  ls::Ref<ls::SceneObject> ScaleObj;
  LS_FIELDS(WrapListExpandItem, ScaleObj)

  UpdateData OnUpdateData;
  int32_t mIndex = -1;

  int32_t GetIndex() const { return mIndex; }
  void SetIndex(int32_t index) { mIndex = index; }
  /// Added to the item's toggle's change list: ScaleObj at scale (1, 1, 1) while the toggle
  /// that reports the change is on, (1, 0, 1) while it is off.
  void OnValueChange();
};

class WrapListExpand : public ls::Component {
 public:
  ls::Ref<ls::ui::ScrollView> scrollView;
  ls::Ref<WrapListExpandItem> SampleItem;
  /// Distance between collapsed items (UI units).
  int ItemSize = 110;
  /// Extra height of the expanded item (UI units).
  int ItemExtend = 90;
  LS_FIELDS(WrapListExpand, scrollView, SampleItem, ItemSize, ItemExtend)

  // State, set by the list.
  int mStartItemGUI_Idx = 0;
  int mTopSwap = 0;
  int mBotSwap = 0;
  int mMaxItemCount = 12;
  /// Data index of the expanded entry, -1 for none.
  int mItemSelected = -1;
  ls::Vec3 StartPos;
  ls::Ref<ls::ui::Panel> mPanel;
  std::vector<ls::Ref<WrapListExpandItem>> ItemList;
  std::vector<WrapListEntry> mListData;
  WrapList::ClickCallback mOnItemClick;
  MoveDirection mMveDiection = MoveDirection::Down;
  bool mInited = false;

  WrapListExpand() = default;
  /// A copy takes the configuration only.
  WrapListExpand(const WrapListExpand& o);

  void onStart() override;
  /// The swap check.
  void onFrame() override;

  /// Builds the items for `listData` and restarts at data index 0; the expanded entry stays.
  void CreateListItem(const std::vector<WrapListEntry>& listData,
                      const WrapListExpandItem::UpdateData& updateFunc, WrapList::ClickCallback OnClickObj);
  /// Fills every item again from the entry it shows.
  void UpdateData();
  void OnItemClick(ls::SceneObject& go);
  bool InitList();
  void SwapDragListDown();
  void SwapDragListUp();

 private:
  /// One swap where the thresholds call for one; `way` 1 allows only swaps down, -1 only up.
  void swapOnce(int way);
  bool initFailed_ = false;
};

}  // namespace longshot
