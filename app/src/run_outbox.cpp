// The run outbox: keeping won runs on disk until the server has taken them.
//
// Sections: names and files, submitting, sending, what the result says.
#include "ls/app/run_outbox.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <utility>
#include <vector>

#include "durable_files.hpp"
#include "ls/app/analytics_sinks.hpp"
#include "ls/client/http.hpp"
#include "ls/client/time_utils.hpp"
#include "ls/core/log.hpp"
#include "ls/uikit/localization.hpp"

namespace ls::app {

namespace fs = std::filesystem;

namespace {
constexpr const char* kPrefix = "run-";
constexpr const char* kSuffix = ".json";

bool isRunFile(const std::string& name) {
  return name.size() > 9 && name.rfind(kPrefix, 0) == 0 && name.compare(name.size() - 5, 5, kSuffix) == 0;
}

std::chrono::steady_clock::duration seconds(double s) {
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(s));
}

void closeLock(int fd) {
  if (fd >= 0) ::close(fd);
}
}  // namespace

// --- names and files -------------------------------------------------------------------------

RunOutbox::RunOutbox(RunOutboxOptions options) : o_(std::move(options)) {}

RunOutbox::~RunOutbox() {
  for (const auto& [name, fd] : sending_) closeLock(fd);
}

std::string RunOutbox::newName() const {
  char ticks[32];
  std::snprintf(ticks, sizeof ticks, "%020lld", static_cast<long long>(longshot::LocalClockTicks()));
  // From the system's entropy, never from the battle's seeded generator.
  return std::string(kPrefix) + ticks + "-" + newSessionId().substr(0, 8) + kSuffix;
}

bool RunOutbox::keepOnDisk(const std::string& name, const std::string& run) {
  std::error_code ec;
  fs::create_directories(o_.folder, ec);
  const std::string error = detail::writeWhole(o_.folder + "/" + name, run);
  if (error.empty()) return true;
  if (!toldUnwritable_)
    ls::log::warning("run outbox: cannot write to " + o_.folder + " (" + error +
                     "); runs wait in memory for as long as the game runs");
  toldUnwritable_ = true;
  return false;
}

std::deque<std::string> RunOutbox::filesOnDisk() const {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(o_.folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (isRunFile(name)) names.push_back(name);
  }
  std::sort(names.begin(), names.end());  // the name starts with the time it was kept
  return {names.begin(), names.end()};
}

size_t RunOutbox::Waiting() const {
  return filesOnDisk().size() + memory_.size();
}

void RunOutbox::enforceBound(const std::string& keep) {
  std::deque<std::string> files = filesOnDisk();
  std::vector<std::pair<std::string, uintmax_t>> sized;
  uintmax_t total = 0;
  for (const std::string& f : files) {
    std::error_code ec;
    const uintmax_t n = fs::file_size(o_.folder + "/" + f, ec);
    sized.emplace_back(f, ec ? 0 : n);
    total += ec ? 0 : n;
  }
  size_t count = sized.size() + memory_.size();
  size_t dropped = 0;
  for (const auto& [f, n] : sized) {
    if (count <= o_.maxRuns && total <= o_.maxBytes) break;
    if (f == keep || sending_.count(f)) continue;
    std::error_code ec;
    if (!fs::remove(o_.folder + "/" + f, ec)) continue;
    --count;
    total -= n;
    ++dropped;
  }
  while (memory_.size() > 1 && count > o_.maxRuns) {
    if (sending_.count(memory_.front().name)) break;
    memory_.pop_front();
    --count;
    ++dropped;
  }
  if (dropped)
    ls::log::warning("run outbox: more than " + std::to_string(o_.maxRuns) + " runs or " +
                     std::to_string(o_.maxBytes) + " bytes wait; the " + std::to_string(dropped) +
                     " oldest are dropped");
}

// --- submitting ------------------------------------------------------------------------------

void RunOutbox::Submit(const std::string& run, Told told) {
  const std::string name = newName();
  if (run.size() > o_.maxRunBytes) {
    // The server takes no run this long: it is tried once and not kept.
    ls::log::warning("run outbox: a run of " + std::to_string(run.size()) + " bytes is too long to keep");
    send(name, run, -2, std::move(told));
    return;
  }
  int fd = -1;
  if (keepOnDisk(name, run)) {
    fd = detail::lockFile(o_.folder + "/" + name);
  } else {
    memory_.push_back({name, run});
  }
  enforceBound(name);
  idle_ = false;
  send(name, run, fd, std::move(told));
}

void RunOutbox::Wake() {
  nextAttempt_ = std::chrono::steady_clock::now();
  idle_ = false;
}

// --- sending ---------------------------------------------------------------------------------

void RunOutbox::Pump() {
  if (idle_ || !sending_.empty() || std::chrono::steady_clock::now() < nextAttempt_) return;
  std::deque<std::string> files = filesOnDisk();
  if (!toldWaiting_ && !files.empty())
    ls::log::info("run outbox: " + std::to_string(files.size()) +
                  " runs of earlier battles wait to be uploaded");
  toldWaiting_ = true;
  for (const std::string& name : files) {
    const std::string path = o_.folder + "/" + name;
    const int fd = detail::lockFile(path);
    if (fd < 0) continue;  // another game sends it
    std::error_code ec;
    const uintmax_t size = fs::file_size(path, ec);
    std::string run;
    if (!ec && size <= o_.maxRunBytes) {
      std::ifstream in(path, std::ios::binary);
      run.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    if (run.empty()) {
      ls::log::warning("run outbox: " + name + " is empty, unreadable or too long; it is dropped");
      fs::remove(path, ec);
      closeLock(fd);
      continue;
    }
    send(name, run, fd, {});
    return;
  }
  if (!memory_.empty()) {
    send(memory_.front().name, memory_.front().run, -1, {});
    return;
  }
  idle_ = true;  // nothing waits: the folder is looked at again when a run comes or the server answers
}

void RunOutbox::send(const std::string& name, const std::string& run, int lockFd, Told told) {
  sending_[name] = lockFd;
  const std::weak_ptr<RunOutbox> weak = weak_from_this();
  const bool kept = lockFd != -2;
  const bool onDisk = lockFd >= 0 || (kept && std::none_of(memory_.begin(), memory_.end(),
                                                           [&](const Entry& e) { return e.name == name; }));
  auto tell = std::make_shared<Told>(std::move(told));
  auto done = [weak, name, tell](Outcome outcome) {
    if (auto self = weak.lock()) self->finish(name, outcome);
    if (*tell) (*tell)(outcome);
  };
  if (!longshot::HTTP::Instance()) {
    done(kept ? (onDisk ? Outcome::Saved : Outcome::InMemory) : Outcome::Refused);
    return;
  }
  longshot::HTTP::SaveDataRunner(
      run, longshot::ReadReplyAs<longshot::ExDataBase>([done](const longshot::ExDataBase&) {
        done(Outcome::Uploaded);
      }),
      [done, kept, onDisk](const longshot::NetworkFailure& f) {
        const bool never =
            (f.kind == longshot::FailureKind::Message && f.message == "RUN_REJECTED") ||
            (f.kind == longshot::FailureKind::Unreadable && (f.httpStatus == 400 || f.httpStatus == 413));
        done(never || !kept ? Outcome::Refused : onDisk ? Outcome::Saved : Outcome::InMemory);
        return true;  // the result says how it went; no popup over it
      });
}

void RunOutbox::finish(const std::string& name, Outcome outcome) {
  int fd = -1;
  if (auto it = sending_.find(name); it != sending_.end()) {
    fd = it->second;
    sending_.erase(it);
  }
  const auto now = std::chrono::steady_clock::now();
  if (outcome == Outcome::Uploaded || outcome == Outcome::Refused) {
    std::error_code ec;
    fs::remove(o_.folder + "/" + name, ec);
    std::erase_if(memory_, [&](const Entry& e) { return e.name == name; });
    if (outcome == Outcome::Uploaded) {
      failures_ = 0;
      nextAttempt_ = now;  // the server is there: what else waits goes next
      ls::log::info("run outbox: " + name + " uploaded");
    } else {
      ls::log::warning("run outbox: the server can never take " + name + "; it is dropped");
    }
  } else {
    ++failures_;
    const double pause =
        std::min(o_.maxRetrySeconds, o_.retrySeconds * double(1 << std::min(failures_ - 1, 16)));
    nextAttempt_ = now + seconds(pause);
    ls::log::info("run outbox: " + name + " waits for the server (next attempt in " +
                  std::to_string(static_cast<int>(pause)) + " s)");
  }
  closeLock(fd >= 0 ? fd : -1);
}

// --- what the result says --------------------------------------------------------------------

std::string RunOutbox::OutcomeText(Outcome outcome) {
  switch (outcome) {
    case Outcome::Uploaded:
      return ls::ui::localization::get("RUN_UPLOADED");
    case Outcome::Saved:
      return ls::ui::localization::get("RUN_SAVED_FOR_LATER");
    case Outcome::InMemory:
      return ls::ui::localization::get("RUN_KEPT_WHILE_RUNNING");
    case Outcome::Refused:
      return ls::ui::localization::get("RUN_REJECTED");
  }
  return {};
}

}  // namespace ls::app
