#include "ls/ui/popup_network_error.hpp"

#include <string>
#include <vector>

#include "ls/uikit/localization.hpp"
#include "ls/util/game_debug.hpp"
#include "popup_open.hpp"
#include "sounds.hpp"

namespace longshot {

namespace {
void setLabel(const ls::Ref<ls::ui::Label>& label, const std::string& text) {
  if (ls::ui::Label* l = label.get()) l->setText(text);
}
}  // namespace

PopupNetworkError* PopupNetworkError::Create(std::string_view title, std::string_view message,
                                             std::function<void()> retry, Offer offer,
                                             std::function<void()> back) {
  if (detail::alive(instance)) DestroyPopup();
  PopupNetworkError* p = detail::instantiatePopup<PopupNetworkError>("PopupNetworkError");
  if (!p) return nullptr;
  instance = p;
  detail::placePopup(*p);
  const std::string shown = detail::cutToUtf16Units(message, maxLength);
  // The text is cut before it is logged: a server may send a message of any length.
  GameDebug::Log("PopupNetworkError : " + shown);
  setLabel(p->lbTitle, std::string(title));
  setLabel(p->lbMessage, shown);
  setLabel(p->lbBack, ls::ui::localization::get("BackBtn"));
  setLabel(p->lbRetry, ls::ui::localization::get("Retry"));
  if (!offer.labelKey.empty()) setLabel(p->lbOffer, ls::ui::localization::get(offer.labelKey));
  p->actionRetry = std::move(retry);
  p->actionOffer = std::move(offer.action);
  p->actionBack = std::move(back);
  p->layOutButtons();
  p->object().setLocalScale(ls::Vec3::one());
  return p;
}

void PopupNetworkError::DestroyPopup() {
  PopupBase::DestroyPopup(instance.get());
  detail::closeObject(instance.get());
  instance.reset();
}

void PopupNetworkError::layOutButtons() {
  std::vector<ls::SceneObject*> row;
  const std::pair<const ls::Ref<ls::SceneObject>*, bool> buttons[] = {
      {&btnBack, true}, {&btnOffer, HasOffer()}, {&btnRetry, HasRetry()}};
  for (const auto& [ref, shown] : buttons) {
    ls::SceneObject* b = ref->get();
    if (!b) continue;
    b->setActive(shown);
    if (shown) row.push_back(b);
  }
  const float first = -0.5f * kButtonPitch * static_cast<float>(row.size() - 1);
  for (size_t i = 0; i < row.size(); ++i) {
    ls::Vec3 at = row[i]->localPosition();
    at.x = first + kButtonPitch * static_cast<float>(i);
    row[i]->setLocalPosition(at);
  }
}

void PopupNetworkError::closeThen(const std::function<void()>& action) {
  if (instance.get() == this) {
    DestroyPopup();
  } else {
    PopupBase::DestroyPopup(this);
    detail::closeObject(this);
  }
  if (action) action();
}

void PopupNetworkError::ButtonRetry() {
  const std::function<void()> action = actionRetry;
  closeThen(action);
}

void PopupNetworkError::ButtonOffer() {
  const std::function<void()> action = actionOffer;
  closeThen(action);
}

void PopupNetworkError::ButtonBack() {
  const bool sound = PlayDefaultOpenSound;
  const std::function<void()> action = actionBack;
  closeThen(action);
  if (sound) detail::playPopupSound(detail::PopupSound::ClosePopup);
}

}  // namespace longshot
