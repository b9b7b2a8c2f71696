#pragma once
// PopupKetQua: the battle result ("VICTORY" or "DEFEAT"), template "GUI/Popup/PopupKetQua".
//
//   Create(text, action)   closes an open result first; an empty text shows nothing (nullptr)
//   back key               runs the action and closes; the battle scene stays
//   its button (ButtonOK)  the back action, then loads "Splash" and shows the role selection
#include <functional>
#include <string_view>

#include "ls/core/fields.hpp"
#include "ls/ui/popup_base.hpp"
#include "ls/uikit/label.hpp"

namespace longshot {

class PopupKetQua : public PopupBase {
 public:
  static inline ls::Ref<PopupKetQua> instance;

  std::function<void()> actionOK;
  ls::Ref<ls::ui::Label> mainText;
  LS_FIELDS_DERIVED(PopupKetQua, PopupBase, mainText)

  static PopupKetQua* Create(std::string_view mainText, std::function<void()> actionOK = {});
  static void DestroyPopup();

  void OnBackBtnClick() override;
  void ButtonOK();
};

}  // namespace longshot
