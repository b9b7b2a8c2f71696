// PostgreSQL event store: the events table in the run store's database.
//
// Sections: statements, migrations, the store.
//
// One writer connection behind the store's writer queue commits every batch waiting in one
// transaction (INSERT ... ON CONFLICT (session, seq) DO NOTHING per event), so a batch sent
// again, even to another server process, stores nothing twice. Counts go through a second
// connection. A connection that breaks is made again and the step tried once more; a batch
// tried again is safe for the same reason. Every call has a deadline (pg_util.hpp).
#include <chrono>
#include <cstring>
#include <future>
#include <mutex>

#include "events.hpp"
#include "ls/core/log.hpp"
#include "pg_util.hpp"
#include "store_log.hpp"
#include "write_queue.hpp"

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

constexpr Step kMigrations[] = {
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

/// One job of the writer: a batch, or a retention step.
struct Job {
  std::function<bool(Connection&)> apply;
  std::function<void(bool committed)> done;
};

class PgEvents final : public EventStore {
 public:
  bool init(const std::string& conninfo, const StoreOptions& options, std::string* error) {
    const ConnectSettings settings{conninfo, options.timeoutMs};
    Connection setup(settings, {});
    if (!setup.ready() || !migrate(setup, kSchema, error)) {
      if (error && error->empty()) *error = setup.lastError();
      return false;
    }
    writer_ = std::make_unique<Connection>(settings, kStatements);
    reader_ = std::make_unique<Connection>(settings, kStatements);
    for (Connection* c : {writer_.get(), reader_.get()}) {
      if (!c->ready()) {
        if (error) *error = c->lastError();
        return false;
      }
    }
    queue_ = std::make_unique<WriteQueue<Job>>(
        256, 16384, [this](std::vector<Job>& batch, size_t front) { commit(batch, front == 0); });
    return true;
  }

  ~PgEvents() override {
    if (queue_) queue_->stop();
  }

  void saveAsync(EventBatch batch, SaveDone done) override {
    struct Save {
      EventBatch batch;
      int64_t added = 0;
      SaveDone done;
    };
    auto s = std::make_shared<Save>(Save{std::move(batch), 0, std::move(done)});
    Job job;
    job.apply = [s](Connection& c) { return insert(c, s->batch, s->added); };
    job.done = [s](bool committed) {
      const SaveDone tell = std::move(s->done);
      tell(committed ? SaveOutcome::Stored : SaveOutcome::Error, committed ? s->added : 0);
    };
    if (!queue_->post(job)) {
      storeError("pg event queue", "event store: the writer's queue is full; events not stored");
      s->done(SaveOutcome::Error, 0);
    }
  }

  void drainAsync() override { queue_->drain(); }

  Lookup<std::map<std::string, int64_t>> countByName() override {
    std::lock_guard lock(readMutex_);
    Lookup<std::map<std::string, int64_t>> out{false, std::nullopt};
    readOn("counts", [&](Connection& c) {
      Result r = c.prepared(kByName, 0, nullptr);
      if (r.status() != PGRES_TUPLES_OK) return false;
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
    int64_t n = -1;
    readOn("count", [&](Connection& c) {
      Result r = c.prepared(kCount, 0, nullptr);
      if (r.status() != PGRES_TUPLES_OK || PQntuples(r.r) != 1) return false;
      n = std::strtoll(PQgetvalue(r.r, 0, 0), nullptr, 10);
      return true;
    });
    return n;
  }

  int64_t prune(const EventRetention& retention, int64_t now, int batch) override {
    if (!retention.enabled() || batch < 1) return 0;
    std::promise<int64_t> result;
    auto future = result.get_future();
    auto deleted = std::make_shared<int64_t>(0);
    Job job;
    job.apply = [retention, now, batch, deleted](Connection& c) {
      return pruneStep(c, kPruneAge, kPruneCount, retention.keepDays, retention.keepEvents, now, batch,
                       *deleted);
    };
    job.done = [&result, deleted](bool committed) { result.set_value(committed ? *deleted : -1); };
    if (!queue_->post(job, true)) return -1;
    return future.get();
  }

 private:
  template <class Op>
  void readOn(const char* what, Op&& op) {
    if (!reader_->retrying(op))
      storeError(std::string("pg event read ") + what,
                 std::string("event store: ") + what + " failed: " + reader_->lastError());
  }

  /// One batch on the writer connection: every event batch waiting in one transaction (a
  /// batch tried again after a broken connection stores nothing twice), or a retention step.
  void commit(std::vector<Job>& batch, bool background) {
    Connection& c = *writer_;
    const bool ok = c.retrying([&](Connection& conn) {
      if (background) return batch.front().apply(conn);
      if (!conn.sql("BEGIN").ok()) return false;
      for (Job& j : batch) {
        if (!j.apply(conn)) {
          if (conn.connected()) conn.sql("ROLLBACK");
          return false;
        }
      }
      return conn.sql("COMMIT").ok();
    });
    if (!ok)
      storeError("pg event write", std::string("event store: ") + (background ? "retention" : "insert") +
                                       " failed: " + c.lastError());
    for (Job& j : batch) j.done(ok);
  }

  static bool insert(Connection& c, const EventBatch& b, int64_t& added) {
    added = 0;
    const std::string gid = std::to_string(b.gid), version = std::to_string(b.gameVersion);
    for (const EventRecord& e : b.events) {
      const std::string seq = std::to_string(e.seq), time = std::to_string(e.clientTime);
      const char* values[7] = {e.session.c_str(), seq.c_str(),     e.name.c_str(),    time.c_str(),
                               gid.c_str(),       version.c_str(), b.uploader.c_str()};
      Result r = c.prepared(kInsert, 7, values);
      if (r.status() != PGRES_COMMAND_OK) return false;
      added += std::strtoll(PQcmdTuples(r.r), nullptr, 10);
    }
    return true;
  }

  std::unique_ptr<Connection> writer_, reader_;
  std::mutex readMutex_;
  std::unique_ptr<WriteQueue<Job>> queue_;  // last: stopped first, while the connections live
};

}  // namespace

std::unique_ptr<EventStore> openPgEvents(const std::string& url, const StoreOptions& options,
                                         std::string* error) {
  auto store = std::make_unique<PgEvents>();
  if (!store->init(url, options, error)) return nullptr;
  return store;
}

}  // namespace ls::server::detail
