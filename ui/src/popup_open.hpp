#pragma once
// What the popup kinds share when they open and close.
#include <string>
#include <string_view>

#include "ls/core/log.hpp"
#include "ls/engine/resources.hpp"
#include "ls/ui/popup_base.hpp"
#include "ls/ui/popup_manager.hpp"

namespace longshot::detail {

/// A copy of "GUI/Popup/<kind>" and its component of type T; nullptr (after one log line) when
/// the template is missing or lacks the component.
template <class T>
T* instantiatePopup(std::string_view kind) {
  auto tpl = ls::resources::load<ls::Template>("GUI/Popup/" + std::string(kind));
  if (!tpl) return nullptr;
  ls::SceneObject& obj = ls::instantiate(tpl->root());
  if (T* popup = obj.getComponent<T>()) return popup;
  ls::log::warning("popup template GUI/Popup/" + std::string(kind) + " has no " + std::string(kind) +
                   " component");
  ls::destroy(obj);
  return nullptr;
}

/// Places a new popup on top of the scene's popup stack. Without a popup manager the popup
/// stays where it was made, outside any stack, and one line says so.
void placePopup(PopupBase& popup);

/// Deactivates and destroys a popup's object (the end of each kind's DestroyPopup).
void closeObject(ls::Component* popup);

/// A live popup: set, and not on its way out.
template <class T>
T* alive(const ls::Ref<T>& ref) {
  T* p = ref.get();
  return p && !p->object().destroyRequested() ? p : nullptr;
}

/// The first `maxUnits` UTF-16 code units of UTF-8 text, cut at a whole character (a pair of
/// surrogates is kept whole or dropped whole); an ill-formed sequence counts as the one unit of
/// the replacement character it shows as.
std::string cutToUtf16Units(std::string_view text, size_t maxUnits);

}  // namespace longshot::detail
