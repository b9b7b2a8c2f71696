#pragma once
// PopupConfirm: a message with one button, template "GUI/Popup/PopupConfirm".
//
//   Create(text, action, button)  closes an open confirmation first; an empty text shows
//                                 nothing (nullptr). Texts longer than 500 UTF-16 code units are
//                                 cut. The button shows `button` as given, or the localized
//                                 "Popup_ButtonOKLb" when it is empty.
//   its button and the back key   run the action, close, play the close sound
#include <functional>
#include <string_view>

#include "ls/core/fields.hpp"
#include "ls/ui/popup_base.hpp"
#include "ls/uikit/label.hpp"

namespace longshot {

class PopupConfirm : public PopupBase {
 public:
  static inline ls::Ref<PopupConfirm> instance;
  /// The longest message shown, in UTF-16 code units.
  static constexpr size_t maxLength = 500;

  ls::Ref<ls::ui::Label> lbMainNormal;
  ls::Ref<ls::ui::Label> buttonOkLb;
  std::function<void()> actionOK;
  LS_FIELDS_DERIVED(PopupConfirm, PopupBase, lbMainNormal, buttonOkLb)

  static PopupConfirm* Create(std::string_view mainText, std::function<void()> actionOK = {},
                              std::string_view mainButtonTxt = {});
  static void DestroyPopup();

  void InitNormal(std::string_view mainText, std::string_view mainButton);
  void ButtonOK() { OnBackBtnClick(); }
  void OnBackBtnClick() override;
};

}  // namespace longshot
