#pragma once
// PopupNetworkLoading: a waiting indicator, template "GUI/Popup/PopupNetworkLoading".
//
//   Create(message, duration)  closes an open one first; shows nothing without a popup manager
//   every frame                counts waitTime down on scaled time; at 0 it opens the
//                              "NetworkDisconnected" confirmation and then closes itself
//                              (a duration of 0 or less waits until DestroyPopup)
//   SetCancel(action)          gives the open popup a way out: its CANCEL button shows, and it
//                              and the back key run the action and close the popup. Without
//                              one the button is hidden and the back key does nothing.
#include <functional>
#include <string_view>

#include "ls/core/fields.hpp"
#include "ls/engine/handle.hpp"
#include "ls/engine/object.hpp"
#include "ls/ui/popup_base.hpp"
#include "ls/uikit/label.hpp"

namespace longshot {

class PopupNetworkLoading : public PopupBase {
 public:
  static inline ls::Ref<PopupNetworkLoading> instance;

  ls::Ref<ls::ui::Label> lbMessage;
  /// Seconds left before it gives up; 0 or less: no limit.
  float waitTime = 30.f;
  /// The CANCEL button, shown while a cancel action is set.
  ls::Ref<ls::SceneObject> btnCancel;
  ls::Ref<ls::ui::Label> lbCancel;
  LS_FIELDS_DERIVED(PopupNetworkLoading, PopupBase, lbMessage, waitTime, btnCancel, lbCancel)

  std::function<void()> actionCancel;

  static void Create(std::string_view message, float duration);
  static void DestroyPopup();
  /// Sets the cancel action of the open popup (none: nothing happens).
  static void SetCancel(std::function<void()> action);

  void onFrame() override;
  void ButtonCancel();
  void OnBackBtnClick() override { ButtonCancel(); }
};

}  // namespace longshot
