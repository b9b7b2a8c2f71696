#pragma once
// The HTTP front of the game server: HTTP/1.1 (RFC 9110, 9112) on Asio's event loop (hidden
// here), a fixed number of threads, every request bounded in size and time.
//
//   POST <base>/Server/WebService/main.asmx/<function>   form body, see Service::call
//   GET  <base>/api/config/GetFile?fileName=<name>        see Service::getFile
//   GET  <base>/health                                    see Service::health
//   GET  <base><prefix>...                                a route added with addGetRoute
// HEAD is answered wherever GET is, without the body; OPTIONS with the methods allowed;
// another method on a known path gets 405 with Allow, a method unknown here 501.
//
// Requests are read strictly: a Transfer-Encoding other than chunked, one beside a
// Content-Length, a repeated or malformed Content-Length, folded or malformed fields, bare CR
// or LF, a missing, repeated or invalid Host get 400 and the connection is closed, so no byte
// of such a request is ever read as the next one. Chunked bodies get 411.
//
// Limits, each refused with its own status and counted by reason (HttpCounters):
//   request target over maxTargetBytes              414
//   header bytes or count over the limit            431
//   headers not complete within headerTimeoutMs     closed (a request was never read)
//   declared body over the function's limit         413 at once, before any "100 Continue"
//   body bytes held over bodyBytesInFlight (in all, 503 with Retry-After
//     per client or per network)
//   body slower than bodyMinBytesPerSecond          closed
//   idle keep-alive connection                      closed after idleTimeoutMs
//   connections over the per-address cap            closed when accepted
//   connections over the total cap                  the oldest silent connection (one that
//                                                   has sent nothing since it opened or since
//                                                   its last reply, or is closing after a
//                                                   refusal) is closed to make room; with
//                                                   none, the newcomer is closed
//   under pressure (three quarters of the cap)      silent connections get firstByteTimeoutMs
// A refused request is answered and the connection closed after reading (and dropping) what
// the client still sends for a moment, so the refusal reaches a client that is still sending.
//
// Request log lines (requestLog): client address, request id, function or path, status,
// reply bytes, milliseconds and a short outcome; never the payload, the key or a token. Server
// errors (5xx) are always logged. A counter line every countersIntervalMs gives the
// connections and requests refused, by reason.
//
// Behind reverse proxies (trustedProxies), a request from a trusted peer is taken to come from
// the client its forwarding header names (see TrustedProxies::clientOf); limits and logs use
// that address, and the service gets it in CallContext::clientAddress.
//
// stop() is graceful: /health says "draining" (503) for drainNoticeMs while the server goes on
// serving, then it stops accepting, closes connections between requests, lets requests in
// flight finish within drainTimeoutMs and closes what is left.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ls/server/limits.hpp"
#include "ls/server/service.hpp"

namespace ls::server {

/// Which requests get a log line.
enum class RequestLog {
  All,
  Sampled,  // one in requestLogSample, and every server error
  Off,      // server errors only
};

struct HttpOptions {
  std::string host = "127.0.0.1";
  int port = 8080;  // 0 picks a free port (see HttpServer::port)
  /// Optional prefix of every path, such as "/longshot"; empty for none.
  std::string basePath;
  /// Event threads; 0 takes one per core.
  int threads = 0;
  /// Calls (uploads waiting for their commit) in flight at once; beyond, 503.
  int maxCallsInFlight = 4096;
  /// Largest request body read, in bytes; a longer declared body gets 413 at once. Each
  /// function has its own lower limit from the largest request it decodes.
  size_t maxRequestBytes = 4u * 1024u * 1024u;
  /// Request bodies held at once, in all; one client may hold a sixteenth of it, one network
  /// (an IPv4 /24, an IPv6 /48) a quarter.
  size_t bodyBytesInFlight = 128u * 1024u * 1024u;
  /// Request line plus header fields, in bytes, and the number of header fields.
  size_t maxHeaderBytes = 16u * 1024u;
  int maxHeaderCount = 64;
  /// The request target (path and query), in bytes.
  size_t maxTargetBytes = 8u * 1024u;
  /// Whole time for the request line and headers of a connection's first request, from the
  /// accept.
  int headerTimeoutMs = 10000;
  /// Under pressure, the time a connection may stay silent (nothing sent since it opened or
  /// since its last reply).
  int firstByteTimeoutMs = 1000;
  /// A body must arrive within bodyGraceMs plus its length at this rate.
  int bodyGraceMs = 5000;
  int bodyMinBytesPerSecond = 32 * 1024;
  /// A reply must be taken by the client within writeGraceMs plus its length at the rate.
  int writeGraceMs = 5000;
  /// A kept-alive connection is closed when the next request's header is not complete
  /// this long after the last reply.
  int idleTimeoutMs = 5000;
  int keepAliveMaxRequests = 1000;
  /// Connections open at once, in all and from one client address (see clientKey). Trusted
  /// proxies count in all but have no cap of their own.
  int maxConnections = 10000;
  int maxConnectionsPerClient = 256;
  /// After stop(), how long /health answers 503 "draining" while everything else is served as
  /// before, so that a load balancer's checks take the server out of rotation before it stops
  /// accepting; 0 stops accepting at once. A second stop() cuts it short.
  int drainNoticeMs = 0;
  /// Then how long requests in flight may take to finish.
  int drainTimeoutMs = 3000;
  /// Period of the counter line in the log; 0 for none.
  int countersIntervalMs = 60000;
  RequestLog requestLog = RequestLog::All;
  int requestLogSample = 100;
  /// Reverse proxies whose forwarding header names the client.
  TrustedProxies trustedProxies;
  ForwardedHeader forwardedHeader = ForwardedHeader::XForwardedFor;
};

/// What the front refused or closed, by reason.
enum class Refusal : size_t {
  ConnectionsTotal,      // over maxConnections with no silent connection to close
  ConnectionsPerClient,  // over maxConnectionsPerClient
  HeaderTooLarge,        // 431, bytes
  TooManyHeaders,        // 431, count
  UriTooLong,            // 414
  HeaderTimeout,         // headers not complete in time
  BodyTooLarge,          // 413
  BodyTimeout,           // body too slow
  LengthRequired,        // 411
  BadRequest,            // 400: not HTTP, or framing in doubt
  BytesInFlight,         // 503, body bytes held beyond the budget
  Busy,                  // 503, calls in flight beyond the limit
  RateLimited,           // 429 from the service
  WriteTimeout,          // the client did not take its reply
  IdleClosed,            // kept-alive connection idle too long (not a refusal, counted beside)
  SilentClosed,          // a silent connection closed to make room, or under pressure
  Count
};
std::string_view toString(Refusal r);

struct HttpCounters {
  uint64_t accepted = 0;
  uint64_t requests = 0;
  uint64_t open = 0;  // connections open now
  std::array<uint64_t, static_cast<size_t>(Refusal::Count)> refused{};
  uint64_t operator[](Refusal r) const { return refused[static_cast<size_t>(r)]; }
};

/// Checks a base path: empty, or "/" followed by segments of [A-Za-z0-9._~-] (a trailing
/// "/" is dropped). Returns the normalised form, or nothing when it is not acceptable.
std::optional<std::string> normaliseBasePath(std::string_view path);

/// The largest form body that can carry a decoded request of `jsonBytes` (the codec's
/// Base64 of the enciphered block, each character escaped at most twice), plus "data=".
size_t formBodyLimit(size_t jsonBytes);

/// A GET (or HEAD) request for a route added with addGetRoute.
struct GetRequest {
  std::string_view path;  // after the base path, as sent (still percent-encoded)
  std::string_view query;
  std::string_view clientAddress;
  bool head = false;  // the reply's body is not sent, its length is
  /// The first field of this name (any case), empty when none.
  std::function<std::string_view(std::string_view)> header;
};

struct GetReply {
  Reply reply;
  /// Extra reply fields ("Cache-Control", "ETag" ...). Framing fields are the front's own.
  std::vector<std::pair<std::string, std::string>> headers;
  /// A 503 of a busy limit, not a failure: logged as the front's own are (not as an error).
  bool shed = false;
};

/// Runs on an event thread: it must not wait on anything slow.
using GetHandler = std::function<GetReply(const GetRequest&)>;

/// Takes a reply given later, exactly once, from any thread.
using GetReplyFn = std::function<void(GetReply)>;
/// Runs on an event thread and answers through `reply`, at once or later (from a store thread,
/// see Service::read). The request's views live only until the handler returns; it copies what
/// it needs after that. It counts as a call in flight (maxCallsInFlight) until answered.
using AsyncGetHandler = std::function<void(const GetRequest&, GetReplyFn reply)>;

class HttpServer {
 public:
  HttpServer(Service& service, HttpOptions options);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  /// Serves GET and HEAD requests whose path (after the base path) starts with `prefix`
  /// ("/play/"), before run(). The service's own paths win over a prefix.
  void addGetRoute(std::string prefix, GetHandler handler);
  /// The same for a handler that answers later (one that reads the store).
  void addAsyncGetRoute(std::string prefix, AsyncGetHandler handler);

  /// Binds the listening socket. False (with `error`) when the address is taken or invalid.
  bool bind(std::string* error = nullptr);
  /// The bound port (useful with port 0).
  int port() const;
  /// Serves until stop() has drained; returns false when it could not serve.
  bool run();
  /// True once run() is accepting connections.
  bool running() const;
  /// Stops gracefully (see above); safe from any thread, also from a signal watcher.
  void stop();
  /// Totals since start (not reset by the counter line).
  HttpCounters counters() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ls::server
