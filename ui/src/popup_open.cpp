#include "popup_open.hpp"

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
  popup->object().setActive(false);
  ls::destroy(popup->object());
}

std::string cutToUtf16Units(std::string_view text, size_t maxUnits) {
  size_t units = 0, i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    // Length of a well-formed sequence starting here; a bad byte is one unit on its own.
    size_t len = 1;
    if (b >= 0xC2 && b <= 0xDF)
      len = 2;
    else if (b >= 0xE0 && b <= 0xEF)
      len = 3;
    else if (b >= 0xF0 && b <= 0xF4)
      len = 4;
    if (len > 1) {
      bool ok = i + len <= text.size();
      for (size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
      if (ok && len == 3) {
        const auto b1 = static_cast<unsigned char>(text[i + 1]);
        ok = !(b == 0xE0 && b1 < 0xA0) && !(b == 0xED && b1 >= 0xA0);  // overlong, surrogate
      }
      if (ok && len == 4) {
        const auto b1 = static_cast<unsigned char>(text[i + 1]);
        ok = !(b == 0xF0 && b1 < 0x90) && !(b == 0xF4 && b1 >= 0x90);  // overlong, past U+10FFFF
      }
      if (!ok) len = 1;
    }
    const size_t cost = len == 4 ? 2 : 1;
    if (units + cost > maxUnits) break;
    units += cost;
    i += len;
  }
  return std::string(text.substr(0, i));
}

}  // namespace longshot::detail
