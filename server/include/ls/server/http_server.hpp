#pragma once
// The HTTP front of the game server: event-driven (Boost.Beast on Asio, hidden here), a
// fixed number of threads, every request bounded in size and time.
//
//   POST <base>/Server/WebService/main.asmx/<function>   form body, see Service::call
//   GET  <base>/api/config/GetFile?fileName=<name>        see Service::getFile
//   GET  <base>/health                                    see Service::health
//
// Limits, each refused with its own status and counted by reason (HttpCounters):
//   header bytes or count over the limit          431, connection closed
//   headers not complete within headerTimeoutMs   connection closed (a request was never read)
//   declared body over maxRequestBytes            413 at once, before any "100 Continue"
//   body slower than bodyMinBytesPerSecond        connection closed
//   chunked or otherwise unsized POST body        411
//   idle keep-alive connection                    closed after idleTimeoutMs (the next
//                                                 request's header counts against it)
//   connections over the total or per-address cap closed when accepted
//
// One log line per request: client address, request id, function or path, status, reply
// bytes, milliseconds and a short outcome; never the payload, the key or a token. A counter
// line every countersIntervalMs gives the connections and requests refused, by reason.
//
// stop() is graceful: the server stops accepting, closes connections between requests,
// lets requests in flight finish within drainTimeoutMs and then closes what is left.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ls/server/service.hpp"

namespace ls::server {

struct HttpOptions {
  std::string host = "127.0.0.1";
  int port = 8080;  // 0 picks a free port (see HttpServer::port)
  /// Optional prefix of every path, such as "/longshot"; empty for none.
  std::string basePath;
  /// Event threads; 0 takes one per core.
  int threads = 0;
  /// Calls (uploads waiting for their commit) in flight at once; beyond, 503.
  int maxCallsInFlight = 4096;
  /// Largest request body read, in bytes; a longer declared body gets 413 at once.
  size_t maxRequestBytes = 4u * 1024u * 1024u;
  /// Request line plus header fields, in bytes, and the number of header fields.
  size_t maxHeaderBytes = 16u * 1024u;
  int maxHeaderCount = 64;
  /// Whole time for the request line and headers, from the first byte of a request.
  int headerTimeoutMs = 10000;
  /// A body must arrive within bodyGraceMs plus its length at this rate.
  int bodyGraceMs = 5000;
  int bodyMinBytesPerSecond = 32 * 1024;
  /// A reply must be taken by the client within writeGraceMs plus its length at the rate.
  int writeGraceMs = 5000;
  /// A kept-alive connection is closed when the next request's header is not complete
  /// this long after the last reply.
  int idleTimeoutMs = 5000;
  int keepAliveMaxRequests = 1000;
  /// Connections open at once, in all and from one client address (see clientKey).
  int maxConnections = 10000;
  int maxConnectionsPerClient = 256;
  /// After stop(), how long requests in flight may take to finish.
  int drainTimeoutMs = 3000;
  /// Period of the counter line in the log; 0 for none.
  int countersIntervalMs = 60000;
};

/// What the front refused or closed, by reason.
enum class Refusal : size_t {
  ConnectionsTotal,      // over maxConnections
  ConnectionsPerClient,  // over maxConnectionsPerClient
  HeaderTooLarge,        // 431, bytes
  TooManyHeaders,        // 431, count
  HeaderTimeout,         // headers not complete in time
  BodyTooLarge,          // 413
  BodyTimeout,           // body too slow
  LengthRequired,        // 411
  BadRequest,            // not HTTP
  Busy,                  // 503, calls in flight beyond the limit
  RateLimited,           // 429 from the service
  WriteTimeout,          // the client did not take its reply
  IdleClosed,            // kept-alive connection idle too long (not a refusal, counted beside)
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

class HttpServer {
 public:
  HttpServer(Service& service, HttpOptions options);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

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
