// The game's analytics sinks: the batched uploader with its queue files, and the app-event log.
//
// Sections: helpers, sessions, EventUploader (check, logging, queue files, posting), AppEventLog.
#include "ls/app/analytics_sinks.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include "durable_files.hpp"
#include "ls/app/settings.hpp"
#include "ls/core/json.hpp"
#include "ls/core/json_reader.hpp"
#include "ls/core/log.hpp"
#include "ls/engine/runtime.hpp"

namespace ls::app {

namespace fs = std::filesystem;
using detail::append;
using detail::lockFile;
using detail::writeWhole;
using longshot::AnalyticsEvent;

// --- helpers ---------------------------------------------------------------------------------

namespace {

constexpr const char* kQueuePrefix = "pending-";
/// Longest queue line read back; an event is a few dozen bytes.
constexpr size_t kMaxQueueLine = 1024;

/// Events of a queue file, at most `limit`; lines that are not events are skipped and counted.
std::vector<AnalyticsEvent> readQueue(const std::string& path, size_t limit, size_t& bad) {
  std::vector<AnalyticsEvent> out;
  std::ifstream in(path, std::ios::binary);
  std::string line;
  while (out.size() < limit && std::getline(in, line)) {
    if (line.empty()) continue;
    if (line.size() > kMaxQueueLine) {
      ++bad;
      continue;
    }
    auto e = ls::json::fromText<AnalyticsEvent>(line);
    if (!e.ok() || !e.record || !e.record->name || e.record->name->empty()) {
      ++bad;
      continue;
    }
    out.push_back(std::move(*e.record));
  }
  return out;
}

}  // namespace

// --- sessions --------------------------------------------------------------------------------

std::string newSessionId() {
  std::random_device entropy;
  static const char* hex = "0123456789abcdef";
  std::string id;
  for (int i = 0; i < 4; ++i) {
    const uint32_t v = entropy();
    for (int b = 7; b >= 0; --b) id += hex[(v >> (b * 4)) & 0xf];
  }
  return id;
}

// --- EventUploader: check, logging -----------------------------------------------------------

/// Outcomes of posts, handed from the transport's thread to the main thread.
struct EventUploader::Mailbox {
  std::mutex mutex;
  std::deque<std::pair<Answer, size_t>> done;  // the server's answer, events in the post
};

namespace {
/// Pumps an uploader every frame while it lives.
class UploaderPump final : public ls::RuntimeModule {
 public:
  explicit UploaderPump(std::weak_ptr<EventUploader> u) : uploader_(std::move(u)) {}
  void frame(float) override {
    if (auto u = uploader_.lock()) u->pump();
  }

 private:
  std::weak_ptr<EventUploader> uploader_;
};
}  // namespace

EventUploader::EventUploader(EventUploaderOptions options) : o_(std::move(options)) {
  session_ = o_.session.empty() ? newSessionId() : o_.session;
  queuePath_ = o_.folder + "/" + kQueuePrefix + session_ + ".jsonl";
  o_.batchSize = std::max<size_t>(1, std::min(o_.batchSize, o_.maxPending));
  if (!o_.transport) {
    longshot::TransportOptions t;
    t.maxReplyBytes = 64 * 1024;  // the reply is a short record
    o_.transport = longshot::MakeDefaultTransport(t);
  }
  mailbox_ = std::make_shared<Mailbox>();
}

EventUploader::~EventUploader() {
  if (checker_.joinable()) checker_.join();
  o_.transport.reset();  // no completion arrives after this
  if (adopted_ && pending_.empty()) {
    std::error_code ec;
    fs::remove(queuePath_, ec);
  }
  if (queueFd_ >= 0) {
    // Unlocked only after the queue is written: a run that takes it over reads all of it.
    ::close(queueFd_);
    std::error_code ec;
    if (pending_.empty()) fs::remove(queuePath_ + ".lock", ec);
  }
}

void EventUploader::attach(ls::Runtime& runtime, const std::shared_ptr<EventUploader>& uploader) {
  runtime.addModule(std::make_shared<UploaderPump>(uploader));
}

void EventUploader::CheckAndFixDependenciesAsync(std::function<void(int status)> done) {
  auto check = [this, done = std::move(done)] {
    // A folder that cannot be written does not stop the events: they are kept in memory and
    // posted from there (pump() sees the problem), and only what is unsent at the end is lost.
    if (auto problem = dataFolderProblem(o_.folder)) {
      {
        std::lock_guard lock(checkMutex_);
        folderProblem_ = *problem;
      }
      memoryOnly_.store(true);
    }
    done(memoryOnly_.load() ? 1 : 0);
  };
#ifdef __EMSCRIPTEN__
  // The page has one thread; its file system is in memory, so the check costs no wait.
  check();
#else
  if (checker_.joinable()) checker_.join();
  checker_ = std::thread(std::move(check));
#endif
}

void EventUploader::DefaultInstance() {
  ready_.store(true);
}

void EventUploader::LogEvent(std::string_view name) {
  AnalyticsEvent e;
  e.name = std::string(name);
  e.time = longshot::LocalClockTicks();
  e.session = session_;
  e.seq = nextSeq_++;
  pending_.push_back(e);
  if (adopted_) appendToQueue(e);
  enforceBound();
}

// --- EventUploader: queue files --------------------------------------------------------------

void EventUploader::adoptQueues() {
  adopted_ = true;
  if (memoryOnly_.load()) {
    std::lock_guard lock(checkMutex_);
    saveProblem_ = "the folder " + o_.folder + " cannot be written (" + folderProblem_ + ")";
    ls::log::warning(
        "analytics: " + saveProblem_ +
        "; events are kept in memory and sent from there, those unsent when the game ends are lost");
    return;
  }
  queueFd_ = lockFile(queuePath_ + ".lock");
  if (queueFd_ < 0) ls::log::warning("analytics: cannot lock the queue " + queuePath_ + "; it is not kept");
  std::vector<AnalyticsEvent> earlier;
  struct Taken {
    std::string queue, lock;
    int fd;
  };
  std::vector<Taken> taken;
  size_t bad = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(o_.folder, ec)) {
    const std::string file = entry.path().filename().string();
    if (file.rfind(kQueuePrefix, 0) != 0 || entry.path().extension() != ".lock") continue;
    const std::string lock = entry.path().string();
    if (lock == queuePath_ + ".lock") continue;
    const int fd = lockFile(lock);
    if (fd < 0) continue;  // a live run's
    const std::string queue = lock.substr(0, lock.size() - 5);
    auto events = readQueue(queue, o_.maxPending, bad);
    earlier.insert(earlier.end(), events.begin(), events.end());
    taken.push_back({queue, lock, fd});
  }
  if (bad) ls::log::warning("analytics: " + std::to_string(bad) + " unreadable queued events skipped");
  if (!earlier.empty()) {
    ls::log::info("analytics: " + std::to_string(earlier.size()) + " events of earlier runs wait to be sent");
    pending_.insert(pending_.begin(), earlier.begin(), earlier.end());
  }
  enforceBound();
  // The earlier queues go only once this run's queue holds their events.
  rewriteQueue();
  for (const Taken& t : taken) {
    fs::remove(t.queue, ec);
    fs::remove(t.lock, ec);
    ::close(t.fd);
  }
}

bool EventUploader::rewriteQueue() {
  if (queueFd_ < 0) return false;
  std::string text;
  for (const auto& e : pending_) text += ls::json::toText(e) + "\n";
  const std::string error = writeWhole(queuePath_, text);
  queueWritten(error);
  return error.empty();
}

void EventUploader::appendToQueue(const AnalyticsEvent& e) {
  if (queueFd_ < 0) return;
  // After a failed write the file may hold half a line: the next change writes it whole again.
  if (!saveProblem_.empty()) {
    rewriteQueue();
    return;
  }
  queueWritten(append(queuePath_, ls::json::toText(e) + "\n"));
}

void EventUploader::queueWritten(const std::string& error) {
  if (error.empty()) {
    if (!saveProblem_.empty()) ls::log::info("analytics: the queue " + queuePath_ + " is written again");
    saveProblem_.clear();
    return;
  }
  if (saveProblem_.empty())
    ls::log::warning("analytics: cannot write the queue " + queuePath_ + " (" + error +
                     "); events are kept in memory and still sent, those unsent when the game ends are lost");
  saveProblem_ = "the queue " + queuePath_ + " cannot be written (" + error + ")";
}

bool EventUploader::save() {
  if (pending_.empty() || memoryOnly_.load() || queueFd_ < 0) return pending_.empty();
  return rewriteQueue();
}

std::string EventUploader::leftoverLine() {
  if (pending_.empty()) return {};
  const std::string n =
      std::to_string(pending_.size()) + (pending_.size() == 1 ? " analytics event" : " analytics events");
  if (adopted_ && queueFd_ >= 0 && save()) return n + " wait for the next run (" + queuePath_ + ")";
  std::string why = saveProblem_;
  if (why.empty()) why = adopted_ ? "its queue could not be locked" : "the analytics check did not complete";
  return n + " could not be sent or saved and are lost: " + why;
}

void EventUploader::enforceBound() {
  if (pending_.size() <= o_.maxPending) return;
  const size_t over = pending_.size() - o_.maxPending;
  // The oldest events that are not on their way go; the ones in a post stay for its answer.
  const auto from = pending_.begin() + static_cast<std::ptrdiff_t>(inFlight_);
  pending_.erase(from, from + static_cast<std::ptrdiff_t>(std::min(over, pending_.size() - inFlight_)));
  if (dropped_ == 0)
    ls::log::warning("analytics: more than " + std::to_string(o_.maxPending) +
                     " events wait for the server; the oldest are dropped");
  dropped_ += over;
  rewriteQueue();
}

// --- EventUploader: posting ------------------------------------------------------------------

bool EventUploader::usable() const {
  return ready_.load() || memoryOnly_.load();
}

void EventUploader::pump() {
  if (usable() && !adopted_) adoptQueues();
  std::deque<std::pair<Answer, size_t>> done;
  {
    std::lock_guard lock(mailbox_->mutex);
    done.swap(mailbox_->done);
  }
  for (const auto& [answer, sent] : done) complete(answer, sent);
  if (!usable() || inFlight_ > 0 || pending_.empty()) return;
  const auto now = std::chrono::steady_clock::now();
  if (now < nextAttempt_) return;
  // The oldest event's own time says how long it has waited (events of earlier runs are due).
  const double waited = static_cast<double>(longshot::LocalClockTicks() - pending_.front().time) / 1e7;
  const bool due = pending_.size() >= o_.batchSize || waited >= o_.flushSeconds;
  if (!due) return;
  const std::string base = o_.serverURL ? o_.serverURL() : std::string();
  if (!base.empty()) post(base, false);
}

bool EventUploader::flush(double seconds) {
  const auto deadline =
      std::chrono::steady_clock::now() +
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
  const std::string base = o_.serverURL ? o_.serverURL() : std::string();
  const int failuresBefore = failures_;
  while (std::chrono::steady_clock::now() < deadline) {
    pump();
    if (usable() && adopted_ && pending_.empty()) return true;
    // A server that does not take them now will not within the wait: they stay queued.
    if (failures_ > failuresBefore) return false;
    if (usable() && inFlight_ == 0 && !pending_.empty() && !base.empty() &&
        std::chrono::steady_clock::now() >=
            std::min(nextAttempt_, lastForced_ + std::chrono::milliseconds(200)))
      post(base, true);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  pump();
  return pending_.empty();
}

void EventUploader::post(const std::string& base, bool force) {
  if (force) lastForced_ = std::chrono::steady_clock::now();
  const size_t n = std::min(o_.batchSize, pending_.size());
  longshot::LogEventsRequest request;
  if (o_.fillRequest) o_.fillRequest(request);
  request.events.assign(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
  std::string body = ls::wire::encodeRequestBody(o_.aes, ls::json::toText(request));
  inFlight_ = n;
  std::weak_ptr<Mailbox> box = mailbox_;
  o_.transport->Post(
      base + "Server/WebService/main.asmx/LogEvents", std::move(body), o_.timeoutSeconds,
      [box, n, aes = o_.aes](const longshot::TransportResult& r) {
        Answer answer = Answer::Failed;
        if (r.outcome == longshot::TransportOutcome::Finished && r.status == 200) {
          auto text = aes.Decrypt(r.body, true);
          if (text.ok() && text.value->has_value()) {
            auto reply = ls::json::fromText<longshot::ExDataBase>(**text.value);
            if (reply.ok() && reply.record && reply.record->ErrorCode == longshot::ERROR_CODE::OK)
              answer = Answer::Taken;
          }
        } else if (r.outcome == longshot::TransportOutcome::Finished &&
                   (r.status == 400 || r.status == 413)) {
          // The server can never take this batch (it does not decode, or it is
          // too large): sent again it would stop every later event.
          answer = Answer::Refused;
        }
        if (auto b = box.lock()) {
          std::lock_guard lock(b->mutex);
          b->done.emplace_back(answer, n);
        }
      });
}

void EventUploader::complete(Answer answer, size_t sent) {
  inFlight_ = 0;
  const auto now = std::chrono::steady_clock::now();
  if (answer == Answer::Refused) {
    ls::log::warning("analytics: the server refused " + std::to_string(sent) +
                     " events for good; they are dropped");
    sent = std::min(sent, pending_.size());
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(sent));
    dropped_ += sent;
    rewriteQueue();
    return;
  }
  if (answer == Answer::Failed) {
    if (failures_ == 0)
      ls::log::warning("analytics: the server did not take " + std::to_string(sent) +
                       " events; they wait and go again later");
    ++failures_;
    const double pause =
        std::min(o_.maxRetrySeconds, o_.retrySeconds * double(1 << std::min(failures_ - 1, 16)));
    nextAttempt_ = now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                             std::chrono::duration<double>(pause));
    return;
  }
  failures_ = 0;
  sent = std::min(sent, pending_.size());
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(sent));
  delivered_ += sent;
  nextAttempt_ = now;
  rewriteQueue();
}

// --- AppEventLog -----------------------------------------------------------------------------

AppEventLog::AppEventLog(std::string folder, std::string session, size_t maxBytes)
    : folder_(std::move(folder)),
      session_(std::move(session)),
      path_(folder_ + "/app_events.jsonl"),
      maxBytes_(maxBytes) {}

AppEventLog::~AppEventLog() {
  if (file_) std::fclose(file_);
}

void AppEventLog::Init() {
  if (file_) return;
  std::error_code ec;
  fs::create_directories(folder_, ec);
  file_ = std::fopen(path_.c_str(), "ab");
  if (!file_) ls::log::warning("app events: cannot open " + path_);
}

void AppEventLog::ActivateApp() {
  write("activate_app");
}

void AppEventLog::LogAppEvent(std::string_view name) {
  write(name);
}

void AppEventLog::write(std::string_view event) {
  if (!file_) Init();
  if (!file_) return;
  if (std::ftell(file_) > static_cast<long>(maxBytes_)) {
    std::fclose(file_);
    std::error_code ec;
    fs::rename(path_, folder_ + "/app_events.1.jsonl", ec);
    file_ = std::fopen(path_.c_str(), "ab");
    if (!file_) return;
  }
  ls::json::Json line = ls::json::Json::object();
  line["event"] = std::string(event);
  line["time"] = longshot::LocalClockTicks();
  line["session"] = session_;
  const std::string text = ls::json::writeText(line) + "\n";
  const bool wrote =
      std::fwrite(text.data(), 1, text.size(), file_) == text.size() && std::fflush(file_) == 0;
  if (!wrote && !failed_)
    ls::log::warning("app events: cannot write " + path_ + " (" + std::strerror(errno) + ")");
  failed_ = !wrote;
}

}  // namespace ls::app
