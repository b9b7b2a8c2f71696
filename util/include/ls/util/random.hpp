#pragma once
// Seeded pseudo-random generators.
//
// Random is the generator the helpers take and share (CommonHelper's shared generator, the
// per-thread generators of EnumerableExtension). Its algorithm is ours (xoshiro256** seeded
// through splitmix64), so a seed gives the same sequence on every platform and standard
// library. A Random is not locked: one owner thread at a time.
//
// GlobalRandom is the process-wide generator for code that asks for "a random integer" with no
// generator of its own (ListExt::randomElement). Main thread only.
//
// NewGuid gives 128 fresh random bits from a per-thread generator seeded by the operating
// system, for keys and seeds that must not repeat between runs.
#include <array>
#include <cstdint>

namespace longshot {

class Random {
 public:
  /// Seeded from the clock.
  Random();
  explicit Random(int32_t seed);

  /// A non-negative integer below 2^31 - 1.
  int32_t Next();
  /// An integer in [0, maxExclusive); 0 when maxExclusive <= 0.
  int32_t Next(int32_t maxExclusive);
  /// An integer in [minInclusive, maxExclusive); minInclusive when the range is empty.
  int32_t Next(int32_t minInclusive, int32_t maxExclusive);
  /// A number in [0, 1).
  double NextDouble();
  /// 64 raw bits.
  uint64_t NextBits();

 private:
  /// Uniform in [0, bound) without modulo bias; bound > 0.
  uint64_t below(uint64_t bound);
  std::array<uint64_t, 4> s_{};
};

namespace GlobalRandom {
/// An integer in [minInclusive, maxExclusive); minInclusive when the range is empty.
int32_t Range(int32_t minInclusive, int32_t maxExclusive);
/// Restarts the process-wide generator from `seed`.
void InitState(int32_t seed);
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
