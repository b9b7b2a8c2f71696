/*
 * Helpers that put a popup on the stack, take its object out of the scene and shorten text by its
 * UTF-16 length.
 */
#include "popup_open.hpp"

#include "ls/core/utf8.hpp"

namespace longshot::detail {

void placePopup(PopupBase& popup) {
  if (PopupManager* m = PopupManager::instance()) {
    m->Add(popup.object(), {}, true);
  } else {
    ls::log::warning("no popup manager in the scene: popup '" + popup.object().name() + "' is not shown");
  }
}

void closeObject(ls::Component* popup) {
  if (!popup) return;
  // Hidden first, so the object is out of view even while its destruction is still pending.
  popup->object().setActive(false);
  ls::destroy(popup->object());
}

std::string cutToUtf16Units(std::string_view text, size_t maxUnits) {
  size_t units = 0, i = 0;
  while (i < text.size()) {
    // An ill-formed sequence shows as one U+FFFD: one unit, like any character of the BMP.
    const ls::utf8::CodePoint cp = ls::utf8::decode(text, i);
    // Code points from U+10000 up need a surrogate pair. With maxUnits 3, "ab" plus an emoji is
    // cut to "ab", because 2 + 2 exceeds 3.
    const size_t cost = cp.valid && cp.value >= 0x10000 ? 2 : 1;
    if (units + cost > maxUnits) break;
    units += cost;
    i += cp.size;
  }
  return std::string(text.substr(0, i));
}

}  // namespace longshot::detail
