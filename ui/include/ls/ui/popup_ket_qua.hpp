#pragma once
// PopupKetQua: the battle result ("VICTORY" or "DEFEAT"), template "GUI/Popup/PopupKetQua".
//
//   Create(text, action)   closes an open result first; an empty text shows nothing (nullptr)
//   its button (ButtonOK)  runs the action, closes, then loads "Splash" and shows the role
//                          selection
//   back key               the same as its button: the result is the end of the battle, and
//                          closing it alone would leave the player in a finished battle with no
//                          way on
//   SetDetail(text)        the line under the result (what became of the run's upload); the
//                          template's own line until it is set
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
  /// The line under the result.
  ls::Ref<ls::ui::Label> lbDetail;
  LS_FIELDS_DERIVED(PopupKetQua, PopupBase, mainText, lbDetail)

  static PopupKetQua* Create(std::string_view mainText, std::function<void()> actionOK = {});
  static void DestroyPopup();
  /// Sets the line under the open result, if one is open.
  static void SetDetail(std::string_view text);

  void OnBackBtnClick() override { ButtonOK(); }
  void ButtonOK();

 private:
  /// Runs the action, closes, plays the close sound.
  void close();
};

}  // namespace longshot
