#pragma once
// The browser build's page, served by the game server on the origin of its wire:
//
//   GET <base>/play/            index.html
//   GET <base>/play/<name>      a file of the page's folder (one level, no subfolders)
//   GET <base>/play             301 to <base>/play/
//
// The folder is read once into memory when the server starts (the page is a few megabytes);
// requests never touch the file system, so no request name can reach a file outside it: a name
// is served only when it is one of the files read. Beside a file, "<name>.br" and "<name>.gz"
// are its precompressed forms, sent to a client whose Accept-Encoding takes them (brotli first),
// with Vary: Accept-Encoding. Names that carry a content digest ("longshot.0123456789ab.wasm")
// never change and are cached for a year as immutable; every other file (index.html, the
// manifest, the icon) is revalidated on each use through its ETag (304 when unchanged). The
// page needs no cross-origin isolation (the browser build runs no threads), so none is sent.
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "ls/server/http_server.hpp"

namespace ls::server {

class StaticFiles {
 public:
  /// Reads every regular file of `folder`. Null with `error` when the folder cannot be read
  /// or holds no index.html.
  static std::shared_ptr<const StaticFiles> load(const std::string& folder, std::string* error);

  /// The reply to a request whose path (after the base path) begins with "/play".
  GetReply serve(const GetRequest& request) const;

  size_t fileCount() const { return files_.size(); }
  /// Bytes of the files as stored (precompressed forms included).
  size_t bytes() const { return bytes_; }

  /// The content type of a file name by its extension (application/octet-stream for others).
  static std::string_view contentType(std::string_view name);
  /// True when the name carries a content digest: a "." then 8 or more lower-case hex digits
  /// then "." before its extension.
  static bool versionedName(std::string_view name);
  /// Whether an Accept-Encoding value accepts `coding` (q above zero, "*" counts).
  static bool accepts(std::string_view acceptEncoding, std::string_view coding);
  /// A strong validator from the bytes' SHA-256 (their size when no digest can be made).
  static std::string etagOf(std::string_view bytes);

 private:
  struct File {
    std::shared_ptr<const std::string> body;
    std::string etag;
  };
  std::map<std::string, File, std::less<>> files_;
  size_t bytes_ = 0;
};

/// Serves `files` at <base>/play on `server` (before it runs).
void addStaticFiles(HttpServer& server, std::shared_ptr<const StaticFiles> files);

}  // namespace ls::server
