// Random (xoshiro256**), the process-wide generator and fresh identifiers.
#include "ls/util/random.hpp"

#include <chrono>
#include <random>

namespace longshot {

namespace {

uint64_t splitmix64(uint64_t& x) {
  uint64_t z = (x += 0x9e3779b97f4a7c15ull);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

uint64_t rotl(uint64_t x, int k) {
  return (x << k) | (x >> (64 - k));
}

int32_t clockSeed() {
  auto ns = std::chrono::steady_clock::now().time_since_epoch().count() ^
            std::chrono::system_clock::now().time_since_epoch().count();
  return static_cast<int32_t>(static_cast<uint64_t>(ns) ^ (static_cast<uint64_t>(ns) >> 32));
}

}  // namespace

Random::Random() : Random(clockSeed()) {}

Random::Random(int32_t seed) {
  // splitmix64 spreads a 32-bit seed over the whole state and never yields the all-zero state.
  uint64_t x = static_cast<uint32_t>(seed);
  for (auto& w : s_) w = splitmix64(x);
}

uint64_t Random::NextBits() {
  const uint64_t result = rotl(s_[1] * 5, 7) * 9;
  const uint64_t t = s_[1] << 17;
  s_[2] ^= s_[0];
  s_[3] ^= s_[1];
  s_[1] ^= s_[2];
  s_[0] ^= s_[3];
  s_[2] ^= t;
  s_[3] = rotl(s_[3], 45);
  return result;
}

uint64_t Random::below(uint64_t bound) {
  // Lemire's multiply-and-reject: unbiased, usually one draw.
  unsigned __int128 m = static_cast<unsigned __int128>(NextBits()) * bound;
  uint64_t low = static_cast<uint64_t>(m);
  if (low < bound) {
    const uint64_t threshold = (0 - bound) % bound;
    while (low < threshold) {
      m = static_cast<unsigned __int128>(NextBits()) * bound;
      low = static_cast<uint64_t>(m);
    }
  }
  return static_cast<uint64_t>(m >> 64);
}

int32_t Random::Next() {
  return static_cast<int32_t>(below(0x7fffffffull));
}

int32_t Random::Next(int32_t maxExclusive) {
  if (maxExclusive <= 0) return 0;
  return static_cast<int32_t>(below(static_cast<uint64_t>(maxExclusive)));
}

int32_t Random::Next(int32_t minInclusive, int32_t maxExclusive) {
  if (maxExclusive <= minInclusive) return minInclusive;
  const uint64_t span = static_cast<uint64_t>(static_cast<int64_t>(maxExclusive) - minInclusive);
  return static_cast<int32_t>(static_cast<int64_t>(minInclusive) + static_cast<int64_t>(below(span)));
}

double Random::NextDouble() {
  return static_cast<double>(NextBits() >> 11) * 0x1.0p-53;
}

namespace GlobalRandom {
namespace {
Random& global() {
  static Random r;
  return r;
}
}  // namespace

int32_t Range(int32_t minInclusive, int32_t maxExclusive) {
  return global().Next(minInclusive, maxExclusive);
}

void InitState(int32_t seed) {
  global() = Random(seed);
}
}  // namespace GlobalRandom

int32_t Guid::GetHashCode() const {
  const uint64_t folded = hi ^ lo;
  return static_cast<int32_t>(static_cast<uint32_t>(folded) ^ static_cast<uint32_t>(folded >> 32));
}

Guid NewGuid() {
  thread_local std::mt19937_64 engine = [] {
    std::random_device rd;
    std::seed_seq seq{rd(), rd(), rd(), rd(), rd(), rd(), rd(), rd()};
    return std::mt19937_64(seq);
  }();
  return {engine(), engine()};
}

}  // namespace longshot
