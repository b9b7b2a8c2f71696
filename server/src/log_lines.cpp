// Log lines of the server process.
//
// A busy server writes a line per request: one write(2) per line would cost more than the
// request, and so would waking a writer for every line. Lines are gathered in a buffer that
// a writer thread hands to the file in one write every few milliseconds. A line is never
// dropped: when the buffer is full the caller writes its line itself. A hard kill can lose
// the last few milliseconds of lines; flushLog() at exit loses none.
#include "ls/server/log_lines.hpp"

#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>

namespace ls::server {
namespace {

void writeAll(const char* p, size_t left) {
  while (left > 0) {
    const ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n <= 0) return;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

class LineWriter {
 public:
  static constexpr size_t kMaxBuffered = 4u << 20;

  LineWriter() : thread_([this] { run(); }) {}
  ~LineWriter() { stop(); }

  /// Adds `head`, `message` and a line break as one line.
  void add(std::string_view head, std::string_view message) {
    std::unique_lock lock(mutex_);
    if (stopped_ || pending_.size() + head.size() + message.size() + 1 > kMaxBuffered) {
      lock.unlock();
      std::string line;
      line.reserve(head.size() + message.size() + 1);
      line.append(head).append(message) += '\n';
      writeAll(line.data(), line.size());
      return;
    }
    pending_.append(head).append(message) += '\n';
  }

  void flush() {
    std::unique_lock lock(mutex_);
    wake_.notify_one();
    flushed_.wait(lock, [&] { return pending_.empty() && !writing_; });
  }

  void stop() {
    {
      std::lock_guard lock(mutex_);
      if (stopped_) return;
      stopped_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }

 private:
  void run() {
    std::string out;
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait_for(lock, std::chrono::milliseconds(5), [&] { return stopped_; });
      if (pending_.empty()) {
        flushed_.notify_all();
        if (stopped_) return;
        continue;
      }
      out.swap(pending_);
      writing_ = true;
      lock.unlock();
      writeAll(out.data(), out.size());
      out.clear();
      lock.lock();
      writing_ = false;
      if (pending_.empty()) flushed_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_, flushed_;
  std::string pending_;
  bool writing_ = false;
  bool stopped_ = false;
  std::thread thread_;
};

LineWriter* gWriter = nullptr;

}  // namespace

namespace {

/// Writes "2026-12-24T02:30:00.123Z" (24 characters) to `out`.
void stamp(std::chrono::system_clock::time_point t, char* out) {
  using namespace std::chrono;
  const auto ms = duration_cast<milliseconds>(t.time_since_epoch()).count();
  const int64_t secs = ms / 1000 - (ms % 1000 < 0 ? 1 : 0);
  const int millis = static_cast<int>(((ms % 1000) + 1000) % 1000);
  // The date and time to the second change once a second: format them once per thread.
  thread_local int64_t lastSecs = INT64_MIN;
  thread_local char head[64];
  if (secs != lastSecs) {
    const std::time_t tt = static_cast<std::time_t>(secs);
    std::tm utc{};
    gmtime_r(&tt, &utc);
    std::snprintf(head, sizeof head, "%04d-%02d-%02dT%02d:%02d:%02d", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
    lastSecs = secs;
  }
  std::memcpy(out, head, 19);
  out[19] = '.';
  out[20] = static_cast<char>('0' + millis / 100);
  out[21] = static_cast<char>('0' + millis / 10 % 10);
  out[22] = static_cast<char>('0' + millis % 10);
  out[23] = 'Z';
}

constexpr size_t kStamp = 24;

char levelLetter(log::Level level) {
  return level == log::Level::Info ? 'I' : level == log::Level::Warning ? 'W' : 'E';
}

}  // namespace

std::string rfc3339(std::chrono::system_clock::time_point t) {
  char out[kStamp];
  stamp(t, out);
  return std::string(out, kStamp);
}

std::string formatLogLine(std::chrono::system_clock::time_point t, log::Level level,
                          std::string_view message) {
  char head[kStamp + 3];
  stamp(t, head);
  head[kStamp] = ' ';
  head[kStamp + 1] = levelLetter(level);
  head[kStamp + 2] = ' ';
  std::string line(head, sizeof head);
  line += message;
  return line;
}

void installTimestampedLog() {
  if (!gWriter) gWriter = new LineWriter();  // lives to the end of the process
  // A line costs its formatting on the caller's thread and one append under the writer's
  // lock: no allocation of its own.
  log::setSink([](log::Level level, std::string_view message) {
    char head[kStamp + 3];
    stamp(std::chrono::system_clock::now(), head);
    head[kStamp] = ' ';
    head[kStamp + 1] = levelLetter(level);
    head[kStamp + 2] = ' ';
    gWriter->add(std::string_view(head, sizeof head), message);
  });
}

void flushLog() {
  if (gWriter) gWriter->flush();
}

}  // namespace ls::server
