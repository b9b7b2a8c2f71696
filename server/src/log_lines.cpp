#include "ls/server/log_lines.hpp"

#include <unistd.h>

#include <cstdio>
#include <ctime>

namespace ls::server {

std::string rfc3339(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const auto ms = duration_cast<milliseconds>(t.time_since_epoch()).count();
  const std::time_t secs = static_cast<std::time_t>(ms / 1000 - (ms % 1000 < 0 ? 1 : 0));
  const int millis = static_cast<int>(((ms % 1000) + 1000) % 1000);
  std::tm utc{};
  gmtime_r(&secs, &utc);
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, millis);
  return buf;
}

std::string formatLogLine(std::chrono::system_clock::time_point t, log::Level level,
                          std::string_view message) {
  std::string line = rfc3339(t);
  line += level == log::Level::Info ? " I " : level == log::Level::Warning ? " W " : " E ";
  line += message;
  return line;
}

void installTimestampedLog() {
  log::setSink([](log::Level level, std::string_view message) {
    std::string line = formatLogLine(std::chrono::system_clock::now(), level, message);
    line += '\n';
    // One write per line: no interleaving, and nothing buffered is lost on a kill.
    const char* p = line.data();
    size_t left = line.size();
    while (left > 0) {
      const ssize_t n = ::write(STDERR_FILENO, p, left);
      if (n <= 0) break;
      p += n;
      left -= static_cast<size_t>(n);
    }
  });
}

}  // namespace ls::server
