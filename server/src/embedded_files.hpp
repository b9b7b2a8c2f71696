#pragma once
// The server's own pages, built into its binary (cmake/EmbedFiles.cmake writes the table): the
// pages work wherever the server is installed, and no request reaches the file system.
#include <cstddef>

namespace ls::server::detail {

struct EmbeddedFile {
  const char* name;
  const unsigned char* data;
  size_t size;
  const unsigned char* gzip;  // the same bytes, gzip-compressed
  size_t gzipSize;
};

extern const EmbeddedFile kEmbeddedFiles[];
extern const size_t kEmbeddedFileCount;

}  // namespace ls::server::detail
