#pragma once
// What the game's on-disk queues share (the analytics queue, the run outbox): whole-file writes
// that a reader never sees half done, and locks that say a live game holds a file.
#include <string>

namespace ls::app::detail {

/// Writes `text` to `path` through a temporary file and a rename, so a reader never sees half;
/// false when any step failed (the old file, if any, is then left as it was).
bool writeWhole(const std::string& path, const std::string& text);

/// An exclusive lock on `path` (created when missing) held while the returned descriptor is
/// open; -1 when another process holds it, or the file went between opening and locking it
/// (a lock on a removed file holds nothing).
int lockFile(const std::string& path);

}  // namespace ls::app::detail
