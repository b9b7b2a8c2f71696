#pragma once
// RunnerReplay: plays a run record back on the body it sits beside, one physics step at a time.
// In each step it applies the first frame whose tick equals the battle's tick counter (steering
// steps through BaseRunner.JoyStickMove, stops through SetState_Idle); in steps without a frame
// the body keeps the velocity of its last steering step. From the last frame's tick on, the body
// walks to the end zone (every GreenZone with endZone set) through its agent. A record with no
// frames walks to the end zone from the first step. It stops once the battle is over.
#include <optional>
#include <vector>

#include "ls/engine/handle.hpp"
#include "ls/engine/object.hpp"
#include "ls/wire/replay.hpp"

namespace longshot {

class BaseRunner;

class RunnerReplay final : public ls::Component {
 public:
  /// Found before the first frame.
  ls::Ref<BaseRunner> owner;
  /// The record to play; none plays nothing.
  std::optional<ReplayData> DATA_REPLAY;

  void SetDataReplay(std::optional<ReplayData> data);

  /// One physics step (run by the battle manager, in its step order).
  void FixedStep();

  void onStart() override;
  void onEnable() override;
  void onDisable() override;

 private:
  /// For each distinct tick, the index of its first frame in list order (sorted by tick).
  struct TickIndex {
    int32_t tick;
    size_t first;
  };
  const ReplayData::Frame* FrameAt(int32_t tick) const;
  void Index();

  std::vector<TickIndex> index_;
  const ReplayData* indexed_ = nullptr;
  size_t indexedCount_ = 0;
};

}  // namespace longshot
