// Random picks and shuffles, the per-thread generators and ListExt.
#include <gtest/gtest.h>

#include <algorithm>
#include <list>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ls/engine/random.hpp"
#include "ls/util/enumerable.hpp"
#include "ls/util/random.hpp"

namespace {

namespace EE = longshot::EnumerableExtension;
using longshot::Random;

// Checks shuffles and picks that must be random yet testable. Most tests start from iota(), the
// numbers 0 to n - 1 in order, and use isPermutationOf() to show that no element was lost or
// doubled. Where the order itself matters, a second generator with the same seed works out the
// expected result. The sequence versions return a new list, while the list versions reorder the
// one they are given.
std::vector<int> iota(int n) {
  std::vector<int> v(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) v[static_cast<size_t>(i)] = i;
  return v;
}

// Only the copy a is sorted, so b must already be in ascending order.
bool isPermutationOf(std::vector<int> a, const std::vector<int>& b) {
  std::sort(a.begin(), a.end());
  return a == b;
}

TEST(SequenceShuffle, ReturnsANewOrderOfTheSameElementsOnEveryCall) {
  const std::vector<int> source = iota(12);
  std::set<std::vector<int>> orders;
  for (int k = 0; k < 20; ++k) {
    auto out = EE::Shuffle(source);
    ASSERT_TRUE(isPermutationOf(out, source));
    orders.insert(out);
  }
  // 12 elements have about 479 million orders, so 20 shuffles should hardly ever repeat; the limit
  // of 15 is generous.
  EXPECT_GT(orders.size(), 15u);
  EXPECT_EQ(source, iota(12));  // the source is never changed
  const std::list<std::string> words{"a", "b"};
  EXPECT_EQ(EE::Shuffle(words).size(), 2u);  // any sequence, not just vectors
}

TEST(SequenceShuffle, EveryElementLandsEverywhereEvenly) {
  // 4 elements, 40000 shuffles: each element should take each position about 10000 times.
  std::map<std::pair<int, int>, int> counts;
  for (int k = 0; k < 40000; ++k) {
    auto out = EE::Shuffle(iota(4));
    for (int pos = 0; pos < 4; ++pos) ++counts[{out[static_cast<size_t>(pos)], pos}];
  }
  // Chance spreads each count by roughly 87 around 10000, so 600 is about seven times that and
  // should not fail by accident.
  for (auto& [key, n] : counts) EXPECT_NEAR(n, 10000, 600) << key.first << "@" << key.second;
}

TEST(SequencePick, PicksTakeFromAShuffleAndFallBackToTheDefault) {
  // With nothing to pick from, the result is the default value of the element type: 0, null or an
  // empty string.
  EXPECT_EQ(EE::PickRandom(std::vector<int>{}), 0);
  EXPECT_EQ(EE::PickRandom(std::vector<const char*>{}), nullptr);
  EXPECT_EQ(EE::PickRandom(std::vector<std::string>{}), "");
  const std::vector<int> three{4, 5, 6};
  // Asking for 5 of 3 elements gives all 3, each once; the count is capped at the size.
  auto all = EE::PickRandom(three, 5);
  EXPECT_TRUE(isPermutationOf(all, {4, 5, 6}));
  EXPECT_EQ(EE::PickRandom(three, 2).size(), 2u);
  EXPECT_TRUE(EE::PickRandom(three, 0).empty());
  EXPECT_TRUE(EE::PickRandom(three, -1).empty());
  std::set<int> picked;
  for (int k = 0; k < 200; ++k) picked.insert(EE::PickRandom(three));
  EXPECT_EQ(picked, (std::set<int>{4, 5, 6}));
  EXPECT_EQ(EE::GetMaxElementCount(three, 10), 3);
  EXPECT_EQ(EE::GetMaxElementCount(three, 2), 2);
}

TEST(ListShuffle, ShufflesInPlaceRepeatablyWithAGivenGenerator) {
  std::vector<int> a = iota(30), b = iota(30);
  Random ra(42), rb(42);
  // The list version returns its own argument, not a copy.
  std::vector<int>& same = EE::Shuffle(a, &ra);
  EXPECT_EQ(&same, &a);
  EE::Shuffle(b, &rb);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, iota(30));
  EXPECT_TRUE(isPermutationOf(a, iota(30)));

  std::vector<int> c = iota(30);
  EE::Shuffle(c, nullptr);  // a generator seeded by the clock's millisecond
  EXPECT_TRUE(isPermutationOf(c, iota(30)));

  std::vector<int> empty, one{7};
  // Lists of no or one element have nothing to swap and must come through unchanged.
  EE::Shuffle(empty, &ra);
  EE::Shuffle(one, &ra);
  EXPECT_EQ(one, std::vector<int>{7});
}

TEST(ListShuffle, PicksShuffleTheListItselfThenTakeItsFront) {
  std::vector<int> list = iota(10);
  Random r(3), twin(3);
  std::vector<int> expected = iota(10);
  // The twin shuffles a copy first, which gives the order that the pick is expected to leave
  // behind in list.
  EE::Shuffle(expected, &twin);
  const auto picked = EE::PickRandom(list, 4, &r);
  // Picking has a side effect: the caller's list stays shuffled.
  EXPECT_EQ(list, expected);
  EXPECT_EQ(picked, std::vector<int>(expected.begin(), expected.begin() + 4));
  EXPECT_EQ(EE::PickRandom(list, 40, &r).size(), 10u);

  std::vector<int> again = iota(10);
  Random r2(8), twin2(8);
  std::vector<int> expected2 = iota(10);
  EE::Shuffle(expected2, &twin2);
  // A single pick is the front element after one full shuffle, so it also reorders the list.
  EXPECT_EQ(EE::PickRandom(again, &r2), expected2.front());
  std::vector<int> none;
  EXPECT_EQ(EE::PickRandom(none, &r2), 0);
  EXPECT_EQ(EE::PickRandom(none, nullptr), 0);
}

TEST(ListShuffle, EachThreadHasItsOwnGenerator) {
  Random* mine = &EE::ThreadSafeRandom::ThisThreadsRandom();
  EXPECT_EQ(mine, &EE::ThreadSafeRandom::ThisThreadsRandom());
  std::vector<Random*> theirs(4);
  // Both vectors get their full size before the threads start, and each thread touches only its
  // own slot, so no lock is needed.
  std::vector<std::vector<int>> shuffled(4, iota(50));
  std::vector<std::thread> threads;
  for (size_t t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      theirs[t] = &EE::ThreadSafeRandom::ThisThreadsRandom();
      for (int k = 0; k < 100; ++k) EE::Shuffle2(shuffled[t]);
    });
  // The results may only be read once all threads have ended.
  for (auto& th : threads) th.join();
  std::set<Random*> distinct(theirs.begin(), theirs.end());
  distinct.insert(mine);
  EXPECT_EQ(distinct.size(), 5u);
  for (auto& s : shuffled) EXPECT_TRUE(isPermutationOf(s, iota(50)));
  std::set<std::vector<int>> orders(shuffled.begin(), shuffled.end());
  EXPECT_EQ(orders.size(), 4u);  // different seeds per thread
}

TEST(ListExtRandomElement, DrawsEveryIndexFromTheRuntimesGenerator) {
  const std::vector<std::string> list{"a", "b", "c"};
  ls::random::initState(11);
  std::vector<std::string> first;
  for (int k = 0; k < 30; ++k) first.push_back(longshot::ListExt::randomElement(list));
  ls::random::initState(11);
  std::vector<std::string> again;
  for (int k = 0; k < 30; ++k) again.push_back(longshot::ListExt::randomElement(list));
  EXPECT_EQ(first, again) << "seeding the runtime repeats the picks";
  EXPECT_EQ(std::set<std::string>(first.begin(), first.end()), (std::set<std::string>{"a", "b", "c"}));
  // Each pick costs exactly one draw of an index from 0 to 2, so a twin with the same seed names
  // every element in turn.
  ls::random::Generator twin(11);
  for (const std::string& picked : first) EXPECT_EQ(picked, list[static_cast<size_t>(twin.range(0, 3))]);
  longshot::GlobalRandom::InitState(11);
  EXPECT_EQ(longshot::ListExt::randomElement(list), first.front())
      << "GlobalRandom is the runtime's generator";
  // The death test runs the call in a child process and looks for the text in its error output, so
  // the abort does not end the test run.
  EXPECT_DEATH(longshot::ListExt::randomElement(std::vector<int>{}), "non-empty");
}

TEST(RandomGenerator, RangesAreHalfOpenAndEmptyRangesGiveTheLowerEnd) {
  Random r(1);
  for (int k = 0; k < 1000; ++k) {
    const int v = r.Next(-3, 4);
    ASSERT_GE(v, -3);
    ASSERT_LT(v, 4);
    const double d = r.NextDouble();
    ASSERT_GE(d, 0.0);
    ASSERT_LT(d, 1.0);
    ASSERT_GE(r.Next(), 0);
  }
  // An empty or reversed range is no error; the lower end comes back.
  EXPECT_EQ(r.Next(5, 5), 5);
  EXPECT_EQ(r.Next(5, 2), 5);
  // The width of this range is 2^32 - 1, more than an int can hold.
  const int wide = r.Next(INT32_MIN, INT32_MAX);
  EXPECT_LT(wide, INT32_MAX);
  // The helpers' generator is the runtime's kind: a seed draws the same under either name.
  Random helper(-5);
  // The engine's generator takes an unsigned seed, so -5 is passed as 4294967291, the same 32
  // bits.
  ls::random::Generator runtime(static_cast<uint32_t>(-5));
  for (int k = 0; k < 20; ++k) EXPECT_EQ(helper.Next(0, 100), runtime.range(0, 100));
  EXPECT_NE(longshot::NewGuid(), longshot::NewGuid());
}

}  // namespace
