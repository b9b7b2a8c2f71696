/*
 * The shared base of popups: it rewinds tweens, registers with the network layer and plays the
 * opening sound on creation, and it can build a popup by name from its template and put it on the
 * popup stack.
 */
#include "ls/ui/popup_base.hpp"

#include <string>

#include "ls/engine/resources.hpp"
#include "ls/ui/popup_manager.hpp"
#include "ls/uikit/tween.hpp"
#include "sounds.hpp"

namespace longshot {

void PopupBase::onCreate() {
  if (ResetOnBegin)
    for (ls::ui::Tween* t : object().getComponentsInChildren<ls::ui::Tween>()) t->resetToBeginning();
  NetworkObject::onCreate();
  if (PlayDefaultOpenSound) detail::playPopupSound(detail::PopupSound::OpenOtherPopup);
}

void PopupBase::DestroyPopup(PopupBase* popup) {
  // Only takes the popup off the stack; closing its object is left to the caller.
  if (PopupManager* m = PopupManager::instance()) m->RemovePopup(popup);
}

ls::SceneObject* PopupBase::GereralCreate(std::string_view popupStrName) {
  auto tpl = ls::resources::load<ls::Template>("GUI/Popup/" + std::string(popupStrName));
  if (!tpl) return nullptr;
  ls::SceneObject& obj = ls::instantiate(tpl->root());
  if (PopupManager* m = PopupManager::instance()) m->Add(obj, {}, true);
  // Set after Add has given the object its parent, so the local scale is 1 under the popup root.
  obj.setLocalScale(ls::Vec3::one());
  return &obj;
}

}  // namespace longshot
