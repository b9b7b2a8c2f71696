// Arbitrary bytes as a wrapped block: never crash, never return more than the cap, and
// whatever unwraps must wrap and unwrap back to itself.
#include <cstdint>
#include <cstdlib>

#include "ls/core/log.hpp"
#include "ls/wire/codec.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = (ls::log::setSink([](ls::log::Level, std::string_view) {}), true);
  (void)quiet;
  constexpr size_t kCap = 1u << 20;
  auto r = ls::wire::unwrap({data, size}, kCap);
  if (!r.ok()) return 0;
  if (r.value->size() > kCap) std::abort();
  auto again = ls::wire::unwrap(ls::wire::wrap(*r.value), kCap);
  if (!again.ok() || *again.value != *r.value) std::abort();
  return 0;
}
