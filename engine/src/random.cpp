#include "ls/engine/random.hpp"

#include <chrono>

namespace ls::random {
namespace {
// xoshiro128** : small, fast, the same sequence on every platform for a given seed.
struct State {
  uint32_t s[4];
};
State& st() {
  static State s = [] {
    State x{};
    uint64_t seed = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    uint64_t z = seed;
    for (auto& w : x.s) {
      z += 0x9e3779b97f4a7c15ull;
      uint64_t t = z;
      t = (t ^ (t >> 30)) * 0xbf58476d1ce4e5b9ull;
      t = (t ^ (t >> 27)) * 0x94d049bb133111ebull;
      w = static_cast<uint32_t>(t ^ (t >> 31));
    }
    return x;
  }();
  return s;
}
inline uint32_t rotl(uint32_t x, int k) {
  return (x << k) | (x >> (32 - k));
}
uint32_t next() {
  auto& s = st().s;
  const uint32_t result = rotl(s[1] * 5, 7) * 9;
  const uint32_t t = s[1] << 9;
  s[2] ^= s[0];
  s[3] ^= s[1];
  s[1] ^= s[2];
  s[0] ^= s[3];
  s[2] ^= t;
  s[3] = rotl(s[3], 11);
  return result;
}
}  // namespace

void initState(uint64_t seed) {
  uint64_t z = seed;
  for (auto& w : st().s) {
    z += 0x9e3779b97f4a7c15ull;
    uint64_t t = z;
    t = (t ^ (t >> 30)) * 0xbf58476d1ce4e5b9ull;
    t = (t ^ (t >> 27)) * 0x94d049bb133111ebull;
    w = static_cast<uint32_t>(t ^ (t >> 31));
  }
}

float value() {
  return static_cast<float>(next() >> 8) / static_cast<float>((1u << 24) - 1);
}

float range(float min, float max) {
  return min + (max - min) * value();
}

int range(int min, int maxExclusive) {
  if (maxExclusive <= min) return min;
  const uint64_t span = static_cast<uint64_t>(static_cast<int64_t>(maxExclusive) - min);
  return static_cast<int>(min + static_cast<int64_t>((static_cast<uint64_t>(next()) * span) >> 32));
}

Vec3 insideUnitSphere() {
  for (;;) {
    Vec3 p{range(-1.f, 1.f), range(-1.f, 1.f), range(-1.f, 1.f)};
    if (p.sqrMagnitude() <= 1.f) return p;
  }
}

Vec3 onUnitSphere() {
  for (;;) {
    Vec3 p = insideUnitSphere();
    float m = p.magnitude();
    if (m > 1e-3f) return p / m;
  }
}

}  // namespace ls::random
