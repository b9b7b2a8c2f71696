#pragma once
// Error lines of the stores, at most one per kind of failure in a period: a store that fails
// every call (a full disk, a database that went away) would otherwise write one line per
// request, thousands a second, and bury the line that says why. The first failure of a kind
// is logged at once; repeats within the period are counted and the next line says how many
// there were.
#include <chrono>
#include <string_view>

namespace ls::server::detail {

/// Logs `message` as an error unless a line of the same `kind` was logged within `period`;
/// the line after a quiet spell tells how many were left out.
void storeError(std::string_view kind, std::string_view message,
                std::chrono::steady_clock::duration period = std::chrono::seconds(10));

}  // namespace ls::server::detail
