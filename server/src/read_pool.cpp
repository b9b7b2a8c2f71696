#include "read_pool.hpp"

#include <atomic>

#include "ls/core/assert.hpp"

namespace ls::server::detail {

struct ReadPool::Job {
  Work work;
  Fallback fallback;
  Done done;
  std::chrono::steady_clock::time_point deadline;
  std::atomic<bool> told{false};

  /// Answers with `reply` unless answered already; true when this call answered.
  bool tell(Reply reply) {
    if (told.exchange(true)) return false;
    done(std::move(reply));
    return true;
  }
};

ReadPool::ReadPool(int threads, size_t capacity, std::chrono::milliseconds deadline,
                   std::function<void()> onStoreTrouble)
    : capacity_(capacity < 1 ? 1 : capacity),
      deadline_(deadline < std::chrono::milliseconds(1) ? std::chrono::milliseconds(1) : deadline),
      onStoreTrouble_(std::move(onStoreTrouble)) {
  for (int i = 0; i < (threads < 1 ? 1 : threads); ++i) threads_.emplace_back([this] { workLoop(); });
  deadlines_ = std::thread([this] { deadlineLoop(); });
}

ReadPool::~ReadPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_.notify_all();
  timeline_.notify_all();
  for (auto& t : threads_) t.join();
  deadlines_.join();
}

void ReadPool::answered() {
  std::lock_guard lock(mutex_);
  LS_ASSERT(unanswered_ > 0, "read pool: a read answered twice");
  if (--unanswered_ == 0) drained_.notify_all();
}

void ReadPool::submit(Work work, Fallback fallback, Done done) {
  auto job = std::make_shared<Job>();
  job->work = std::move(work);
  job->fallback = std::move(fallback);
  job->done = std::move(done);
  job->deadline = std::chrono::steady_clock::now() + deadline_;
  {
    std::lock_guard lock(mutex_);
    if (!stopping_ && waiting_.size() < capacity_) {
      const bool first = watched_.empty();
      waiting_.push_back(job);
      watched_.push_back(job);
      ++unanswered_;
      work_.notify_one();
      if (first) timeline_.notify_one();
      return;
    }
  }
  // Beyond the queue the store is behind: an answer without it at once beats a wait.
  job->tell(job->fallback());
}

void ReadPool::workLoop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    work_.wait(lock, [&] { return stopping_ || !waiting_.empty(); });
    if (waiting_.empty()) return;
    std::shared_ptr<Job> job = std::move(waiting_.front());
    waiting_.pop_front();
    const bool stopping = stopping_;  // then the deadline thread answers what waits
    lock.unlock();
    if (!stopping && !job->told) {
      std::optional<Reply> reply = job->work();
      if (!reply) onStoreTrouble_();
      if (job->tell(reply ? std::move(*reply) : job->fallback())) answered();
    }
    job.reset();
    lock.lock();
  }
}

void ReadPool::deadlineLoop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    while (!watched_.empty() && watched_.front()->told) watched_.pop_front();
    // Every read waiting is watched until answered: none left watched, none left at all.
    if (stopping_ && watched_.empty()) return;
    if (watched_.empty()) {
      timeline_.wait(lock, [&] { return stopping_ || !watched_.empty(); });
      continue;
    }
    const auto due = watched_.front()->deadline;
    if (!stopping_ && std::chrono::steady_clock::now() < due) {
      // Woken early by stopping; otherwise the front is due (or told meanwhile).
      timeline_.wait_until(lock, due);
      continue;
    }
    std::shared_ptr<Job> job = std::move(watched_.front());
    watched_.pop_front();
    const bool stopping = stopping_;
    lock.unlock();
    // Past its deadline, or the pool stops: the read is answered without the store (a read
    // still running finishes unheard).
    if (!job->told) {
      if (!stopping) onStoreTrouble_();
      if (job->tell(job->fallback())) answered();
    }
    lock.lock();
  }
}

void ReadPool::drain() {
  std::unique_lock lock(mutex_);
  drained_.wait(lock, [&] { return unanswered_ == 0; });
}

size_t ReadPool::waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_.size();
}

}  // namespace ls::server::detail
