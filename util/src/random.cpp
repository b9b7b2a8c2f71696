// Fresh identifiers: the runtime's generator kind, seeded per thread by the operating system.
#include "ls/util/random.hpp"

#include <random>

namespace longshot {

int32_t Guid::GetHashCode() const {
  const uint64_t folded = hi ^ lo;
  return static_cast<int32_t>(static_cast<uint32_t>(folded) ^ static_cast<uint32_t>(folded >> 32));
}

Guid NewGuid() {
  thread_local ls::random::Generator fresh = [] {
    std::random_device os;
    const uint64_t seed = (static_cast<uint64_t>(os()) << 32) ^ os();
    return ls::random::Generator(seed);
  }();
  const uint64_t hi = fresh.next();
  return {hi, fresh.next()};
}

}  // namespace longshot
