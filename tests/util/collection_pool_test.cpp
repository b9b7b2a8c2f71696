// Collection pools: the claim search over free lists, power-of-two arrays, errors, threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ls/util/collection_pool.hpp"

namespace {

using longshot::ArrayPool;
using longshot::ListPool;

// Each test gets its own element type, so each sees a fresh pool of its own.
template <int N>
struct Item {
  int v = 0;
};

template <class T>
std::vector<T> listWithCapacity(size_t cap) {
  std::vector<T> v;
  v.reserve(cap);
  return v;
}

// Releases lists of the given capacities (in that order, the last released last) and returns
// their buffers' addresses, to recognise the lists again.
template <class T>
std::vector<const T*> releaseCapacities(const std::vector<size_t>& caps) {
  std::vector<const T*> ids;
  for (size_t cap : caps) {
    auto list = listWithCapacity<T>(cap);
    ids.push_back(list.data());
    ListPool<T>::Release(list);
  }
  return ids;
}

// The free lists' capacities, first to last; empties the pool.
template <class T>
std::vector<size_t> drainCapacities() {
  std::vector<size_t> caps;
  while (ListPool<T>::GetSize() > 0) caps.insert(caps.begin(), ListPool<T>::Claim().capacity());
  return caps;
}

TEST(ListPool, ClaimTakesTheNearestLargeEnoughListAndKeepsTheOthersInOrder) {
  using T = Item<1>;
  const auto ids = releaseCapacities<T>({10, 200, 50});
  auto list = ListPool<T>::Claim(100);
  EXPECT_EQ(list.data(), ids[1]);
  EXPECT_EQ(list.capacity(), 200u);
  EXPECT_EQ(drainCapacities<T>(), (std::vector<size_t>{10, 50}));
}

TEST(ListPool, ClaimGrowsTheLargestExaminedListAndMovesTheLastIntoItsPlace) {
  using T = Item<2>;
  releaseCapacities<T>({10, 40, 20});
  auto list = ListPool<T>::Claim(100);
  EXPECT_GE(list.capacity(), 100u);
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(drainCapacities<T>(), (std::vector<size_t>{10, 20}));
}

TEST(ListPool, ClaimLooksAtNoMoreThanTheLastEightLists) {
  using T = Item<3>;
  // Only the first released is large enough; the last eight are 1..8, so 8 (last but none,
  // examined first) is the largest and grows; the big one stays at the front.
  const auto ids = releaseCapacities<T>({500, 1, 2, 3, 4, 5, 6, 7, 8});
  auto list = ListPool<T>::Claim(100);
  EXPECT_NE(list.data(), ids[0]);
  EXPECT_GE(list.capacity(), 100u);
  EXPECT_EQ(drainCapacities<T>(), (std::vector<size_t>{500, 1, 2, 3, 4, 5, 6, 7}));
}

TEST(ListPool, OnEqualCapacitiesTheListNearerTheEndGrows) {
  using T = Item<4>;
  const auto ids = releaseCapacities<T>({30, 30, 5});
  auto list = ListPool<T>::Claim(100);
  EXPECT_GE(list.capacity(), 100u);
  // The second 30 (examined before the first) grew and the last list took its place.
  ASSERT_EQ(ListPool<T>::GetSize(), 2);
  EXPECT_EQ(ListPool<T>::Claim().capacity(), 5u);
  EXPECT_EQ(ListPool<T>::Claim().data(), ids[0]);
}

TEST(ListPool, ReleasedListsComeBackEmptyAndMostRecentFirst) {
  using T = std::string;
  ListPool<T>::Clear();
  auto a = ListPool<T>::Claim();
  a.assign({"x", "y"});
  const auto* aId = a.data();
  ListPool<T>::Release(a);
  EXPECT_TRUE(a.empty());  // the caller's variable no longer holds the pooled storage
  EXPECT_EQ(ListPool<T>::GetSize(), 1);
  auto b = ListPool<T>::Claim();
  EXPECT_EQ(b.data(), aId);
  EXPECT_TRUE(b.empty());
  EXPECT_GE(b.capacity(), 2u);
  EXPECT_EQ(ListPool<T>::GetSize(), 0);
  EXPECT_TRUE(ListPool<T>::Claim().empty());  // empty pool: a new list
  EXPECT_GE(ListPool<T>::Claim(64).capacity(), 64u);
  EXPECT_TRUE(ListPool<T>::Claim(-5).empty());
  ListPool<T>::Release(std::move(b));
  ListPool<T>::Clear();
  EXPECT_EQ(ListPool<T>::GetSize(), 0);
}

TEST(ListPool, ReleasingTheSameVariableTwiceNeverPoolsOneBufferTwice) {
  using T = Item<5>;
  auto list = listWithCapacity<T>(16);
  ListPool<T>::Release(list);
  ListPool<T>::Release(list);
  auto x = ListPool<T>::Claim(1);
  auto y = ListPool<T>::Claim(1);
  EXPECT_NE(x.data(), y.data());
}

TEST(ListPool, WarmupLeavesEnoughListsOfTheWantedSize) {
  using T = Item<6>;
  releaseCapacities<T>({3});
  ListPool<T>::Warmup(5, 32);
  EXPECT_EQ(ListPool<T>::GetSize(), 5);
  for (size_t cap : drainCapacities<T>()) EXPECT_GE(cap, 32u);
  ListPool<T>::Warmup(0, 10);
  EXPECT_EQ(ListPool<T>::GetSize(), 0);
}

TEST(ArrayPool, ClaimsRoundUpToAPowerOfTwo) {
  using T = Item<7>;
  struct Case {
    int minimum;
    size_t length;
  };
  for (const Case c :
       std::vector<Case>{{5, 8}, {0, 1}, {-7, 1}, {1, 1}, {2, 2}, {3, 4}, {1024, 1024}, {1025, 2048}}) {
    SCOPED_TRACE(c.minimum);
    EXPECT_EQ(ArrayPool<T>::Claim(c.minimum).size(), c.length);
  }
  EXPECT_THROW(
      {
        try {
          ArrayPool<T>::Claim((1 << 29) + 1);
        } catch (const std::invalid_argument& e) {
          EXPECT_STREQ(e.what(), "Too high minimum length");
          throw;
        }
      },
      std::invalid_argument);
}

TEST(ArrayPool, ReleaseTakesPowerOfTwoArraysBackWithTheirContents) {
  using T = Item<8>;
  std::vector<T> twelve(12);
  try {
    ArrayPool<T>::Release(twelve);
    ADD_FAILURE() << "a length of 12 was accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Array length is not a power of 2");
  }
  EXPECT_EQ(twelve.size(), 12u);  // the caller keeps it
  std::vector<T> empty;
  EXPECT_THROW(ArrayPool<T>::Release(empty), std::invalid_argument);

  std::vector<T> eight(8);
  eight[3].v = 33;
  const T* id = eight.data();
  ArrayPool<T>::Release(eight);
  EXPECT_TRUE(eight.empty());
  auto again = ArrayPool<T>::Claim(5);
  EXPECT_EQ(again.data(), id);
  EXPECT_EQ(again[3].v, 33);                     // arrays are not cleared
  EXPECT_NE(ArrayPool<T>::Claim(5).data(), id);  // popped: the next claim makes a new one
}

TEST(Pools, ManyThreadsClaimAndReleaseWithoutLosingOrDuplicatingStorage) {
  using T = Item<9>;
  ListPool<T>::Warmup(8, 16);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([] {
      for (int k = 0; k < 2000; ++k) {
        auto list = ListPool<T>::Claim(16);
        list.push_back(T{k});
        auto array = ArrayPool<T>::Claim(16);
        array[0].v = k;
        ArrayPool<T>::Release(array);
        ListPool<T>::Release(list);
      }
    });
  for (auto& th : threads) th.join();
  const int size = ListPool<T>::GetSize();
  EXPECT_GE(size, 8);
  EXPECT_LE(size, 16);
  std::vector<const T*> seen;
  while (ListPool<T>::GetSize() > 0) seen.push_back(ListPool<T>::Claim().data());
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end());
}

}  // namespace
