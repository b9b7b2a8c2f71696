#include "ls/server/validation.hpp"

#include <cstdlib>

#include "ls/wire/replay.hpp"

namespace ls::server {
namespace {

RunCheck refuse(std::string reason) {
  RunCheck r;
  r.reason = std::move(reason);
  return r;
}

bool within(int32_t v, int32_t bound) {
  return v >= -bound && v <= bound;
}

}  // namespace

RunCheck validateRun(std::string_view text, const RunLimits& limits) {
  using longshot::ReplayData;
  using longshot::RunnerState;
  // Bound the text before parsing it: the parser's memory grows with its input.
  if (text.size() > limits.maxTextBytes) {
    return refuse("run text of " + std::to_string(text.size()) + " bytes exceeds " +
                  std::to_string(limits.maxTextBytes));
  }
  auto read = longshot::ReadReplayText(text);
  if (!read.ok()) return refuse("not a run record: " + read.error);
  if (!read.record) return refuse("run record is null");
  const ReplayData& run = *read.record;
  if (run.frames.empty()) return refuse("run has no frames");

  int32_t previousTick = 0;
  for (size_t i = 0; i < run.frames.size(); ++i) {
    const auto& f = run.frames[i];
    const std::string at = "frame " + std::to_string(i) + ": ";
    if (f.tick < 0 || f.tick > limits.maxTick) {
      return refuse(at + "tick " + std::to_string(f.tick) + " outside 0.." + std::to_string(limits.maxTick));
    }
    if (f.tick < previousTick) return refuse(at + "tick goes back");
    previousTick = f.tick;
    switch (f.state) {
      case RunnerState::idle:
        if (f.runData) return refuse(at + "idle frame carries a point");
        break;
      case RunnerState::run: {
        if (!f.runData) return refuse(at + "run frame without a point");
        const auto& p = f.runData->ptJS;
        if (!within(p.x, limits.maxCoordinate) || !within(p.y, limits.maxCoordinate) ||
            !within(p.z, limits.maxCoordinate))
          return refuse(at + "point out of bounds");
        break;
      }
      default:
        return refuse(at + "state " + std::to_string(static_cast<int32_t>(f.state)) + " is not 0 or 1");
    }
  }
  if (run.frames.back().state != RunnerState::idle) return refuse("run does not end with a stop");

  RunCheck ok;
  ok.ok = true;
  ok.canonical = longshot::ToReplayText(run);
  return ok;
}

}  // namespace ls::server
