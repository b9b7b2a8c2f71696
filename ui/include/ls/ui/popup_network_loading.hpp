#pragma once
// PopupNetworkLoading: a waiting indicator, template "GUI/Popup/PopupNetworkLoading".
//
//   Create(message, duration)  closes an open one first; shows nothing without a popup manager
//   every frame                counts waitTime down on scaled time; at 0 it opens the
//                              "NetworkDisconnected" confirmation and then closes itself
//                              (a duration of 0 or less waits until DestroyPopup)
//   back key                   swallowed: nothing happens while it is on top
#include <string_view>

#include "ls/core/fields.hpp"
#include "ls/ui/popup_base.hpp"
#include "ls/uikit/label.hpp"

namespace longshot {

class PopupNetworkLoading : public PopupBase {
 public:
  static inline ls::Ref<PopupNetworkLoading> instance;

  ls::Ref<ls::ui::Label> lbMessage;
  /// Seconds left before it gives up; 0 or less: no limit.
  float waitTime = 30.f;
  LS_FIELDS_DERIVED(PopupNetworkLoading, PopupBase, lbMessage, waitTime)

  static void Create(std::string_view message, float duration);
  static void DestroyPopup();

  void onFrame() override;
  void OnBackBtnClick() override {}
};

}  // namespace longshot
