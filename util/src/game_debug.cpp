// GameDebug: one line per message on standard output.
#include "ls/util/game_debug.hpp"

#include <atomic>
#include <cstdio>
#include <string>

namespace longshot::GameDebug {

namespace {
std::atomic<bool> enabled{true};

void writeLine(std::string_view msg) {
  if (!enabled.load(std::memory_order_relaxed)) return;
  // One write per line so that lines from several threads never interleave mid-line; flushed
  // so the last messages before a crash are not lost in the buffer.
  std::string line;
  line.reserve(msg.size() + 1);
  line.append(msg);
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}
}  // namespace

void Log(std::string_view msg) {
  writeLine(msg);
}
void LogWarning(std::string_view msg) {
  writeLine(msg);
}
void LogError(std::string_view msg) {
  writeLine(msg);
}

void SetEnabled(bool on) {
  enabled.store(on, std::memory_order_relaxed);
}
bool Enabled() {
  return enabled.load(std::memory_order_relaxed);
}

}  // namespace longshot::GameDebug
