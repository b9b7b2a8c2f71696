#pragma once
// The game's own analytics sinks behind the two service interfaces of AnalyticsManager.
//
// EventUploader (the analytics service) posts events in batches to the game server's function
// "LogEvents", encoded like every request. Events are never lost to an unreachable server:
//   - each event is appended to this run's queue file, <folder>/pending-<session>.jsonl, the
//     moment it is logged, and leaves it only once the server has acknowledged its batch;
//   - a post that fails (no server, a time-out, an error code) is tried again later, with a
//     growing pause (up to a minute); only a batch the server says it can never take (HTTP
//     400 or 413) is dropped, with one log line;
//   - queue files of earlier runs (ones no live game holds a lock on) are taken over at start;
//   - the queue is bounded (maxPending): beyond it the oldest events go, with one log line.
// The dependency check runs on a worker thread: it makes the folder (the repair) and proves
// that it can write there (status 0; 1 when it cannot). Until the default instance is fetched,
// events wait in memory. A folder that cannot be written, or a queue file that cannot be written
// any more (a full disk), does not lose the events: one log line says so, the events are kept
// in memory and still posted, and the queue is written whole again as soon as it can be. At the
// end of a run leftoverLine() says truthfully where the unsent events are. Main thread:
// LogEvent, pump, flush and save; the transport works on its own thread.
//
// AppEventLog (the social service's app-event logger) writes one JSON line per app event to
// <folder>/app_events.jsonl: {"event":NAME,"time":TICKS,"session":ID}; an activation is the
// event "activate_app". The file is moved to app_events.1.jsonl once it passes maxBytes.
//
// A session is one run of the game: 32 random hex digits drawn from the system's entropy
// source, never from the battle's seeded generator (whose draws must stay the battle's).
//
// Sections: sessions, EventUploader, AppEventLog.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "ls/app/analytics_manager.hpp"
#include "ls/client/transport.hpp"
#include "ls/wire/codec.hpp"
#include "ls/wire/records.hpp"

namespace ls {
class Runtime;
}

namespace ls::app {

// --- sessions --------------------------------------------------------------------------------

/// A new session id: 32 lower-case hex digits.
std::string newSessionId();

// --- EventUploader ---------------------------------------------------------------------------

struct EventUploaderOptions {
  /// Where the queue files live (created by the dependency check).
  std::string folder;
  /// This run's session id; empty: a new one.
  std::string session;
  /// The game server's base URL when a batch goes ("" while there is none: the events wait).
  std::function<std::string()> serverURL;
  /// Events kept waiting at most.
  size_t maxPending = 10000;
  /// Events in one post at most.
  size_t batchSize = 100;
  /// Real seconds the oldest waiting event waits before a post goes, when fewer than a batch wait.
  double flushSeconds = 5;
  /// The pause after a failed post, doubled after every further failure up to maxRetrySeconds.
  double retrySeconds = 1;
  double maxRetrySeconds = 60;
  /// Whole-request time-out of a post.
  double timeoutSeconds = 10;
  /// The transport (tests script one); empty: libcurl.
  std::shared_ptr<longshot::HttpTransport> transport;
  /// The cipher of the posts (the game's).
  ls::wire::Aes aes;
  /// Fills the common request members (the player, the versions) of each post.
  std::function<void(longshot::RequestBase&)> fillRequest;
};

class EventUploader final : public longshot::AnalyticsService {
 public:
  explicit EventUploader(EventUploaderOptions options);
  ~EventUploader() override;
  EventUploader(const EventUploader&) = delete;
  EventUploader& operator=(const EventUploader&) = delete;

  void CheckAndFixDependenciesAsync(std::function<void(int status)> done) override;
  void DefaultInstance() override;
  void LogEvent(std::string_view name) override;

  /// Installs the module that pumps the uploader every frame (after the frame callbacks).
  static void attach(ls::Runtime& runtime, const std::shared_ptr<EventUploader>& uploader);
  /// Takes completed posts and sends the next batch when one is due. Main thread.
  void pump();
  /// Posts everything that waits now and pumps until it is acknowledged, a post fails, or
  /// `seconds` of real time have passed; true when nothing waits any more (what is left stays
  /// queued for a later run when the queue can be written). Main thread (for the end of a run).
  bool flush(double seconds);
  /// Writes the queue whole once more (after a failed write); true when every waiting event is
  /// on disk (or none waits).
  bool save();
  /// For the end of a run: "" when every event was sent, else one line that says how many were
  /// not and whether they wait on disk for the next run or are lost, and why.
  std::string leftoverLine();

  const std::string& session() const { return session_; }
  /// Events waiting for the server, this run's and those taken over.
  size_t pending() const { return pending_.size(); }
  /// Events acknowledged by the server in this run.
  size_t delivered() const { return delivered_; }
  /// Events dropped because the queue was full or the server refused them for good.
  size_t dropped() const { return dropped_; }
  bool ready() const { return ready_.load(); }
  /// Why waiting events are not on disk ("the queue ... cannot be written (No space left on
  /// device)"); "" while they are.
  const std::string& saveProblem() const { return saveProblem_; }

 private:
  /// How the server answered a post: it took the events, it can never take them, or not now.
  enum class Answer { Taken, Refused, Failed };
  struct Mailbox;
  /// Posting may go: the default instance was fetched, or the check found no folder to keep
  /// the events in (they go from memory).
  bool usable() const;
  void adoptQueues();
  bool rewriteQueue();
  void appendToQueue(const longshot::AnalyticsEvent& e);
  /// Tells of a failed queue write once, and of the queue written again.
  void queueWritten(const std::string& error);
  void enforceBound();
  void post(const std::string& base, bool force);
  void complete(Answer answer, size_t sent);

  EventUploaderOptions o_;
  std::string session_;
  std::string queuePath_;
  int queueFd_ = -1;  // this run's queue file, locked while the run lives
  std::atomic<bool> ready_{false};
  std::atomic<bool> memoryOnly_{false};  // the check found the folder unwritable
  std::mutex checkMutex_;
  std::string folderProblem_;  // why, from the check (checkMutex_)
  std::string saveProblem_;    // why waiting events are not on disk; "" while they are
  bool adopted_ = false;
  std::thread checker_;
  std::deque<longshot::AnalyticsEvent> pending_;
  int64_t nextSeq_ = 1;
  size_t inFlight_ = 0;  // events of the post on its way (the front of pending_); 0: none
  size_t delivered_ = 0;
  size_t dropped_ = 0;
  int failures_ = 0;
  std::chrono::steady_clock::time_point nextAttempt_{};
  std::chrono::steady_clock::time_point lastForced_{};
  std::shared_ptr<Mailbox> mailbox_;
};

// --- AppEventLog -----------------------------------------------------------------------------

class AppEventLog final : public longshot::SocialService {
 public:
  AppEventLog(std::string folder, std::string session, size_t maxBytes = 4u * 1024u * 1024u);
  ~AppEventLog() override;

  bool IsInitialized() const override { return file_ != nullptr; }
  void Init() override;
  void ActivateApp() override;
  void LogAppEvent(std::string_view name) override;

  const std::string& path() const { return path_; }

 private:
  void write(std::string_view event);

  std::string folder_;
  std::string session_;
  std::string path_;
  size_t maxBytes_;
  std::FILE* file_ = nullptr;
  bool failed_ = false;  // the last write failed (told once until one succeeds)
};

}  // namespace ls::app
