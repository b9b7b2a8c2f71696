#pragma once
// Made-up finished runs that the server accepts: for tests, benchmarks and load tools, so
// that they all exercise the same shape of run.
#include <cstddef>
#include <string>

namespace ls::server {

/// A valid finished run of `frames` frames (at least 2: steering frames, then the stop),
/// different for every `seed` in 0..2^31.
std::string sampleRun(int seed, int frames = 8);

/// A valid finished run of roughly `bytes` bytes of text (about 60 bytes a frame), its
/// ticks spread over one battle; different for every `seed`.
std::string sampleRunOfSize(size_t bytes, int seed = 0);

/// A run of one stop frame and nothing else: well formed, but no finished run.
std::string sampleStopOnlyRun(int seed);

}  // namespace ls::server
