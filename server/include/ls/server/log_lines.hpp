#pragma once
// Log lines of the server process: each starts with its time in RFC 3339 (UTC, with
// milliseconds) and its level, so that lines from several servers sort and merge.
#include <chrono>
#include <string>
#include <string_view>

#include "ls/core/log.hpp"

namespace ls::server {

/// "2026-12-24T02:30:00.123Z"
std::string rfc3339(std::chrono::system_clock::time_point t);

/// "2026-12-24T02:30:00.123Z W message" (I, W or E).
std::string formatLogLine(std::chrono::system_clock::time_point t, log::Level level,
                          std::string_view message);

/// Sends every log line of the process to standard error in that form. Lines are written
/// whole (never interleaved) by a writer thread, a few milliseconds after they were logged.
void installTimestampedLog();

/// Waits until every line logged so far is written (call before exiting).
void flushLog();

}  // namespace ls::server
