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

/// A stored run as the pages show it: its summary and what re-simulating it found.
struct PageRun {
  RunSummary summary;
  /// The verdict's name (ls::wire::verdictName); empty while it waits for one.
  std::string verdict;
  /// Where the re-simulated body entered the finish; -1 when it did not (or is not verified).
  int32_t verifiedTick = -1;
  bool operator==(const PageRun&) const = default;
};

/// Uploads the server refused are not stored; each refusal is kept as an event of the server's
/// own instead, in the event tables: named kRefusedPrefix and the reason ('-' as '_'), under a
/// session that starts with kServerSession, which no client's session can (clients' sessions
/// are letters, digits, '_' and '-'), so no client can add to the counts.
inline constexpr std::string_view kRefusedPrefix = "refused_";
inline constexpr std::string_view kServerSession = "server:";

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
  /// Refused runs by day, game version and reason: the uploads refused on the days fromDay
  /// to toDay (the server's refusal events), and the runs stored on those days that their
  /// verification later refused (runs stored before uploads were verified).
  virtual Lookup<std::vector<DayCount>> refusalsPerDay(int64_t fromDay, int64_t toDay) = 0;
  /// The runs of `gameVersion` with ids below `beforeId` (0: from the newest), newest first,
  /// whatever their verdict; at most `limit` (1 to kMaxListLimit).
  virtual Lookup<std::vector<PageRun>> runs(int32_t gameVersion, int64_t beforeId, int limit) = 0;
  /// Run `id` and its text, whatever its verdict.
  virtual Lookup<std::pair<PageRun, std::string>> run(int64_t id) = 0;
};

/// The reason of a refusal event's name ("refused_never_finishes" gives "never-finishes").
std::string refusalReason(std::string_view eventName);

/// Opens the page reads at a store's location (after the run and event stores, which make the
/// tables). Null with `error` when it cannot.
std::unique_ptr<PageStore> openPageStore(std::string_view location, const StoreOptions& options,
                                         std::string* error);

std::unique_ptr<PageStore> openSqlitePages(const std::string& path, const StoreOptions& options,
                                           std::string* error);
std::unique_ptr<PageStore> openPgPages(const std::string& conninfo, const StoreOptions& options,
                                       std::string* error);

}  // namespace ls::server::detail
