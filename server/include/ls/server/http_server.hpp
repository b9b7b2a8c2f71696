#pragma once
// The HTTP front of the game server (cpp-httplib underneath, hidden here).
//
//   POST <base>/Server/WebService/main.asmx/<function>   form body, see Service::call
//   GET  <base>/api/config/GetFile?fileName=<name>        see Service::getFile
//
// One log line per request: function or path, status, reply bytes, milliseconds and a short
// outcome; never the payload, the key or a token.
#include <cstddef>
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
  /// Largest request body read, in bytes; longer bodies get 413.
  size_t maxRequestBytes = 4u * 1024u * 1024u;
  int readTimeoutMs = 5000;
  int writeTimeoutMs = 5000;
  int keepAliveTimeoutS = 5;
  int keepAliveMaxRequests = 1000;
  /// Worker threads; each serves one connection at a time, so this is the number of
  /// connections served at once.
  int threads = 64;
  /// Accepted connections waiting for a worker; once full, the server stops accepting
  /// until a worker frees up (the kernel's backlog then holds new connections).
  int pendingConnections = 256;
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
  /// Serves until stop(); returns false when it could not serve.
  bool run();
  /// True once run() is accepting connections.
  bool running() const;
  /// Makes a running run() return; safe from any thread.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ls::server
