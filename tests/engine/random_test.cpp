// The runtime's generator: its known sequence, seeding, and the ends of every range.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <set>

#include "ls/engine/random.hpp"

namespace {

using ls::random::Generator;

TEST(RandomGenerator, DrawsTheKnownSequenceOfItsAlgorithm) {
  // xoshiro256** seeded through splitmix64: a stored run replays only while these hold.
  Generator zero(0);
  // An all-zero xoshiro state would give zeros for ever; expanding the seed through splitmix64
  // keeps seed 0 usable.
  EXPECT_EQ(zero.next(), 0x99ec5f36cb75f2b4ull);
  EXPECT_EQ(zero.next(), 0xbf6e1f784956452aull);
  Generator g(42);
  EXPECT_EQ(g.next(), 0x15780b2e0c2ec716ull);
  EXPECT_EQ(g.next(), 0x6104d9866d113a7eull);
  EXPECT_EQ(g.next(), 0xae17533239e499a1ull);
}

TEST(RandomGenerator, SeedingRestartsAndACopyContinuesAlike) {
  // The free functions draw from one shared state, so the replay must make the same calls in the
  // same order.
  ls::random::initState(42);
  const float a = ls::random::value();
  const int b = ls::random::range(0, 10);
  ls::random::initState(42);
  EXPECT_EQ(ls::random::value(), a);
  EXPECT_EQ(ls::random::range(0, 10), b);

  Generator g(9);
  // One draw first, so the copy is taken in the middle of a sequence and not from a fresh seed.
  g.next();
  Generator copy = g;
  for (int i = 0; i < 10; ++i) EXPECT_EQ(copy.range(0.f, 1.f), g.range(0.f, 1.f));
  EXPECT_EQ(copy, g);
  EXPECT_NE(Generator(1).next(), Generator(2).next());
}

TEST(RandomGenerator, IntegerRangesNeverReachTheirMaximum) {
  struct Case {
    int32_t min, max;
  };
  for (Case c : {Case{3, 6}, Case{-3, 4}, Case{-10, -7}, Case{0, 1}}) {
    Generator g(7);
    std::set<int32_t> seen;
    // The widest range has 7 values, so 2000 draws all but surely meet each one, and the constant
    // seed makes the outcome repeatable.
    for (int i = 0; i < 2000; ++i) {
      const int32_t v = g.range(c.min, c.max);
      ASSERT_GE(v, c.min) << c.min << ".." << c.max;
      ASSERT_LT(v, c.max) << c.min << ".." << c.max;
      seen.insert(v);
    }
    // The maximum is excluded: -3..4 holds the 7 values -3 to 3.
    EXPECT_EQ(seen.size(), static_cast<size_t>(c.max - c.min))
        << "every value occurs, " << c.min << ".." << c.max;
  }
  Generator g(1);
  EXPECT_EQ(g.range(4, 4), 4) << "an empty range gives its minimum";
  EXPECT_EQ(g.range(5, 2), 5);
  // This span is 2^32 - 1, which does not fit an int32_t, so the width has to be computed in an
  // unsigned or wider type.
  for (int i = 0; i < 100; ++i) EXPECT_LT(g.range(INT32_MIN, INT32_MAX), INT32_MAX);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(g.below(1), 0u);
}

TEST(RandomGenerator, RealRangesStayBetweenTheirEndsInEitherOrder) {
  struct Case {
    float a, b;
  };
  for (Case c : {Case{1.f, 5.f}, Case{0.1f, 0.3f}, Case{5.f, 1.f}, Case{-1e-7f, 1e-7f}, Case{2.f, 2.f}}) {
    Generator g(3);
    const float lo = std::min(c.a, c.b), hi = std::max(c.a, c.b);
    for (int i = 0; i < 5000; ++i) {
      const float v = g.range(c.a, c.b);
      ASSERT_GE(v, lo) << c.a << ".." << c.b;
      // Unlike the integer ranges, the upper end is allowed here, as it is for value(); unit()
      // below stays under 1.
      ASSERT_LE(v, hi) << c.a << ".." << c.b;
    }
  }
  Generator g(4);
  for (int i = 0; i < 5000; ++i) {
    const float v = g.value();
    ASSERT_GE(v, 0.f);
    ASSERT_LE(v, 1.f);
    const double u = g.unit();
    ASSERT_GE(u, 0.0);
    ASSERT_LT(u, 1.0);
  }
}

TEST(RandomGenerator, SpherePointsLieInsideOrOnTheUnitSphere) {
  Generator g(5);
  for (int i = 0; i < 2000; ++i) {
    // Scaling to length 1 leaves rounding errors, hence the tolerance; the inside points get none.
    EXPECT_NEAR(g.onUnitSphere().magnitude(), 1.f, 1e-4f);
    EXPECT_LE(g.insideUnitSphere().sqrMagnitude(), 1.f);
  }
}

}  // namespace
