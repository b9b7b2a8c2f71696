/*
 * Sends each message to one process-wide sink, or to stderr when none is set. write copies the
 * sink under a mutex; Capture installs a sink that stores lines and restores the previous one when
 * destroyed. Nested captures must therefore end in reverse order.
 */
#include "ls/core/log.hpp"

#include <cstdio>
#include <mutex>
#include <string>

namespace ls::log {
namespace {
std::mutex& sinkMutex() {
  static std::mutex m;
  return m;
}
Sink& currentSink() {
  static Sink s;
  return s;
}
void defaultSink(Level level, std::string_view message) {
  const char* prefix = level == Level::Info ? "" : (level == Level::Warning ? "W: " : "E: ");
  // The view may lack a terminating null, so its length goes in as the precision.
  std::fprintf(stderr, "%s%.*s\n", prefix, static_cast<int>(message.size()), message.data());
}
}  // namespace

void write(Level level, std::string_view message) {
  Sink sink;
  {
    std::lock_guard lock(sinkMutex());
    sink = currentSink();
  }
  // The sink runs after the lock is released, so it can itself call write or setSink without
  // deadlocking.
  if (sink) {
    sink(level, message);
  } else {
    defaultSink(level, message);
  }
}

Sink setSink(Sink sink) {
  std::lock_guard lock(sinkMutex());
  Sink previous = std::move(currentSink());
  currentSink() = std::move(sink);
  return previous;
}

Capture::Capture() {
  previous_ = setSink([this](Level level, std::string_view text) {
    std::lock_guard lock(mutex_);
    lines_.push_back({level, std::string(text)});
  });
}
Capture::~Capture() {
  setSink(std::move(previous_));
}

std::vector<Capture::Line> Capture::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}
void Capture::clear() {
  std::lock_guard lock(mutex_);
  lines_.clear();
}
bool Capture::contains(std::string_view fragment) const {
  return count(fragment) > 0;
}
// Counts matching lines, not occurrences; an empty fragment matches every line.
size_t Capture::count(std::string_view fragment) const {
  std::lock_guard lock(mutex_);
  size_t n = 0;
  for (const auto& l : lines_) {
    if (l.text.find(fragment) != std::string::npos) ++n;
  }
  return n;
}

}  // namespace ls::log
