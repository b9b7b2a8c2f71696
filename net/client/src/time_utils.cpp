// Time-zone conversions between the server's clock (UTC) and the device's local time.
#include "ls/client/time_utils.hpp"

#include <ctime>

#include "ls/wire/records.hpp"

namespace longshot::TimeUtils {

namespace {

// 100-ns ticks from 0001-01-01 to 1970-01-01.
constexpr int64_t kUnixEpochTicks = 621'355'968'000'000'000;

/// Whole seconds since 1970 of a tick count, rounded towards minus infinity, and the rest.
void split(int64_t ticks, std::time_t& seconds, int64_t& rest) {
  const int64_t since = ticks - kUnixEpochTicks;
  int64_t s = since / kTicksPerSecond;
  int64_t r = since % kTicksPerSecond;
  if (r < 0) {
    r += kTicksPerSecond;
    --s;
  }
  seconds = static_cast<std::time_t>(s);
  rest = r;
}

int64_t join(std::time_t seconds, int64_t rest) {
  return kUnixEpochTicks + static_cast<int64_t>(seconds) * kTicksPerSecond + rest;
}

int64_t utcToLocal(int64_t utcTicks) {
  std::time_t s;
  int64_t rest;
  split(utcTicks, s, rest);
  std::tm local{};
  if (!localtime_r(&s, &local)) return utcTicks;
  return utcTicks + static_cast<int64_t>(local.tm_gmtoff) * kTicksPerSecond;
}

int64_t localToUtc(int64_t localTicks) {
  // Read the local wall-clock fields as if they were UTC, then let mktime find the instant
  // (with the daylight-saving rule of that date).
  std::time_t s;
  int64_t rest;
  split(localTicks, s, rest);
  std::tm fields{};
  if (!gmtime_r(&s, &fields)) return localTicks;
  fields.tm_isdst = -1;
  const std::time_t instant = std::mktime(&fields);
  if (instant == static_cast<std::time_t>(-1)) return localTicks;
  return join(instant, rest);
}

}  // namespace

Timestamp Now() {
  return {LocalClockTicks() + int64_t{ServerTimeZone} * 3600 * kTicksPerSecond, TimeKind::Utc};
}

Timestamp LocalNow() {
  return {utcToLocal(LocalClockTicks()), TimeKind::Local};
}

Timestamp ConvertServerToLocalTime(Timestamp serverTime) {
  const int64_t utc = serverTime.kind == TimeKind::Local ? localToUtc(serverTime.ticks) : serverTime.ticks;
  return {utcToLocal(utc), TimeKind::Local};
}

Timestamp ConvertLocalToServerTimeZone(Timestamp localTime) {
  if (localTime.kind == TimeKind::Utc) return localTime;
  return {localToUtc(localTime.ticks), TimeKind::Utc};
}

int32_t DayOfYear(int64_t ticks) {
  std::time_t s;
  int64_t rest;
  split(ticks, s, rest);
  std::tm fields{};
  if (!gmtime_r(&s, &fields)) return 1;
  return fields.tm_yday + 1;
}

}  // namespace longshot::TimeUtils
