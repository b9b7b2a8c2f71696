// xoshiro256** with splitmix64 seeding, and the mapping of its bits to ranges.
#include "ls/engine/random.hpp"

#include <chrono>

#include "ls/engine/assert.hpp"

namespace ls::random {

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

uint64_t clockSeed() {
  const auto a = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  const auto b = static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
  return a ^ rotl(b, 32);
}

}  // namespace

Generator::Generator() : Generator(clockSeed()) {}

Generator::Generator(uint64_t seed) {
  this->seed(seed);
}

void Generator::seed(uint64_t seed) {
  // splitmix64 spreads any seed over the whole state and never yields the all-zero state.
  uint64_t x = seed;
  for (auto& w : s_) w = splitmix64(x);
}

uint64_t Generator::next() {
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

uint64_t Generator::below(uint64_t bound) {
  LS_ASSERT(bound >= 1, "Generator::below needs a bound of at least 1");
  // Lemire's multiply-and-reject: unbiased, almost always one draw.
  unsigned __int128 m = static_cast<unsigned __int128>(next()) * bound;
  auto low = static_cast<uint64_t>(m);
  if (low < bound) {
    const uint64_t threshold = (0 - bound) % bound;
    while (low < threshold) {
      m = static_cast<unsigned __int128>(next()) * bound;
      low = static_cast<uint64_t>(m);
    }
  }
  return static_cast<uint64_t>(m >> 64);
}

float Generator::value() {
  // 2^24 + 1 evenly spaced values from 0 to 1: every one is exact in a float, and both ends
  // occur, as the closed ranges of the game's rules ask.
  return static_cast<float>(below((1u << 24) + 1)) * 0x1.0p-24f;
}

float Generator::range(float min, float max) {
  const float t = value();
  if (t == 1.f) return max;
  const float r = min + (max - min) * t;
  // Rounding of the product and the sum may step just outside the ends; keep inside them.
  const float lo = min < max ? min : max, hi = min < max ? max : min;
  return r < lo ? lo : (r > hi ? hi : r);
}

int32_t Generator::range(int32_t min, int32_t maxExclusive) {
  if (maxExclusive <= min) return min;
  const auto span = static_cast<uint64_t>(static_cast<int64_t>(maxExclusive) - min);
  return static_cast<int32_t>(static_cast<int64_t>(min) + static_cast<int64_t>(below(span)));
}

double Generator::unit() {
  return static_cast<double>(next() >> 11) * 0x1.0p-53;
}

Vec3 Generator::insideUnitSphere() {
  for (;;) {
    Vec3 p{range(-1.f, 1.f), range(-1.f, 1.f), range(-1.f, 1.f)};
    if (p.sqrMagnitude() <= 1.f) return p;
  }
}

Vec3 Generator::onUnitSphere() {
  for (;;) {
    Vec3 p = insideUnitSphere();
    const float m = p.magnitude();
    if (m > 1e-3f) return p / m;
  }
}

Generator& global() {
  static Generator g;
  return g;
}

void initState(uint64_t seed) {
  global().seed(seed);
}
float value() {
  return global().value();
}
float range(float min, float max) {
  return global().range(min, max);
}
int32_t range(int32_t min, int32_t maxExclusive) {
  return global().range(min, maxExclusive);
}
Vec3 insideUnitSphere() {
  return global().insideUnitSphere();
}
Vec3 onUnitSphere() {
  return global().onUnitSphere();
}

}  // namespace ls::random
