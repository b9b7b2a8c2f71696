#pragma once
// What the list kinds share: whole-number thresholds, item names, toggles and click handlers.
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

#include "ls/core/log.hpp"
#include "ls/engine/object.hpp"
#include "ls/uikit/controls.hpp"
#include "ls/uikit/events.hpp"

namespace longshot::lists {

/// Truncation toward zero of a threshold formula. The formulas give whole numbers on paper
/// (H / a × 0.5 + 6, times a, is H / 2 + 6a); floating-point error must not cost them a unit,
/// so a value within a millionth of a whole number counts as that number. A view of no size
/// (not a number) gives 0 and sizes beyond int saturate: such lists are refused by itemCount
/// before the thresholds mean anything, but the conversion itself must stay defined.
inline int truncToInt(double v) {
  if (std::isnan(v)) return 0;
  constexpr double kLimit = 2147483647.0;
  if (v >= kLimit) return 2147483647;
  if (v <= -kLimit) return -2147483647;
  const double r = std::round(v);
  if (std::fabs(v - r) <= 1e-6 * std::max(1.0, std::fabs(v))) return static_cast<int>(r);
  return static_cast<int>(std::trunc(v));
}

/// The most item objects a list makes: far more than any view needs (a view fits a few dozen),
/// and a bound on what a content file's sizes can ask for.
inline constexpr double kMaxListItems = 4096;

/// An item count from a view's size, or -1 (after one log line) when the size gives none that a
/// list should make (not a number, negative, or beyond kMaxListItems).
inline int itemCount(double count, const ls::Component& list) {
  if (count >= 0 && count <= kMaxListItems) return static_cast<int>(count);
  ls::log::warning("list on '" + list.object().name() + "': its view and item sizes ask for " +
                   std::to_string(count) + " items; none are made");
  return -1;
}

/// A threshold scaled by a direction factor, truncated toward zero.
inline int scaled(int threshold, double factor) {
  return truncToInt(threshold * factor);
}

/// "WrapListItem" followed by at least three digits ("WrapListItem007").
inline std::string itemName(std::string_view stem, int index) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%03d", index);
  return std::string(stem) + digits;
}

/// The first toggle on the object or below it, hidden ones included (a swapped item may not be
/// active yet when its toggle is brought in line).
inline ls::ui::Toggle* toggleIn(ls::SceneObject& item) {
  return item.getComponentInChildren<ls::ui::Toggle>(true);
}

/// Switches a toggle on: with notification once it has started, else marked on for its start.
inline void switchOn(ls::ui::Toggle& t) {
  t.set(true, true);  // before its start, set() marks the starting state
}

/// Brings an item's toggle in line with the selection: on exactly for the selected index.
inline void syncToggle(ls::SceneObject& item, bool selected) {
  if (ls::ui::Toggle* t = toggleIn(item)) {
    if (selected)
      switchOn(*t);
    else
      t->set(false, false);
  }
}

/// The item's click slot holds the list's handler alone: the slot is a multi-slot signal, so
/// it is cleared before the handler is connected. The connection ends with `owner`.
inline void setClickHandler(ls::SceneObject& item, const ls::Component& owner,
                            std::function<void(ls::SceneObject&)> handler) {
  auto& listener = ls::ui::EventListener::get(item);
  listener.onClick.clear();
  listener.onClick.connect(owner, std::move(handler));
}

}  // namespace longshot::lists
