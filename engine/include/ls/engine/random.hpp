#pragma once
// The runtime's one random generator, and the type of every other generator in the game.
//
// Generator is xoshiro256** seeded through splitmix64, with our own mapping to ranges (no
// standard-library distribution, whose numbers differ between standard libraries): a seed
// gives the same draws on every machine, compiler and build. A Generator is not locked; one
// owner thread at a time.
//
// The global generator (global(), and the free functions below that draw from it) serves the
// whole runtime and the game's helpers on the main thread: navigation's random points, the
// game's chance tests and picks. It is seeded from the clock at start-up; initState(seed)
// makes a run repeatable (bots, replays checked by the server, determinism tests).
//
// Ranges, and which ends they may take:
//   value()                  [0, 1]                 both ends
//   range(float a, float b)  [a, b]                 both ends (also for a > b: between the two)
//   range(int a, int b)      [a, b)                 the maximum never; a when b <= a
//   below(n)                 [0, n)                 n >= 1
//   unit()                   [0, 1)                 53 random bits, as a double
#include <cstdint>

#include "ls/engine/math.hpp"

namespace ls::random {

class Generator {
 public:
  /// Seeded from the clock.
  Generator();
  explicit Generator(uint64_t seed);
  /// Restarts the sequence from `seed`.
  void seed(uint64_t seed);

  /// 64 raw bits.
  uint64_t next();
  /// Uniform integer in [0, bound), without modulo bias; bound >= 1.
  uint64_t below(uint64_t bound);
  /// Uniform in [0, 1], both ends possible (24 random bits, exact in a float).
  float value();
  /// Uniform real between `min` and `max`, both ends possible.
  float range(float min, float max);
  /// Uniform integer in [min, maxExclusive); min when the range is empty.
  int32_t range(int32_t min, int32_t maxExclusive);
  /// Uniform in [0, 1) with 53 random bits.
  double unit();
  /// A point inside the unit sphere (uniform by volume), and one on its surface.
  Vec3 insideUnitSphere();
  Vec3 onUnitSphere();

  bool operator==(const Generator&) const = default;

 private:
  uint64_t s_[4];
};

/// The runtime's generator (main thread).
Generator& global();

void initState(uint64_t seed);
float value();
float range(float min, float max);
int32_t range(int32_t min, int32_t maxExclusive);
Vec3 insideUnitSphere();
Vec3 onUnitSphere();

}  // namespace ls::random
