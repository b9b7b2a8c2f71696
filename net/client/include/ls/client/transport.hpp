#pragma once
// HttpTransport: moves form posts to the server and back. The request client owns one; the
// default runs every transfer on libcurl's multi interface on one worker thread (transfers run
// side by side, connections are reused), tests put a scripted one in its place.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace longshot {

/// How a transfer ended, as the request client tells outcomes apart.
enum class TransportOutcome {
  Finished,  // a complete response arrived, whatever its HTTP status
  Error,     // the transfer failed (connection refused or reset, bad address, reply too large)
  TimedOut,  // the whole-request time-out passed (connecting or transferring)
  Aborted,   // the transfer was stopped before it ended (the transport shut down)
};

struct TransportResult {
  TransportOutcome outcome = TransportOutcome::Aborted;
  long status = 0;     // HTTP status of a finished transfer
  std::string body;    // reply body of a finished transfer
  std::string error;   // what went wrong (Error, TimedOut): the library's short message
  std::string detail;  // and its detailed account of where it went wrong, when it has one
};

struct TransportOptions {
  /// Largest reply body accepted; a longer reply ends the transfer as an Error.
  size_t maxReplyBytes = 32u * 1024u * 1024u;
};

class HttpTransport {
 public:
  using Done = std::function<void(TransportResult)>;
  virtual ~HttpTransport() = default;
  /// Posts `body` with Content-Type application/x-www-form-urlencoded to `url`, with a
  /// whole-request time-out of `timeoutSeconds`. `done` runs exactly once, on any thread,
  /// unless the transport is destroyed first. Never blocks on the network.
  virtual void Post(std::string url, std::string body, double timeoutSeconds, Done done) = 0;
};

/// libcurl's multi interface on one worker thread; only http and https addresses are followed.
/// Destroying it stops the transfers in flight without completing them.
std::unique_ptr<HttpTransport> MakeCurlTransport(TransportOptions options = {});

/// The browser's fetch (the browser build only; a page reaches only the origin that served it,
/// which is where the game server is). Destroying it aborts the transfers in flight without
/// completing them.
std::unique_ptr<HttpTransport> MakeFetchTransport(TransportOptions options = {});

/// The platform's transport: libcurl on the desktop, fetch in the browser.
std::unique_ptr<HttpTransport> MakeDefaultTransport(TransportOptions options = {});

}  // namespace longshot
