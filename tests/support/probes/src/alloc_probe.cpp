// Kept in a file of its own so that the compiler does not see both sides of a replaced
// allocation function.
#include "ls/testing/alloc_probe.hpp"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<uint64_t> gAllocations{0};
std::atomic<bool> gWatching{false};
std::atomic<size_t> gLargest{0};

void* allocate(size_t n) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  if (gWatching.load(std::memory_order_relaxed)) {
    size_t prev = gLargest.load(std::memory_order_relaxed);
    // A failed exchange reloads prev with the value now stored, so the loop ends once another
    // thread has recorded a size at least as large.
    while (n > prev && !gLargest.compare_exchange_weak(prev, n)) {
    }
  }
  // malloc(0) may return null, which would look like running out of memory here, so a request for
  // zero bytes takes one.
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
}  // namespace

void* operator new(size_t n) {
  return allocate(n);
}
void* operator new[](size_t n) {
  return allocate(n);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, size_t) noexcept {
  std::free(p);
}

namespace ls::testing {

uint64_t allocationCount() {
  return gAllocations.load(std::memory_order_relaxed);
}

AllocWatch::AllocWatch() {
  // Cleared before the flag goes up, so sizes from an earlier watch don't carry over. The state is
  // global: watches must not overlap, since a second clears the maximum and the first to end stops
  // recording.
  gLargest = 0;
  gWatching = true;
}
AllocWatch::~AllocWatch() {
  gWatching = false;
}
size_t AllocWatch::largest() const {
  return gLargest.load();
}

}  // namespace ls::testing
