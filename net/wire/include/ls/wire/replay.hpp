#pragma once
// The run record and its text form (the replay text uploaded after a finished run and
// downloaded for a sniper battle). Coordinates are fixed point, hundredths of a world unit.
//
//   {"frames":[{"tick":12,"state":1,"runData":{"ptJS":{"x":523,"y":250,"z":-477}}},...]}
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ls/core/fields.hpp"
#include "ls/core/json_reader.hpp"

namespace longshot {

/// The state of a runner body; written as its integer in the replay text.
enum class RunnerState : int32_t { idle = 0, run = 1, dead = 2 };

/// A world point in engine units, as the battle hands it over.
struct WorldPoint {
  float x = 0;
  float y = 0;
  float z = 0;
};

struct ReplayData {
  struct Frame {
    /// Fixed point: world units × 100, truncated toward zero.
    struct Vector3 {
      int32_t x = 0;
      int32_t y = 0;
      int32_t z = 0;
      LS_FIELDS(Vector3, x, y, z)
      bool operator==(const Vector3&) const = default;
    };
    struct RunData {
      Vector3 ptJS;  // the point the body was steered towards
      LS_FIELDS(RunData, ptJS)
      bool operator==(const RunData&) const = default;
    };

    int32_t tick = 0;  // the battle's physics tick at recording
    RunnerState state = RunnerState::idle;
    std::optional<RunData> runData;  // present only in run frames
    LS_FIELDS(Frame, tick, state, runData)
    bool operator==(const Frame&) const = default;
  };

  std::vector<Frame> frames;  // in recording order; ticks never decrease
  LS_FIELDS(ReplayData, frames)

  /// Records a stop at `tick`.
  void RecIdle(int32_t tick);
  /// Records a steering step towards `ptJS` (hundredths of a unit) at `tick`.
  ///
  /// A frame stamped with the tick of the last frame replaces it instead of following it: the
  /// body moves in physics steps, so of several steering calls between two steps only the last
  /// one moved it, and playback applies one frame per tick. Recorded runs therefore hold at most
  /// one frame per tick; records that hold more still play (the first frame of a tick wins).
  void RecRun(int32_t tick, Frame::Vector3 ptJS);
  bool operator==(const ReplayData&) const = default;
};

/// World units to hundredths, each coordinate × 100 in float arithmetic and truncated toward
/// zero. NaN becomes 0 and values beyond the 32-bit range saturate.
ReplayData::Frame::Vector3 toFixedPoint(float x, float y, float z);
/// Hundredths back to world units.
WorldPoint fromFixedPoint(const ReplayData::Frame::Vector3& p);

/// The replay text: compact JSON, members in declared order.
inline std::string ToReplayText(const ReplayData& data) {
  return ls::json::toText(data);
}
/// Reads a replay text; `null` gives no record, bad JSON or wrong types give an error.
inline ls::json::ReadResult<ReplayData> ReadReplayText(std::string_view text) {
  return ls::json::fromText<ReplayData>(text);
}

}  // namespace longshot
