#pragma once
// Made-up finished runs that pass the server's check of a run's form: for tests, benchmarks and
// load tools, so that they all exercise the same shape of run. They are no runs of the level, so
// a real verifier refuses them: a service that takes them is given acceptingVerifier().
#include <cstddef>
#include <memory>
#include <string>

#include "ls/server/run_store.hpp"
#include "ls/server/verifier_pool.hpp"

namespace ls::server {

/// A valid finished run of `frames` frames (at least 2: steering frames, then the stop),
/// different for every `seed` in 0..2^31.
std::string sampleRun(int seed, int frames = 8);

/// A valid finished run of roughly `bytes` bytes of text (about 60 bytes a frame), its
/// ticks spread over one battle; different for every `seed`.
std::string sampleRunOfSize(size_t bytes, int seed = 0);

/// A run of one stop frame and nothing else: well formed, but no finished run.
std::string sampleStopOnlyRun(int seed);

/// `upload` with the verdict of a run that finishes at its last tick, so that a store shows it:
/// for tests and benchmarks that fill a store directly.
RunUpload shownUpload(RunUpload upload);

/// A verifier that re-simulates nothing: every run of the form validateRun takes finishes, at
/// its last frame's tick, at once. For tests and benchmarks of what surrounds verification (the
/// HTTP front, the stores, the run list) with sample runs; the server itself never uses it.
std::shared_ptr<RunVerifier> acceptingVerifier();

}  // namespace ls::server
