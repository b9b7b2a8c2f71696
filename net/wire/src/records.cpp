#include "ls/wire/records.hpp"

#include <chrono>

namespace longshot {

std::string ToString(ERROR_CODE code) {
  switch (code) {
    case ERROR_CODE::OK:
      return "OK";
    case ERROR_CODE::DISPLAY_MESSAGE:
      return "DISPLAY_MESSAGE";
    case ERROR_CODE::CONFIG_VERSION_INVALID:
      return "CONFIG_VERSION_INVALID";
    case ERROR_CODE::GAME_VERSION_INVALID:
      return "GAME_VERSION_INVALID";
    case ERROR_CODE::INVALIDATE_ACCESS_TOKEN:
      return "INVALIDATE_ACCESS_TOKEN";
    case ERROR_CODE::UNKNOW_ERROR:
      return "UNKNOW_ERROR";
  }
  // A server may send codes this client does not know; they are logged by number.
  return std::to_string(static_cast<int32_t>(code));
}

int64_t LocalClockTicks() {
  // 100-ns ticks from 0001-01-01 to 1970-01-01.
  constexpr int64_t kUnixEpochTicks = 621'355'968'000'000'000;
  const auto since1970 = std::chrono::system_clock::now().time_since_epoch();
  return kUnixEpochTicks + std::chrono::duration_cast<std::chrono::nanoseconds>(since1970).count() / 100;
}

// Out of line: inlined, GCC's -O1 sanitizer builds warn falsely about the optional's member.
int64_t UserInfo::GID() const {
  return GamerData ? GamerData->ID : 0;
}

std::string UserInfo::GetGameVersionString(int32_t game_version) {
  // Truncating division, so a negative version gives negative digits rather than a fault.
  return "v." + std::to_string(game_version / 100) + "." + std::to_string((game_version % 100) / 10) + "." +
         std::to_string(game_version % 10);
}

}  // namespace longshot
