// SQLite event store: the events table in the run store's file.
//
// Sections: migrations, the store.
//
// One writer thread takes every batch waiting and commits them in one transaction (WAL,
// synchronous=FULL), as the run store does for uploads; each batch is told only once its
// transaction committed. The runs' writer and this one share the file's write lock (SQLite
// waits up to its busy time-out for it). Counts are read on a connection of their own.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "events.hpp"
#include "ls/core/log.hpp"
#include "sqlite_util.hpp"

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
  // Order matters: the writer connection is opened and migrated first, because preparing a
  // statement fails if the events table does not exist yet. The thread starts last, so a failed
  // init leaves none running and the destructor has nothing to join.
  bool init(const std::string& path, std::string* error) {
    std::error_code ec;
    if (const auto parent = std::filesystem::path(path).parent_path(); !parent.empty())
      std::filesystem::create_directories(parent, ec);
    if (!openConnection(path, false, writer_, error) || !migrate(writer_.db, kSchema, error)) return false;
    // IMMEDIATE takes the file's write lock at the start, so any wait for the other writer happens
    // here and not halfway through the inserts.
    if (!prepare(writer_.db, "BEGIN IMMEDIATE;", begin_, error) ||
        !prepare(writer_.db, "COMMIT;", commit_, error) ||
        !prepare(writer_.db, "ROLLBACK;", rollback_, error) ||
        !prepare(
            writer_.db,
            "INSERT OR IGNORE INTO events (session, seq, name, client_time, received_at, gid, game_version,"
            " uploader) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8);",
            insert_, error) ||
        !prepare(writer_.db,
                 "DELETE FROM events WHERE id IN"
                 " (SELECT id FROM events WHERE received_at < ?1 ORDER BY received_at LIMIT ?2);",
                 pruneAge_, error) ||
        !prepare(writer_.db,
                 "DELETE FROM events WHERE id IN (SELECT id FROM events WHERE id <"
                 " (SELECT id FROM events ORDER BY id DESC LIMIT 1 OFFSET ?1) ORDER BY id LIMIT ?2);",
                 pruneCount_, error))
      return false;
    if (!openConnection(path, true, reader_, error) ||
        !prepare(reader_.db, "SELECT name, count(*) FROM events GROUP BY name;", byName_, error) ||
        !prepare(reader_.db, "SELECT count(*) FROM events;", count_, error))
      return false;
    thread_ = std::thread([this] { loop(); });
    return true;
  }

  // Jobs already queued are still carried out, and their callbacks called, before the join
  // returns. The flag is set under the mutex so that the writer cannot miss it between testing its
  // condition and going to sleep.
  ~SqliteEvents() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  // The callback normally runs on the writer thread; once stopping has begun it runs at once on
  // the caller's thread, with Error.
  void saveAsync(EventBatch batch, SaveDone done) override {
    auto job = std::make_unique<Job>();
    job->batch = std::move(batch);
    job->done = std::move(done);
    {
      std::lock_guard lock(mutex_);
      if (!stopping_) {
        ++pending_;
        queue_.push_back(std::move(job));
        wake_.notify_all();
        return;
      }
    }
    // Called after the lock is released, so a callback that enters the store again does not
    // deadlock on mutex_.
    job->done(SaveOutcome::Error, 0);
  }

  // Blocks until queued and running jobs are finished, callbacks included. It must not be called
  // from a save callback: that job still counts as pending, so the wait would never end.
  void drainAsync() override {
    std::unique_lock lock(mutex_);
    drained_.wait(lock, [&] { return pending_ == 0; });
  }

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

  // Returns -1 on failure, so that an error can be told from an empty table.
  int64_t count() override {
    std::lock_guard lock(readMutex_);
    ResetGuard reset{count_.s};
    if (sqlite3_step(count_.s) == SQLITE_ROW) return sqlite3_column_int64(count_.s, 0);
    log::error(std::string("event store: count failed: ") + sqlite3_errmsg(reader_.db));
    return -1;
  }

  // Blocks until the writer has run the job, so calling it from a save callback would make the
  // writer thread wait for itself. Returns the number of rows deleted, at most batch, or -1 on
  // failure or during shutdown. A result equal to batch can mean that more rows are due.
  int64_t prune(const EventRetention& retention, int64_t now, int batch) override {
    if (!retention.enabled() || batch < 1) return 0;
    // On the writer thread, between batches: one short transaction.
    std::promise<int64_t> result;
    auto job = std::make_unique<Job>();
    job->prune = true;
    job->retention = retention;
    job->now = now;
    job->limit = batch;
    // The job only borrows this promise from the stack, so once queued this call must not return
    // before the value is set.
    job->pruned = &result;
    auto future = result.get_future();
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return -1;
      ++pending_;
      queue_.push_back(std::move(job));
      wake_.notify_all();
    }
    return future.get();
  }

 private:
  // One queue carries both kinds of job, which keeps them in order; prune tells which fields are
  // in use.
  struct Job {
    EventBatch batch;
    SaveDone done;
    int64_t added = 0;
    bool prune = false;
    EventRetention retention;
    int64_t now = 0;
    int limit = 0;
    std::promise<int64_t>* pruned = nullptr;
  };

  bool step(sqlite3_stmt* s) {
    ResetGuard reset{s};
    return sqlite3_step(s) == SQLITE_DONE;
  }

  void loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      // The wait ends with an empty queue only when stopping, so this is the exit, reached after
      // the remaining jobs are done.
      if (queue_.empty()) return;
      std::vector<std::unique_ptr<Job>> jobs;
      if (queue_.front()->prune) {
        jobs.push_back(std::move(queue_.front()));
        queue_.pop_front();
      } else {
        // Only saves ahead of the next prune are grouped. With save, save, prune, save queued, the
        // rounds are two saves, the prune, then the last save. The cap counts batches, not events.
        while (!queue_.empty() && !queue_.front()->prune && jobs.size() < 256) {
          jobs.push_back(std::move(queue_.front()));
          queue_.pop_front();
        }
      }
      // Database work and callbacks run unlocked, so callers can go on queueing meanwhile.
      lock.unlock();
      if (jobs.front()->prune) {
        jobs.front()->pruned->set_value(pruneStep(*jobs.front()));
      } else {
        const bool ok = commit(jobs);
        // The group shares one transaction, so a single failed insert reports Error to every batch
        // in it.
        for (auto& j : jobs) j->done(ok ? SaveOutcome::Stored : SaveOutcome::Error, ok ? j->added : 0);
      }
      lock.lock();
      // Lowered only after the callbacks have run, which is what lets drainAsync cover them.
      pending_ -= jobs.size();
      drained_.notify_all();
    }
  }

  bool commit(const std::vector<std::unique_ptr<Job>>& jobs) {
    sqlite3* db = writer_.db;
    auto fail = [&](const char* what) {
      log::error(std::string("event store: ") + what + " failed: " + sqlite3_errmsg(db));
      // Autocommit is off only while a transaction is open. A failed begin opens none, and SQLite
      // rolls back by itself on some errors, so a rollback is not always due.
      if (!sqlite3_get_autocommit(db)) step(rollback_.s);
      return false;
    };
    if (!step(begin_.s)) return fail("begin");
    const int64_t received = nowSeconds();
    for (const auto& j : jobs) {
      j->added = 0;
      for (const EventRecord& e : j->batch.events) {
        sqlite3_stmt* s = insert_.s;
        ResetGuard reset{s};
        // SQLITE_STATIC makes SQLite use the string without copying it; the jobs outlive the step,
        // so the pointers stay valid.
        sqlite3_bind_text64(s, 1, e.session.c_str(), e.session.size(), SQLITE_STATIC, SQLITE_UTF8);
        sqlite3_bind_int64(s, 2, e.seq);
        sqlite3_bind_text64(s, 3, e.name.c_str(), e.name.size(), SQLITE_STATIC, SQLITE_UTF8);
        sqlite3_bind_int64(s, 4, e.clientTime);
        sqlite3_bind_int64(s, 5, received);
        sqlite3_bind_int64(s, 6, j->batch.gid);
        sqlite3_bind_int(s, 7, j->batch.gameVersion);
        sqlite3_bind_text64(s, 8, j->batch.uploader.c_str(), j->batch.uploader.size(), SQLITE_STATIC,
                            SQLITE_UTF8);
        if (sqlite3_step(s) != SQLITE_DONE) return fail("insert");
        // An ignored duplicate of (session, seq) changes 0 rows. A batch of three events with one
        // already stored gives added = 2, and is still reported as Stored.
        j->added += sqlite3_changes(db);
      }
    }
    if (!step(commit_.s)) return fail("commit");
    return true;
  }

  // Both rules run in one transaction and share one limit: with a limit of 100 and 30 rows deleted
  // by age, at most 70 go by count.
  int64_t pruneStep(const Job& p) {
    sqlite3* db = writer_.db;
    auto fail = [&](const char* what) -> int64_t {
      log::error(std::string("event store: prune ") + what + " failed: " + sqlite3_errmsg(db));
      if (!sqlite3_get_autocommit(db)) step(rollback_.s);
      return -1;
    };
    if (!step(begin_.s)) return fail("begin");
    int64_t deleted = 0;
    if (p.retention.keepDays > 0) {
      ResetGuard reset{pruneAge_.s};
      // With now = 1000000 and keepDays = 2 the cutoff is 827200; a row received exactly then is
      // kept. The multiplication is done in 64 bits.
      sqlite3_bind_int64(pruneAge_.s, 1, p.now - int64_t{p.retention.keepDays} * 86400);
      sqlite3_bind_int(pruneAge_.s, 2, p.limit);
      if (sqlite3_step(pruneAge_.s) != SQLITE_DONE) return fail("by age");
      deleted += sqlite3_changes(db);
    }
    if (p.retention.keepEvents > 0 && deleted < p.limit) {
      ResetGuard reset{pruneCount_.s};
      // The offset finds the oldest row to keep, counting from the newest. With ids 1 to 10 and
      // keepEvents = 4, offset 3 gives id 7, and ids below 7 are deleted. With fewer rows than
      // that the subquery is NULL and nothing matches.
      sqlite3_bind_int64(pruneCount_.s, 1, p.retention.keepEvents - 1);
      sqlite3_bind_int64(pruneCount_.s, 2, p.limit - deleted);
      if (sqlite3_step(pruneCount_.s) != SQLITE_DONE) return fail("by count");
      deleted += sqlite3_changes(db);
    }
    if (!step(commit_.s)) return fail("commit");
    return deleted;
  }

  // Members are destroyed in reverse order, so the statements, declared after the connections, go
  // before them.
  Db writer_, reader_;
  Stmt begin_, commit_, rollback_, insert_, pruneAge_, pruneCount_, byName_, count_;
  // Guards the reader's statements only, so counts do not hold up saving. The writer's statements
  // need no lock, as only its thread uses them after init.
  std::mutex readMutex_;
  // Guards queue_, pending_ and stopping_.
  std::mutex mutex_;
  std::condition_variable wake_, drained_;
  std::deque<std::unique_ptr<Job>> queue_;
  // Jobs queued or being run; an empty queue alone does not mean the work is done.
  size_t pending_ = 0;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace

std::unique_ptr<EventStore> openSqliteEvents(const std::string& path, std::string* error) {
  auto store = std::make_unique<SqliteEvents>();
  if (!store->init(path, error)) return nullptr;
  return store;
}

}  // namespace ls::server::detail
