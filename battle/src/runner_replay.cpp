#include "ls/battle/runner_replay.hpp"

#include <algorithm>
#include <map>

#include "ls/battle/base_runner.hpp"
#include "ls/battle/battle_manager.hpp"
#include "ls/battle/trigger_box.hpp"
#include "ls/core/log.hpp"

namespace longshot {

void RunnerReplay::SetDataReplay(std::optional<ReplayData> data) {
  DATA_REPLAY = std::move(data);
  indexed_ = nullptr;
}

void RunnerReplay::onStart() {
  owner = ls::Ref<BaseRunner>(getComponent<BaseRunner>());
}

void RunnerReplay::onEnable() {
  BattleManager::Enlist(*this);
}

void RunnerReplay::onDisable() {
  BattleManager::Delist(*this);
}

void RunnerReplay::Index() {
  // The record may be long (one frame per tick for 90 s): find frames by tick, not by a walk
  // over the list each step. The first frame of a tick in list order wins, as in a walk.
  std::map<int32_t, size_t> first;
  const auto& frames = DATA_REPLAY->frames;
  for (size_t i = 0; i < frames.size(); ++i) first.emplace(frames[i].tick, i);
  index_.clear();
  index_.reserve(first.size());
  for (const auto& [tick, i] : first) index_.push_back({tick, i});
  indexed_ = &*DATA_REPLAY;
  indexedCount_ = frames.size();
}

const ReplayData::Frame* RunnerReplay::FrameAt(int32_t tick) const {
  auto it = std::lower_bound(index_.begin(), index_.end(), tick,
                             [](const TickIndex& e, int32_t t) { return e.tick < t; });
  if (it == index_.end() || it->tick != tick) return nullptr;
  return &DATA_REPLAY->frames[it->first];
}

void RunnerReplay::FixedStep() {
  BattleManager* bm = BattleManager::Instance();
  BaseRunner* body = owner.get();
  if (!DATA_REPLAY || !bm || bm->gameOver() || !body) return;
  if (indexed_ != &*DATA_REPLAY || indexedCount_ != DATA_REPLAY->frames.size()) Index();

  const int32_t tick = bm->tickNumber();
  if (const ReplayData::Frame* frame = FrameAt(tick)) {
    switch (frame->state) {
      case RunnerState::run:
        if (frame->runData) body->JoyStickMove(ToWorld(frame->runData->ptJS));
        break;
      case RunnerState::idle:
        body->SetState_Idle();
        break;
      case RunnerState::dead:
        break;  // never recorded; a record that holds one plays it as nothing
    }
  }

  // Walk-off once the record has run out; an empty record walks off from the first step.
  const auto& frames = DATA_REPLAY->frames;
  if (frames.empty() || tick >= frames.back().tick) {
    for (GreenZone* zone : ls::findComponents<GreenZone>())
      if (zone->endZone) body->NavMove(zone->object().position());
  }
}

}  // namespace longshot
