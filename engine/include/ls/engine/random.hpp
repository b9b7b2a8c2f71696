#pragma once
// The runtime's global random generator (main thread). Seeded from the clock at start-up;
// initState(seed) makes a run repeatable (bots, determinism tests).
#include <cstdint>

#include "ls/engine/math.hpp"

namespace ls::random {

void initState(uint64_t seed);
/// Uniform in [0, 1].
float value();
/// Uniform real in [min, max], both ends possible.
float range(float min, float max);
/// Uniform integer in [min, maxExclusive); min when the range is empty.
int range(int min, int maxExclusive);
/// A point inside the unit sphere, and one on its surface.
Vec3 insideUnitSphere();
Vec3 onUnitSphere();

}  // namespace ls::random
