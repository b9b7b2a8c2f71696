// Fresh identifiers and fresh indices: the runtime's generator kind, seeded per thread by the
// operating system.
#include "ls/util/random.hpp"

#include <random>

#include "ls/util/enumerable.hpp"

namespace longshot {

int32_t Guid::GetHashCode() const {
  const uint64_t folded = hi ^ lo;
  return static_cast<int32_t>(static_cast<uint32_t>(folded) ^ static_cast<uint32_t>(folded >> 32));
}

namespace {
/// Fresh bits: never seeded by the game, so they do not repeat between runs.
ls::random::Generator& fresh() {
  thread_local ls::random::Generator g = [] {
    std::random_device os;
    const uint64_t seed = (static_cast<uint64_t>(os()) << 32) ^ os();
    return ls::random::Generator(seed);
  }();
  return g;
}
}  // namespace

Guid NewGuid() {
  const uint64_t hi = fresh().next();
  return {hi, fresh().next()};
}

namespace EnumerableExtension::detail {
int32_t freshIndex(int32_t n) {
  return n <= 1 ? 0 : static_cast<int32_t>(fresh().below(static_cast<uint64_t>(n)));
}
}  // namespace EnumerableExtension::detail

}  // namespace longshot
