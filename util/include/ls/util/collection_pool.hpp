#pragma once
// Collection pools: reusable lists and arrays, one static pool per element type, each behind
// its own recursive mutex (Warmup claims and releases while holding it), so they may be used
// from any thread.
//
//   ListPool<T>   cleared std::vector<T>s, most recently released last. Claim(capacity) looks
//                 at no more than the last 8 free lists and grows the largest of them in place
//                 when none is big enough, so its cost does not grow with the pool.
//   ArrayPool<T>  fixed-length arrays (std::vector<T> of length 2^k) binned by size class k;
//                 a claim is a bucket pop. Arrays come back with whatever they held.
//
// Lists and arrays move in and out of the pools: Release takes the caller's vector and leaves
// it empty, so the caller cannot keep using storage the pool now owns, and releasing the same
// variable twice cannot put one buffer in the pool twice (the second time the list released is
// an empty new one; an empty array is refused). Argument errors throw std::invalid_argument.
//
// Sections: ListPool, ArrayPool.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

namespace longshot {

// --- ListPool --------------------------------------------------------------------------------

template <class T>
class ListPool {
 public:
  static constexpr int MaxCapacitySearchLength = 8;

  /// An empty list: the most recently released one, or a new one.
  static std::vector<T> Claim() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (s.pool.empty()) return {};
    std::vector<T> list = std::move(s.pool.back());
    s.pool.pop_back();
    return list;
  }

  /// An empty list with room for at least `capacity` elements (a negative capacity counts as 0).
  static std::vector<T> Claim(int capacity) {
    const size_t wanted = capacity > 0 ? static_cast<size_t>(capacity) : 0;
    auto& s = state();
    std::lock_guard lock(s.mutex);
    const size_t n = s.pool.size();
    const size_t searched = std::min<size_t>(n, MaxCapacitySearchLength);
    size_t largest = n;  // none examined yet
    for (size_t j = 0; j < searched; ++j) {
      const size_t idx = n - 1 - j;
      const size_t cap = s.pool[idx].capacity();
      if (cap >= wanted) {
        std::vector<T> list = std::move(s.pool[idx]);
        s.pool.erase(s.pool.begin() + static_cast<std::ptrdiff_t>(idx));  // the others keep their order
        return list;
      }
      // Strictly larger only: on a tie the one nearer the end stays remembered.
      if (largest == n || cap > s.pool[largest].capacity()) largest = idx;
    }
    if (largest != n) {
      std::vector<T> list = std::move(s.pool[largest]);
      list.reserve(wanted);
      if (largest != n - 1) s.pool[largest] = std::move(s.pool.back());
      s.pool.pop_back();
      return list;
    }
    std::vector<T> list;
    list.reserve(wanted);
    return list;
  }

  /// Clears `list` and keeps its storage for a later claim; `list` is left empty.
  static void Release(std::vector<T>& list) {
    std::vector<T> taken;
    taken.swap(list);
    taken.clear();  // outside the lock: element destructors may be slow
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.pool.push_back(std::move(taken));
  }
  static void Release(std::vector<T>&& list) { Release(list); }

  /// Afterwards the pool holds at least `count` lists with room for `size` elements each.
  static void Warmup(int count, int size) {
    auto& s = state();
    std::lock_guard lock(s.mutex);  // held across the nested claims and releases
    std::vector<std::vector<T>> claimed;
    claimed.reserve(count > 0 ? static_cast<size_t>(count) : 0);
    for (int j = 0; j < count; ++j) claimed.push_back(Claim(size));
    for (auto& list : claimed) Release(list);
  }

  /// Drops every free list.
  static void Clear() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.pool.clear();
  }

  /// The number of free lists.
  static int GetSize() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return static_cast<int>(s.pool.size());
  }

 private:
  struct State {
    std::recursive_mutex mutex;
    std::vector<std::vector<T>> pool;
  };
  static State& state() {
    static State s;
    return s;
  }
};

// --- ArrayPool -------------------------------------------------------------------------------

template <class T>
class ArrayPool {
 public:
  static constexpr int kMaxClaimClass = 29;  // claims up to 2^29 elements
  static constexpr int kClassCount = 31;     // releases up to 2^30 elements

  /// An array whose length is the smallest power of two >= `minimumLength` (1 for <= 1): a
  /// released one of that length, with its old contents, or a new value-initialised one.
  static std::vector<T> Claim(int minimumLength) {
    if (minimumLength > (1 << kMaxClaimClass)) throw std::invalid_argument("Too high minimum length");
    int k = 0;
    while ((1 << k) < minimumLength) ++k;
    {
      auto& s = state();
      std::lock_guard lock(s.mutex);
      auto& stack = s.pool[static_cast<size_t>(k)];
      if (!stack.empty()) {
        std::vector<T> array = std::move(stack.back());
        stack.pop_back();
        return array;
      }
    }
    return std::vector<T>(size_t{1} << k);
  }

  /// Takes `array` back (it must have a power-of-two length up to 2^30) and leaves the caller's
  /// vector empty; on a wrong length it throws and the caller's vector is untouched.
  static void Release(std::vector<T>& array) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    int k = 0;
    while (k < kClassCount - 1 && (size_t{1} << k) < array.size()) ++k;
    if (array.size() != (size_t{1} << k)) throw std::invalid_argument("Array length is not a power of 2");
    s.pool[static_cast<size_t>(k)].push_back(std::move(array));
    array = std::vector<T>();  // a moved-from vector is only "valid": make it plainly empty
  }

 private:
  struct State {
    std::recursive_mutex mutex;
    std::array<std::vector<std::vector<T>>, kClassCount> pool;
  };
  static State& state() {
    static State s;
    return s;
  }
};

}  // namespace longshot
