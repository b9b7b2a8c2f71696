#pragma once
// The content hash that makes a run text unique in a store.
#include <array>
#include <cstdint>
#include <string_view>

namespace ls::server::detail {

using RunHash = std::array<uint8_t, 32>;

/// SHA-256 of the run text: a weaker hash would let a crafted run collide with another
/// player's and be dropped as a duplicate.
RunHash hashRun(std::string_view text);

}  // namespace ls::server::detail
