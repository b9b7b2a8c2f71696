#pragma once
// Enumerations that content files write by name ("opaque", "box", "map") or by number.
#include <cstddef>
#include <cstdint>
#include <string>

#include "ls/core/json.hpp"

namespace ls::render::detail {

/// One of `names` (its index is the value) or that number; a clear failure otherwise.
template <class E, size_t N>
bool readNamed(const json::Json& in, E& out, const char* const (&names)[N], const char* what,
               json::ReadContext& ctx) {
  if (in.is_string()) {
    const auto& s = in.get_ref<const std::string&>();
    for (size_t i = 0; i < N; ++i)
      if (s == names[i]) {
        out = E(i);
        return true;
      }
    return ctx.fail(std::string("unknown ") + what + " \"" + s + "\"");
  }
  int32_t v = 0;
  if (!json::Codec<int32_t>::read(in, v, ctx)) return false;
  if (v < 0 || size_t(v) >= N) return ctx.fail(std::string(what) + " out of range");
  out = E(v);
  return true;
}

}  // namespace ls::render::detail
