#pragma once
// UIItem: a selectable item with a localized name, an icon and a tooltip; Tooltip and
// TooltipObject: a text bubble and what opens the tooltip popup.
//
// An item's CodeName is at once its localization key, its icon's sprite name and the stem of
// its tooltip's key (CodeName followed by "_des").
#include <string>
#include <string_view>

#include "ls/core/fields.hpp"
#include "ls/engine/handle.hpp"
#include "ls/ui/network_object.hpp"
#include "ls/uikit/label.hpp"
#include "ls/uikit/sprite.hpp"

namespace longshot {

class UIItem : public NetworkObject {
 public:
  ls::Ref<ls::ui::Label> itemName;
  ls::Ref<ls::ui::Sprite> icon;
  /// Shown while the item is selected.
  ls::Ref<ls::SceneObject> selectedObj;
  std::string CodeName;
  bool IsSelecting = false;
  LS_FIELDS(UIItem, itemName, icon, selectedObj, CodeName, IsSelecting)

  void SyncWithNetworkData() override { NetworkObject::SyncWithNetworkData(); }
  /// Sets the code, shows its localized name (upper-cased when asked) and its icon, then
  /// applies the selection again.
  virtual void Init(std::string_view codeName, bool toUpper);
  /// Shows selectedObj exactly when `on`.
  virtual void Select(bool on);
  /// Flips the selection.
  virtual void SelfSelect();
  /// Opens the tooltip popup at the pointer with the text of "<CodeName>_des".
  void ShowTooltip();
};

/// A text bubble.
class Tooltip : public ls::Component {
 public:
  ls::Ref<ls::ui::Label> lbDesc;
  LS_FIELDS(Tooltip, lbDesc)

  /// Shows the bubble with `text`.
  void Show(std::string_view text);
};

/// Opens the tooltip popup at the pointer with the localized text of its key.
class TooltipObject : public ls::Component {
 public:
  std::string LocalizeCodeName;
  LS_FIELDS(TooltipObject, LocalizeCodeName)

  void ShowTooltip();
};

}  // namespace longshot
