#pragma once
// Storage of uploaded runs. One interface, two backends:
//  - SQLite (the default): one file, WAL, uploads batched into shared commits;
//  - PostgreSQL: several server processes can share one store.
//
// Every method is safe to call from many threads at once. A save is reported as stored
// only after its transaction has committed.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace ls::server {

enum class SaveOutcome {
  Stored,     // committed
  Duplicate,  // the same run text is already stored; nothing written
  Error,      // not stored (the reason is logged)
};

std::string_view toString(SaveOutcome outcome);

/// Outcome of a lookup: `ok` false means the store failed (logged); `ok` true with an empty
/// `value` means there was nothing to find.
template <class T>
struct Lookup {
  bool ok = true;
  std::optional<T> value;
};

class RunStore {
 public:
  virtual ~RunStore() = default;

  /// Stores `runText` uploaded by player `gid`. Blocks until the outcome is durable.
  virtual SaveOutcome save(std::string_view runText, int64_t gid) = 0;

  /// Id of a run chosen at random among the `recent` most recent runs that were not
  /// uploaded by `excludeGid` (0 excludes nothing).
  virtual Lookup<int64_t> pickRandomRecentId(int64_t excludeGid, int recent) = 0;

  /// The text of run `id`. Stored runs never change, so callers may cache by id.
  virtual Lookup<std::string> load(int64_t id) = 0;

  /// Number of stored runs, or -1 when the store failed.
  virtual int64_t count() = 0;
};

struct StoreOptions {
  /// Uploads gathered into one SQLite transaction at most.
  int maxBatch = 256;
  /// PostgreSQL connections kept open (SQLite keeps this many read connections).
  int connections = 8;
};

/// Opens a store from a location:
///   "sqlite:PATH" or a plain path       SQLite file (created with its folder if missing)
///   "postgresql://..." / "postgres://"  PostgreSQL connection URI (libpq)
/// Applies schema migrations. Returns null (and logs why) when the store cannot be opened;
/// `error`, when given, receives the reason.
std::unique_ptr<RunStore> openRunStore(std::string_view location, const StoreOptions& options = {},
                                       std::string* error = nullptr);

/// The default SQLite file: $XDG_DATA_HOME/longshot/runs.sqlite, else
/// ~/.local/share/longshot/runs.sqlite (HOME unset: ./runs.sqlite).
std::string defaultStorePath();

/// Current schema version written by this build's migrations.
inline constexpr int kSchemaVersion = 1;

/// A location safe to log: the password of a PostgreSQL URI is masked.
std::string redactLocation(std::string_view location);

}  // namespace ls::server
