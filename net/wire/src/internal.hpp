#pragma once
// Pieces shared between the codec's source files but not part of its public face.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "ls/wire/codec.hpp"

namespace ls::wire::detail {

inline std::span<const uint8_t> asBytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

/// Unwraps into any contiguous byte container (Bytes or std::string), so that the text path
/// does not copy the result once more. Returns an empty text on success, else the reason.
template <class Out>
std::string unwrapInto(std::span<const uint8_t> input, size_t maxLength, Out& out);

}  // namespace ls::wire::detail
