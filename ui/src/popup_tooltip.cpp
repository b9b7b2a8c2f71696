/*
 * Shows one tooltip bubble at a pointer position and closes it when the pointer is held in a later
 * frame. Create replaces a live instance, places the new one on the popup stack and calls Init.
 * Init converts the position to UI coordinates, limits the label's line width to the room on the
 * right and then fits the bubble to the text.
 */
#include "ls/ui/popup_tooltip.hpp"

#include <cmath>

#include "ls/engine/input.hpp"
#include "ls/engine/runtime.hpp"
#include "ls/engine/screen.hpp"
#include "ls/ui/gui_manager.hpp"
#include "ls/uikit/layout.hpp"
#include "ls/uikit/sprite.hpp"
#include "popup_open.hpp"

namespace longshot {

PopupTooltip* PopupTooltip::Create(std::string_view mainTxt, ls::Vec3 mousePosition) {
  if (detail::alive(instance)) DestroyPopup();
  PopupTooltip* p = detail::instantiatePopup<PopupTooltip>("PopupTooltip");
  if (!p) return nullptr;
  instance = p;
  detail::placePopup(*p);
  p->Init(mainTxt, mousePosition);
  p->object().setLocalScale(ls::Vec3::one());
  return p;
}

void PopupTooltip::DestroyPopup() {
  PopupBase::DestroyPopup(instance.get());
  detail::closeObject(instance.get());
  instance.reset();
}

ls::Vec3 PopupTooltip::ToLocalPos(ls::Vec3 mousePos) {
  const float w = static_cast<float>(ls::screen::width()), h = static_cast<float>(ls::screen::height());
  // The UI's reference size: the GUI manager's spanning widget, or the UI root's when the scene
  // has no GUI manager.
  float rw = 0, rh = 0;
  if (ls::ui::Widget* span = GUIManager::Instance ? GUIManager::Instance->screenResolution.get() : nullptr) {
    span->updateLayout();
    rw = span->width;
    rh = span->height;
  } else if (ls::ui::UiRoot* r = ls::ui::UiRoot::first()) {
    rw = r->uiWidth();
    rh = r->uiHeight();
  }
  // Without a screen size the division below has no meaning, so just the fixed offset is returned.
  if (w <= 0 || h <= 0) return {-45, -5, 0};
  // Measured from the screen centre, scaled to the UI size, then shifted by -45 and -5. On a
  // 1920x1080 screen with a 1280x720 UI, x = 1440 gives 480 / 960 * 640 - 45 = 275.
  return {(mousePos.x - w / 2) / (w / 2) * (rw / 2) - 45, (mousePos.y - h / 2) / (h / 2) * (rh / 2) - 5, 0};
}

void PopupTooltip::Init(std::string_view content, ls::Vec3 mousePos) {
  // Comes first because ToLocalPos also updates the spanning widget's layout, and the width read
  // further down relies on that.
  const ls::Vec3 local = ToLocalPos(mousePos);
  if (ls::SceneObject* r = root.get()) r->setLocalPosition(local);
  ls::ui::Label* label = mainText.get();
  if (!label) return;
  float rw = 0;
  if (ls::ui::Widget* span = GUIManager::Instance ? GUIManager::Instance->screenResolution.get() : nullptr)
    rw = span->width;
  else if (ls::ui::UiRoot* r = ls::ui::UiRoot::first())
    rw = r->uiWidth();
  // Room between the tooltip's x and the UI's right edge. With rw 1280 and local.x 275 it is 365,
  // so a maxLineWidth of 400 is cut to 325, while one of 300 stays.
  const float room = rw / 2 - local.x;
  if (room < static_cast<float>(label->maxLineWidth))
    label->maxLineWidth = static_cast<int>(std::trunc(room - 40));
  label->makePixelPerfect();
  label->setText(content);
  // The bubble on the root fits the text, with the text's offset as margin on every side; a
  // shadow beside it follows.
  if (ls::SceneObject* r = root.get())
    if (auto* bubble = r->getComponent<ls::ui::Sprite>()) {
      const ls::Vec3 at = label->object().localPosition();
      // Read after setText, so the label's size belongs to the new text. A label 200 wide at x =
      // 15 gives a bubble of 230 and a shadow of 266.
      bubble->width = label->width + 2 * std::fabs(at.x);
      bubble->height = label->height + 2 * std::fabs(at.y);
      for (ls::SceneObject* c : r->children())
        if (auto* s = c->getComponent<ls::ui::Sprite>()) {
          s->width = bubble->width + 36;
          s->height = bubble->height + 36;
        }
    }
}

void PopupTooltip::onCreate() {
  PopupBase::onCreate();
  createdFrame_ = ls::Time::frameCount();
}

void PopupTooltip::onFrame() {
  // The creation frame is skipped, otherwise the press that opened the tooltip would close it at
  // once.
  if (ls::Time::frameCount() > createdFrame_ && ls::input::pointerHeld()) DestroyPopup();
}

}  // namespace longshot
