#pragma once
// What the server's pages read from the store beyond the run store's own calls: counts by day
// for the operator's plots, and the game versions that have runs. Each backend opens a couple
// of read connections of its own beside the stores' (SQLite: read-only on the same file;
// PostgreSQL: with the stores' time-out), so that the game's reads never wait behind a plot's.
//
// Calls run on the service's store threads (Service::read), never on an event thread, and may
// be called from several at once.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ls/server/run_store.hpp"

namespace ls::server::detail {

/// A count of one day (UTC): of one event name, or of the runs stored ("stored").
struct DayCount {
  int64_t day = 0;  // Unix seconds / 86400
  int32_t gameVersion = 0;
  std::string key;
  int64_t count = 0;
  bool operator==(const DayCount&) const = default;
};

/// The analytics events a battle logs, the only ones the plots count.
inline constexpr std::string_view kBattleEvents[] = {"play_runner", "win_runner", "lose_runner",
                                                     "play_sniper", "win_sniper", "lose_sniper"};

class PageStore {
 public:
  virtual ~PageStore() = default;
  /// Battle events (kBattleEvents) that arrived on days fromDay to toDay (both included), by
  /// day, game version and name.
  virtual Lookup<std::vector<DayCount>> battlesPerDay(int64_t fromDay, int64_t toDay) = 0;
  /// Runs stored on days fromDay to toDay, by day and game version (key "stored").
  virtual Lookup<std::vector<DayCount>> runsPerDay(int64_t fromDay, int64_t toDay) = 0;
  /// Every game version with stored runs and how many, the newest version first.
  virtual Lookup<std::vector<std::pair<int32_t, int64_t>>> versions() = 0;
};

/// Opens the page reads at a store's location (after the run and event stores, which make the
/// tables). Null with `error` when it cannot.
std::unique_ptr<PageStore> openPageStore(std::string_view location, const StoreOptions& options,
                                         std::string* error);

std::unique_ptr<PageStore> openSqlitePages(const std::string& path, const StoreOptions& options,
                                           std::string* error);
std::unique_ptr<PageStore> openPgPages(const std::string& conninfo, const StoreOptions& options,
                                       std::string* error);

}  // namespace ls::server::detail
