// Per-thread generators and fresh random indices behind EnumerableExtension.
#include "ls/util/enumerable.hpp"

#include <atomic>
#include <chrono>
#include <ctime>

namespace longshot::EnumerableExtension {

namespace ThreadSafeRandom {
Random& ThisThreadsRandom() {
  thread_local Random local = [] {
    // Threads are numbered from 1 in the order they first ask, so two threads started in the
    // same millisecond still get different seeds.
    static std::atomic<uint32_t> nextThread{1};
    const uint32_t thread = nextThread.fetch_add(1);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    const uint32_t ticks = static_cast<uint32_t>(ms.count());  // wraps like a 32-bit tick count
    return Random(static_cast<int32_t>(ticks * 31u + thread));
  }();
  return local;
}
}  // namespace ThreadSafeRandom

namespace detail {
int32_t localMillisecond() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return static_cast<int32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count() % 1000);
}
}  // namespace detail

}  // namespace longshot::EnumerableExtension
