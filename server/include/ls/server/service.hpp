#pragma once
// The game server's request handling, free of any HTTP library: a function name and a raw
// form body in, a status and a reply body out. The HTTP front (http_server.hpp) only moves
// bytes; tests and the fuzz target call this directly.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "ls/server/run_store.hpp"
#include "ls/server/validation.hpp"
#include "ls/wire/codec.hpp"

namespace ls::server {

/// Localization key of the message shown when an uploaded run is refused.
inline constexpr std::string_view kRunRejectedKey = "RUN_REJECTED";
/// Oldest client protocol version served.
inline constexpr int32_t kMinGameVersion = 16;

struct ServiceOptions {
  /// GetDataRunner picks among this many most recent runs.
  int recentRuns = 100;
  /// Largest decoded JSON request accepted (a 1 MiB run escaped inside a JSON string,
  /// with room for the other members).
  size_t maxRequestJson = 3u * 1024u * 1024u;
  RunLimits runLimits;
  /// Encoded GetDataRunner replies kept by run id (stored runs never change).
  size_t replyCacheBytes = 64u * 1024u * 1024u;
  /// Served by GET .../GetFile; empty serves nothing.
  std::string configDir;
  /// Largest configuration file served.
  size_t maxConfigFileBytes = 16u * 1024u * 1024u;
};

struct Reply {
  int status = 200;
  std::string body;
  std::string contentType = "text/plain";
  /// One short word or phrase for the request's log line ("stored", "bad request: ...").
  /// Never holds payload, key or token.
  std::string note;
};

class Service {
 public:
  /// `seedRun` is handed out while the store holds no run of another player; it must be a
  /// valid run (see validateRun) and is checked by create().
  static std::unique_ptr<Service> create(std::shared_ptr<RunStore> store, const wire::Aes& aes,
                                         const std::string& seedRun, ServiceOptions options,
                                         std::string* error = nullptr);
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  /// POST .../main.asmx/<function> with the raw application/x-www-form-urlencoded body.
  Reply call(std::string_view function, std::string_view formBody);

  /// GET .../api/config/GetFile?fileName=<name>.
  Reply getFile(std::string_view fileName) const;

  const ServiceOptions& options() const;
  RunStore& store();

 private:
  struct Impl;
  explicit Service(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

/// True for a plain file name that cannot leave its folder: non-empty, at most 255 bytes,
/// no '/', '\\' or NUL, no "..", not starting with '.' (no hidden files).
bool isPlainFileName(std::string_view name);

}  // namespace ls::server
