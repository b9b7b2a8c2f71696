#include "ls/ui/popup_ket_qua.hpp"

#include <string>

#include "ls/engine/scene.hpp"
#include "ls/ui/screen_manager.hpp"
#include "popup_open.hpp"
#include "sounds.hpp"

namespace longshot {

PopupKetQua* PopupKetQua::Create(std::string_view mainText, std::function<void()> actionOK) {
  if (detail::alive(instance)) DestroyPopup();
  if (mainText.empty()) return nullptr;
  PopupKetQua* p = detail::instantiatePopup<PopupKetQua>("PopupKetQua");
  if (!p) return nullptr;
  instance = p;
  p->actionOK = std::move(actionOK);
  if (ls::ui::Label* l = p->mainText.get()) l->setText(mainText);
  detail::placePopup(*p);
  p->object().setLocalScale(ls::Vec3::one());
  return p;
}

void PopupKetQua::DestroyPopup() {
  PopupBase::DestroyPopup(instance.get());
  detail::closeObject(instance.get());
  instance.reset();
}

void PopupKetQua::SetDetail(std::string_view text) {
  if (PopupKetQua* p = detail::alive(instance))
    if (ls::ui::Label* l = p->lbDetail.get()) l->setText(text);
}

void PopupKetQua::close() {
  if (actionOK) actionOK();
  DestroyPopup();
  if (PlayDefaultOpenSound) detail::playPopupSound(detail::PopupSound::ClosePopup);
}

void PopupKetQua::ButtonOK() {
  close();
  ls::scenes::load("Splash");
  if (ScreenManager* m = ScreenManager::instance.get()) m->SetScreen(GameScreen::SelectRoleScreen);
}

}  // namespace longshot
