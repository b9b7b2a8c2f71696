#pragma once
// PopupBase: the abstract base of every popup kind.
//
// At creation (while its template is being copied, before the creator places it with the popup
// manager's Add): resets the popup's tweens to their beginning (ResetOnBegin), registers with
// the game root as every network object does, and plays the opening sound
// (PlayDefaultOpenSound). Each kind defines its back action, OnBackBtnClick, which the popup
// manager calls when the back key reaches the popup on top of the stack.
#include <string_view>

#include "ls/core/fields.hpp"
#include "ls/ui/network_object.hpp"

namespace longshot {

class PopupBase : public NetworkObject {
 public:
  bool PlayDefaultOpenSound = true;
  bool ResetOnBegin = true;
  LS_FIELDS(PopupBase, PlayDefaultOpenSound, ResetOnBegin)

  void onCreate() override;
  void SyncWithNetworkData() override { NetworkObject::SyncWithNetworkData(); }
  /// What the popup does when the back key reaches it while it is on top.
  virtual void OnBackBtnClick() = 0;

  /// Unlinks `popup` from the popup stack (when a popup manager exists); the kind's own destroy
  /// operation then destroys its object.
  static void DestroyPopup(PopupBase* popup);
  /// Copies the template "GUI/Popup/<popupStrName>", places it on top of the stack and returns
  /// its object; nullptr (nothing added) when the path loads no template.
  static ls::SceneObject* GereralCreate(std::string_view popupStrName);
};

}  // namespace longshot
