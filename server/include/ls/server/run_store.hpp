#pragma once
// Storage of uploaded runs. One interface, two backends:
//  - SQLite (the default): one file, WAL, uploads batched into shared commits;
//  - PostgreSQL: several server processes can share one store.
//
// Every method is safe to call from many threads at once. A save is reported as stored
// only after its transaction has committed.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

/// The GameVersion of the clients that uploaded before runs carried one: every one sent 16.
inline constexpr int32_t kUnversionedGameVersion = 16;

/// The verdict name (ls::wire::verdictName) of a run that replays to its finish: the only runs
/// that hand-outs, the run list and GetRun give.
inline constexpr std::string_view kShownVerdict = "finishes";

/// One upload to store. `uploader` names the client that sent it (its address key, see
/// clientKey); it lets hand-outs stay fair between clients and is kept as long as the run.
/// A run replays only on the level and physics it was recorded on, so it keeps the client's
/// GameVersion (hand-outs match it) and ConfigVersion. What re-simulating it found is kept
/// beside it: a run without a verdict (stored before runs were verified) is hidden until it has
/// one, and stays hidden unless that verdict is kShownVerdict.
struct RunUpload {
  std::string_view text;
  int64_t gid = 0;
  std::string_view uploader;
  int32_t gameVersion = kUnversionedGameVersion;
  int32_t configVersion = 0;
  /// The tick of the run's last frame (its stop); -1 when not known.
  int32_t finishTick = -1;
  /// The verdict's name; empty: not verified yet.
  std::string_view verdict = {};
  /// The tick at which the re-simulated body entered the finish; -1 when it did not.
  int32_t verifiedTick = -1;
};

/// A stored run still waiting for its verdict.
struct UnverifiedRun {
  int64_t id = 0;
  int32_t gameVersion = kUnversionedGameVersion;
  std::string text;
};

/// The verdict found for a stored run.
struct VerdictUpdate {
  int64_t id = 0;
  std::string verdict;
  int32_t verifiedTick = -1;
};

/// Stored runs of one verdict ("" for those without one yet).
struct VerdictCount {
  std::string verdict;
  int64_t runs = 0;
  bool operator==(const VerdictCount&) const = default;
};

/// What hand-outs need to know of a stored run, without its text.
struct RunMeta {
  int64_t id = 0;
  int64_t gid = 0;
  std::string uploader;
  int32_t gameVersion = kUnversionedGameVersion;
  bool operator==(const RunMeta&) const = default;
};

/// A stored run as the run list shows it, without its text.
struct RunSummary {
  int64_t id = 0;
  int64_t gid = 0;
  std::string uploader;
  int32_t gameVersion = kUnversionedGameVersion;
  int32_t configVersion = 0;
  /// When it was stored: Unix seconds of the store's clock.
  int64_t createdAt = 0;
  /// The tick of its last frame; -1 for runs stored before lengths were kept.
  int32_t finishTick = -1;
  bool operator==(const RunSummary&) const = default;
};

/// A stored run with its summary.
struct StoredRun {
  RunSummary summary;
  std::string text;
};

/// How long runs are kept. A run goes when it is not among the newest `keepRuns`, or when
/// it is older than `keepDays`; 0 turns either rule off.
struct Retention {
  int64_t keepRuns = 0;
  int keepDays = 0;
  bool enabled() const { return keepRuns > 0 || keepDays > 0; }
};

/// Whether a store can take writes, as it last saw (asking costs no I/O).
struct WriteHealth {
  bool ok = true;
  /// When not: why, for /health and the log ("disk nearly full (12 MiB free)").
  std::string why;
  bool operator==(const WriteHealth&) const = default;
};

class RunStore {
 public:
  virtual ~RunStore() = default;

  /// Stores an upload, waiting until the outcome is durable.
  SaveOutcome save(const RunUpload& upload);
  /// A run that passed verification, finishing at its last frame's tick (tests and tools).
  SaveOutcome save(std::string_view runText, int64_t gid);

  /// Called once with the durable outcome of an asynchronous save and, when it was stored,
  /// the run's id, on a thread of the store's (or on the caller's, before saveAsync returns).
  /// It must not block.
  using SaveDone = std::function<void(SaveOutcome, int64_t id)>;
  /// Stores an upload without blocking the caller: `done` gets the outcome once it is
  /// durable. A run already stored is told Duplicate without a commit. The store keeps its
  /// own copy of the texts.
  virtual void saveAsync(const RunUpload& upload, SaveDone done) = 0;
  /// Waits until every asynchronous save so far has called its `done`.
  virtual void drainAsync() = 0;

  /// The newest `limit` runs shown (of kShownVerdict), newest first.
  virtual Lookup<std::vector<RunMeta>> recent(int limit) = 0;

  /// The text of run `id`. Stored runs never change, so callers may cache by id.
  virtual Lookup<std::string> load(int64_t id) = 0;

  /// The runs shown of `gameVersion` with ids below `beforeId` (0 or less: from the newest),
  /// newest first, at most `limit` (taken as 1 to kMaxListLimit).
  virtual Lookup<std::vector<RunSummary>> list(int32_t gameVersion, int64_t beforeId, int limit) = 0;

  /// Run `id` with its summary, in one read; nothing for a run not shown.
  virtual Lookup<StoredRun> find(int64_t id) = 0;

  /// Number of stored runs, shown or not, or -1 when the store failed.
  virtual int64_t count() = 0;

  /// Runs without a verdict with ids above `afterId`, lowest id first, at most `limit`.
  virtual Lookup<std::vector<UnverifiedRun>> unverified(int64_t afterId, int limit);
  /// Stores the verdicts of some runs in one write (a background step of the writer: it waits
  /// while uploads wait); false when the store failed. A run that is gone is no failure.
  virtual bool setVerdicts(const std::vector<VerdictUpdate>& verdicts);
  /// The stored runs counted by verdict, in name order.
  virtual Lookup<std::vector<VerdictCount>> verdictCounts();

  /// Deletes at most `batch` runs that `retention` no longer keeps, the oldest first, in
  /// one short transaction (a few milliseconds at most; fewer than `batch` when the time is
  /// spent) that waits while uploads wait; `nowSeconds` is the Unix time that ages are
  /// measured from. Returns the number deleted (0 when nothing is left to prune), or -1 when
  /// the store failed. Callers repeat it to prune more without holding the store for long.
  virtual int64_t prune(const Retention& retention, int64_t nowSeconds, int batch) = 0;

  /// Reads the store can serve at once (its connections): more threads would only wait.
  virtual int readers() const = 0;

  /// Whether writes can be taken, as last seen: the last commit worked, and (SQLite) the
  /// disk has room. No I/O.
  virtual WriteHealth writeHealth() = 0;
  /// Looks again: the disk's free space and, after a failed write, a small probe write, so
  /// that the health recovers once writes work again. May take up to the store's time-out.
  virtual void checkWrites() {}
};

struct StoreOptions {
  /// Uploads gathered into one SQLite transaction at most.
  int maxBatch = 256;
  /// PostgreSQL connections kept open (SQLite keeps this many read connections).
  int connections = 8;
  /// Longest wait for one statement or one connection attempt (PostgreSQL: the connection,
  /// the server's statement_timeout and the client's own wait, which also covers a server
  /// that answers nothing at all; SQLite: its busy time-out).
  int timeoutMs = 5000;
  /// Below this much free space on a SQLite store's file system it says it cannot take writes.
  int64_t minFreeDiskBytes = 64LL << 20;
};

/// Opens a store from a location:
///   "sqlite:PATH" or a plain path       SQLite file (created with its folder if missing)
///   "postgresql://..." / "postgres://"  PostgreSQL connection URI (libpq)
/// Applies schema migrations. Returns null (and logs why) when the store cannot be opened;
/// `error`, when given, receives the reason.
std::unique_ptr<RunStore> openRunStore(std::string_view location, const StoreOptions& options = {},
                                       std::string* error = nullptr);

/// Looks at a store without changing it (for --check-config): its schema version, 0 when it
/// does not exist yet but could be created, -1 when it cannot be reached or is too new
/// (`error` says why).
int probeRunStore(std::string_view location, std::string* error = nullptr);

/// The default SQLite file: $XDG_DATA_HOME/longshot/runs.sqlite, else
/// ~/.local/share/longshot/runs.sqlite (HOME unset: ./runs.sqlite).
std::string defaultStorePath();

/// Current schema version written by this build's migrations.
inline constexpr int kSchemaVersion = 6;

/// The most runs one list() returns.
inline constexpr int kMaxListLimit = 1000;

/// Where a store lives.
struct StoreLocation {
  enum class Kind { Sqlite, Postgres } kind = Kind::Sqlite;
  /// The SQLite file, or the libpq connection string (a URL or key/value pairs).
  std::string target;
};

/// Reads a store location:
///   "sqlite:PATH" or a plain path              a SQLite file
///   "postgresql://..." or "postgres://..."      a PostgreSQL connection URL
///   "host=... dbname=..."                       a libpq key/value string: any text whose first
///                                               word is followed by "=" (a SQLite file of
///                                               such a name needs the "sqlite:" prefix)
/// Nothing (with `error`) for an empty path or a key/value string with a pair that is not
/// "keyword=value" of libpq's keywords. Errors never quote the text, which may hold a password.
std::optional<StoreLocation> parseStoreLocation(std::string_view location, std::string* error = nullptr);

/// A location safe to log: passwords (password, sslpassword) masked as "***" in URLs (user
/// part and query) and in key/value strings.
std::string redactLocation(std::string_view location);

}  // namespace ls::server
