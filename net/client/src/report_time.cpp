/*
 * Supplies the two-argument overload with the current time.
 */
#include "ls/client/report_time.hpp"

#include "ls/client/http.hpp"
#include "ls/util/general_utils.hpp"

namespace longshot::Utils {

std::string GetReportTimeString(int64_t servertime) {
  // May be null; the device's UTC clock then stands in.
  const HTTP* http = HTTP::Instance();
  return GetReportTimeString(servertime, http ? http->ServerTime() : LocalClockTicks());
}

}  // namespace longshot::Utils
