#pragma once
// Hand-outs counted by run, for the operator's page: how GetDataRunner's picks spread over the
// uploaders of the candidates. Counted on every hand-out, so it is sharded: one lock per shard,
// a run's count in the shard of its id.
#include <array>
#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace ls::server::detail {

class HandOutTally {
 public:
  /// Runs counted at most; past it a shard starts again from nothing (counts are a view of
  /// recent hand-outs, not a ledger).
  static constexpr size_t kMaxRuns = 1u << 16;

  void count(int64_t runId) {
    Shard& s = shards_[static_cast<uint64_t>(runId) % kShards];
    std::lock_guard lock(s.mutex);
    if (s.counts.size() >= kMaxRuns / kShards && !s.counts.contains(runId)) s.counts.clear();
    ++s.counts[runId];
  }

  int64_t of(int64_t runId) const {
    const Shard& s = shards_[static_cast<uint64_t>(runId) % kShards];
    std::lock_guard lock(s.mutex);
    const auto it = s.counts.find(runId);
    return it == s.counts.end() ? 0 : it->second;
  }

 private:
  static constexpr size_t kShards = 16;
  struct Shard {
    mutable std::mutex mutex;
    std::unordered_map<int64_t, int64_t> counts;
  };
  std::array<Shard, kShards> shards_;
};

}  // namespace ls::server::detail
