#include "ls/wire/replay.hpp"

#include <cmath>
#include <limits>

namespace longshot {
namespace {

int32_t toHundredths(float v) {
  // The product is taken in float, as the battle computes it, so 2.3 gives 230 and not the
  // 229 that a double product of the same float would give.
  const float scaled = v * 100.0f;
  if (std::isnan(scaled)) return 0;
  // Casting a float outside the int32 range is undefined; saturate instead.
  if (scaled >= 2147483648.0f) return std::numeric_limits<int32_t>::max();
  if (scaled <= -2147483648.0f) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(scaled);  // truncates toward zero
}

}  // namespace

ReplayData::Frame::Vector3 toFixedPoint(float x, float y, float z) {
  return {toHundredths(x), toHundredths(y), toHundredths(z)};
}

namespace {
void append(std::vector<ReplayData::Frame>& frames, ReplayData::Frame frame) {
  if (!frames.empty() && frames.back().tick == frame.tick)
    frames.back() = frame;
  else
    frames.push_back(frame);
}
}  // namespace

void ReplayData::RecIdle(int32_t tick) {
  Frame f;
  f.tick = tick;
  f.state = RunnerState::idle;
  append(frames, f);
}

void ReplayData::RecRun(int32_t tick, Frame::Vector3 ptJS) {
  Frame f;
  f.tick = tick;
  f.state = RunnerState::run;
  f.runData = Frame::RunData{ptJS};
  append(frames, f);
}

WorldPoint fromFixedPoint(const ReplayData::Frame::Vector3& p) {
  return {static_cast<float>(p.x) / 100.0f, static_cast<float>(p.y) / 100.0f,
          static_cast<float>(p.z) / 100.0f};
}

}  // namespace longshot
