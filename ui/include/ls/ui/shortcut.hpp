#pragma once
// Shortcut: the jump-to-feature dispatcher. GoTo(type) runs the component's method named "GoTo"
// followed by the type's name (registered with ls::ui::registerMethod<Shortcut>); NONE does
// nothing. The game names no feature beyond NONE yet.
#include <array>
#include <cstdint>

#include "ls/engine/handle.hpp"
#include "ls/engine/object.hpp"
#include "ls/util/enum_utils.hpp"
#include "ls/wire/records.hpp"

namespace longshot {

/// ShortcutType (with the wire records, which carry it) lists its one value by name.
constexpr auto lsEnumEntries(ShortcutType) {
  return std::array{EnumEntry<ShortcutType>{ShortcutType::NONE, "NONE"}};
}

class Shortcut : public ls::Component {
 public:
  /// The cached dispatcher, else the first active one in the loaded scenes (then cached).
  static Shortcut* Instance();

  void GoTo(ShortcutType shortcutType);

 private:
  static inline ls::Ref<Shortcut> _instance;
};

}  // namespace longshot
