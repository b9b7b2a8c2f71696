// SQLite event store: the events table in the run store's file.
//
// Sections: migrations, the store.
//
// Batches go through the file's shared writer (sqlite_writer.hpp), the same that commits the
// uploads: every batch waiting is committed in one transaction with whatever else waits, and
// told only once that committed. Counts are read on a connection of their own.
#include <algorithm>
#include <chrono>
#include <future>
#include <mutex>

#include "events.hpp"
#include "ls/core/log.hpp"
#include "sqlite_util.hpp"
#include "sqlite_writer.hpp"
#include "store_log.hpp"

namespace ls::server::detail {
namespace {

using namespace sqlite;

// --- migrations ------------------------------------------------------------------------------

// Step i brings the event tables from version i to i + 1.
constexpr const char* kMigrations[] = {
    "CREATE TABLE events ("
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,"
    "  session TEXT NOT NULL,"
    "  seq INTEGER NOT NULL,"
    "  name TEXT NOT NULL,"
    "  client_time INTEGER NOT NULL,"
    "  received_at INTEGER NOT NULL,"
    "  gid INTEGER NOT NULL,"
    "  game_version INTEGER NOT NULL,"
    "  uploader TEXT NOT NULL,"
    "  UNIQUE (session, seq));"
    "CREATE INDEX events_received_at ON events (received_at);"
    "CREATE INDEX events_name ON events (name);",
};
// A new migration step and a raised kEventSchemaVersion have to arrive together, or the build
// stops here.
static_assert(std::size(kMigrations) == kEventSchemaVersion, "one migration step per schema version");

constexpr Schema kSchema{"event_schema_version", kMigrations, [](int version) {
                           return "the event tables have schema version " + std::to_string(version) +
                                  ", newer than this server's";
                         }};

// Whole seconds since the Unix epoch, the unit that the age cutoff in pruneStep subtracts days
// from.
int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// --- the store -------------------------------------------------------------------------------

class SqliteEvents final : public EventStore {
 public:
  bool init(const std::string& path, const StoreOptions& options, std::string* error) {
    const int busyMs = std::max(100, options.timeoutMs);
    writer_ = Writer::forFile(path, busyMs, error);
    if (!writer_) return false;
    const bool ready = writer_->call([&](sqlite3* db) {
      return db && migrate(db, kSchema, error) &&
             prepare(db,
                     "INSERT OR IGNORE INTO events (session, seq, name, client_time, received_at, gid, "
                     "game_version,"
                     " uploader) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8);",
                     insert_, error) &&
             prepare(db,
                     "DELETE FROM events WHERE id IN"
                     " (SELECT id FROM events WHERE received_at < ?1 ORDER BY received_at LIMIT ?2);",
                     pruneAge_, error) &&
             prepare(db,
                     "DELETE FROM events WHERE id IN (SELECT id FROM events WHERE id <"
                     " (SELECT id FROM events ORDER BY id DESC LIMIT 1 OFFSET ?1) ORDER BY id LIMIT ?2);",
                     pruneCount_, error);
    });
    if (!ready) return false;
    return openConnection(path, true, reader_, error, 0, busyMs) &&
           prepare(reader_.db, "SELECT name, count(*) FROM events GROUP BY name;", byName_, error) &&
           prepare(reader_.db, "SELECT count(*) FROM events;", count_, error);
  }

  ~SqliteEvents() override {
    if (!writer_) return;
    writer_->drain();
    writer_->call([this](sqlite3*) {
      for (Stmt* s : {&insert_, &pruneAge_, &pruneCount_}) s->finalize();
    });
  }

  void saveAsync(EventBatch batch, SaveDone done) override {
    struct Save {
      EventBatch batch;
      int64_t added = 0;
      SaveDone done;
    };
    auto s = std::make_shared<Save>(Save{std::move(batch), 0, std::move(done)});
    WriteJob job;
    job.apply = [this, s](sqlite3* db) {
      const int64_t received = nowSeconds();
      s->added = 0;
      for (const EventRecord& e : s->batch.events) {
        sqlite3_stmt* q = insert_.s;
        ResetGuard reset{q};
        sqlite3_bind_text64(q, 1, e.session.c_str(), e.session.size(), SQLITE_STATIC, SQLITE_UTF8);
        sqlite3_bind_int64(q, 2, e.seq);
        sqlite3_bind_text64(q, 3, e.name.c_str(), e.name.size(), SQLITE_STATIC, SQLITE_UTF8);
        sqlite3_bind_int64(q, 4, e.clientTime);
        sqlite3_bind_int64(q, 5, received);
        sqlite3_bind_int64(q, 6, s->batch.gid);
        sqlite3_bind_int(q, 7, s->batch.gameVersion);
        sqlite3_bind_text64(q, 8, s->batch.uploader.c_str(), s->batch.uploader.size(), SQLITE_STATIC,
                            SQLITE_UTF8);
        if (sqlite3_step(q) != SQLITE_DONE) return false;
        s->added += sqlite3_changes(db);
      }
      return true;
    };
    job.done = [s](bool committed) {
      const SaveDone tell = std::move(s->done);
      tell(committed ? SaveOutcome::Stored : SaveOutcome::Error, committed ? s->added : 0);
    };
    if (!writer_->post(job)) {
      storeError("sqlite event queue", "event store: the writer's queue is full; events not stored");
      s->done(SaveOutcome::Error, 0);
    }
  }

  void drainAsync() override { writer_->drain(); }

  Lookup<std::map<std::string, int64_t>> countByName() override {
    // Readers share one prepared statement, and a second caller stepping it would disturb the
    // first one's rows.
    std::lock_guard lock(readMutex_);
    ResetGuard reset{byName_.s};
    std::map<std::string, int64_t> out;
    int rc = 0;
    while ((rc = sqlite3_step(byName_.s)) == SQLITE_ROW) {
      const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(byName_.s, 0));
      out[name ? name : ""] = sqlite3_column_int64(byName_.s, 1);
    }
    if (rc == SQLITE_DONE) return {true, std::move(out)};
    log::error(std::string("event store: counts failed: ") + sqlite3_errmsg(reader_.db));
    return {false, std::nullopt};
  }

  int64_t count() override {
    std::lock_guard lock(readMutex_);
    ResetGuard reset{count_.s};
    if (sqlite3_step(count_.s) == SQLITE_ROW) return sqlite3_column_int64(count_.s, 0);
    storeError("sqlite event count", std::string("event store: count failed: ") + sqlite3_errmsg(reader_.db));
    return -1;
  }

  int64_t prune(const EventRetention& retention, int64_t now, int batch) override {
    if (!retention.enabled() || batch < 1) return 0;
    // A background job of the writer: it waits while uploads or batches wait.
    std::promise<int64_t> result;
    auto future = result.get_future();
    auto deleted = std::make_shared<int64_t>(0);
    WriteJob job;
    job.apply = [this, retention, now, batch, deleted](sqlite3* db) {
      *deleted = 0;
      if (retention.keepDays > 0) {
        ResetGuard reset{pruneAge_.s};
        sqlite3_bind_int64(pruneAge_.s, 1, now - int64_t{retention.keepDays} * 86400);
        sqlite3_bind_int(pruneAge_.s, 2, batch);
        if (sqlite3_step(pruneAge_.s) != SQLITE_DONE) return false;
        *deleted += sqlite3_changes(db);
      }
      if (retention.keepEvents > 0 && *deleted < batch) {
        ResetGuard reset{pruneCount_.s};
        sqlite3_bind_int64(pruneCount_.s, 1, retention.keepEvents - 1);
        sqlite3_bind_int64(pruneCount_.s, 2, batch - *deleted);
        if (sqlite3_step(pruneCount_.s) != SQLITE_DONE) return false;
        *deleted += sqlite3_changes(db);
      }
      return true;
    };
    job.done = [&result, deleted](bool committed) { result.set_value(committed ? *deleted : -1); };
    job.joins = true;
    if (!writer_->post(job, true)) return -1;
    return future.get();
  }

 private:
  std::shared_ptr<Writer> writer_;
  Stmt insert_, pruneAge_, pruneCount_;
  Db reader_;
  Stmt byName_, count_;
  std::mutex readMutex_;
};

}  // namespace

std::unique_ptr<EventStore> openSqliteEvents(const std::string& path, const StoreOptions& options,
                                             std::string* error) {
  auto store = std::make_unique<SqliteEvents>();
  if (!store->init(path, options, error)) return nullptr;
  return store;
}

}  // namespace ls::server::detail
