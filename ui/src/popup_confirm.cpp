#include "ls/ui/popup_confirm.hpp"

#include <string>

#include "ls/uikit/localization.hpp"
#include "ls/util/game_debug.hpp"
#include "popup_open.hpp"
#include "sounds.hpp"

namespace longshot {

PopupConfirm* PopupConfirm::Create(std::string_view mainText, std::function<void()> actionOK,
                                   std::string_view mainButtonTxt) {
  if (detail::alive(instance)) DestroyPopup();
  if (mainText.empty()) return nullptr;
  // Cut before it is logged too: the text may come from outside, of any length.
  GameDebug::Log("PopupConfirm : " + detail::cutToUtf16Units(mainText, maxLength));
  PopupConfirm* p = detail::instantiatePopup<PopupConfirm>("PopupConfirm");
  if (!p) return nullptr;
  instance = p;
  detail::placePopup(*p);
  p->actionOK = std::move(actionOK);
  p->InitNormal(mainText, mainButtonTxt);
  p->object().setLocalScale(ls::Vec3::one());
  return p;
}

// The reference is cleared last, since both calls before it need the popup.
void PopupConfirm::DestroyPopup() {
  PopupBase::DestroyPopup(instance.get());
  detail::closeObject(instance.get());
  instance.reset();
}

void PopupConfirm::InitNormal(std::string_view mainText, std::string_view mainButton) {
  if (mainText.empty()) {
    DestroyPopup();
    return;
  }
  if (ls::ui::Label* l = lbMainNormal.get()) l->setText(detail::cutToUtf16Units(mainText, maxLength));
  // An empty button text falls back to the localised default.
  if (ls::ui::Label* b = buttonOkLb.get())
    b->setText(mainButton.empty() ? ls::ui::localization::get("Popup_ButtonOKLb") : std::string(mainButton));
}

void PopupConfirm::OnBackBtnClick() {
  if (actionOK) actionOK();
  DestroyPopup();
  if (PlayDefaultOpenSound) detail::playPopupSound(detail::PopupSound::ClosePopup);
}

}  // namespace longshot
