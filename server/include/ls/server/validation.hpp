#pragma once
// What the server accepts as a finished run before storing it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ls::server {

struct RunLimits {
  /// Largest replay text accepted, in bytes.
  size_t maxTextBytes = 1024 * 1024;
  /// Highest tick: one 90-second battle at the 0.02 s physics step is 4500 ticks, plus a
  /// margin for the steps between the finish and the end of the battle.
  int32_t maxTick = 4600;
  /// Largest |x|, |y| or |z|, in hundredths of a world unit.
  int32_t maxCoordinate = 100000;
  /// Frames in which the runner was steered (state 1): a run that never moved is no run.
  int32_t minSteeringFrames = 1;
};

struct RunCheck {
  bool ok = false;
  /// Why the run was refused (for the log; never shown to players).
  std::string reason;
  /// The run written back by the record mapper: compact, members in declared order,
  /// unknown members dropped. This is what gets stored and handed out.
  std::string canonical;
};

/// Checks that `text` is the replay text of a finished run: a run record whose frames have
/// non-decreasing ticks in [0, maxTick], states 0 (idle, no point) or 1 (run, with a point
/// within bounds), at least minSteeringFrames run frames, and an idle frame (the stop) last.
/// Reads the text in one pass without building a tree or a list of frames; nesting beyond
/// the reader's bound is refused as it is met.
RunCheck validateRun(std::string_view text, const RunLimits& limits = {});

}  // namespace ls::server
