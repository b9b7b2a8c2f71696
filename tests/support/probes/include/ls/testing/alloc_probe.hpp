#pragma once
// Counts the allocations made through operator new in the whole program, and records the
// largest single one while a watch is alive: a benchmark shows that a hot path allocates
// nothing, a test that a hostile length field is refused before any buffer is made. Only a
// program that links longshot::alloc_probe has these (it replaces operator new).
#include <cstddef>
#include <cstdint>

namespace ls::testing {

/// Calls of operator new (and new[]) so far, from every thread.
uint64_t allocationCount();

class AllocWatch {
 public:
  AllocWatch();
  ~AllocWatch();
  AllocWatch(const AllocWatch&) = delete;
  AllocWatch& operator=(const AllocWatch&) = delete;
  /// The largest allocation in bytes since the watch began.
  size_t largest() const;
};

}  // namespace ls::testing
