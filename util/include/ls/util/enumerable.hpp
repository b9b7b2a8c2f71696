#pragma once
// Random picks and shuffles over sequences and lists.
//
// Two families:
//   - on any sequence (a range), never changing it: Shuffle(source) returns a NEW vector in a
//     fresh random order on every call (each element keyed by fresh random bits, not by a
//     seeded generator, so SetRandomSeed does not make it repeatable); PickRandom(source, count)
//     and PickRandom(source) take from such a shuffle;
//   - on a std::vector, shuffling it in place with a given generator: Shuffle(list, random),
//     PickRandom(list, count, random), PickRandom(list, random), Shuffle2(list).
// The second argument of Shuffle(list, random) is required, so Shuffle(x) always means the
// copying form.
//
// Sections: per-thread generators, sequence forms, in-place forms, ListExt.
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <ranges>
#include <type_traits>
#include <utility>
#include <vector>

#include "ls/engine/assert.hpp"
#include "ls/util/random.hpp"

namespace longshot {

namespace EnumerableExtension {

// --- per-thread generators -------------------------------------------------------------------

namespace ThreadSafeRandom {
/// The calling thread's generator, made on its first use in that thread with the seed
/// (milliseconds since system start, as a 32-bit count) * 31 + the thread's number.
Random& ThisThreadsRandom();
}  // namespace ThreadSafeRandom

namespace detail {
/// Fisher-Yates from the back: k in [0, n), then n - 1, swap(k, n - 1).
template <class T, class Draw>
void shuffleInPlace(std::vector<T>& list, Draw&& draw) {
  size_t n = list.size();
  while (n > 1) {
    const size_t k = static_cast<size_t>(draw(static_cast<int32_t>(n)));
    --n;
    using std::swap;
    swap(list[k], list[n]);
  }
}
/// Uniform in [0, n) from fresh random bits (not from any seeded generator).
int32_t freshIndex(int32_t n);
/// The milliseconds (0..999) of the current local time, for an unseeded Shuffle(list, null).
int32_t localMillisecond();
}  // namespace detail

// --- sequence forms --------------------------------------------------------------------------

template <std::ranges::input_range R>
auto Shuffle(const R& source) {
  using T = std::ranges::range_value_t<R>;
  std::vector<T> out(std::ranges::begin(source), std::ranges::end(source));
  detail::shuffleInPlace(out, [](int32_t n) { return detail::freshIndex(n); });
  return out;
}

/// The first `count` elements of a fresh shuffle (all of them, fewer than count, when shorter).
template <std::ranges::input_range R>
auto PickRandom(const R& source, int32_t count) {
  auto out = Shuffle(source);
  if (count < 0) count = 0;
  if (out.size() > static_cast<size_t>(count)) out.resize(static_cast<size_t>(count));
  return out;
}

/// One random element, or a value-initialised T (null for pointers) when the source is empty.
template <std::ranges::input_range R>
auto PickRandom(const R& source) {
  using T = std::ranges::range_value_t<R>;
  std::vector<T> all(std::ranges::begin(source), std::ranges::end(source));
  if (all.empty()) return T{};
  return std::move(all[static_cast<size_t>(detail::freshIndex(static_cast<int32_t>(all.size())))]);
}

/// The smaller of the source's size and the wanted number.
template <std::ranges::sized_range R>
int32_t GetMaxElementCount(const R& source, int32_t _numberElementDesireToGet) {
  const auto n = static_cast<int64_t>(std::ranges::size(source));
  return static_cast<int32_t>(std::min<int64_t>(n, _numberElementDesireToGet));
}

// --- in-place forms --------------------------------------------------------------------------

/// Shuffles `list` in place with `random`; with null, with a new generator seeded by the
/// current millisecond (0..999), as the callers have always had it. Returns `list`.
template <class T>
std::vector<T>& Shuffle(std::vector<T>& list, ls::random::Generator* random) {
  if (random) {
    detail::shuffleInPlace(list, [random](int32_t n) { return random->range(0, n); });
  } else {
    Random local(detail::localMillisecond());
    detail::shuffleInPlace(list, [&local](int32_t n) { return local.Next(0, n); });
  }
  return list;
}

/// Shuffles `source` in place with `random`, then copies its first `count` elements.
template <class T>
std::vector<T> PickRandom(std::vector<T>& source, int32_t count, ls::random::Generator* random) {
  Shuffle(source, random);
  const size_t n = std::min(source.size(), static_cast<size_t>(std::max(count, 0)));
  return std::vector<T>(source.begin(), source.begin() + static_cast<std::ptrdiff_t>(n));
}

/// Shuffles `source` in place with `random`, then returns its first element (or T{}).
/// (Constrained so that PickRandom(list, 0) means a count of 0, not a null generator.)
template <class T, class G>
requires std::is_convertible_v<G, ls::random::Generator*> T PickRandom(std::vector<T>& source, G random) {
  Shuffle(source, static_cast<ls::random::Generator*>(random));
  return source.empty() ? T{} : source.front();
}

/// Shuffles `list` in place with the calling thread's generator: safe from any thread on a
/// list the caller does not share.
template <class T>
void Shuffle2(std::vector<T>& list) {
  Random& r = ThreadSafeRandom::ThisThreadsRandom();
  detail::shuffleInPlace(list, [&r](int32_t n) { return r.Next(0, n); });
}

}  // namespace EnumerableExtension

// --- ListExt ---------------------------------------------------------------------------------

namespace ListExt {
/// An element at a random index drawn from the runtime's generator (ls::random), an integer range
/// that excludes the count. The list must not be empty.
template <class T>
const T& randomElement(const std::vector<T>& list) {
  LS_ASSERT(!list.empty(), "randomElement needs a non-empty list");
  return list[static_cast<size_t>(GlobalRandom::Range(0, static_cast<int32_t>(list.size())))];
}
template <class T>
T& randomElement(std::vector<T>& list) {
  LS_ASSERT(!list.empty(), "randomElement needs a non-empty list");
  return list[static_cast<size_t>(GlobalRandom::Range(0, static_cast<int32_t>(list.size())))];
}
}  // namespace ListExt

}  // namespace longshot
