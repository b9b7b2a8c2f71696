#pragma once
// The pool-data file loader (registered for ".pool.json").
#include <memory>
#include <string>

#include "ls/pool/pool_manager.hpp"

namespace longshot {
/// Reads and parses a pool-data file; null with one log line when it is unreadable or bad.
std::shared_ptr<SerializedPoolData> loadPoolDataFile(const std::string& file);
}  // namespace longshot
