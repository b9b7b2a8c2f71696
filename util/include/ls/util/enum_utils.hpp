#pragma once
// Enumeration helpers of Utils: parsing a value's name, a random value, the largest value.
//
// C++ cannot list an enumeration's values, so an enumeration opts in by declaring, in its own
// namespace, a function that lists them with their names (found by argument-dependent lookup):
//
//   enum class MoveDirection { None = 0, Up = 1 };
//   constexpr auto lsEnumEntries(MoveDirection) {
//     return std::array{EnumEntry<MoveDirection>{MoveDirection::None, "None"}, ...};
//   }
#include <algorithm>
#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "ls/engine/assert.hpp"
#include "ls/engine/random.hpp"

namespace longshot {

template <class T>
struct EnumEntry {
  T value;
  std::string_view name;
};

/// An enumeration that lists its values (see above).
template <class T>
concept ListedEnum = std::is_enum_v<T> && requires(T t) {
  lsEnumEntries(t).size();
};

namespace detail {
inline bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}
/// The values in ascending order.
template <ListedEnum T>
std::vector<T> sortedValues() {
  std::vector<T> v;
  for (const auto& e : lsEnumEntries(T{})) v.push_back(e.value);
  std::sort(v.begin(), v.end(), [](T a, T b) {
    using U = std::underlying_type_t<T>;
    return static_cast<U>(a) < static_cast<U>(b);
  });
  LS_ASSERT(!v.empty(), "an enumeration's list of values must not be empty");
  return v;
}
}  // namespace detail

namespace Utils {

/// The value named `value`, ignoring (ASCII) case; std::invalid_argument when none is.
template <ListedEnum T>
T ParseEnum(std::string_view value) {
  for (const auto& e : lsEnumEntries(T{}))
    if (detail::equalsIgnoringCase(e.name, value)) return e.value;
  throw std::invalid_argument("Requested value '" + std::string(value) + "' was not found.");
}

/// A value's name, or empty for a value the enumeration does not list.
template <ListedEnum T>
std::string_view EnumName(T value) {
  for (const auto& e : lsEnumEntries(T{}))
    if (e.value == value) return e.name;
  return {};
}

/// One of the values, by the engine's generator over the values in ascending order.
template <ListedEnum T>
T getRandomEnumValue() {
  const std::vector<T> v = detail::sortedValues<T>();
  return v[static_cast<size_t>(ls::random::range(0, static_cast<int32_t>(v.size())))];
}

/// The largest value.
template <ListedEnum T>
T max() {
  return detail::sortedValues<T>().back();
}

}  // namespace Utils

}  // namespace longshot
