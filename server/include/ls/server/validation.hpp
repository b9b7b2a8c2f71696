#pragma once
// What the server accepts before storing it: a finished run, and analytics events.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ls/server/event_store.hpp"
#include "ls/wire/records.hpp"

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
  /// The tick of the last frame (the stop): how long the run took, in physics steps.
  int32_t lastTick = 0;
};

/// Checks that `text` is the replay text of a finished run: a run record whose frames have
/// non-decreasing ticks in [0, maxTick], states 0 (idle, no point) or 1 (run, with a point
/// within bounds), at least minSteeringFrames run frames, and an idle frame (the stop) last.
/// Reads the text in one pass without building a tree or a list of frames; nesting beyond
/// the reader's bound is refused as it is met.
RunCheck validateRun(std::string_view text, const RunLimits& limits = {});

struct EventLimits {
  /// Events in one request at most (the game sends batches of 100).
  size_t maxEvents = 500;
  /// Longest event name and session id, in bytes.
  size_t maxNameBytes = 64;
  size_t maxSessionBytes = 64;
};

struct EventCheck {
  /// False when the request as a whole is refused (no events, too many); `reason` says why.
  bool ok = false;
  std::string reason;
  /// The events that passed, in the order sent.
  std::vector<EventRecord> events;
  /// Events left out: a name that is not 1 to maxNameBytes of [a-z0-9_], a session that is
  /// not 1 to maxSessionBytes of [A-Za-z0-9_-], a number below 1, or a time outside the
  /// years 2000 to 2200.
  size_t skipped = 0;
};

/// Checks the events of a LogEvents request, one by one.
EventCheck validateEvents(const std::vector<longshot::AnalyticsEvent>& events,
                          const EventLimits& limits = {});

}  // namespace ls::server
