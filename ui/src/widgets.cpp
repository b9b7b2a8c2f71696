// UIToggleSetting, LanguageSelectItem, FpsLabel, Shortcut, and the widgets' registration.
#include "ls/ui/widgets.hpp"

#include "ls/ui/localized_text.hpp"
#include "ls/uikit/label.hpp"

#include <cmath>
#include <string>

#include "ls/core/log.hpp"
#include "ls/engine/content.hpp"
#include "ls/engine/runtime.hpp"
#include "ls/uikit/callbacks.hpp"
#include "ls/uikit/localization.hpp"

namespace longshot {

// --- UIToggleSetting -------------------------------------------------------------------------

void UIToggleSetting::SetOnOf(bool isOn) {
  // Toggle and Label are looked up on first use when they aren't set, and then kept for later
  // calls.
  if (!Toggle) Toggle = object().getComponent<ls::ui::Toggle>();
  if (ls::ui::Toggle* t = Toggle.get()) t->setValue(isOn);
  if (!Label) Label = object().getComponentInChildren<ls::ui::Label>(true);
  // KeepLabel protects a fixed caption from being replaced by the on or off text.
  if (ls::ui::Label* l = Label.get(); l && !KeepLabel)
    l->setText(ls::ui::localization::get(isOn ? activeKey : deActiveKey));
  // This mark stands for the off state, so it is shown exactly when isOn is false.
  if (ls::SceneObject* mark = CheckMarkOff.get()) mark->setActive(!isOn);
}

// --- LanguageSelectItem ----------------------------------------------------------------------

void LanguageSelectItem::SetData(std::string_view language, OnLanguageItemClick onClick) {
  lang = std::string(language);
  // The callback is kept along with the language, and OnItemClick passes that language back, so
  // one handler can serve several items.
  clickEvent = std::move(onClick);
  if (ls::ui::Label* l = languageText.get()) l->setText(lang);
  object().setName(lang);
}

void LanguageSelectItem::OnItemClick() {
  // Clicking before SetData, or with an empty callback, does nothing.
  if (clickEvent) clickEvent(lang);
}

void LanguageSelectItem::SetSelect(bool select) {
  if (ls::SceneObject* o = SelectObject.get()) o->setActive(select);
}

// --- FpsLabel --------------------------------------------------------------------------------

void FpsLabel::onFrame() {
  // At a time scale of 0.001 or less the game counts as paused, and neither the frames nor the
  // time add up.
  if (ls::Time::timeScale() > 0.001f) {
    ++frameCount;
    // Unscaled time keeps the rate true in slow motion, where scaled time would make it look too
    // high.
    timeCount += ls::Time::unscaledDeltaTime();
  } else {
    FPS = 0;
  }
  // A reading needs at least one second of counted time, unless FPS is negative, which lets it
  // through at once. For example, 61 frames in 1.02 s give 59.8, shown as 60.
  if (timeCount < 1.f && FPS >= 0) return;
  // A first frame of no length has no rate to show yet.
  FPS = timeCount > 0 ? static_cast<int>(std::nearbyint(float(frameCount) / timeCount)) : 0;
  frameCount = 0;
  timeCount = 0;
  if (ls::ui::Label* l = label.get()) l->setText("FPS: " + std::to_string(FPS));
}

// --- LocalizedText ---------------------------------------------------------------------------

void LocalizedText::Apply() {
  if (key.empty()) return;
  if (auto* l = object().getComponent<ls::ui::Label>()) l->setText(ls::ui::localization::get(key));
}

// --- Shortcut --------------------------------------------------------------------------------

Shortcut* Shortcut::Instance() {
  // Searches the scene only while the Ref is empty, which includes the time after the found object
  // is destroyed. The result is null when there is no Shortcut.
  if (!_instance) _instance = ls::findComponent<Shortcut>();
  return _instance.get();
}

void Shortcut::GoTo(ShortcutType shortcutType) {
  if (shortcutType == ShortcutType::NONE) return;
  const std::string_view name = Utils::EnumName(shortcutType);
  // The target is called by name: an enum value named X runs the method "GoToX" on this object. A
  // new shortcut type therefore needs a method bound under that name, or the call ends in the
  // warning below.
  const std::string method = "GoTo" + std::string(name);
  // A value without a name is caught first, so a bare "GoTo" is not looked up.
  if (name.empty() || !ls::ui::detail::invokeNamed(object(), "Shortcut", method))
    ls::log::warning("Shortcut: no " + method + " for shortcut " +
                     std::to_string(static_cast<int32_t>(shortcutType)));
}

// --- registration ----------------------------------------------------------------------------

void registerWidgetComponents() {
  ls::registerComponent<UIItem>("UIItem");
  ls::registerComponent<Tooltip>("Tooltip");
  ls::registerComponent<TooltipObject>("TooltipObject");
  ls::registerComponent<UIToggleSetting>("UIToggleSetting");
  ls::registerComponent<GroupButtonSelect>("GroupButtonSelect");
  ls::registerComponent<LanguageSelectItem>("LanguageSelectItem");
  ls::registerComponent<FpsLabel>("FpsLabel");
  ls::registerComponent<LocalizedText>("LocalizedText");
  ls::registerComponent<UIFollowWorldObject>("UIFollowWorldObject");
  ls::registerComponent<Shortcut>("Shortcut");

  ls::ui::registerMethod<UIItem>("ShowTooltip", &UIItem::ShowTooltip);
  ls::ui::registerMethod<UIItem>("SelfSelect", &UIItem::SelfSelect);
  ls::ui::registerMethod<TooltipObject>("ShowTooltip", &TooltipObject::ShowTooltip);
  ls::ui::registerMethod<GroupButtonSelect>("Select", &GroupButtonSelect::Select);
  ls::ui::registerMethod<GroupButtonSelect>("Unselect", &GroupButtonSelect::Unselect);
  ls::ui::registerMethod<LanguageSelectItem>("OnItemClick", &LanguageSelectItem::OnItemClick);
}

}  // namespace longshot
