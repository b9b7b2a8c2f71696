// SQLite run store.
//
// Sections: statement helpers, connection setup and migrations, the group-commit writer,
// the reader pool, the store.
//
// Pruning goes through the writer thread too, one short transaction per call, so that it
// never holds the file's write lock against uploads for long.
//
// One writer connection owned by a writer thread takes every pending upload at once and
// commits them in one transaction (synchronous=FULL, WAL), so the fsync cost is shared by
// all uploads that arrived while the previous commit was running. Each caller waits until
// the batch holding its upload has committed. Reads go through a small pool of read-only
// connections, which WAL lets run beside the writer.
#include "stores.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include <sqlite3.h>
#include <unistd.h>

#include "ls/core/log.hpp"
#include "run_hash.hpp"

namespace ls::server::detail {
namespace {

// --- statement helpers -----------------------------------------------------------------------

struct Stmt {
  sqlite3_stmt* s = nullptr;
  Stmt() = default;
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  // Finalizing a null statement does nothing, so a Stmt that was not prepared, or whose prepare
  // failed, can be destroyed as it is.
  ~Stmt() { sqlite3_finalize(s); }
};

/// Resets a prepared statement when the scope ends, whatever path leaves it.
struct ResetGuard {
  // Borrowed: the guard leaves the statement prepared for its next use and does not finalize it.
  sqlite3_stmt* s;
  ~ResetGuard() {
    // A select left unreset would keep its read snapshot open, which stops WAL checkpoints from
    // passing it.
    sqlite3_reset(s);
    // A reset alone keeps the bound values, and those bound as SQLITE_STATIC point into memory
    // that the caller may free next.
    sqlite3_clear_bindings(s);
  }
};

bool exec(sqlite3* db, const char* sql, std::string* error) {
  char* msg = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &msg) != SQLITE_OK) {
    // The message has to be copied before it is freed. SQLite may leave it null, and then the
    // connection's own last error is used.
    if (error) *error = msg ? msg : sqlite3_errmsg(db);
    sqlite3_free(msg);
    return false;
  }
  return true;
}

bool prepare(sqlite3* db, const char* sql, Stmt& out, std::string* error) {
  // The persistent flag tells SQLite that the statement will be kept and run many times. With no
  // tail pointer passed, text after the first statement would go unnoticed, so `sql` must hold
  // exactly one.
  if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &out.s, nullptr) != SQLITE_OK) {
    if (error) *error = sqlite3_errmsg(db);
    return false;
  }
  return true;
}

// --- connection setup and migrations -----------------------------------------------------------

struct Db {
  sqlite3* db = nullptr;
  Db() = default;
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;
  ~Db() { sqlite3_close_v2(db); }
};

bool openConnection(const std::string& path, bool readOnly, Db& out, std::string* error) {
  // NOMUTEX drops SQLite's own locking, so two threads must not use one connection at the same
  // time. The store keeps to this by giving the writer connection to one thread and lending each
  // reader to one caller at a time.
  const int flags =
      (readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) | SQLITE_OPEN_NOMUTEX;
  if (sqlite3_open_v2(path.c_str(), &out.db, flags, nullptr) != SQLITE_OK) {
    // A failed open still leaves a handle that carries the message, except when there was no
    // memory for one. The destructor of `out` closes it.
    if (error) *error = out.db ? sqlite3_errmsg(out.db) : "out of memory";
    return false;
  }
  // Waits up to five seconds for another connection's lock before a statement fails as busy.
  sqlite3_busy_timeout(out.db, 5000);
  if (readOnly) return exec(out.db, "PRAGMA query_only=ON;", error);
  // FULL makes every commit survive a power cut, not only a crash of this process; the
  // batching of commits is what pays for it. Runs are tens to hundreds of KB: 16 KiB pages
  // (taken only by a new file) shorten their overflow chains and raise upload throughput.
  return exec(out.db, "PRAGMA page_size=16384; PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;", error);
}

// Migration steps: step i brings the schema from version i to i + 1.
constexpr const char* kMigrations[] = {
    "CREATE TABLE runs ("
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,"
    "  hash BLOB NOT NULL UNIQUE,"
    "  gid INTEGER NOT NULL,"
    "  body TEXT NOT NULL,"
    "  created_at INTEGER NOT NULL);",
    // The uploader keeps hand-outs fair between clients; created_at is searched by
    // retention.
    "ALTER TABLE runs ADD COLUMN uploader TEXT NOT NULL DEFAULT '';"
    "CREATE INDEX runs_created_at ON runs (created_at);",
    // A run replays only on the level and physics of its client's version: hand-outs match it.
    "ALTER TABLE runs ADD COLUMN game_version INTEGER NOT NULL DEFAULT 16;"
    "ALTER TABLE runs ADD COLUMN config_version INTEGER NOT NULL DEFAULT 0;",
    // The run list shows each run's length, and pages through one version's runs by id.
    "ALTER TABLE runs ADD COLUMN finish_tick INTEGER;"
    "CREATE INDEX runs_version_id ON runs (game_version, id);",
};
// migrate indexes kMigrations with every version below kSchemaVersion, so a missing step would be
// read past the end of the array.
static_assert(std::size(kMigrations) == kSchemaVersion, "one migration step per schema version");

// All steps and the new version number go into one transaction, so a failure leaves the file at
// its old version. A new file starts at version 0 and runs all four steps; a file at version 2
// runs kMigrations[2] and kMigrations[3], then records 4.
bool migrate(sqlite3* db, std::string* error) {
  // Takes the write lock before the version is read. Otherwise two processes starting on the same
  // file could both read the old version and both run the same step.
  if (!exec(db, "BEGIN IMMEDIATE;", error)) return false;
  // The rollback gets no error string, so the message of the step that failed is kept for the
  // caller.
  auto fail = [&] {
    exec(db, "ROLLBACK;", nullptr);
    return false;
  };
  if (!exec(db, "CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL);", error))
    return fail();
  int version = 0;
  {
    // The inner scope finalizes this select before the migration steps and the commit run on the
    // same connection.
    Stmt st;
    if (!prepare(db, "SELECT version FROM schema_version LIMIT 1;", st, error)) return fail();
    // A table just created has no row. One with version 0 is inserted so that the UPDATE at the
    // end has a row to change.
    if (sqlite3_step(st.s) == SQLITE_ROW)
      version = sqlite3_column_int(st.s, 0);
    else if (!exec(db, "INSERT INTO schema_version (version) VALUES (0);", error))
      return fail();
  }
  if (version > kSchemaVersion) {
    if (error) {
      *error = "the store has schema version " + std::to_string(version) + ", newer than this server's " +
               std::to_string(kSchemaVersion);
    }
    return fail();
  }
  for (int v = version; v < kSchemaVersion; ++v) {
    if (!exec(db, kMigrations[v], error)) return fail();
  }
  const std::string set = "UPDATE schema_version SET version = " + std::to_string(kSchemaVersion) + ";";
  if (!exec(db, set.c_str(), error)) return fail();
  // `fail` always gives false, so a commit that fails is rolled back and reported as a failure.
  return exec(db, "COMMIT;", error) || fail();
}

// --- the store ---------------------------------------------------------------------------------

struct Reader {
  // Declared before the statements so that it is destroyed after them: they are finalized first,
  // then the connection closes.
  Db db;
  Stmt recent, load, count, list, find;
};

/// The columns of a summary, read from `s` from column `first` on (see kSummaryColumns).
RunSummary readSummary(sqlite3_stmt* s, int first) {
  const auto* up = reinterpret_cast<const char*>(sqlite3_column_text(s, first + 2));
  RunSummary out;
  out.id = sqlite3_column_int64(s, first);
  out.gid = sqlite3_column_int64(s, first + 1);
  out.uploader = up ? up : "";
  out.gameVersion = sqlite3_column_int(s, first + 3);
  out.configVersion = sqlite3_column_int(s, first + 4);
  out.createdAt = sqlite3_column_int64(s, first + 5);
  // A NULL length reads as -1. commitBatch writes NULL for a negative length, so "no length"
  // survives the round trip, and rows older than the column read the same way.
  out.finishTick = sqlite3_column_type(s, first + 6) == SQLITE_NULL ? -1 : sqlite3_column_int(s, first + 6);
  return out;
}
// The order must match the offsets in readSummary. These are seven columns, 0 to 6, which is why
// find reads the body from column 7.
#define LS_SUMMARY_COLUMNS "id, gid, uploader, game_version, config_version, created_at, finish_tick"

class SqliteStore final : public RunStore {
 public:
  static std::unique_ptr<RunStore> open(const std::string& path, const StoreOptions& options,
                                        std::string* error) {
    // The constructor is private, so make_unique cannot reach it. If init fails, the store is
    // destroyed before its writer thread has been started.
    auto store = std::unique_ptr<SqliteStore>(new SqliteStore(options));
    if (!store->init(path, options, error)) return nullptr;
    return store;
  }

  // Jobs already queued are still carried out, and callbacks of asynchronous saves still run,
  // because the writer leaves its loop only once the queue is empty. The join has to come before
  // the members the thread uses are destroyed.
  ~SqliteStore() override {
    {
      std::lock_guard lock(mutex_);
      // Set under the mutex so that the writer cannot test its wait condition, miss the change and
      // then sleep through the wake-up.
      stopping_ = true;
    }
    wake_.notify_all();
    if (writer_.joinable()) writer_.join();
  }

  using RunStore::save;
  SaveOutcome save(const RunUpload& upload) override {
    // Hashing runs on the caller's thread and outside the lock, so it delays neither the writer
    // nor other uploads.
    const std::optional<RunHash> hash = hashRun(upload.text);
    if (!hash) {
      log::error("run store: the SHA-256 digest of a run failed; run not stored");
      return SaveOutcome::Error;
    }
    // The job lives on this stack frame and refers to the caller's text without copying it. That
    // holds because submit returns only when the writer has finished with it, or when it was not
    // queued at all.
    Pending p;
    p.upload = upload;
    p.hash = *hash;
    submit(p);
    return p.outcome;
  }

  // Returns without waiting for the commit. `done` runs on the writer thread, or on the calling
  // thread when hashing fails or the store is stopping. On the writer thread it must not call
  // save, prune or drainAsync, since each of them waits for the very thread it would be blocking.
  void saveAsync(const RunUpload& upload, SaveDone done) override {
    auto p = std::make_unique<Pending>();
    p->text.assign(upload.text);
    p->uploader.assign(upload.uploader);
    // The views are copied from the caller first and then pointed at the job's own strings. The
    // caller's text may be gone by the time the writer reads it.
    p->upload = upload;
    p->upload.text = p->text;
    p->upload.uploader = p->uploader;
    const std::optional<RunHash> hash = hashRun(p->text);
    if (!hash) {
      log::error("run store: the SHA-256 digest of a run failed; run not stored");
      return done(SaveOutcome::Error, 0);
    }
    p->hash = *hash;
    p->then = std::move(done);
    {
      std::lock_guard lock(mutex_);
      if (!stopping_) {
        ++asyncPending_;
        // From here the queue's raw pointer owns the job, and writeLoop deletes it after the
        // callback.
        queue_.push_back(p.release());
        wake_.notify_all();
        return;
      }
    }
    // Reached only when the store is stopping. The lock has been released by now, so the callback
    // does not run under the mutex.
    p->then(SaveOutcome::Error, 0);
  }

  // The counter drops only after the callbacks have returned, so asynchronous saves queued before
  // this call have been committed or failed, and told, when it returns. Saves queued meanwhile
  // prolong the wait.
  void drainAsync() override {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return asyncPending_ == 0; });
  }

  // Gives the number of runs deleted, at most `batch`, or -1 on failure or while stopping. A total
  // below `batch` means that no further run qualified in that transaction, so a caller can repeat
  // the call until then.
  int64_t prune(const Retention& retention, int64_t nowSeconds, int batch) override {
    if (!retention.enabled() || batch < 1) return 0;
    Pending p;
    p.kind = Pending::Kind::Prune;
    p.retention = retention;
    p.now = nowSeconds;
    p.batch = batch;
    submit(p);
    return p.pruned;
  }

  Lookup<std::vector<RunMeta>> recent(int limit) override {
    auto r = borrow();
    sqlite3_stmt* s = r.get()->recent.s;
    // Declared after the borrowed reader and so destroyed before it: the statement is reset before
    // another thread can get the reader.
    ResetGuard reset{s};
    // SQLite takes a negative LIMIT as no limit, which would return the whole table.
    sqlite3_bind_int(s, 1, limit < 1 ? 1 : limit);
    Lookup<std::vector<RunMeta>> out{true, std::vector<RunMeta>{}};
    int rc = 0;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
      const auto* up = reinterpret_cast<const char*>(sqlite3_column_text(s, 2));
      out.value->push_back(
          {sqlite3_column_int64(s, 0), sqlite3_column_int64(s, 1), up ? up : "", sqlite3_column_int(s, 3)});
    }
    // Any other code means the rows were cut short, and the ones already read are dropped instead
    // of passing for a full answer.
    if (rc == SQLITE_DONE) return out;
    log::error(std::string("run store: recent runs failed: ") + sqlite3_errmsg(r.get()->db.db));
    return {false, std::nullopt};
  }

  // Tells three cases apart: the text when the run exists, true with no value when there is no
  // such id, and false when the read failed.
  Lookup<std::string> load(int64_t id) override {
    auto r = borrow();
    sqlite3_stmt* s = r.get()->load.s;
    ResetGuard reset{s};
    sqlite3_bind_int64(s, 1, id);
    const int rc = sqlite3_step(s);
    if (rc == SQLITE_ROW) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
      // Asked after the text, so that it is the length of the UTF-8 form just fetched. The string
      // is copied out before the guard resets the statement and makes the pointer invalid.
      const int n = sqlite3_column_bytes(s, 0);
      return {true, std::string(text ? text : "", static_cast<size_t>(n))};
    }
    if (rc == SQLITE_DONE) return {true, std::nullopt};
    log::error(std::string("run store: load failed: ") + sqlite3_errmsg(r.get()->db.db));
    return {false, std::nullopt};
  }

  // Pages from the newest run down; `beforeId` is the smallest id of the page before, and 0 or
  // less starts at the top. With ids 9, 7 and 4 and a limit of 2, the first page is 9 and 7, and
  // `beforeId` 7 then gives 4. Runs added meanwhile do not shift later pages.
  Lookup<std::vector<RunSummary>> list(int32_t gameVersion, int64_t beforeId, int limit) override {
    auto r = borrow();
    sqlite3_stmt* s = r.get()->list.s;
    ResetGuard reset{s};
    sqlite3_bind_int(s, 1, gameVersion);
    sqlite3_bind_int64(s, 2, beforeId > 0 ? beforeId : INT64_MAX);
    sqlite3_bind_int(s, 3, std::clamp(limit, 1, kMaxListLimit));
    Lookup<std::vector<RunSummary>> out{true, std::vector<RunSummary>{}};
    int rc = 0;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) out.value->push_back(readSummary(s, 0));
    if (rc == SQLITE_DONE) return out;
    log::error(std::string("run store: run list failed: ") + sqlite3_errmsg(r.get()->db.db));
    return {false, std::nullopt};
  }

  Lookup<StoredRun> find(int64_t id) override {
    auto r = borrow();
    sqlite3_stmt* s = r.get()->find.s;
    ResetGuard reset{s};
    sqlite3_bind_int64(s, 1, id);
    const int rc = sqlite3_step(s);
    if (rc == SQLITE_ROW) {
      StoredRun run;
      run.summary = readSummary(s, 0);
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, 7));
      run.text.assign(text ? text : "", static_cast<size_t>(sqlite3_column_bytes(s, 7)));
      return {true, std::move(run)};
    }
    if (rc == SQLITE_DONE) return {true, std::nullopt};
    log::error(std::string("run store: find failed: ") + sqlite3_errmsg(r.get()->db.db));
    return {false, std::nullopt};
  }

  int64_t count() override {
    auto r = borrow();
    sqlite3_stmt* s = r.get()->count.s;
    ResetGuard reset{s};
    if (sqlite3_step(s) == SQLITE_ROW) return sqlite3_column_int64(s, 0);
    log::error(std::string("run store: count failed: ") + sqlite3_errmsg(r.get()->db.db));
    return -1;
  }

 private:
  /// A job for the writer thread: an upload (batched with others) or a pruning step.
  struct Pending {
    enum class Kind { Save, Prune } kind = Kind::Save;
    RunUpload upload;
    RunHash hash{};
    // Starts as a failure, so a job that submit turns away while stopping reports Error without
    // further work.
    SaveOutcome outcome = SaveOutcome::Error;
    Retention retention;
    int64_t now = 0;
    int batch = 0;
    int64_t pruned = -1;
    // Written and read under mutex_. Once it is set and the lock released, a waiting caller may
    // destroy the job.
    bool done = false;
    // Asynchronous saves own their texts and are told through `then`.
    std::string text, uploader;
    // Empty for blocking callers. writeLoop uses this to tell the jobs it has to delete from those
    // on a caller's stack.
    SaveDone then;
    // The new row's id, meaningful only with the outcome Stored; it stays 0 for a duplicate.
    int64_t id = 0;
  };

  // Queues a job owned by the caller and blocks until the writer is done with it. Leaving earlier
  // would let the writer write into a dead stack frame.
  void submit(Pending& p) {
    std::unique_lock lock(mutex_);
    if (stopping_) return;
    queue_.push_back(&p);
    wake_.notify_all();
    done_.wait(lock, [&] { return p.done; });
  }

  explicit SqliteStore(const StoreOptions& options)
      : maxBatch_(options.maxBatch < 1 ? 1 : options.maxBatch) {}

  bool init(const std::string& path, const StoreOptions& options, std::string* error) {
    std::error_code ec;
    const auto parent = std::filesystem::path(path).parent_path();
    // An error here is not reported on its own; a folder that is still missing makes the open
    // below fail with its message.
    if (!parent.empty()) std::filesystem::create_directories(parent, ec);
    // The writer connection comes first because it creates the file and its tables. The read-only
    // connections could do neither, and their statements would not prepare without the tables.
    if (!openConnection(path, false, writerDb_, error) || !migrate(writerDb_.db, error)) return false;
    if (!prepare(writerDb_.db, "BEGIN IMMEDIATE;", begin_, error) ||
        !prepare(writerDb_.db, "COMMIT;", commit_, error) ||
        !prepare(writerDb_.db, "ROLLBACK;", rollback_, error) ||
        !prepare(writerDb_.db,
                 "INSERT OR IGNORE INTO runs"
                 " (hash, gid, body, created_at, uploader, game_version, config_version, finish_tick)"
                 " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8);",
                 insert_, error) ||
        !prepare(writerDb_.db,
                 "DELETE FROM runs WHERE id IN"
                 " (SELECT id FROM runs WHERE created_at < ?1 ORDER BY created_at LIMIT ?2);",
                 pruneAge_, error) ||
        !prepare(writerDb_.db,
                 "DELETE FROM runs WHERE id IN (SELECT id FROM runs WHERE id <"
                 " (SELECT id FROM runs ORDER BY id DESC LIMIT 1 OFFSET ?1) ORDER BY id LIMIT ?2);",
                 pruneCount_, error))
      return false;
    // At least one reader, or borrow would wait forever.
    const int readers = options.connections < 1 ? 1 : options.connections;
    for (int i = 0; i < readers; ++i) {
      auto r = std::make_unique<Reader>();
      if (!openConnection(path, true, r->db, error) ||
          !prepare(r->db.db, "SELECT id, gid, uploader, game_version FROM runs ORDER BY id DESC LIMIT ?1;",
                   r->recent, error) ||
          !prepare(r->db.db, "SELECT body FROM runs WHERE id = ?1;", r->load, error) ||
          !prepare(r->db.db, "SELECT count(*) FROM runs;", r->count, error) ||
          !prepare(r->db.db,
                   "SELECT " LS_SUMMARY_COLUMNS " FROM runs WHERE game_version = ?1 AND id < ?2"
                   " ORDER BY id DESC LIMIT ?3;",
                   r->list, error) ||
          !prepare(r->db.db, "SELECT " LS_SUMMARY_COLUMNS ", body FROM runs WHERE id = ?1;", r->find, error))
        return false;
      // The raw pointer is taken before the move empties `r`. readers_ owns the object, whose
      // address stays the same when the vector grows.
      free_.push_back(r.get());
      readers_.push_back(std::move(r));
    }
    // Started last, so a failed init leaves no thread behind and the writer connection passes to
    // this thread only after setup is done.
    writer_ = std::thread([this] { writeLoop(); });
    return true;
  }

  // --- the group-commit writer ---

  void writeLoop() {
    // The lock is held except during database work and callbacks. Uploads that arrive in those
    // gaps queue up and form the next batch.
    std::vector<Pending*> batch;
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping and drained
      batch.clear();
      if (queue_.front()->kind == Pending::Kind::Prune) {
        batch.push_back(queue_.front());
        queue_.pop_front();
        lock.unlock();
        pruneStep(*batch.front());
      } else {
        // Takes saves from the front up to the first pruning job, so jobs run in the order they
        // were queued. Save, save, prune, save becomes a batch of two, a pruning step and a batch
        // of one. maxBatch_ is at least 1, since 0 would leave the queue untouched and the loop
        // spinning.
        while (!queue_.empty() && queue_.front()->kind == Pending::Kind::Save &&
               batch.size() < static_cast<size_t>(maxBatch_)) {
          batch.push_back(queue_.front());
          queue_.pop_front();
        }
        lock.unlock();
        commitBatch(batch);
      }
      // Asynchronous saves are told and freed here; waiting callers are woken.
      size_t told = 0;
      // Runs without the mutex, so a callback may itself call saveAsync.
      for (Pending*& p : batch) {
        if (p->then) {
          p->then(p->outcome, p->id);
          delete p;
          // Marks the slot as freed for the loop below, which must touch only the jobs of waiting
          // callers.
          p = nullptr;
          ++told;
        }
      }
      lock.lock();
      asyncPending_ -= told;
      for (Pending* p : batch)
        if (p) p->done = true;
      // submit and drainAsync wait on the same condition with different predicates, so all of them
      // have to be woken.
      done_.notify_all();
    }
  }

  bool step(sqlite3_stmt* s) {
    ResetGuard reset{s};
    return sqlite3_step(s) == SQLITE_DONE;
  }

  // The batch succeeds or fails as a whole: one failed insert rolls back the runs before it too,
  // and every caller gets Error.
  void commitBatch(const std::vector<Pending*>& batch) {
    sqlite3* db = writerDb_.db;
    auto failAll = [&](const char* what) {
      log::error(std::string("run store: ") + what + " failed: " + sqlite3_errmsg(db));
      // Autocommit is on when no transaction is open, either because the begin failed or because
      // SQLite already rolled back by itself after the error. A ROLLBACK would then be an error of
      // its own.
      if (!sqlite3_get_autocommit(db)) step(rollback_.s);
      for (Pending* p : batch) p->outcome = SaveOutcome::Error;
    };
    if (!step(begin_.s)) return failAll("begin");
    // Read once, after the write lock is held, so all runs of a batch share one created_at.
    const int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    for (Pending* p : batch) {
      sqlite3_stmt* s = insert_.s;
      // Scoped to one pass of the loop, so the shared insert is ready again for the next run.
      ResetGuard reset{s};
      // SQLITE_STATIC makes SQLite use the bytes in place. They belong to the job or its waiting
      // caller and outlive this step.
      sqlite3_bind_blob(s, 1, p->hash.data(), static_cast<int>(p->hash.size()), SQLITE_STATIC);
      sqlite3_bind_int64(s, 2, p->upload.gid);
      sqlite3_bind_text64(s, 3, p->upload.text.data(), p->upload.text.size(), SQLITE_STATIC, SQLITE_UTF8);
      sqlite3_bind_int64(s, 4, now);
      // An empty view may carry no pointer, which SQLite would bind as NULL.
      sqlite3_bind_text64(s, 5, p->upload.uploader.empty() ? "" : p->upload.uploader.data(),
                          p->upload.uploader.size(), SQLITE_STATIC, SQLITE_UTF8);
      sqlite3_bind_int(s, 6, p->upload.gameVersion);
      sqlite3_bind_int(s, 7, p->upload.configVersion);
      if (p->upload.finishTick >= 0)
        sqlite3_bind_int(s, 8, p->upload.finishTick);
      else
        sqlite3_bind_null(s, 8);
      if (sqlite3_step(s) != SQLITE_DONE) return failAll("insert");
      // The insert changes no row when the hash is already there. If the same run comes twice in
      // one batch, the first gives 1 and Stored, the second 0 and Duplicate.
      p->outcome = sqlite3_changes(db) == 1 ? SaveOutcome::Stored : SaveOutcome::Duplicate;
      // An ignored insert leaves the last row id as it was, so reading it for a duplicate would
      // give the id of an earlier run.
      if (p->outcome == SaveOutcome::Stored) p->id = sqlite3_last_insert_rowid(db);
    }
    // The outcomes set above hold only if this succeeds; otherwise failAll replaces them all with
    // Error.
    if (!step(commit_.s)) return failAll("commit");
  }

  /// One pruning transaction: runs past their age first, then runs beyond the count kept.
  void pruneStep(Pending& p) {
    sqlite3* db = writerDb_.db;
    auto fail = [&](const char* what) {
      log::error(std::string("run store: prune ") + what + " failed: " + sqlite3_errmsg(db));
      if (!sqlite3_get_autocommit(db)) step(rollback_.s);
      p.pruned = -1;
    };
    if (!step(begin_.s)) return fail("begin");
    int64_t deleted = 0;
    if (p.retention.keepDays > 0) {
      ResetGuard reset{pruneAge_.s};
      // The cutoff is computed in 64 bits. With keepDays 30 and a time of 1700000000 it is
      // 1700000000 - 2592000 = 1697408000, and a run created exactly then is kept.
      sqlite3_bind_int64(pruneAge_.s, 1, p.now - int64_t{p.retention.keepDays} * 86400);
      sqlite3_bind_int(pruneAge_.s, 2, p.batch);
      if (sqlite3_step(pruneAge_.s) != SQLITE_DONE) return fail("by age");
      deleted += sqlite3_changes(db);
    }
    // Both rules share one budget. With a batch of 100 and 30 runs deleted by age, at most 70 more
    // go by count.
    if (p.retention.keepRuns > 0 && deleted < p.batch) {
      ResetGuard reset{pruneCount_.s};
      // The offset finds the oldest id to keep. With keepRuns 3 and ids 1 to 5 it skips two from
      // the top and lands on 3, so 1 and 2 go. With fewer runs than that the subquery gives NULL,
      // the comparison is never true and nothing is deleted.
      sqlite3_bind_int64(pruneCount_.s, 1, p.retention.keepRuns - 1);
      sqlite3_bind_int64(pruneCount_.s, 2, p.batch - deleted);
      if (sqlite3_step(pruneCount_.s) != SQLITE_DONE) return fail("by count");
      deleted += sqlite3_changes(db);
    }
    if (!step(commit_.s)) return fail("commit");
    p.pruned = deleted;
  }

  // --- the reader pool ---

  class Borrowed {
   public:
    Borrowed(SqliteStore& s, Reader* r) : store_(s), reader_(r) {}
    // The reader goes back under the lock, and the wake-up follows once the lock is free. One
    // returned reader can serve one waiter, so one is woken.
    ~Borrowed() {
      {
        std::lock_guard lock(store_.readersMutex_);
        store_.free_.push_back(reader_);
      }
      store_.readerFree_.notify_one();
    }
    // A copy would return the same reader twice and lend it to two threads.
    Borrowed(const Borrowed&) = delete;
    Borrowed& operator=(const Borrowed&) = delete;
    Reader* get() const { return reader_; }

   private:
    SqliteStore& store_;
    Reader* reader_;
  };

  // Blocks until a reader is free. A thread that already holds one must not borrow a second: in a
  // pool of one it would wait for itself.
  Borrowed borrow() {
    std::unique_lock lock(readersMutex_);
    readerFree_.wait(lock, [&] { return !free_.empty(); });
    Reader* r = free_.back();
    free_.pop_back();
    return Borrowed(*this, r);
  }

  const int maxBatch_;
  // Declared before the statements below, so they are finalized before it closes.
  Db writerDb_;
  Stmt begin_, commit_, rollback_, insert_, pruneAge_, pruneCount_;

  // Guards queue_, asyncPending_, stopping_ and the `done` flag of each queued job. The reader
  // pool has its own mutex, so reads do not contend with uploads for this one.
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  std::deque<Pending*> queue_;
  size_t asyncPending_ = 0;
  bool stopping_ = false;
  std::thread writer_;

  std::mutex readersMutex_;
  std::condition_variable readerFree_;
  std::vector<std::unique_ptr<Reader>> readers_;
  std::vector<Reader*> free_;
};

}  // namespace

int probeSqliteStore(const std::string& path, std::string* error) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!fs::exists(path, ec)) {
    // The store is created on start: its nearest existing folder must be writable.
    fs::path dir = fs::path(path).parent_path();
    while (!dir.empty() && !fs::exists(dir, ec)) dir = dir.parent_path();
    // A bare file name has no parent folder and means the current one. For a/b/runs.db with only
    // `a` present, the loop above climbs from a/b to `a`, and that is the folder tested.
    if (dir.empty()) dir = ".";
    if (!fs::is_directory(dir, ec) || ::access(dir.c_str(), W_OK) != 0) {
      if (error) *error = "cannot create the store in " + dir.string();
      return -1;
    }
    return 0;
  }
  Db db;
  // Opened without the create flag, so the probe leaves no new file behind.
  if (sqlite3_open_v2(path.c_str(), &db.db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    if (error) *error = db.db ? sqlite3_errmsg(db.db) : "out of memory";
    return -1;
  }
  Stmt st;
  if (sqlite3_prepare_v2(db.db, "SELECT version FROM schema_version LIMIT 1;", -1, &st.s, nullptr) !=
      SQLITE_OK) {
    // A file without the table is no store of ours, unless it is empty.
    Stmt any;
    // An empty file is a valid database with no entries in sqlite_master. It counts as version 0,
    // as migrate would treat it.
    if (sqlite3_prepare_v2(db.db, "SELECT count(*) FROM sqlite_master;", -1, &any.s, nullptr) == SQLITE_OK &&
        sqlite3_step(any.s) == SQLITE_ROW && sqlite3_column_int(any.s, 0) == 0)
      return 0;
    if (error) *error = std::string("not a run store: ") + sqlite3_errmsg(db.db);
    return -1;
  }
  // A version table without a row also counts as version 0.
  return sqlite3_step(st.s) == SQLITE_ROW ? sqlite3_column_int(st.s, 0) : 0;
}

std::unique_ptr<RunStore> openSqliteStore(const std::string& path, const StoreOptions& options,
                                          std::string* error) {
  return SqliteStore::open(path, options, error);
}

}  // namespace ls::server::detail
