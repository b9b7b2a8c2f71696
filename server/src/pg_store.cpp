// PostgreSQL run store: a pool of libpq connections with prepared statements.
//
// Sections: connection and statements, migrations, the pool, the store.
//
// Retention deletes in small autocommitted batches, so several servers pruning at once only
// contend for rows, never for long.
//
// Each upload is one autocommitted INSERT ... ON CONFLICT DO NOTHING, so the unique hash
// index decides duplicates even between server processes, and the reply waits for the
// server's commit. A connection that breaks is reset once and the call retried; the
// retry is safe because a repeated insert of the same text is a duplicate.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include <libpq-fe.h>

#include "ls/core/log.hpp"
#include "run_hash.hpp"
#include "stores.hpp"

namespace ls::server::detail {
namespace {

// --- connection and statements -----------------------------------------------------------------

struct Result {
  // Owned by this object and freed once in the destructor, which is why copying is deleted. libpq
  // returns a null result when it cannot build one, for example when out of memory; status()
  // reports that as a fatal error, so callers need no null check of their own.
  PGresult* r = nullptr;
  explicit Result(PGresult* res) : r(res) {}
  Result(const Result&) = delete;
  Result& operator=(const Result&) = delete;
  ~Result() { PQclear(r); }
  ExecStatusType status() const { return r ? PQresultStatus(r) : PGRES_FATAL_ERROR; }
};

// Prepared statement names belong to a single database session, so each pooled connection prepares
// its own set, and does so again after a reset.
constexpr const char* kInsert = "ls_insert";
constexpr const char* kRecent = "ls_recent";
constexpr const char* kPruneAge = "ls_prune_age";
constexpr const char* kPruneCount = "ls_prune_count";
constexpr const char* kLoad = "ls_load";
constexpr const char* kCount = "ls_count";
constexpr const char* kList = "ls_list";
constexpr const char* kFind = "ls_find";

// The column order is a contract with readSummary, which reads by position, and with find, which
// expects the body right after these as column 7. It is a macro so that it can be joined to the
// string literals around it. A NULL finish_tick comes back as -1, the reverse of what insert does
// with a negative tick.
#define LS_SUMMARY_COLUMNS                                                                          \
  "id, gid, uploader, game_version, config_version, floor(extract(epoch FROM created_at))::bigint," \
  " coalesce(finish_tick, -1)"

// `params` is the number of $n placeholders in `sql`. It must also match the array length that the
// caller passes to PQexecPrepared.
struct Statement {
  const char* name;
  const char* sql;
  int params;
};
// kInsert returns an id only for a row it really added, which is how insert tells a new run from a
// duplicate. kPruneCount receives the number of runs to keep minus one as OFFSET: to keep 1000,
// OFFSET 999 lands on the 1000th newest id and only smaller ids are deleted.
constexpr Statement kStatements[] = {
    {kInsert,
     "INSERT INTO runs (hash, gid, body, uploader, game_version, config_version, finish_tick)"
     " VALUES ($1, $2, $3, $4, $5, $6, $7) ON CONFLICT (hash) DO NOTHING RETURNING id",
     7},
    {kRecent, "SELECT id, gid, uploader, game_version FROM runs ORDER BY id DESC LIMIT $1", 1},
    {kPruneAge,
     "DELETE FROM runs WHERE id IN (SELECT id FROM runs WHERE created_at < to_timestamp($1::bigint)"
     " ORDER BY created_at LIMIT $2)",
     2},
    {kPruneCount,
     "DELETE FROM runs WHERE id IN (SELECT id FROM runs WHERE id <"
     " (SELECT id FROM runs ORDER BY id DESC LIMIT 1 OFFSET $1) ORDER BY id LIMIT $2)",
     2},
    {kLoad, "SELECT body FROM runs WHERE id = $1", 1},
    {kCount, "SELECT count(*) FROM runs", 0},
    {kList,
     "SELECT " LS_SUMMARY_COLUMNS " FROM runs WHERE game_version = $1 AND id < $2 ORDER BY id DESC LIMIT $3",
     3},
    {kFind, "SELECT " LS_SUMMARY_COLUMNS ", body FROM runs WHERE id = $1", 1},
};

/// The summary in row `i` of `r` (its first seven columns, see LS_SUMMARY_COLUMNS).
RunSummary readSummary(PGresult* r, int i) {
  // Results arrive as text. PQgetvalue gives an empty string for NULL, which would parse as 0, so
  // the one nullable column is given its -1 in the SQL instead.
  RunSummary out;
  out.id = std::strtoll(PQgetvalue(r, i, 0), nullptr, 10);
  out.gid = std::strtoll(PQgetvalue(r, i, 1), nullptr, 10);
  out.uploader = PQgetvalue(r, i, 2);
  out.gameVersion = static_cast<int32_t>(std::strtol(PQgetvalue(r, i, 3), nullptr, 10));
  out.configVersion = static_cast<int32_t>(std::strtol(PQgetvalue(r, i, 4), nullptr, 10));
  out.createdAt = std::strtoll(PQgetvalue(r, i, 5), nullptr, 10);
  out.finishTick = static_cast<int32_t>(std::strtol(PQgetvalue(r, i, 6), nullptr, 10));
  return out;
}

// A null connection is what PQconnectdb returns when it cannot allocate one, hence the fixed text.
// libpq ends its messages with a newline, which is cut so that the text fits into a log line.
std::string lastError(PGconn* c) {
  std::string e = c ? PQerrorMessage(c) : "out of memory";
  while (!e.empty() && (e.back() == '\n' || e.back() == ' ')) e.pop_back();
  return e;
}

// Accepts both result kinds because some callers run a SELECT for its effect, such as taking the
// advisory lock. PQexec may be given several commands separated by semicolons, as some migrations
// are; it stops at the first that fails and reports that failure.
bool execSql(PGconn* c, const char* sql, std::string* error) {
  Result r(PQexec(c, sql));
  if (r.status() != PGRES_COMMAND_OK && r.status() != PGRES_TUPLES_OK) {
    if (error) *error = lastError(c);
    return false;
  }
  return true;
}

// Meant for a fresh session: preparing a name that already exists in the session is an error. It
// is therefore called once when a connection opens and again only after PQreset has started a new
// session.
bool prepareAll(PGconn* c, std::string* error) {
  for (const auto& s : kStatements) {
    Result r(PQprepare(c, s.name, s.sql, s.params, nullptr));
    if (r.status() != PGRES_COMMAND_OK) {
      if (error) *error = lastError(c);
      return false;
    }
  }
  return true;
}

// --- migrations --------------------------------------------------------------------------------

constexpr const char* kMigrations[] = {
    "CREATE TABLE runs ("
    "  id BIGSERIAL PRIMARY KEY,"
    "  hash BYTEA NOT NULL UNIQUE,"
    "  gid BIGINT NOT NULL,"
    "  body TEXT NOT NULL,"
    "  created_at TIMESTAMPTZ NOT NULL DEFAULT now())",
    // The uploader keeps hand-outs fair between clients; created_at is searched by
    // retention.
    "ALTER TABLE runs ADD COLUMN uploader TEXT NOT NULL DEFAULT '';"
    "CREATE INDEX runs_created_at ON runs (created_at)",
    // A run replays only on the level and physics of its client's version: hand-outs match it.
    "ALTER TABLE runs ADD COLUMN game_version INTEGER NOT NULL DEFAULT 16;"
    "ALTER TABLE runs ADD COLUMN config_version INTEGER NOT NULL DEFAULT 0",
    // The run list shows each run's length, and pages through one version's runs by id.
    "ALTER TABLE runs ADD COLUMN finish_tick INTEGER;"
    "CREATE INDEX runs_version_id ON runs (game_version, id)",
};
// Index v in kMigrations holds the step from version v to v + 1, so steps may only be appended,
// together with a higher kSchemaVersion.
static_assert(std::size(kMigrations) == kSchemaVersion, "one migration step per schema version");

// Brings the database to kSchemaVersion inside one transaction: either all outstanding steps and
// the new version number are committed, or none are. The advisory lock belongs to the transaction
// and goes away with its COMMIT or ROLLBACK, so no path has to release it.
bool migrate(PGconn* c, std::string* error) {
  if (!execSql(c, "BEGIN", error)) return false;
  // The rollback passes no error string, so the message of the step that failed is kept.
  auto fail = [&] {
    execSql(c, "ROLLBACK", nullptr);
    return false;
  };
  // Several servers may start at once: the lock makes their migrations run one by one.
  if (!execSql(c, "SELECT pg_advisory_xact_lock(7312001)", error) ||
      !execSql(c, "CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)", error))
    return fail();
  // Stays 0 for a new database, where the table has just been created and its single row is
  // inserted below.
  int version = 0;
  {
    Result r(PQexec(c, "SELECT version FROM schema_version LIMIT 1"));
    if (r.status() != PGRES_TUPLES_OK) {
      if (error) *error = lastError(c);
      return fail();
    }
    if (PQntuples(r.r) == 1) {
      version = std::atoi(PQgetvalue(r.r, 0, 0));
    } else if (!execSql(c, "INSERT INTO schema_version (version) VALUES (0)", error)) {
      return fail();
    }
  }
  // A newer server has already changed the tables; this one refuses to start on a layout it does
  // not know.
  if (version > kSchemaVersion) {
    if (error) {
      *error = "the store has schema version " + std::to_string(version) + ", newer than this server's " +
               std::to_string(kSchemaVersion);
    }
    return fail();
  }
  // A database at version 2 runs kMigrations[2] and kMigrations[3]; one that is up to date runs
  // nothing.
  for (int v = version; v < kSchemaVersion; ++v) {
    if (!execSql(c, kMigrations[v], error)) return fail();
  }
  const std::string set = "UPDATE schema_version SET version = " + std::to_string(kSchemaVersion);
  if (!execSql(c, set.c_str(), error)) return fail();
  // If the COMMIT fails, fail() rolls back and supplies the false result.
  return execSql(c, "COMMIT", error) || fail();
}

// --- the store ---------------------------------------------------------------------------------

class PgStore final : public RunStore {
 public:
  // Opens every connection up front and returns null if any of them fails; fewer than one
  // requested connection counts as one. Until `store` is returned it owns all that was opened, so
  // an early return closes it.
  static std::unique_ptr<RunStore> open(const std::string& url, const StoreOptions& options,
                                        std::string* error) {
    auto store = std::unique_ptr<PgStore>(new PgStore(url));
    const int n = options.connections < 1 ? 1 : options.connections;
    for (int i = 0; i < n; ++i) {
      PGconn* c = PQconnectdb(url.c_str());
      // Recorded before the check because even a failed connection object has to be released with
      // PQfinish, which the destructor does for all of all_.
      store->all_.push_back(c);
      if (!c || PQstatus(c) != CONNECTION_OK) {
        if (error) *error = lastError(c);
        return nullptr;
      }
      // Notices ("already exists, skipping") are not failures; keep them off stderr.
      PQsetNoticeProcessor(
          c, [](void*, const char*) {}, nullptr);
      // One migration is enough for the whole pool, and it has to come before prepareAll, whose
      // statements name columns that the migrations add.
      if (i == 0 && !migrate(c, error)) return nullptr;
      if (!prepareAll(c, error)) return nullptr;
      store->free_.push_back(c);
    }
    return store;
  }

  // The saver threads finish their queued jobs on pooled connections, so they are joined before
  // any connection is closed.
  ~PgStore() override {
    stopAsync();
    for (PGconn* c : all_) PQfinish(c);
  }

  // libpq calls block, so asynchronous saves run on threads of their own, one per pooled
  // connection (more could only wait for a connection).
  void saveAsync(const RunUpload& upload, SaveDone done) override {
    // The job takes its own copies of the text and the uploader, because the insert happens after
    // this call may have returned.
    Job job{std::string(upload.text), upload.gid,           std::string(upload.uploader),
            upload.gameVersion,       upload.configVersion, upload.finishTick,
            std::move(done)};
    {
      std::lock_guard lock(jobsMutex_);
      if (!jobsStopping_) {
        // Threads start with the first asynchronous save, so a store that never gets one has none.
        // The lock held here keeps two first callers from both starting them.
        if (savers_.empty()) {
          for (size_t i = 0; i < all_.size(); ++i) savers_.emplace_back([this] { saveLoop(); });
        }
        jobs_.push_back(std::move(job));
        ++jobsPending_;
        jobsWake_.notify_one();
        return;
      }
    }
    // Reached only when the store is stopping. `job` has not been moved from in that case, and the
    // lock is already released while the callback runs.
    job.done(SaveOutcome::Error, 0);
  }

  // Returns once every accepted job has been inserted and its callback has returned. A callback
  // must not call this, as its own job is still counted.
  void drainAsync() override {
    std::unique_lock lock(jobsMutex_);
    jobsDone_.wait(lock, [&] { return jobsPending_ == 0; });
  }

  using RunStore::save;
  // Blocks the caller until the database has answered and does not pass through the job queue.
  SaveOutcome save(const RunUpload& upload) override { return insert(upload, nullptr); }

  /// One insert; `id`, when given, receives the new run's id.
  SaveOutcome insert(const RunUpload& upload, int64_t* id) {
    // Text parameters travel as C strings: an embedded NUL would silently cut the run.
    if (upload.text.find('\0') != std::string_view::npos ||
        upload.uploader.find('\0') != std::string_view::npos) {
      log::warning("run store: refused a run text with a NUL byte");
      return SaveOutcome::Error;
    }
    // The hash covers the run text alone, so the same text from another uploader or with another
    // version is still a duplicate.
    const std::optional<RunHash> digest = hashRun(upload.text);
    if (!digest) {
      log::error("run store: the SHA-256 digest of a run failed; run not stored");
      return SaveOutcome::Error;
    }
    const RunHash& hash = *digest;
    const std::string gidText = std::to_string(upload.gid);
    const std::string body(upload.text);
    const std::string uploader(upload.uploader);
    const std::string gameVersion = std::to_string(upload.gameVersion);
    const std::string configVersion = std::to_string(upload.configVersion);
    const std::string finishTick = std::to_string(upload.finishTick);
    // These pointers refer to the local strings above, which must outlive run() because a retry
    // sends them again.
    const char* values[7] = {reinterpret_cast<const char*>(hash.data()),
                             gidText.c_str(),
                             body.c_str(),
                             uploader.c_str(),
                             gameVersion.c_str(),
                             configVersion.c_str(),
                             upload.finishTick >= 0 ? finishTick.c_str() : nullptr};  // NULL: not known
    // Only the hash is sent in binary (format 1), so only it needs a length; libpq ignores the
    // length of text parameters and reads them up to the terminating NUL.
    const int lengths[7] = {static_cast<int>(hash.size()), 0, 0, 0, 0, 0, 0};
    const int formats[7] = {1, 0, 0, 0, 0, 0, 0};
    // Remains Error unless the server gives a usable answer; a failure inside run() needs no
    // further handling here.
    SaveOutcome outcome = SaveOutcome::Error;
    run("insert", [&](PGconn* c) {
      Result r(PQexecPrepared(c, kInsert, 7, values, lengths, formats, 0));
      if (r.status() != PGRES_TUPLES_OK) return false;
      // No returned row means ON CONFLICT skipped the insert. If a first attempt was committed but
      // its reply was lost, the retry ends here as a Duplicate. `id` is written only for a new
      // row, so the caller's starting value survives a duplicate.
      outcome = PQntuples(r.r) == 1 ? SaveOutcome::Stored : SaveOutcome::Duplicate;
      if (id && outcome == SaveOutcome::Stored) *id = std::strtoll(PQgetvalue(r.r, 0, 0), nullptr, 10);
      return true;
    });
    return outcome;
  }

  // Newest runs first; a limit below 1 is treated as 1.
  Lookup<std::vector<RunMeta>> recent(int limit) override {
    const std::string limitText = std::to_string(limit < 1 ? 1 : limit);
    const char* values[1] = {limitText.c_str()};
    Lookup<std::vector<RunMeta>> out{false, std::nullopt};
    run("recent runs", [&](PGconn* c) {
      Result r(PQexecPrepared(c, kRecent, 1, values, nullptr, nullptr, 0));
      if (r.status() != PGRES_TUPLES_OK) return false;
      std::vector<RunMeta> rows;
      rows.reserve(static_cast<size_t>(PQntuples(r.r)));
      for (int i = 0; i < PQntuples(r.r); ++i) {
        rows.push_back({std::strtoll(PQgetvalue(r.r, i, 0), nullptr, 10),
                        std::strtoll(PQgetvalue(r.r, i, 1), nullptr, 10), PQgetvalue(r.r, i, 2),
                        static_cast<int32_t>(std::strtol(PQgetvalue(r.r, i, 3), nullptr, 10))});
      }
      out = {true, std::move(rows)};
      return true;
    });
    return out;
  }

  // Pages through one version's runs from the newest down, with `beforeId` as an exclusive upper
  // bound and 0 or less meaning the first page. With ids 5, 9 and 12 and a limit of 2, the first
  // page holds 12 and 9, and asking again with beforeId 9 gives 5.
  Lookup<std::vector<RunSummary>> list(int32_t gameVersion, int64_t beforeId, int limit) override {
    const std::string version = std::to_string(gameVersion);
    const std::string before = std::to_string(beforeId > 0 ? beforeId : INT64_MAX);
    const std::string limitText = std::to_string(std::clamp(limit, 1, kMaxListLimit));
    const char* values[3] = {version.c_str(), before.c_str(), limitText.c_str()};
    Lookup<std::vector<RunSummary>> out{false, std::nullopt};
    run("run list", [&](PGconn* c) {
      Result r(PQexecPrepared(c, kList, 3, values, nullptr, nullptr, 0));
      if (r.status() != PGRES_TUPLES_OK) return false;
      std::vector<RunSummary> rows;
      rows.reserve(static_cast<size_t>(PQntuples(r.r)));
      for (int i = 0; i < PQntuples(r.r); ++i) rows.push_back(readSummary(r.r, i));
      out = {true, std::move(rows)};
      return true;
    });
    return out;
  }

  // Three outcomes: not ok when the query failed, ok without a value when no run has this id, and
  // ok with the value when it was found.
  Lookup<StoredRun> find(int64_t id) override {
    const std::string idText = std::to_string(id);
    const char* values[1] = {idText.c_str()};
    Lookup<StoredRun> out{false, std::nullopt};
    run("find", [&](PGconn* c) {
      Result r(PQexecPrepared(c, kFind, 1, values, nullptr, nullptr, 0));
      if (r.status() != PGRES_TUPLES_OK) return false;
      out.ok = true;
      if (PQntuples(r.r) == 1) {
        StoredRun run;
        run.summary = readSummary(r.r, 0);
        // Column 7 is the body, right after the seven summary columns. Taking the length from
        // libpq saves a scan of the text.
        run.text.assign(PQgetvalue(r.r, 0, 7), static_cast<size_t>(PQgetlength(r.r, 0, 7)));
        out.value = std::move(run);
      }
      return true;
    });
    return out;
  }

  // One call deletes at most `batch` runs, so a caller with more to remove has to call again.
  // Returns -1 if either step fails, even when the age step has already deleted rows; those
  // deletions stay committed.
  int64_t prune(const Retention& retention, int64_t nowSeconds, int batch) override {
    if (!retention.enabled() || batch < 1) return 0;
    int64_t deleted = 0;
    // Each DELETE is its own short autocommitted transaction.
    auto step = [&](const char* name, int64_t first, int64_t limit) {
      const std::string a = std::to_string(first), b = std::to_string(limit);
      const char* values[2] = {a.c_str(), b.c_str()};
      bool ok = false;
      run("prune", [&](PGconn* c) {
        Result r(PQexecPrepared(c, name, 2, values, nullptr, nullptr, 0));
        if (r.status() != PGRES_COMMAND_OK) return false;
        deleted += std::strtoll(PQcmdTuples(r.r), nullptr, 10);
        ok = true;
        return true;
      });
      return ok;
    };
    if (retention.keepDays > 0 && !step(kPruneAge, nowSeconds - int64_t{retention.keepDays} * 86400, batch))
      return -1;
    // The count step gets only what the age step left of the batch: after 30 of 100 it may delete
    // 70 more. It is skipped when nothing is left.
    if (retention.keepRuns > 0 && deleted < batch &&
        !step(kPruneCount, retention.keepRuns - 1, batch - deleted))
      return -1;
    return deleted;
  }

  // Like find but fetches only the text, with the same difference between a failed query and an id
  // that does not exist.
  Lookup<std::string> load(int64_t id) override {
    const std::string idText = std::to_string(id);
    const char* values[1] = {idText.c_str()};
    Lookup<std::string> out{false, std::nullopt};
    run("load", [&](PGconn* c) {
      Result r(PQexecPrepared(c, kLoad, 1, values, nullptr, nullptr, 0));
      if (r.status() != PGRES_TUPLES_OK) return false;
      out.ok = true;
      if (PQntuples(r.r) == 1) {
        out.value = std::string(PQgetvalue(r.r, 0, 0), static_cast<size_t>(PQgetlength(r.r, 0, 0)));
      }
      return true;
    });
    return out;
  }

  int64_t count() override {
    // -1 is the failure value, since an empty table gives 0.
    int64_t n = -1;
    run("count", [&](PGconn* c) {
      Result r(PQexecPrepared(c, kCount, 0, nullptr, nullptr, nullptr, 0));
      if (r.status() != PGRES_TUPLES_OK || PQntuples(r.r) != 1) return false;
      n = std::strtoll(PQgetvalue(r.r, 0, 0), nullptr, 10);
      return true;
    });
    return n;
  }

 private:
  explicit PgStore(std::string url) : url_(std::move(url)) {}

  // --- the pool ---

  /// Runs `op` on a pooled connection; on failure with a broken connection, resets it and
  /// tries once more. Logs the final failure.
  template <class Op>
  void run(const char* what, Op&& op) {
    // Waits here when all connections are in use. `op` must not call run() again: with a single
    // connection the inner call would wait for the one the outer call holds.
    PGconn* c = acquire();
    bool ok = op(c);
    // A failure on a healthy connection, such as an SQL error, is not retried because it would
    // most likely fail the same way. `op` may therefore run twice, and should set its results only
    // once it has a good reply.
    if (!ok && PQstatus(c) != CONNECTION_OK) {
      PQreset(c);
      std::string err;
      // The reset starts a new database session without prepared statements, so they are prepared
      // again before `op` uses them.
      ok = PQstatus(c) == CONNECTION_OK && prepareAll(c, &err) && op(c);
    }
    // Read before release(), as the message is stored in the connection and the next user would
    // overwrite it.
    if (!ok) log::error(std::string("run store: ") + what + " failed: " + lastError(c));
    release(c);
  }

  // Hands out the most recently returned connection and gives the caller sole use of it until
  // release().
  PGconn* acquire() {
    std::unique_lock lock(mutex_);
    freed_.wait(lock, [&] { return !free_.empty(); });
    PGconn* c = free_.back();
    free_.pop_back();
    return c;
  }

  void release(PGconn* c) {
    {
      std::lock_guard lock(mutex_);
      free_.push_back(c);
    }
    freed_.notify_one();
  }

  // The member order matters: saveAsync fills this by position.
  struct Job {
    std::string text;
    int64_t gid;
    std::string uploader;
    int32_t gameVersion;
    int32_t configVersion;
    int32_t finishTick;
    SaveDone done;
  };

  void saveLoop() {
    std::unique_lock lock(jobsMutex_);
    for (;;) {
      jobsWake_.wait(lock, [&] { return jobsStopping_ || !jobs_.empty(); });
      // An empty queue after waking means stopping. Jobs that were accepted before the stop are
      // still saved.
      if (jobs_.empty()) return;
      Job job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      int64_t id = 0;
      // The RunUpload refers to the strings inside `job`, which stays in place until the insert is
      // over.
      const SaveOutcome outcome = insert(
          RunUpload{job.text, job.gid, job.uploader, job.gameVersion, job.configVersion, job.finishTick},
          &id);
      // `id` is still 0 here unless a new row was stored.
      job.done(outcome, id);
      // Frees the run text and the callback while unlocked and before the job stops counting as
      // pending, so nothing the callback held is left when drainAsync returns.
      job = Job{};
      lock.lock();
      --jobsPending_;
      jobsDone_.notify_all();
    }
  }

  void stopAsync() {
    {
      std::lock_guard lock(jobsMutex_);
      // Set under the lock so that a saver between checking its condition and going to sleep can't
      // miss the wake-up.
      jobsStopping_ = true;
    }
    jobsWake_.notify_all();
    for (auto& t : savers_) t.join();
    savers_.clear();
  }

  // Guards the job queue, its pending count and the stop flag, as well as the start of the saver
  // threads. It is separate from the pool's mutex_, so waiting for a connection does not block
  // saveAsync.
  std::mutex jobsMutex_;
  std::condition_variable jobsWake_, jobsDone_;
  std::deque<Job> jobs_;
  size_t jobsPending_ = 0;
  bool jobsStopping_ = false;
  std::vector<std::thread> savers_;

  std::string url_;
  // Guards free_ only; all_ is filled in open() and not changed afterwards.
  std::mutex mutex_;
  std::condition_variable freed_;
  // all_ owns the connections and is what the destructor closes; free_ lists those not in use at
  // the moment.
  std::vector<PGconn*> all_;
  std::vector<PGconn*> free_;
};

}  // namespace

// Reads the schema version without changing the database: -1 means the connection or a query
// failed, 0 that there is no version table or no row in it, and anything else is the stored
// version.
int probePgStore(const std::string& url, std::string* error) {
  PGconn* c = PQconnectdb(url.c_str());
  // Closes the connection on every return path. It is declared before the results, so those are
  // cleared first.
  struct Finish {
    PGconn* c;
    ~Finish() { PQfinish(c); }
  } finish{c};
  if (!c || PQstatus(c) != CONNECTION_OK) {
    if (error) *error = lastError(c);
    return -1;
  }
  Result exists(PQexec(c, "SELECT to_regclass('schema_version') IS NOT NULL"));
  if (exists.status() != PGRES_TUPLES_OK || PQntuples(exists.r) != 1) {
    if (error) *error = lastError(c);
    return -1;
  }
  // PostgreSQL sends a boolean in text form as "t" or "f". The check comes first because selecting
  // from a table that does not exist would be an error, not an answer of 0.
  if (std::strcmp(PQgetvalue(exists.r, 0, 0), "t") != 0) return 0;
  Result r(PQexec(c, "SELECT version FROM schema_version LIMIT 1"));
  if (r.status() != PGRES_TUPLES_OK) {
    if (error) *error = lastError(c);
    return -1;
  }
  return PQntuples(r.r) == 1 ? std::atoi(PQgetvalue(r.r, 0, 0)) : 0;
}

std::unique_ptr<RunStore> openPgStore(const std::string& url, const StoreOptions& options,
                                      std::string* error) {
  return PgStore::open(url, options, error);
}

}  // namespace ls::server::detail
