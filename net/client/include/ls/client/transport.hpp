#pragma once
// HttpTransport: moves one form post to the server and back. The request client owns one; the
// default posts with libcurl on a worker thread, tests put a scripted one in its place.
#include <functional>
#include <memory>
#include <string>

namespace longshot {

/// How a transfer ended, as the request client tells outcomes apart.
enum class TransportOutcome {
  Finished,  // a complete response arrived, whatever its HTTP status
  Error,     // the transfer failed (connection refused, bad address, ...)
  TimedOut,  // the whole-request time-out passed
  Aborted,   // the transport was shut down before the transfer ended
};

struct TransportResult {
  TransportOutcome outcome = TransportOutcome::Aborted;
  long status = 0;    // HTTP status of a finished transfer
  std::string body;   // reply body of a finished transfer
  std::string error;  // what went wrong, for Error and TimedOut
};

class HttpTransport {
 public:
  using Done = std::function<void(TransportResult)>;
  virtual ~HttpTransport() = default;
  /// Posts `body` with Content-Type application/x-www-form-urlencoded to `url`. `done` runs
  /// exactly once, on any thread, unless the transport is destroyed first.
  virtual void Post(std::string url, std::string body, int timeoutSeconds, Done done) = 0;
};

/// libcurl on one worker thread; transfers run one after another. Destroying it aborts the
/// transfer in flight and drops the queued ones.
std::unique_ptr<HttpTransport> MakeCurlTransport();

}  // namespace longshot
