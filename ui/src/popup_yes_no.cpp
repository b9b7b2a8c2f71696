/*
 * Asks a question with two buttons and runs the callback that belongs to the pressed one. Create
 * replaces a live instance, stores both callbacks and fills the texts through InitNormal. The
 * button handlers run their callback and then close the popup.
 */
#include "ls/ui/popup_yes_no.hpp"

#include <string>

#include "ls/uikit/localization.hpp"
#include "popup_open.hpp"
#include "sounds.hpp"

namespace longshot {

PopupYesNo* PopupYesNo::Create(std::string_view mainText, std::function<void()> actionOK,
                               std::function<void()> actionCancel, std::string_view _okLB,
                               std::string_view _cancelLb) {
  if (detail::alive(instance)) DestroyPopup();
  PopupYesNo* p = detail::instantiatePopup<PopupYesNo>("PopupYesNo");
  if (!p) return nullptr;
  instance = p;
  detail::placePopup(*p);
  p->actionOK = std::move(actionOK);
  p->actionCancel = std::move(actionCancel);
  p->InitNormal(mainText);
  // Both label arguments are localization keys, not finished text. They are applied after
  // InitNormal, so they override its defaults, and an empty key keeps the default.
  if (!_okLB.empty())
    if (ls::ui::Label* l = p->OkLabel.get()) l->setText(ls::ui::localization::get(_okLB));
  if (!_cancelLb.empty())
    if (ls::ui::Label* l = p->CancelLabel.get()) l->setText(ls::ui::localization::get(_cancelLb));
  p->object().setLocalScale(ls::Vec3::one());
  return p;
}

void PopupYesNo::DestroyPopup() {
  PopupBase::DestroyPopup(instance.get());
  detail::closeObject(instance.get());
  instance.reset();
}

void PopupYesNo::InitNormal(std::string_view mainText) {
  // Without a main text nothing is filled in here, so the button labels also keep what the
  // template gave them.
  if (mainText.empty()) return;
  // maxLength counts UTF-16 units, so a character outside the BMP uses up two of them.
  if (ls::ui::Label* l = lbMainNormal.get()) l->setText(detail::cutToUtf16Units(mainText, maxLength));
  if (ls::ui::Label* l = OkLabel.get()) l->setText(ls::ui::localization::get("Popup_ButtonOKLb"));
  if (ls::ui::Label* l = CancelLabel.get()) l->setText(ls::ui::localization::get("CancelBtn"));
}

void PopupYesNo::ButtonOK() {
  // The callback is optional; with none set, the button just closes the popup.
  if (actionOK) actionOK();
  DestroyPopup();
}

void PopupYesNo::ButtonCancel() {
  if (actionCancel) actionCancel();
  DestroyPopup();
  detail::playPopupSound(detail::PopupSound::ClosePopup);
}

}  // namespace longshot
