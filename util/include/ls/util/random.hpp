#pragma once
// The helpers' view of the runtime's one generator (ls::random).
//
// The helpers take any ls::random::Generator. Random is that generator under the names the
// helpers use (Next, NextDouble), for generators the game makes itself (the per-thread
// generators of EnumerableExtension, a shuffle's own generator): the same algorithm and the
// same mapping to ranges. A Random is not locked: one owner thread at a time. A 32-bit seed is
// taken as its unsigned bits, so Random(s) draws what ls::random::Generator(uint32_t(s)) draws.
//
// GlobalRandom is the runtime's global generator itself (ls::random::global()), for code that
// asks for "a random integer" with no generator of its own (ListExt::randomElement). It is also
// CommonHelper's shared generator: seeding the runtime repeats their picks. Main thread only.
//
// NewGuid gives 128 fresh random bits from a per-thread generator seeded by the operating
// system, for keys and seeds that must not repeat between runs.
#include <cstdint>

#include "ls/engine/random.hpp"

namespace longshot {

class Random : public ls::random::Generator {
 public:
  /// Seeded from the clock.
  Random() = default;
  explicit Random(int32_t seed) : Generator(static_cast<uint32_t>(seed)) {}

  /// An integer in [0, 2^31 - 1).
  int32_t Next() { return static_cast<int32_t>(below(0x7fffffffull)); }
  /// An integer in [0, maxExclusive); 0 when maxExclusive <= 0.
  int32_t Next(int32_t maxExclusive) { return range(0, maxExclusive); }
  /// An integer in [minInclusive, maxExclusive); minInclusive when the range is empty.
  int32_t Next(int32_t minInclusive, int32_t maxExclusive) { return range(minInclusive, maxExclusive); }
  /// A number in [0, 1).
  double NextDouble() { return unit(); }
  /// 64 raw bits.
  uint64_t NextBits() { return next(); }
};

namespace GlobalRandom {
/// An integer in [minInclusive, maxExclusive) from the runtime's generator; minInclusive when
/// the range is empty.
inline int32_t Range(int32_t minInclusive, int32_t maxExclusive) {
  return ls::random::range(minInclusive, maxExclusive);
}
/// Restarts the runtime's generator from `seed` (its unsigned bits), as ls::random::initState.
inline void InitState(int32_t seed) {
  ls::random::initState(static_cast<uint32_t>(seed));
}
}  // namespace GlobalRandom

/// A fresh random 128-bit identifier (as two 64-bit halves).
struct Guid {
  uint64_t hi = 0;
  uint64_t lo = 0;
  bool operator==(const Guid&) const = default;
  auto operator<=>(const Guid&) const = default;
  /// The four 32-bit words folded together (XOR).
  int32_t GetHashCode() const;
};
Guid NewGuid();

}  // namespace longshot
