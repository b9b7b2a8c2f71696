#pragma once
// Refused uploads, kept for the operator's plots: a refused run is not stored, so each refusal
// is written as an event of the server's own into the event tables (named "refused_" and the
// reason, under a session of this process that no client can send, see page_store.hpp). Noted
// on the refusal's own thread without waiting; a thread of its own writes what was noted about
// once a second, in one batch per uploader and version, through the event store's writer.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>

#include "ls/server/event_store.hpp"

namespace ls::server::detail {

class RefusalLog {
 public:
  /// Refusals waiting to be written at most; beyond, they are counted but not written.
  static constexpr size_t kMaxWaiting = 10000;

  /// Null `events`: nothing is kept.
  explicit RefusalLog(std::shared_ptr<EventStore> events,
                      std::chrono::milliseconds period = std::chrono::milliseconds(1000));
  /// Writes what is still waiting.
  ~RefusalLog();
  RefusalLog(const RefusalLog&) = delete;
  RefusalLog& operator=(const RefusalLog&) = delete;

  /// One upload refused for `reason` (a verdict's name, or "malformed"); never blocks.
  void note(std::string_view reason, int32_t gameVersion, std::string_view uploader);
  /// Writes what waits now (and waits until the store has taken it).
  void flush();

 private:
  void run();
  void write(bool wait);

  std::shared_ptr<EventStore> events_;
  std::chrono::milliseconds period_;
  std::string session_;
  int64_t seq_ = 0;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  size_t waiting_ = 0;
  uint64_t dropped_ = 0;
  // (game version, uploader) -> reason -> refusals
  std::map<std::tuple<int32_t, std::string>, std::map<std::string, int64_t>> pending_;
  std::thread thread_;
};

}  // namespace ls::server::detail
