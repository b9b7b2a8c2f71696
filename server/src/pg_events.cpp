// PostgreSQL event store: the events table in the run store's database.
//
// Sections: statements, migrations, the store.
//
// One writer connection on a thread of its own commits each batch in one transaction
// (INSERT ... ON CONFLICT (session, seq) DO NOTHING per event), so a batch sent again, even to
// another server process, stores nothing twice. Counts go through a second connection. A
// connection that breaks is reset once and the step tried again; a batch tried again is safe
// for the same reason.
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "events.hpp"
#include "ls/core/log.hpp"
#include "pg_util.hpp"

namespace ls::server::detail {
namespace {

using namespace pg;

// --- statements ---------------------------------------------------------------------------------

constexpr const char* kInsert = "ls_event_insert";
constexpr const char* kPruneAge = "ls_event_prune_age";
constexpr const char* kPruneCount = "ls_event_prune_count";
constexpr const char* kByName = "ls_event_by_name";
constexpr const char* kCount = "ls_event_count";

// Both prune statements pick ids in a subquery because a PostgreSQL DELETE has no LIMIT of its
// own. In the count variant the inner OFFSET finds the oldest event to keep; with fewer events
// than that it yields NULL, the comparison matches no row, and nothing is deleted.
constexpr Statement kStatements[] = {
    {kInsert,
     "INSERT INTO events (session, seq, name, client_time, gid, game_version, uploader)"
     " VALUES ($1, $2, $3, $4, $5, $6, $7) ON CONFLICT (session, seq) DO NOTHING",
     7},
    {kPruneAge,
     "DELETE FROM events WHERE id IN (SELECT id FROM events WHERE received_at < to_timestamp($1::bigint)"
     " ORDER BY received_at LIMIT $2)",
     2},
    {kPruneCount,
     "DELETE FROM events WHERE id IN (SELECT id FROM events WHERE id <"
     " (SELECT id FROM events ORDER BY id DESC LIMIT 1 OFFSET $1) ORDER BY id LIMIT $2)",
     2},
    {kByName, "SELECT name, count(*) FROM events GROUP BY name", 0},
    {kCount, "SELECT count(*) FROM events", 0},
};

// --- migrations ------------------------------------------------------------------------------

constexpr const char* kMigrations[] = {
    "CREATE TABLE events ("
    "  id BIGSERIAL PRIMARY KEY,"
    "  session TEXT NOT NULL,"
    "  seq BIGINT NOT NULL,"
    "  name TEXT NOT NULL,"
    "  client_time BIGINT NOT NULL,"
    "  received_at TIMESTAMPTZ NOT NULL DEFAULT now(),"
    "  gid BIGINT NOT NULL,"
    "  game_version INTEGER NOT NULL,"
    "  uploader TEXT NOT NULL,"
    "  UNIQUE (session, seq));"
    "CREATE INDEX events_received_at ON events (received_at);"
    "CREATE INDEX events_name ON events (name)",
};
// A new migration step must come with a higher kEventSchemaVersion, or the build stops here.
static_assert(std::size(kMigrations) == kEventSchemaVersion, "one migration step per schema version");

constexpr Schema kSchema{"event_schema_version", 7312002, kMigrations, [](int version) {
                           return "the event tables have schema version " + std::to_string(version) +
                                  ", newer than this server's";
                         }};

// --- the store -------------------------------------------------------------------------------

class PgEvents final : public EventStore {
 public:
  // The order matters: the statements name the events table, so the migration runs before either
  // connection prepares them. The thread starts last, and from then on writer_ is used by that
  // thread alone until the destructor has joined it.
  bool init(const std::string& url, std::string* error) {
    writer_ = pg::connect(url, error);
    if (!writer_ || !migrate(writer_, kSchema, error) || !prepareAll(writer_, kStatements, error))
      return false;
    reader_ = pg::connect(url, error);
    if (!reader_ || !prepareAll(reader_, kStatements, error)) return false;
    thread_ = std::thread([this] { loop(); });
    return true;
  }

  // The join comes before PQfinish because the thread works through the jobs still queued, using
  // writer_, before it ends. After a failed init there is no thread to join, and PQfinish accepts
  // a null connection.
  ~PgEvents() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
    PQfinish(writer_);
    PQfinish(reader_);
  }

  // `done` runs on the writer thread once the batch is settled, or right here on the caller's
  // thread with Error when the store is already stopping.
  void saveAsync(EventBatch batch, SaveDone done) override {
    auto job = std::make_unique<Job>();
    job->batch = std::move(batch);
    job->done = std::move(done);
    if (!enqueue(job)) job->done(SaveOutcome::Error, 0);
  }

  // Waits for queued jobs and for the one being run, its callback included. Calling this from a
  // `done` callback would wait forever, since that callback's own job still counts as pending.
  void drainAsync() override {
    std::unique_lock lock(mutex_);
    drained_.wait(lock, [&] { return pending_ == 0; });
  }

  Lookup<std::map<std::string, int64_t>> countByName() override {
    // A libpq connection serves one thread at a time, so the readers take turns on reader_. This
    // lock is separate from mutex_, so a slow count does not hold up enqueue.
    std::lock_guard lock(readMutex_);
    Lookup<std::map<std::string, int64_t>> out{false, std::nullopt};
    runOn(reader_, "counts", [&](PGconn* c) {
      Result r(PQexecPrepared(c, kByName, 0, nullptr, nullptr, nullptr, 0));
      if (r.status() != PGRES_TUPLES_OK) return false;
      // Filled locally and moved into `out` only when complete; a failed query leaves `out` as not
      // ok and without a value.
      std::map<std::string, int64_t> m;
      for (int i = 0; i < PQntuples(r.r); ++i)
        m[PQgetvalue(r.r, i, 0)] = std::strtoll(PQgetvalue(r.r, i, 1), nullptr, 10);
      out = {true, std::move(m)};
      return true;
    });
    return out;
  }

  int64_t count() override {
    std::lock_guard lock(readMutex_);
    // Stays -1 when the query fails, which tells a failure apart from an empty table.
    int64_t n = -1;
    runOn(reader_, "count", [&](PGconn* c) {
      Result r(PQexecPrepared(c, kCount, 0, nullptr, nullptr, nullptr, 0));
      if (r.status() != PGRES_TUPLES_OK || PQntuples(r.r) != 1) return false;
      n = std::strtoll(PQgetvalue(r.r, 0, 0), nullptr, 10);
      return true;
    });
    return n;
  }

  // Runs on the writer thread like a save but blocks the caller until it is done, so it must not
  // be called from a `done` callback. Returns the number of events deleted, 0 when there is
  // nothing to do, and -1 on failure or when the store is stopping.
  int64_t prune(const EventRetention& retention, int64_t now, int batch) override {
    if (!retention.enabled() || batch < 1) return 0;
    std::promise<int64_t> result;
    auto job = std::make_unique<Job>();
    job->prune = true;
    job->retention = retention;
    job->now = now;
    job->limit = batch;
    // The job only borrows this promise from the caller's stack; it stays alive because the caller
    // waits on the future below.
    job->pruned = &result;
    auto future = result.get_future();
    if (!enqueue(job)) return -1;
    return future.get();
  }

 private:
  // One queue entry of either kind: with `prune` false, `batch` and `done` are used; with it true,
  // the fields after it are.
  struct Job {
    EventBatch batch;
    SaveDone done;
    bool prune = false;
    EventRetention retention;
    int64_t now = 0;
    int limit = 0;
    std::promise<int64_t>* pruned = nullptr;
  };

  // Takes the pointer by reference and moves from it only on success, so that a refused job still
  // belongs to the caller, who needs its callback. `pending_` rises under the same lock as the
  // push, so drainAsync can't miss a queued job.
  bool enqueue(std::unique_ptr<Job>& job) {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    ++pending_;
    queue_.push_back(std::move(job));
    wake_.notify_all();
    return true;
  }

  /// Runs `op` on `c`; once more after a reset when the connection broke. Logs a failure.
  template <class Op>
  bool runOn(PGconn* c, const char* what, Op&& op) {
    const bool ok = runRetrying(c, kStatements, op);
    if (!ok) log::error(std::string("event store: ") + what + " failed: " + lastError(c));
    return ok;
  }

  void loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      // Woken with an empty queue means stopping; while jobs remain they are still run, even after
      // stopping_ is set.
      if (queue_.empty()) return;
      std::unique_ptr<Job> job = std::move(queue_.front());
      queue_.pop_front();
      // The database work and the callback run unlocked, so other threads can go on queueing
      // meanwhile.
      lock.unlock();
      if (job->prune) {
        job->pruned->set_value(pruneStep(*job));
      } else {
        int64_t added = 0;
        const bool ok = runOn(writer_, "insert", [&](PGconn* c) { return insert(c, job->batch, added); });
        job->done(ok ? SaveOutcome::Stored : SaveOutcome::Error, ok ? added : 0);
      }
      lock.lock();
      // Lowered only after the callback has returned, which is what lets drainAsync cover
      // callbacks too.
      --pending_;
      drained_.notify_all();
    }
  }

  static bool insert(PGconn* c, const EventBatch& b, int64_t& added) {
    // Starts again from 0 because runOn may call this a second time after a reset, and the first
    // attempt's count must not be added in.
    added = 0;
    if (!execSql(c, "BEGIN", nullptr)) return false;
    const std::string gid = std::to_string(b.gid), version = std::to_string(b.gameVersion);
    for (const EventRecord& e : b.events) {
      const std::string seq = std::to_string(e.seq), time = std::to_string(e.clientTime);
      const char* values[7] = {e.session.c_str(), seq.c_str(),     e.name.c_str(),    time.c_str(),
                               gid.c_str(),       version.c_str(), b.uploader.c_str()};
      Result r(PQexecPrepared(c, kInsert, 7, values, nullptr, nullptr, 0));
      if (r.status() != PGRES_COMMAND_OK) {
        execSql(c, "ROLLBACK", nullptr);
        return false;
      }
      // Each insert reports 1 row, or 0 when its (session, seq) was already there: a batch of
      // three with one known event gives 2.
      added += std::strtoll(PQcmdTuples(r.r), nullptr, 10);
    }
    if (execSql(c, "COMMIT", nullptr)) return true;
    execSql(c, "ROLLBACK", nullptr);
    return false;
  }

  // Deletes by age first, then by count, with `limit` as the ceiling for both together. For
  // keepDays 7 the cutoff is `now` minus 7 * 86400 = 604800 seconds. With a limit of 500, an age
  // step that deletes 300 leaves at most 200 for the count step.
  int64_t pruneStep(const Job& p) {
    int64_t deleted = 0;
    auto step = [&](const char* name, int64_t first, int64_t limit) {
      const std::string a = std::to_string(first), b = std::to_string(limit);
      const char* values[2] = {a.c_str(), b.c_str()};
      return runOn(writer_, "prune", [&](PGconn* c) {
        Result r(PQexecPrepared(c, name, 2, values, nullptr, nullptr, 0));
        if (r.status() != PGRES_COMMAND_OK) return false;
        deleted += std::strtoll(PQcmdTuples(r.r), nullptr, 10);
        return true;
      });
    };
    if (p.retention.keepDays > 0 && !step(kPruneAge, p.now - int64_t{p.retention.keepDays} * 86400, p.limit))
      return -1;
    if (p.retention.keepEvents > 0 && deleted < p.limit &&
        !step(kPruneCount, p.retention.keepEvents - 1, p.limit - deleted))
      return -1;
    return deleted;
  }

  PGconn* writer_ = nullptr;
  PGconn* reader_ = nullptr;
  std::mutex readMutex_;
  // Guards queue_, pending_ and stopping_; the connections are not covered by it.
  std::mutex mutex_;
  std::condition_variable wake_, drained_;
  std::deque<std::unique_ptr<Job>> queue_;
  size_t pending_ = 0;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace

// When init fails, the store is destroyed on return, which closes whatever connections it had
// opened.
std::unique_ptr<EventStore> openPgEvents(const std::string& url, std::string* error) {
  auto store = std::make_unique<PgEvents>();
  if (!store->init(url, error)) return nullptr;
  return store;
}

}  // namespace ls::server::detail
