// Refused uploads as events of the server's own.
#include "refusal_log.hpp"

#include <future>
#include <random>
#include <vector>

#include "ls/core/log.hpp"
#include "page_store.hpp"

namespace ls::server::detail {

namespace {

/// Event names are lower case letters, digits and '_': "never-finishes" is kept as
/// "refused_never_finishes".
std::string eventName(std::string_view reason) {
  std::string name(kRefusedPrefix);
  for (char c : reason.substr(0, 48)) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    name += plain ? c : '_';
  }
  return name;
}

int64_t ticksNow() {
  constexpr int64_t kUnixEpochTicks = 621'355'968'000'000'000;
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return kUnixEpochTicks + std::chrono::duration_cast<std::chrono::microseconds>(now).count() * 10;
}

}  // namespace

RefusalLog::RefusalLog(std::shared_ptr<EventStore> events, std::chrono::milliseconds period)
    : events_(std::move(events)), period_(period) {
  if (!events_) return;
  // One session per process: its numbers make every refusal one row, and a batch written twice
  // (a commit that failed after it reached the disk) stores nothing twice.
  std::random_device random;
  char id[24];
  std::snprintf(id, sizeof id, "%08x%08x", random(), random());
  session_ = std::string(kServerSession) + id;
  thread_ = std::thread([this] { run(); });
}

RefusalLog::~RefusalLog() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
  write(true);
}

void RefusalLog::note(std::string_view reason, int32_t gameVersion, std::string_view uploader) {
  if (!events_) return;
  std::lock_guard lock(mutex_);
  if (waiting_ >= kMaxWaiting) {
    if (dropped_++ == 0)
      log::warning("pages: refusals arrive faster than they are written; some go uncounted");
    return;
  }
  ++pending_[{gameVersion, std::string(uploader)}][std::string(reason)];
  ++waiting_;
}

void RefusalLog::flush() {
  if (events_) write(true);
}

void RefusalLog::run() {
  std::unique_lock lock(mutex_);
  while (!wake_.wait_for(lock, period_, [this] { return stopping_; })) {
    if (waiting_ == 0) continue;
    lock.unlock();
    write(false);
    lock.lock();
  }
}

void RefusalLog::write(bool wait) {
  decltype(pending_) taken;
  std::vector<EventBatch> batches;
  {
    std::lock_guard lock(mutex_);
    taken.swap(pending_);
    waiting_ = 0;
    for (const auto& [who, reasons] : taken) {
      EventBatch b;
      b.gameVersion = std::get<0>(who);
      b.uploader = std::get<1>(who);
      for (const auto& [reason, n] : reasons)
        for (int64_t i = 0; i < n; ++i) b.events.push_back({eventName(reason), session_, ++seq_, ticksNow()});
      batches.push_back(std::move(b));
    }
  }
  std::vector<std::future<void>> written;
  for (EventBatch& b : batches) {
    auto done = std::make_shared<std::promise<void>>();
    written.push_back(done->get_future());
    events_->saveAsync(std::move(b), [done](SaveOutcome, int64_t) { done->set_value(); });
  }
  if (wait)
    for (auto& w : written) w.wait();
}

}  // namespace ls::server::detail
