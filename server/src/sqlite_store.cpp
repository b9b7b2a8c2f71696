// SQLite run store.
//
// Sections: migrations, statements, the store (saves, retention, reads, health), probing.
//
// Writes go through the file's shared writer (sqlite_writer.hpp): every upload waiting is
// committed in one transaction (group commit, synchronous=FULL, WAL) and told only once that
// committed; a run already stored is told at once, without a commit. Retention steps are
// background jobs of the same writer, each a few milliseconds, taken only when no upload
// waits. Reads go through a small pool of read-only connections, which WAL lets run beside
// the writer.
//
// A run's text is stored compressed (stored_run.hpp) in run_bodies, apart from its summary in
// runs: the candidates and the run list read summaries only, and a page of summaries is a few
// database pages instead of a walk past every run's text.
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "ls/core/log.hpp"
#include "run_hash.hpp"
#include "sqlite_util.hpp"
#include "sqlite_writer.hpp"
#include "store_log.hpp"
#include "stored_run.hpp"
#include "stores.hpp"

namespace ls::server::detail {
namespace {

using namespace sqlite;

// --- migrations ----------------------------------------------------------------------------------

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
    // Texts compressed, in a table apart from the summaries. The ids stay (clients hold them),
    // and so does the id sequence, so that an id is never handed to another run.
    "CREATE TABLE run_bodies (id INTEGER PRIMARY KEY, body BLOB NOT NULL);"
    "INSERT INTO run_bodies (id, body) SELECT id, ls_wrap(body) FROM runs;"
    "CREATE TABLE runs_summary ("
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,"
    "  hash BLOB NOT NULL UNIQUE,"
    "  gid INTEGER NOT NULL,"
    "  created_at INTEGER NOT NULL,"
    "  uploader TEXT NOT NULL DEFAULT '',"
    "  game_version INTEGER NOT NULL DEFAULT 16,"
    "  config_version INTEGER NOT NULL DEFAULT 0,"
    "  finish_tick INTEGER);"
    "INSERT INTO runs_summary (id, hash, gid, created_at, uploader, game_version, config_version, "
    "finish_tick)"
    "  SELECT id, hash, gid, created_at, uploader, game_version, config_version, finish_tick FROM runs;"
    // The old sequence is at least every id copied (sqlite_sequence has no key: one row each).
    "DELETE FROM sqlite_sequence WHERE name = 'runs_summary';"
    "INSERT INTO sqlite_sequence (name, seq) SELECT 'runs_summary', seq FROM sqlite_sequence WHERE name = "
    "'runs';"
    "DROP TABLE runs;"
    "ALTER TABLE runs_summary RENAME TO runs;"
    // Ids follow the upload time, so retention walks the oldest ids instead of an index on
    // the time that every upload would have to write too.
    "CREATE INDEX runs_version_id ON runs (game_version, id);",
    // What re-simulating each run found: runs stored before are verified in the background
    // (found by the partial index) and hidden until their verdict says they finish.
    "ALTER TABLE runs ADD COLUMN verdict TEXT;"
    "ALTER TABLE runs ADD COLUMN verified_tick INTEGER;"
    "CREATE INDEX runs_unverified ON runs (id) WHERE verdict IS NULL;",
};
// migrate indexes kMigrations with every version below kSchemaVersion, so a missing step would be
// read past the end of the array.
static_assert(std::size(kMigrations) == kSchemaVersion, "one migration step per schema version");

constexpr Schema kSchema{"schema_version", kMigrations, [](int version) {
                           return "the store has schema version " + std::to_string(version) +
                                  ", newer than this server's " + std::to_string(kSchemaVersion);
                         }};

// --- statements ----------------------------------------------------------------------------------

static_assert(kShownVerdict == "finishes", "the statements below name the verdict of runs shown");

#define LS_SUMMARY_COLUMNS "id, gid, uploader, game_version, config_version, created_at, finish_tick"

/// The columns of a summary, read from `s` from column `first` on (see LS_SUMMARY_COLUMNS).
RunSummary readSummary(sqlite3_stmt* s, int first) {
  const auto* up = reinterpret_cast<const char*>(sqlite3_column_text(s, first + 2));
  RunSummary out;
  out.id = sqlite3_column_int64(s, first);
  out.gid = sqlite3_column_int64(s, first + 1);
  out.uploader = up ? up : "";
  out.gameVersion = sqlite3_column_int(s, first + 3);
  out.configVersion = sqlite3_column_int(s, first + 4);
  out.createdAt = sqlite3_column_int64(s, first + 5);
  out.finishTick = sqlite3_column_type(s, first + 6) == SQLITE_NULL ? -1 : sqlite3_column_int(s, first + 6);
  return out;
}

std::string_view blobOf(sqlite3_stmt* s, int column) {
  const auto* p = static_cast<const char*>(sqlite3_column_blob(s, column));
  return p ? std::string_view(p, static_cast<size_t>(sqlite3_column_bytes(s, column))) : std::string_view();
}

struct Reader {
  Db db;
  Stmt recent, load, count, list, find, unverified, verdicts;
};

/// The writer's statements of this store (on the writer's connection, used on its thread).
struct WriterStatements {
  Stmt exists, insert, insertBody, oldest, belowNewest, deleteRun, deleteBody, setVerdict;
  void finalize() {
    for (Stmt* s :
         {&exists, &insert, &insertBody, &oldest, &belowNewest, &deleteRun, &deleteBody, &setVerdict})
      s->finalize();
  }
};

void bindTick(sqlite3_stmt* q, int column, int32_t tick) {
  if (tick >= 0)
    sqlite3_bind_int(q, column, tick);
  else
    sqlite3_bind_null(q, column);
}

void bindText(sqlite3_stmt* q, int column, const std::string& text) {
  if (text.empty())
    sqlite3_bind_null(q, column);
  else
    sqlite3_bind_text64(q, column, text.c_str(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
}

int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

/// The longest a retention step deletes: it rides along with the next uploads' commit (or has
/// a commit of its own while none wait), so this is what it may add to an upload.
constexpr auto kPruneStepTime = std::chrono::milliseconds(2);

// --- the store -----------------------------------------------------------------------------------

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

  ~SqliteStore() override {
    if (writer_) {
      writer_->drain();
      writer_->call([this](sqlite3*) { w_.finalize(); });
    }
  }

  // --- saves ---

  void saveAsync(const RunUpload& upload, SaveDone done) override {
    const std::optional<RunHash> hash = hashRun(upload.text);
    if (!hash) {
      storeError("sqlite digest", "run store: the SHA-256 digest of a run failed; run not stored");
      return done(SaveOutcome::Error, 0);
    }
    // The state of one save, shared by the writer's steps; compressed here, on the caller's
    // thread (there are several), not on the one writer thread.
    struct Save {
      RunHash hash;
      std::string body, uploader, verdict;
      int64_t gid;
      int32_t gameVersion, configVersion, finishTick, verifiedTick;
      bool duplicate = false;
      int64_t id = 0;
      SaveDone done;
    };
    auto s = std::make_shared<Save>(Save{*hash, storedForm(upload.text), std::string(upload.uploader),
                                         std::string(upload.verdict), upload.gid, upload.gameVersion,
                                         upload.configVersion, upload.finishTick, upload.verifiedTick, false,
                                         0, std::move(done)});
    WriteJob job;
    job.settle = [this, s](sqlite3*) {
      sqlite3_stmt* q = w_.exists.s;
      ResetGuard reset{q};
      sqlite3_bind_blob(q, 1, s->hash.data(), static_cast<int>(s->hash.size()), SQLITE_STATIC);
      s->duplicate = sqlite3_step(q) == SQLITE_ROW;
      return s->duplicate;
    };
    job.apply = [this, s](sqlite3* db) {
      sqlite3_stmt* q = w_.insert.s;
      ResetGuard reset{q};
      sqlite3_bind_blob(q, 1, s->hash.data(), static_cast<int>(s->hash.size()), SQLITE_STATIC);
      sqlite3_bind_int64(q, 2, s->gid);
      sqlite3_bind_int64(q, 3, nowSeconds());
      sqlite3_bind_text64(q, 4, s->uploader.c_str(), s->uploader.size(), SQLITE_STATIC, SQLITE_UTF8);
      sqlite3_bind_int(q, 5, s->gameVersion);
      sqlite3_bind_int(q, 6, s->configVersion);
      bindTick(q, 7, s->finishTick);
      bindText(q, 8, s->verdict);
      bindTick(q, 9, s->verifiedTick);
      if (sqlite3_step(q) != SQLITE_DONE) return false;
      // The same text twice in one batch: the second is ignored.
      s->duplicate = sqlite3_changes(db) == 0;
      if (s->duplicate) return true;
      s->id = sqlite3_last_insert_rowid(db);
      sqlite3_stmt* b = w_.insertBody.s;
      ResetGuard resetBody{b};
      sqlite3_bind_int64(b, 1, s->id);
      sqlite3_bind_blob64(b, 2, s->body.data(), s->body.size(), SQLITE_STATIC);
      return sqlite3_step(b) == SQLITE_DONE;
    };
    job.done = [s](bool committed) {
      const SaveDone tell = std::move(s->done);
      if (!committed) return tell(SaveOutcome::Error, 0);
      if (s->duplicate) return tell(SaveOutcome::Duplicate, 0);
      tell(SaveOutcome::Stored, s->id);
    };
    if (!writer_->post(job)) {
      storeError("sqlite queue", "run store: the writer's queue is full; run not stored");
      s->done(SaveOutcome::Error, 0);
    }
  }

  void drainAsync() override { writer_->drain(); }

  // --- verdicts ---

  bool setVerdicts(const std::vector<VerdictUpdate>& verdicts) override {
    if (verdicts.empty()) return true;
    std::promise<bool> result;
    auto future = result.get_future();
    WriteJob job;
    job.joins = true;  // a few row updates: they may ride along with the next uploads' commit
    job.apply = [this, &verdicts](sqlite3*) {
      sqlite3_stmt* q = w_.setVerdict.s;
      for (const VerdictUpdate& v : verdicts) {
        ResetGuard reset{q};
        sqlite3_bind_int64(q, 1, v.id);
        bindText(q, 2, v.verdict);
        bindTick(q, 3, v.verifiedTick);
        if (sqlite3_step(q) != SQLITE_DONE) return false;
      }
      return true;
    };
    job.done = [&result](bool committed) { result.set_value(committed); };
    if (!writer_->post(job, true)) return false;
    return future.get();
  }

  Lookup<std::vector<UnverifiedRun>> unverified(int64_t afterId, int limit) override {
    auto r = borrow();
    sqlite3_stmt* s = r.get()->unverified.s;
    ResetGuard reset{s};
    sqlite3_bind_int64(s, 1, afterId);
    sqlite3_bind_int(s, 2, std::clamp(limit, 1, kMaxListLimit));
    Lookup<std::vector<UnverifiedRun>> out{true, std::vector<UnverifiedRun>{}};
    int rc = 0;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
      auto text = runFromStored(blobOf(s, 2));
      if (!text) continue;  // told by runFromStored; a body that cannot be read stays unverified
      out.value->push_back({sqlite3_column_int64(s, 0), sqlite3_column_int(s, 1), std::move(*text)});
    }
    if (rc == SQLITE_DONE) return out;
    return readFailed<std::vector<UnverifiedRun>>("unverified runs", r.get());
  }

  Lookup<std::vector<VerdictCount>> verdictCounts() override {
    auto r = borrow();
    sqlite3_stmt* s = r.get()->verdicts.s;
    ResetGuard reset{s};
    Lookup<std::vector<VerdictCount>> out{true, std::vector<VerdictCount>{}};
    int rc = 0;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
      const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
      out.value->push_back({name ? name : "", sqlite3_column_int64(s, 1)});
    }
    if (rc == SQLITE_DONE) return out;
    return readFailed<std::vector<VerdictCount>>("verdicts", r.get());
  }

  // --- retention ---

  int64_t prune(const Retention& retention, int64_t now, int batch) override {
    if (!retention.enabled() || batch < 1) return 0;
    std::promise<int64_t> result;
    auto future = result.get_future();
    auto deleted = std::make_shared<int64_t>(0);
    WriteJob job;
    job.apply = [this, retention, now, batch, deleted](sqlite3* db) {
      return pruneStep(db, retention, now, batch, *deleted);
    };
    job.done = [&result, deleted](bool committed) { result.set_value(committed ? *deleted : -1); };
    if (!writer_->post(job, true)) return -1;
    return future.get();
  }

  // --- reads ---

  Lookup<std::vector<RunMeta>> recent(int limit) override {
    auto r = borrow();
    sqlite3_stmt* s = r.get()->recent.s;
    ResetGuard reset{s};
    sqlite3_bind_int(s, 1, limit < 1 ? 1 : limit);
    Lookup<std::vector<RunMeta>> out{true, std::vector<RunMeta>{}};
    int rc = 0;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
      const auto* up = reinterpret_cast<const char*>(sqlite3_column_text(s, 2));
      out.value->push_back(
          {sqlite3_column_int64(s, 0), sqlite3_column_int64(s, 1), up ? up : "", sqlite3_column_int(s, 3)});
    }
    if (rc == SQLITE_DONE) return out;
    return readFailed<std::vector<RunMeta>>("recent runs", r.get());
  }

  Lookup<std::string> load(int64_t id) override {
    auto r = borrow();
    sqlite3_stmt* s = r.get()->load.s;
    ResetGuard reset{s};
    sqlite3_bind_int64(s, 1, id);
    const int rc = sqlite3_step(s);
    if (rc == SQLITE_ROW) return {true, runFromStored(blobOf(s, 0))};
    if (rc == SQLITE_DONE) return {true, std::nullopt};
    return readFailed<std::string>("load", r.get());
  }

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
    return readFailed<std::vector<RunSummary>>("run list", r.get());
  }

  Lookup<StoredRun> find(int64_t id) override {
    auto r = borrow();
    sqlite3_stmt* s = r.get()->find.s;
    ResetGuard reset{s};
    sqlite3_bind_int64(s, 1, id);
    const int rc = sqlite3_step(s);
    if (rc == SQLITE_ROW) {
      auto text = runFromStored(blobOf(s, 7));
      if (!text) return {true, std::nullopt};
      return {true, StoredRun{readSummary(s, 0), std::move(*text)}};
    }
    if (rc == SQLITE_DONE) return {true, std::nullopt};
    return readFailed<StoredRun>("find", r.get());
  }

  int64_t count() override {
    auto r = borrow();
    sqlite3_stmt* s = r.get()->count.s;
    ResetGuard reset{s};
    if (sqlite3_step(s) == SQLITE_ROW) return sqlite3_column_int64(s, 0);
    readFailed<int>("count", r.get());
    return -1;
  }

  int readers() const override { return static_cast<int>(readers_.size()); }

  // --- health ---

  WriteHealth writeHealth() override {
    const WriteState w = writer_->state();
    if (!w.ok) return {false, w.why};
    std::lock_guard lock(diskMutex_);
    return disk_;
  }

  void checkWrites() override {
    writer_->probe();
    WriteHealth disk;
    struct statvfs fs {};
    const std::string dir = std::filesystem::path(writer_->path()).parent_path().string();
    if (::statvfs(dir.empty() ? "." : dir.c_str(), &fs) == 0) {
      const auto free = static_cast<int64_t>(fs.f_bavail) * static_cast<int64_t>(fs.f_frsize);
      if (free < minFreeDisk_)
        disk = {false, "disk nearly full (" + std::to_string(free >> 20) + " MiB free)"};
    }
    std::lock_guard lock(diskMutex_);
    disk_ = disk;
  }

 private:
  explicit SqliteStore(const StoreOptions& options) : minFreeDisk_(options.minFreeDiskBytes) {}

  template <class T>
  Lookup<T> readFailed(const char* what, Reader* r) {
    storeError(std::string("sqlite read ") + what,
               std::string("run store: ") + what + " failed: " + sqlite3_errmsg(r->db.db));
    return {false, std::nullopt};
  }

  bool init(const std::string& path, const StoreOptions& options, std::string* error) {
    writer_ = Writer::forFile(path, std::max(100, options.timeoutMs), error);
    if (!writer_) return false;
    const bool ready = writer_->call([&](sqlite3* db) {
      return db && migrate(db, kSchema, error) &&
             prepare(db, "SELECT 1 FROM runs WHERE hash = ?1;", w_.exists, error) &&
             prepare(db,
                     "INSERT OR IGNORE INTO runs (hash, gid, created_at, uploader, game_version,"
                     " config_version, finish_tick, verdict, verified_tick)"
                     " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9);",
                     w_.insert, error) &&
             prepare(db, "INSERT INTO run_bodies (id, body) VALUES (?1, ?2);", w_.insertBody, error) &&
             // Among the oldest ids, those past the age: bounded work even when none is.
             prepare(db,
                     "SELECT id FROM (SELECT id, created_at FROM runs ORDER BY id LIMIT ?2) WHERE created_at "
                     "< ?1;",
                     w_.oldest, error) &&
             prepare(db,
                     "SELECT id FROM runs WHERE id <"
                     " (SELECT id FROM runs ORDER BY id DESC LIMIT 1 OFFSET ?1) ORDER BY id LIMIT ?2;",
                     w_.belowNewest, error) &&
             prepare(db, "DELETE FROM runs WHERE id = ?1;", w_.deleteRun, error) &&
             prepare(db, "DELETE FROM run_bodies WHERE id = ?1;", w_.deleteBody, error) &&
             prepare(db, "UPDATE runs SET verdict = ?2, verified_tick = ?3 WHERE id = ?1;", w_.setVerdict,
                     error);
    });
    if (!ready) return false;
    const int n = options.connections < 1 ? 1 : options.connections;
    for (int i = 0; i < n; ++i) {
      auto r = std::make_unique<Reader>();
      if (!openConnection(path, true, r->db, error, 0, std::max(100, options.timeoutMs)) ||
          !prepare(r->db.db,
                   "SELECT id, gid, uploader, game_version FROM runs WHERE verdict = 'finishes'"
                   " ORDER BY id DESC LIMIT ?1;",
                   r->recent, error) ||
          !prepare(r->db.db, "SELECT body FROM run_bodies WHERE id = ?1;", r->load, error) ||
          !prepare(r->db.db, "SELECT count(*) FROM runs;", r->count, error) ||
          !prepare(r->db.db,
                   "SELECT " LS_SUMMARY_COLUMNS " FROM runs WHERE game_version = ?1 AND id < ?2"
                   " AND verdict = 'finishes' ORDER BY id DESC LIMIT ?3;",
                   r->list, error) ||
          !prepare(
              r->db.db,
              "SELECT r.id, r.gid, r.uploader, r.game_version, r.config_version, r.created_at, r.finish_tick,"
              " b.body FROM runs r JOIN run_bodies b ON b.id = r.id WHERE r.id = ?1 AND r.verdict = "
              "'finishes';",
              r->find, error) ||
          !prepare(r->db.db,
                   "SELECT r.id, r.game_version, b.body FROM runs r JOIN run_bodies b ON b.id = r.id"
                   " WHERE r.verdict IS NULL AND r.id > ?1 ORDER BY r.id LIMIT ?2;",
                   r->unverified, error) ||
          !prepare(r->db.db, "SELECT coalesce(verdict, ''), count(*) FROM runs GROUP BY 1 ORDER BY 1;",
                   r->verdicts, error))
        return false;
      free_.push_back(r.get());
      readers_.push_back(std::move(r));
    }
    checkWrites();
    return true;
  }

  /// One retention step, inside the writer's transaction: runs past their age first, then
  /// runs beyond the number kept, in small chunks until `batch` or the step's time is spent.
  bool pruneStep(sqlite3* db, const Retention& retention, int64_t now, int batch, int64_t& deleted) {
    (void)db;
    const auto until = std::chrono::steady_clock::now() + kPruneStepTime;
    constexpr int kChunk = 16;
    deleted = 0;
    auto deleteIds = [&](sqlite3_stmt* select) -> int {
      std::vector<int64_t> ids;
      {
        ResetGuard reset{select};
        int rc = 0;
        while ((rc = sqlite3_step(select)) == SQLITE_ROW) ids.push_back(sqlite3_column_int64(select, 0));
        if (rc != SQLITE_DONE) return -1;
      }
      for (int64_t id : ids) {
        for (sqlite3_stmt* del : {w_.deleteBody.s, w_.deleteRun.s}) {
          ResetGuard reset{del};
          sqlite3_bind_int64(del, 1, id);
          if (sqlite3_step(del) != SQLITE_DONE) return -1;
        }
      }
      return static_cast<int>(ids.size());
    };
    for (int rule = 0; rule < 2; ++rule) {
      for (;;) {
        if (deleted >= batch || std::chrono::steady_clock::now() >= until) return true;
        const int chunk = static_cast<int>(std::min<int64_t>(kChunk, batch - deleted));
        sqlite3_stmt* select = nullptr;
        if (rule == 0) {
          if (retention.keepDays <= 0) break;
          select = w_.oldest.s;
          sqlite3_bind_int64(select, 1, now - int64_t{retention.keepDays} * 86400);
          sqlite3_bind_int(select, 2, chunk);
        } else {
          if (retention.keepRuns <= 0) break;
          select = w_.belowNewest.s;
          sqlite3_bind_int64(select, 1, retention.keepRuns - 1);
          sqlite3_bind_int(select, 2, chunk);
        }
        const int n = deleteIds(select);
        if (n < 0) return false;
        deleted += n;
        if (n < chunk) break;
      }
    }
    return true;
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

  const int64_t minFreeDisk_;
  std::shared_ptr<Writer> writer_;
  WriterStatements w_;

  std::mutex diskMutex_;
  WriteHealth disk_;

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
