#pragma once
// The one writer of a SQLite file, shared by the run store and the event store open on it:
// one connection, one thread, one queue (write_queue.hpp), so that uploads and event batches
// share commits instead of taking the file's write lock from each other.
//
// WAL checkpoints run on a connection of their own, beside the writer, when the WAL has grown
// (passive: they never wait for the writer or a reader), so that no upload's commit pays for
// copying the WAL back into the file.
#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>

#include "write_queue.hpp"

namespace ls::server::detail::sqlite {

/// One job of the writer.
struct WriteJob {
  /// Before the transaction, when given: true when the job is settled without a write (a
  /// duplicate upload); it is told done(true) at once then, ahead of the commit.
  std::function<bool(sqlite3*)> settle;
  /// Inside the batch's transaction, in a savepoint of its own: false fails this job alone (its
  /// writes are rolled back to the savepoint) while the others commit. For a
  /// job that runs alone (`alone`), without a transaction around it.
  std::function<bool(sqlite3*)> apply;
  /// The outcome: whether the batch committed. Called once, on the writer thread; it must
  /// not block.
  std::function<void(bool committed)> done;
  /// Runs by itself and brings its own transactions (migrations, statement set-up).
  bool alone = false;
  /// A background job that may ride along in the transaction of the next uploads (a short
  /// retention step): its failure is rolled back to a savepoint and fails only itself.
  bool joins = false;
};

/// Whether the file took its last write, as the writer saw it.
struct WriteState {
  bool ok = true;
  std::string why;
};

class Writer {
 public:
  /// The writer of `path` (the file and its folder made when missing), shared by every store
  /// open on it; null with `error` when the file cannot be opened for writing.
  static std::shared_ptr<Writer> forFile(const std::string& path, int busyMs, std::string* error);
  ~Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  /// Queues a job; false (the job not taken, not told) when the queue is full or stopping.
  /// Background jobs go only when no other job waits.
  bool post(WriteJob& job, bool background = false);

  /// Runs `f(db)` on the writer thread by itself, and waits for its result.
  template <class F>
  auto call(F&& f) -> decltype(f(static_cast<sqlite3*>(nullptr))) {
    using R = decltype(f(static_cast<sqlite3*>(nullptr)));
    std::packaged_task<R(sqlite3*)> task(std::forward<F>(f));
    auto result = task.get_future();
    auto shared = std::make_shared<std::packaged_task<R(sqlite3*)>>(std::move(task));
    WriteJob job;
    job.alone = true;
    job.apply = [shared](sqlite3* db) {
      (*shared)(db);
      return true;
    };
    job.done = [](bool) {};
    if (!post(job, true)) (*shared)(nullptr);  // stopping: the function sees no connection
    return result.get();
  }

  void drain() { queue_->drain(); }
  WriteState state() const;
  /// A small real write (the file's header) when the last write failed, so that the state
  /// recovers once the file takes writes again. Waits for it.
  void probe();
  const std::string& path() const { return path_; }

 private:
  Writer() = default;
  void commit(std::vector<WriteJob>& batch, size_t front);
  void noteWrite(bool ok, const char* what);
  void checkpointLoop();

  std::string path_;
  sqlite3* db_ = nullptr;
  sqlite3* checkpointDb_ = nullptr;
  sqlite3_stmt* begin_ = nullptr;
  sqlite3_stmt* commit_ = nullptr;
  sqlite3_stmt* rollback_ = nullptr;
  std::unique_ptr<WriteQueue<WriteJob>> queue_;

  mutable std::mutex stateMutex_;
  WriteState state_;
  uint32_t probes_ = 0;

  // The checkpointer: woken by the WAL hook once the WAL holds enough pages.
  std::mutex checkpointMutex_;
  std::condition_variable checkpointWake_;
  bool checkpointDue_ = false;
  bool stopping_ = false;
  std::thread checkpointer_;
};

}  // namespace ls::server::detail::sqlite
