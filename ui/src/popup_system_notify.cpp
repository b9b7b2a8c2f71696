/*
 * Shows short notices as lines in one shared popup. Create reuses a live instance or builds a new
 * one, and ShowNotify copies the template line into the table for the message. Each copy has its
 * own removal timer, while a single closing timer serves the whole popup.
 */
#include "ls/ui/popup_system_notify.hpp"

#include <string>

#include "ls/uikit/label.hpp"
#include "ls/util/utils.hpp"
#include "popup_open.hpp"

namespace longshot {

PopupSystemNotify* PopupSystemNotify::Create(std::string_view msg, NotifyColor textColor, float duration) {
  if (PopupSystemNotify* open = detail::alive(instance)) {
    open->ShowNotify(msg, textColor, duration);
    return open;
  }
  PopupSystemNotify* p = detail::instantiatePopup<PopupSystemNotify>("PopupSystemNotify");
  if (!p) return nullptr;
  // Not placed with Add: it stays out of the stack and keeps its template's depths.
  if (PopupManager* m = PopupManager::instance()) {
    p->object().setParent(&m->object(), false);
    p->object().setLocalPosition(ls::Vec3::zero());
  }
  instance = p;
  p->ShowNotify(msg, textColor, duration);
  p->object().setLocalScale(ls::Vec3::one());
  return p;
}

void PopupSystemNotify::DestroyPopup() {
  detail::closeObject(instance.get());
  instance.reset();
}

void PopupSystemNotify::ShowNotify(std::string_view msg, NotifyColor color, float duration) {
  // An empty message adds no line and leaves the running closing timer alone.
  if (msg.empty()) return;
  ls::SceneObject* line = notify.get();
  ls::ui::Table* table = container.get();
  if (!line || !table) return;
  // The template line is active only while it is copied, and is switched off again below so that
  // it doesn't show as a notice itself.
  line->setActive(true);
  ls::SceneObject& copy = ls::ui::addChild(table->object(), *line);
  if (ls::ui::Label* label = copy.getComponentInChildren<ls::ui::Label>()) {
    if (color == NotifyColor::Red) {
      label->setText("[ff0000]" + std::string(msg) + "[-]");
      label->effectColor2 = ls::Color::black();
    } else {
      label->setText(msg);
      label->effectColor2 = {0.49f, 0.36f, 0.23f, 1.f};
    }
  }
  // The timer holds a Ref, so it finds null instead of a dangling pointer if the line is destroyed
  // earlier.
  const ls::Ref<ls::SceneObject> made(copy);
  Utils::DoAction(
      *this,
      [made] {
        if (ls::SceneObject* o = made.get()) ls::destroy(*o);
      },
      duration);
  line->setActive(false);
  // The previous closing timer has to stop first, or it would close the popup under the newer
  // message. With 3-second messages at 0 s and 2 s, the popup closes at 5 s, not at 3 s.
  ls::stopRoutine(turnOff_);
  turnOff_ = Utils::DoAction(
      *this, [] { DestroyPopup(); }, duration);
}

}  // namespace longshot
