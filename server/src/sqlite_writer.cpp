// The shared SQLite writer: registry, commits, the write state, checkpoints.
#include "sqlite_writer.hpp"

#include <chrono>
#include <filesystem>
#include <map>

#include "ls/core/log.hpp"
#include "sqlite_util.hpp"
#include "store_log.hpp"

namespace ls::server::detail::sqlite {
namespace {

/// Uploads gathered into one commit at most, and jobs waiting at most (beyond: refused).
constexpr size_t kMaxBatch = 256;
constexpr size_t kCapacity = 16384;
/// A WAL of this many pages (16 KiB each) is copied back into the file beside the writer.
constexpr int kCheckpointPages = 1024;

// Recursive: a writer that fails while being made is destroyed inside forFile.
std::recursive_mutex& registryMutex() {
  static std::recursive_mutex m;
  return m;
}
std::map<std::string, std::weak_ptr<Writer>>& registry() {
  static std::map<std::string, std::weak_ptr<Writer>> r;
  return r;
}

bool stepDone(sqlite3_stmt* s) {
  const bool ok = sqlite3_step(s) == SQLITE_DONE;
  sqlite3_reset(s);
  return ok;
}

}  // namespace

std::shared_ptr<Writer> Writer::forFile(const std::string& path, int busyMs, std::string* error) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (const auto parent = fs::path(path).parent_path(); !parent.empty()) fs::create_directories(parent, ec);
  const fs::path full = fs::weakly_canonical(fs::absolute(path, ec), ec);
  const std::string key = ec ? path : full.string();

  std::lock_guard<std::recursive_mutex> lock(registryMutex());
  if (auto existing = registry()[key].lock()) return existing;
  auto w = std::shared_ptr<Writer>(new Writer());
  w->path_ = path;
  Db db, checkpoint;
  // Runs are tens to hundreds of KB (a third of that stored): 16 KiB pages shorten their
  // overflow chains.
  if (!openConnection(path, false, db, error, 16384, busyMs) || !registerFunctions(db.db, error) ||
      // Some builds (Debian's) overwrite every freed page with zeros: deleting a run would
      // write its whole text again. FAST clears deleted content only in pages written anyway.
      !exec(db.db, "PRAGMA journal_size_limit = 67108864; PRAGMA secure_delete = FAST;", error) ||
      !openConnection(path, false, checkpoint, error, 0, busyMs))
    return nullptr;
  // Checkpoints are the checkpointer's: a commit never copies the WAL back itself.
  sqlite3_wal_autocheckpoint(db.db, 0);
  auto prepareOne = [&](const char* sql, sqlite3_stmt*& out) {
    return sqlite3_prepare_v3(db.db, sql, -1, SQLITE_PREPARE_PERSISTENT, &out, nullptr) == SQLITE_OK;
  };
  if (!prepareOne("BEGIN IMMEDIATE;", w->begin_) || !prepareOne("COMMIT;", w->commit_) ||
      !prepareOne("ROLLBACK;", w->rollback_)) {
    if (error) *error = sqlite3_errmsg(db.db);
    sqlite3_finalize(w->begin_);
    sqlite3_finalize(w->commit_);
    sqlite3_finalize(w->rollback_);
    w->begin_ = w->commit_ = w->rollback_ = nullptr;
    return nullptr;
  }
  w->db_ = db.db;
  db.db = nullptr;
  w->checkpointDb_ = checkpoint.db;
  checkpoint.db = nullptr;
  Writer* raw = w.get();
  sqlite3_wal_hook(
      w->db_,
      [](void* self, sqlite3*, const char*, int pages) {
        auto* writer = static_cast<Writer*>(self);
        if (pages >= kCheckpointPages) {
          {
            std::lock_guard l(writer->checkpointMutex_);
            writer->checkpointDue_ = true;
          }
          writer->checkpointWake_.notify_one();
        }
        return SQLITE_OK;
      },
      raw);
  w->queue_ = std::make_unique<WriteQueue<WriteJob>>(
      kMaxBatch, kCapacity, [raw](std::vector<WriteJob>& batch, size_t front) { raw->commit(batch, front); },
      [](const WriteJob& j) { return j.joins; });
  w->checkpointer_ = std::thread([raw] { raw->checkpointLoop(); });
  registry()[key] = w;
  return w;
}

Writer::~Writer() {
  if (queue_) queue_->stop();
  {
    std::lock_guard lock(checkpointMutex_);
    stopping_ = true;
  }
  checkpointWake_.notify_all();
  if (checkpointer_.joinable()) checkpointer_.join();
  sqlite3_finalize(begin_);
  sqlite3_finalize(commit_);
  sqlite3_finalize(rollback_);
  sqlite3_close_v2(checkpointDb_);
  sqlite3_close_v2(db_);
  std::lock_guard<std::recursive_mutex> lock(registryMutex());
  for (auto it = registry().begin(); it != registry().end();)
    it = it->second.expired() ? registry().erase(it) : std::next(it);
}

bool Writer::post(WriteJob& job, bool background) {
  return queue_->post(job, background);
}

WriteState Writer::state() const {
  std::lock_guard lock(stateMutex_);
  return state_;
}

void Writer::noteWrite(bool ok, const char* what) {
  std::lock_guard lock(stateMutex_);
  if (ok) {
    state_ = {};
    return;
  }
  state_.ok = false;
  state_.why = std::string("the last ") + what + " failed: " + sqlite3_errmsg(db_);
}

void Writer::commit(std::vector<WriteJob>& batch, size_t front) {
  if (front == 0 && batch.front().alone) {
    WriteJob& job = batch.front();
    job.done(job.apply(db_));
    return;
  }
  // Duplicates and the like are told before the commit, and cost none.
  std::vector<WriteJob*> open;
  open.reserve(batch.size());
  for (size_t i = 0; i < front; ++i) {
    WriteJob& j = batch[i];
    if (j.settle && j.settle(db_)) {
      j.done(true);
    } else {
      open.push_back(&j);
    }
  }
  // A background job after the front jobs: alone, or riding along (see WriteJob::joins).
  WriteJob* along = batch.size() > front ? &batch.back() : nullptr;
  if (open.empty() && !along) return;
  auto fail = [&](const char* what) {
    storeError(std::string("sqlite ") + what,
               std::string("store: ") + what + " failed: " + sqlite3_errmsg(db_));
    noteWrite(false, what);
    if (!sqlite3_get_autocommit(db_)) stepDone(rollback_);
    for (WriteJob* j : open) j->done(false);
    if (along) along->done(false);
  };
  if (!stepDone(begin_)) return fail("begin");
  const int64_t before = sqlite3_total_changes64(db_);
  // Each job in a savepoint of its own: one that fails (an event batch the schema refuses, say)
  // fails alone instead of taking the uploads of the same commit with it. A failure of the file
  // itself fails the commit, and every job with it, below.
  std::vector<char> applied(open.size(), 0);
  for (size_t i = 0; i < open.size(); ++i) {
    if (!exec(db_, "SAVEPOINT job;", nullptr)) return fail("write");
    if (open[i]->apply(db_)) {
      applied[i] = 1;
    } else {
      storeError("sqlite write", std::string("store: a write failed: ") + sqlite3_errmsg(db_));
      exec(db_, "ROLLBACK TO job;", nullptr);
    }
    exec(db_, "RELEASE job;", nullptr);
  }
  bool alongOk = true;
  if (along && !open.empty()) {
    // Its failure must not take the uploads with it.
    alongOk = exec(db_, "SAVEPOINT along;", nullptr) && along->apply(db_);
    if (!alongOk) {
      storeError("sqlite background", std::string("store: retention step failed: ") + sqlite3_errmsg(db_));
      exec(db_, "ROLLBACK TO along;", nullptr);
    }
    exec(db_, "RELEASE along;", nullptr);
  } else if (along && !along->apply(db_)) {
    return fail("background write");
  }
  if (sqlite3_total_changes64(db_) == before) {
    // Nothing was written (every insert was ignored): nothing to make durable.
    stepDone(rollback_);
  } else if (!stepDone(commit_)) {
    return fail("commit");
  } else {
    noteWrite(true, "");
  }
  for (size_t i = 0; i < open.size(); ++i) open[i]->done(applied[i] != 0);
  if (along) along->done(alongOk);
}

void Writer::probe() {
  if (state().ok) return;
  call([this](sqlite3* db) {
    if (!db) return;
    // user_version is free for us to use; changing it writes page 1 and commits.
    const std::string sql =
        "BEGIN IMMEDIATE; PRAGMA user_version = " + std::to_string(++probes_ % 1000000) + "; COMMIT;";
    std::string error;
    const bool ok = exec(db, sql.c_str(), &error);
    if (!ok && !sqlite3_get_autocommit(db)) exec(db, "ROLLBACK;", nullptr);
    std::lock_guard lock(stateMutex_);
    if (ok) {
      state_ = {};
    } else {
      state_ = {false, "a probe write failed: " + error};
    }
  });
}

void Writer::checkpointLoop() {
  std::unique_lock lock(checkpointMutex_);
  for (;;) {
    checkpointWake_.wait(lock, [&] { return stopping_ || checkpointDue_; });
    if (stopping_) return;
    checkpointDue_ = false;
    lock.unlock();
    int logged = 0, copied = 0;
    const int rc =
        sqlite3_wal_checkpoint_v2(checkpointDb_, nullptr, SQLITE_CHECKPOINT_PASSIVE, &logged, &copied);
    lock.lock();
    if (rc == SQLITE_BUSY) {
      // The WAL was busy (a writer restarting it): a moment later.
      checkpointWake_.wait_for(lock, std::chrono::milliseconds(50), [&] { return stopping_; });
      checkpointDue_ = true;
    } else if (rc != SQLITE_OK) {
      storeError("sqlite checkpoint",
                 std::string("store: checkpoint failed: ") + sqlite3_errmsg(checkpointDb_));
    }
  }
}

}  // namespace ls::server::detail::sqlite
