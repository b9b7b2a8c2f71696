#pragma once
// What the game's on-disk queues share (the analytics queue, the run outbox): whole-file writes
// that a reader never sees half done, appends that report their errors, and locks that say a
// live game holds a file.
#include <string>
#include <string_view>

namespace ls::app::detail {

/// Writes `text` to `path` through a temporary file and a rename, so a reader never sees half
/// (and a failed write, a full disk say, leaves the old file as it was). The error, else "".
std::string writeWhole(const std::string& path, const std::string& text);

/// Appends `text` to `path`; the error, else "".
std::string append(const std::string& path, std::string_view text);

/// An exclusive lock on `path` (created when missing) held while the returned descriptor is
/// open; -1 when another process holds it, or the file went between opening and locking it
/// (a lock on a removed file holds nothing).
int lockFile(const std::string& path);

}  // namespace ls::app::detail
