#pragma once
// Records the largest single allocation made through operator new while a watch is alive,
// so a test can show that a hostile length field is refused before any buffer is made.
#include <cstddef>

namespace wiretest {

class AllocWatch {
 public:
  AllocWatch();
  ~AllocWatch();
  AllocWatch(const AllocWatch&) = delete;
  AllocWatch& operator=(const AllocWatch&) = delete;
  size_t largest() const;
};

}  // namespace wiretest
