// UIItem, Tooltip and TooltipObject.
#include "ls/ui/ui_item.hpp"

#include "ls/engine/input.hpp"
#include "ls/ui/popup_tooltip.hpp"
#include "ls/uikit/localization.hpp"
#include "text_case.hpp"

namespace longshot {

namespace {
// Takes a localization key, not text, and reads the pointer at the time of the call.
// PopupTooltip::Create replaces a tooltip that is still open.
void tooltipAtPointer(std::string_view key) {
  const ls::Vec2 p = ls::input::pointerPosition();
  PopupTooltip::Create(ls::ui::localization::get(key), {p.x, p.y, 0});
}
}  // namespace

void UIItem::Init(std::string_view codeName, bool toUpper) {
  CodeName = std::string(codeName);
  if (ls::ui::Label* l = itemName.get()) {
    const std::string text = ls::ui::localization::get(codeName);
    // Upper case is applied after the lookup, since the key itself must stay unchanged.
    l->setText(toUpper ? detail::toUpper(text) : text);
  }
  if (ls::ui::Sprite* s = icon.get()) s->setSprite(codeName);
  // Applies the stored flag again, so the marker object agrees with IsSelecting after Init.
  Select(IsSelecting);
}

void UIItem::Select(bool on) {
  if (ls::SceneObject* o = selectedObj.get()) o->setActive(on);
  IsSelecting = on;
}

void UIItem::SelfSelect() {
  IsSelecting = !IsSelecting;
  if (ls::SceneObject* o = selectedObj.get()) o->setActive(IsSelecting);
}

void UIItem::ShowTooltip() {
  // The description's key is derived from the code name Init stored: "sword" looks up "sword_des".
  tooltipAtPointer(CodeName + "_des");
}

void Tooltip::Show(std::string_view text) {
  object().setActive(true);
  if (ls::ui::Label* l = lbDesc.get()) l->setText(text);
}

void TooltipObject::ShowTooltip() {
  tooltipAtPointer(LocalizeCodeName);
}

}  // namespace longshot
