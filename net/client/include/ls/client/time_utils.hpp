#pragma once
// TimeUtils: timestamps of the server's clock and the device's. The server keeps UTC
// (ServerTimeZone = 0 hours). A timestamp is a count of 100-nanosecond ticks since
// 0001-01-01 00:00 with a mark saying whether it is UTC, local time, or neither.
#include <cstdint>

namespace longshot {

enum class TimeKind : int32_t { Unspecified = 0, Utc = 1, Local = 2 };

struct Timestamp {
  int64_t ticks = 0;
  TimeKind kind = TimeKind::Unspecified;
  bool operator==(const Timestamp&) const = default;
};

namespace TimeUtils {

/// Hours between UTC and the server's clock.
inline constexpr int32_t ServerTimeZone = 0;
inline constexpr int64_t kTicksPerSecond = 10'000'000;

/// The current UTC time plus ServerTimeZone hours (marked UTC).
Timestamp Now();
/// The current local time (marked local).
Timestamp LocalNow();
/// A local timestamp is first taken to UTC; anything not marked local counts as UTC. The
/// result is local time.
Timestamp ConvertServerToLocalTime(Timestamp serverTime);
/// A UTC timestamp comes back unchanged; anything else (unmarked too) counts as local time and
/// is converted to UTC.
Timestamp ConvertLocalToServerTimeZone(Timestamp localTime);

/// Day of the year, 1 to 366, of a tick count read as a date of the server's clock.
int32_t DayOfYear(int64_t ticks);

}  // namespace TimeUtils

}  // namespace longshot
