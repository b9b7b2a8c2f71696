#pragma once
// The one writer queue of every store (runs and events, SQLite and PostgreSQL): jobs posted by
// many threads, taken by one writer thread in batches and handed to the backend, which commits
// a batch in one transaction (group commit: one durable commit for everything that arrived
// while the previous one ran).
//
// Two lanes: uploads and event batches go in the front lane and are batched; background jobs
// (retention steps, write probes, migrations) go one at a time and only when the front lane is
// empty, so that they never hold an upload for longer than one of their own small steps. A
// background job that may join (a retention step of a few milliseconds) rides along with the
// next front batch instead, in its transaction: it then costs the uploads its work but no
// durable commit of its own.
//
// The queue is bounded: a job posted beyond `capacity` is refused (the caller answers it as
// the store being unavailable) instead of letting memory grow behind a stuck store.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "ls/core/assert.hpp"

namespace ls::server::detail {

template <class Job>
class WriteQueue {
 public:
  /// Commits one batch: the first `front` jobs are of the front lane (at most `maxBatch`), a
  /// job after them is a background job (alone when `front` is 0, else one that joins). It
  /// tells each job its outcome; it runs on the writer thread only.
  using Commit = std::function<void(std::vector<Job>& batch, size_t front)>;
  /// Whether a background job may join a front batch.
  using Joinable = std::function<bool(const Job&)>;

  WriteQueue(size_t maxBatch, size_t capacity, Commit commit, Joinable joinable = {})
      : maxBatch_(maxBatch < 1 ? 1 : maxBatch),
        capacity_(capacity < 1 ? 1 : capacity),
        commit_(std::move(commit)),
        joinable_(std::move(joinable)) {
    thread_ = std::thread([this] { loop(); });
  }

  ~WriteQueue() { stop(); }
  WriteQueue(const WriteQueue&) = delete;
  WriteQueue& operator=(const WriteQueue&) = delete;

  /// Queues `job`; false (the job left with the caller) when the queue is full or stopping.
  bool post(Job& job, bool background = false) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_ || front_.size() + back_.size() >= capacity_) return false;
      (background ? back_ : front_).push_back(std::move(job));
      ++pending_;
    }
    wake_.notify_one();
    return true;
  }

  /// Waits until every job posted so far has been committed (or failed) and told.
  void drain() {
    std::unique_lock lock(mutex_);
    drained_.wait(lock, [&] { return pending_ == 0; });
  }

  /// Commits what is queued, then ends the writer thread. Posting fails from here on.
  void stop() {
    {
      std::lock_guard lock(mutex_);
      if (stopping_ && !thread_.joinable()) return;
      stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  }

  /// Jobs waiting (not yet taken by the writer).
  size_t waiting() const {
    std::lock_guard lock(mutex_);
    return front_.size() + back_.size();
  }

 private:
  void loop() {
    std::vector<Job> batch;
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return stopping_ || !front_.empty() || !back_.empty(); });
      if (front_.empty() && back_.empty()) return;  // stopping and drained
      batch.clear();
      while (!front_.empty() && batch.size() < maxBatch_) {
        batch.push_back(std::move(front_.front()));
        front_.pop_front();
      }
      const size_t front = batch.size();
      if (!back_.empty() && (front == 0 || (joinable_ && joinable_(back_.front())))) {
        batch.push_back(std::move(back_.front()));
        back_.pop_front();
      }
      lock.unlock();
      commit_(batch, front);
      const size_t told = batch.size();
      batch.clear();  // the jobs' captures go before the waiters are woken
      lock.lock();
      LS_ASSERT(pending_ >= told, "write queue: more jobs told than posted");
      pending_ -= told;
      if (pending_ == 0) drained_.notify_all();
    }
  }

  const size_t maxBatch_;
  const size_t capacity_;
  const Commit commit_;
  const Joinable joinable_;
  mutable std::mutex mutex_;
  std::condition_variable wake_, drained_;
  std::deque<Job> front_, back_;
  size_t pending_ = 0;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace ls::server::detail
