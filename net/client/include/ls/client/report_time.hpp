#pragma once
// Utils::GetReportTimeString of one timestamp: how long ago it was on the request client's server
// clock. It sits beside the client because the general utilities (ls/util/general_utils.hpp,
// which hold the form with an explicit "now") live below it.
#include <cstdint>
#include <string>

namespace longshot::Utils {

/// How long ago `servertime` (100-nanosecond ticks of the server's clock) was at HTTP's
/// ServerTime(): the texts of GetReportTimeString(servertime, serverNow). Once the request client
/// is gone (the end of a run) the local clock stands in for the server's.
std::string GetReportTimeString(int64_t servertime);

}  // namespace longshot::Utils
