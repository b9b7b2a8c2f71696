#pragma once
// Store reads of the service, off the event threads: a few store threads (as many as the store
// has connections) take reads from a bounded queue, and every read has a deadline. A read is
// answered exactly once: by its work, or by its fallback (an answer without the store) when
// the store failed, when the queue is full, when the deadline passes first (waiting or
// running: a stuck store holds a store thread, never a reply), or when the pool stops.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "ls/server/service.hpp"

namespace ls::server::detail {

class ReadPool {
 public:
  /// A read: a reply, or nothing when the store failed.
  using Work = std::function<std::optional<Reply>()>;
  using Fallback = std::function<Reply()>;
  using Done = std::function<void(Reply)>;

  /// `onStoreTrouble` is told (from any thread) when a read failed or ran out of time.
  ReadPool(int threads, size_t capacity, std::chrono::milliseconds deadline,
           std::function<void()> onStoreTrouble);
  ~ReadPool();
  ReadPool(const ReadPool&) = delete;
  ReadPool& operator=(const ReadPool&) = delete;

  /// `done` gets the reply once, on a store thread, the deadline's thread or (queue full,
  /// stopping) this one. It must not block.
  void submit(Work work, Fallback fallback, Done done);

  /// Waits until every read submitted so far was answered.
  void drain();

  /// Reads waiting for a store thread.
  size_t waiting() const;

 private:
  struct Job;
  void workLoop();
  void deadlineLoop();
  void answered();

  const size_t capacity_;
  const std::chrono::milliseconds deadline_;
  const std::function<void()> onStoreTrouble_;
  mutable std::mutex mutex_;
  std::condition_variable work_, timeline_, drained_;
  std::deque<std::shared_ptr<Job>> waiting_;  // not started yet
  std::deque<std::shared_ptr<Job>> watched_;  // not answered yet, by deadline (one deadline for all: FIFO)
  size_t unanswered_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
  std::thread deadlines_;
};

}  // namespace ls::server::detail
