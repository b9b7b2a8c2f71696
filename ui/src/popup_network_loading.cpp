#include "ls/ui/popup_network_loading.hpp"

#include "ls/engine/runtime.hpp"
#include "ls/ui/popup_confirm.hpp"
#include "ls/uikit/localization.hpp"
#include "popup_open.hpp"
#include "sounds.hpp"

namespace longshot {

void PopupNetworkLoading::Create(std::string_view message, float duration) {
  if (detail::alive(instance)) DestroyPopup();
  if (!PopupManager::instance()) return;
  PopupNetworkLoading* p = detail::instantiatePopup<PopupNetworkLoading>("PopupNetworkLoading");
  if (!p) return;
  detail::placePopup(*p);
  instance = p;
  p->object().setLocalScale(ls::Vec3::one());
  if (ls::ui::Label* l = p->lbMessage.get()) l->setText(message);
  p->waitTime = duration;
  if (ls::SceneObject* b = p->btnCancel.get()) b->setActive(false);
}

void PopupNetworkLoading::SetCancel(std::function<void()> action) {
  PopupNetworkLoading* p = detail::alive(instance);
  if (!p) return;
  p->actionCancel = std::move(action);
  if (ls::ui::Label* l = p->lbCancel.get()) l->setText(ls::ui::localization::get("CancelWaitBtn"));
  if (ls::SceneObject* b = p->btnCancel.get()) b->setActive(static_cast<bool>(p->actionCancel));
}

void PopupNetworkLoading::ButtonCancel() {
  if (!actionCancel) return;  // a wait without a way out swallows the key, as it always did
  const std::function<void()> cancel = actionCancel;
  if (instance.get() == this) {
    DestroyPopup();
  } else {
    PopupBase::DestroyPopup(this);
    detail::closeObject(this);
  }
  cancel();
  detail::playPopupSound(detail::PopupSound::ClosePopup);
}

void PopupNetworkLoading::DestroyPopup() {
  PopupBase::DestroyPopup(instance.get());
  detail::closeObject(instance.get());
  instance.reset();
}

void PopupNetworkLoading::onFrame() {
  // A duration of zero or less means no time limit, so the popup then never times out by itself.
  if (waitTime <= 0) return;
  waitTime -= ls::Time::deltaTime();
  if (waitTime > 0) return;
  // The confirmation opens first, so it is placed above this popup before this one goes.
  PopupConfirm::Create(ls::ui::localization::get("NetworkDisconnected"), {}, {});
  // A popup that is no longer the shared instance closes only itself, so its timeout can't take
  // down a newer one.
  if (instance.get() == this) {
    DestroyPopup();
  } else {
    PopupBase::DestroyPopup(this);
    detail::closeObject(this);
  }
}

}  // namespace longshot
