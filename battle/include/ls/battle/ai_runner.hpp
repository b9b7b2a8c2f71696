#pragma once
// AIRunner: the brain of a computer runner (a decoy). It rests a random time, dashes to the
// next cover of BattleManager.covers, rests again, and so on; at the last cover it keeps
// resting. Every frame, on scaled game time; it stands still once the battle is over.
#include <cstdint>

#include "ls/core/fields.hpp"
#include "ls/engine/handle.hpp"
#include "ls/engine/math.hpp"
#include "ls/engine/object.hpp"
#include "ls/wire/replay.hpp"

namespace longshot {

class BaseRunner;

enum class SubStateRun : int32_t { toCover = 0, changeDir = 1 };

class AIRunner final : public ls::Component {
 public:
  /// Rest left in seconds; drawn from [1, 5] at creation.
  float timeCyc = 2.0f;
  ls::Vec3 destination;
  /// Index of the next cover. A decoy placed at a cover along the course starts from the cover
  /// after it, so that the decoys spread over the course instead of leaving one place together.
  int32_t des = 0;
  float timeRunCyc = 0.5f;
  int32_t numOfChangeDir = 0;
  SubStateRun runState = SubStateRun::toCover;
  LS_FIELDS(AIRunner, des)

  ls::Ref<BaseRunner> owner;
  RunnerState m_state = RunnerState::idle;

  /// A dash arrives once the brain is closer to its cover than this (full 3D distance).
  static constexpr float kArrival = 0.7f;

  void SetState(RunnerState s) { m_state = s; }
  RunnerState GetState() const { return m_state; }

  void onCreate() override;
  void onFrame() override;

 private:
  void StartDash();
  void RunToCover();
};

}  // namespace longshot
