#pragma once
// PopupYesNo: a question with two buttons, template "GUI/Popup/PopupYesNo".
//
//   Create(text, yes, no, okKey, cancelKey)  closes an open question first and always opens
//                                 (an empty text leaves the template's labels). The button
//                                 arguments are localization keys; empty ones keep
//                                 "Popup_ButtonOKLb" and "CancelBtn".
//   yes (ButtonOK)                runs the yes action and closes, without a sound
//   no (ButtonCancel), back key   runs the no action, closes, plays the close sound
#include <functional>
#include <string_view>

#include "ls/core/fields.hpp"
#include "ls/ui/popup_base.hpp"
#include "ls/uikit/label.hpp"

namespace longshot {

class PopupYesNo : public PopupBase {
 public:
  static inline ls::Ref<PopupYesNo> instance;
  static constexpr size_t maxLength = 500;

  ls::Ref<ls::ui::Label> OkLabel;
  ls::Ref<ls::ui::Label> CancelLabel;
  ls::Ref<ls::ui::Label> lbMainNormal;
  std::function<void()> actionOK;
  std::function<void()> actionCancel;
  LS_FIELDS_DERIVED(PopupYesNo, PopupBase, OkLabel, CancelLabel, lbMainNormal)

  static PopupYesNo* Create(std::string_view mainText, std::function<void()> actionOK = {},
                            std::function<void()> actionCancel = {}, std::string_view _okLB = {},
                            std::string_view _cancelLb = {});
  static void DestroyPopup();

  void InitNormal(std::string_view mainText);
  void ButtonOK();
  void ButtonCancel();
  void OnBackBtnClick() override { ButtonCancel(); }
};

}  // namespace longshot
