// CommonHelper general members and the GameDebug facade.
#include <gtest/gtest.h>

#include <any>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "ls/engine/content.hpp"
#include "ls/engine/random.hpp"
#include "ls/util/common_helper.hpp"
#include "ls/util/game_debug.hpp"

namespace {

namespace CH = longshot::CommonHelper;
using longshot::Random;

// Pins down the exact results of the general helpers: logging, rounding, bit flags, chance,
// clamping and creating objects by name. Random helpers are checked against a twin generator with
// the same seed, which foretells each draw. The shared generator is global state, so tests that
// depend on its sequence seed it first. Creation by name likewise needs its types registered
// beforehand. In this first test, the extra arguments of the log calls, LogFromServer and Break
// leave nothing in the captured output.
TEST(GameDebug, WritesTheMessageAloneAsOneLineOnStandardOutput) {
  testing::internal::CaptureStdout();
  longshot::GameDebug::Log("plain");
  longshot::GameDebug::LogWarning("careful", 42);
  longshot::GameDebug::LogError(std::string("broken"), "context");
  longshot::GameDebug::LogFromServer(1, "two");
  longshot::GameDebug::Break();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "plain\ncareful\nbroken\n");
}

TEST(CommonHelperRound, TruncatesTowardZeroForEveryInputType) {
  struct Case {
    double in;
    int32_t out;
  };
  // The lowest int is a power of two, so a float holds it exactly and all three overloads can
  // share the case. The highest int is not, so it is checked separately below.
  for (const Case c :
       std::vector<Case>{{2.9, 2}, {-2.9, -2}, {0.99, 0}, {-0.5, 0}, {7, 7}, {-2147483648.0, INT32_MIN}}) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(CH::Round(static_cast<long double>(c.in)), c.out);
    EXPECT_EQ(CH::Round(static_cast<float>(c.in)), c.out);
    EXPECT_EQ(CH::Round(c.in), c.out);
  }
  // The fraction is dropped before the range is judged, so a value slightly above the highest int
  // still fits.
  EXPECT_EQ(CH::Round(2147483647.9L), INT32_MAX);
}

TEST(CommonHelperRound, DoubleKeepsFifteenSignificantDigitsBeforeTruncating) {
  // Written with 15 significant digits this is 3.00000000000000, so truncation gives 3.
  EXPECT_EQ(CH::Round(2.9999999999999996), 3);  // a long double keeps the 9s
  EXPECT_EQ(CH::Round(2.9999999999999996L), 2);
  EXPECT_EQ(CH::Round(-0.9999999999999999), -1);
  EXPECT_EQ(CH::Round(2.99999999999999), 2);  // 15 digits already: stays below 3
  EXPECT_EQ(CH::Round(2147483647.4), INT32_MAX);
}

TEST(CommonHelperRound, OutOfRangeDecimalsAndDoublesOverflowWhileFloatsSaturate) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The first two values are the nearest whole numbers outside the int range on either side.
  for (double bad : {2147483648.0, -2147483649.0, 1e30, nan, std::numeric_limits<double>::infinity()}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(CH::Round(bad), std::overflow_error);
    EXPECT_THROW(CH::Round(static_cast<long double>(bad)), std::overflow_error);
  }
  EXPECT_THROW(CH::Round(2147483647.99999999), std::overflow_error);  // 15 digits round it up to 2^31
  // The float overload does not throw: it stops at the nearer limit and turns NaN into 0.
  EXPECT_EQ(CH::Round(3e9f), INT32_MAX);
  EXPECT_EQ(CH::Round(-3e9f), INT32_MIN);
  EXPECT_EQ(CH::Round(std::numeric_limits<float>::quiet_NaN()), 0);
}

TEST(CommonHelperFlags, BitIndexWrapsAroundTheWordSize) {
  // 33 wraps to 33 - 32 = 1, and bit 1 has the value 2. Clearing the same bit of 7 leaves 5.
  EXPECT_EQ(CH::RaiseFlag(0, 33), 2);
  EXPECT_EQ(CH::RaiseFlag(0, 31), INT32_MIN);
  EXPECT_EQ(CH::RaiseFlag(0, -1), INT32_MIN);  // masked like a shift count: -1 is bit 31
  EXPECT_EQ(CH::DownFlag(7, 33), 5);
  EXPECT_TRUE(CH::CheckFlag(4, 2));
  EXPECT_TRUE(CH::CheckFlag(4, 34));
  EXPECT_FALSE(CH::CheckFlag(4, 3));
  EXPECT_EQ(CH::RaiseFlagLong(0, 65), 2);
  EXPECT_EQ(CH::RaiseFlagLong(0, 63), INT64_MIN);
  EXPECT_EQ(CH::RaiseFlagLong(0, 40), int64_t{1} << 40);
  // All bits are set in -1; without the sign bit the highest value remains.
  EXPECT_EQ(CH::DownFlagLong(-1, 63), INT64_MAX);
  // 104 - 64 = 40, the bit that is set. Index 8 must miss it, which it would not if the long
  // version wrapped at 32.
  EXPECT_TRUE(CH::CheckFlagLong(int64_t{1} << 40, 104));
  EXPECT_FALSE(CH::CheckFlagLong(int64_t{1} << 40, 8));
}

TEST(CommonHelperChance, SucceedsExactlyWhenTheDrawIsAtMostThePercent) {
  // A twin generator with the same seed sees the same draws, so every verdict can be checked.
  for (float percent : {0.5f, 1.f, 50.f, 50.5f, 99.f, 99.9f}) {
    SCOPED_TRACE(percent);
    Random r(1234), twin(1234);
    int successes = 0;
    for (int k = 0; k < 2000; ++k) {
      // Draws run from 0 to 99. At 0.5 percent only a draw of 0 succeeds, at 1 percent both 0 and
      // 1 do, and from 99 percent on every draw does.
      const int draw = twin.Next(0, 100);
      const bool ok = CH::IsRandomSuccess(r, percent);
      ASSERT_EQ(ok, draw <= percent) << "draw " << draw;
      successes += ok;
    }
    EXPECT_GT(successes, 0);
  }
  Random r(7);
  for (int k = 0; k < 500; ++k) {
    // A draw of 0 would satisfy "at most 0", so a percent of zero has to be refused apart from the
    // comparison.
    EXPECT_FALSE(CH::IsRandomSuccess(r, 0.f));
    EXPECT_FALSE(CH::IsRandomSuccess(r, -3.0));
    EXPECT_FALSE(CH::IsRandomSuccess(r, std::numeric_limits<float>::quiet_NaN()));
    EXPECT_TRUE(CH::IsRandomSuccess(r, 100.f));
    EXPECT_TRUE(CH::IsRandomSuccess(250.0f));
  }
}

TEST(CommonHelperChance, SharedGeneratorIsTheRuntimesAndRepeatsWithItsSeed) {
  CH::SetRandomSeed(99);
  std::vector<int> first;
  for (int k = 0; k < 20; ++k) first.push_back(CH::GetRandomIndex(1000));
  CH::SetRandomSeed(99);
  std::vector<int> again;
  for (int k = 0; k < 20; ++k) again.push_back(CH::GetRandomIndex(1000));
  EXPECT_EQ(first, again);
  // Both names give the same object, which is why seeding through either one restarts the same
  // sequence.
  EXPECT_EQ(&CH::randomCommonHelper(), &ls::random::global());
  ls::random::initState(99);
  std::vector<int> runtime;
  for (int k = 0; k < 20; ++k) runtime.push_back(CH::GetRandomIndex(1000));
  EXPECT_EQ(runtime, first) << "seeding the runtime repeats the helpers' draws";
  // Shows that a chance without a generator takes one draw per call from the shared one.
  Random twin(99);
  CH::SetRandomSeed(99);
  for (int k = 0; k < 50; ++k) EXPECT_EQ(CH::IsRandomSuccess(30.f), twin.Next(0, 100) <= 30) << k;

  CH::SetRandomSeedForEachBattle();
  std::vector<int> battle;
  for (int k = 0; k < 20; ++k) battle.push_back(CH::GetRandomIndex(1000));
  // Twenty draws out of 1000 agreeing by accident is practically impossible.
  EXPECT_NE(battle, first);
}

TEST(CommonHelperChance, RandomIndexStaysInRange) {
  Random r(5);
  std::vector<int> seen(7, 0);
  for (int k = 0; k < 7000; ++k) {
    const int i = CH::GetRandomIndex(7, &r);
    ASSERT_GE(i, 0);
    ASSERT_LT(i, 7);
    ++seen[static_cast<size_t>(i)];
  }
  // 7000 draws over 7 indices average 1000 each; 800 leaves ample room for chance.
  for (int n : seen) EXPECT_GT(n, 800);
  EXPECT_EQ(CH::GetRandomIndex(1, &r), 0);
  // An empty or negative count gives 0 and no error, so callers must check for an empty list
  // before they index with it.
  EXPECT_EQ(CH::GetRandomIndex(0, &r), 0);
  EXPECT_EQ(CH::GetRandomIndex(-4), 0);
}

TEST(CommonHelperClamp, LimitsValuesWithTheRaiseThenLowerRule) {
  EXPECT_EQ(CH::Claim01(1.5f), 1.f);
  EXPECT_EQ(CH::Claim01(-0.2), 0.0);
  EXPECT_EQ(CH::Claim01(0.25f), 0.25f);
  // NaN compares false with both limits, so it passes through unchanged.
  EXPECT_TRUE(std::isnan(CH::Claim01(std::numeric_limits<float>::quiet_NaN())));
  // The arguments are low, high, value. With the limits swapped, 4 is raised to 5 and then lowered
  // to 3: the upper limit is applied last and wins.
  EXPECT_EQ(CH::ClaimRange(5.f, 3.f, 4.f), 3.f);
  EXPECT_EQ(CH::ClaimRange(5.0, 3.0, 1.0), 3.0);  // raised to 5, then lowered to 3
  EXPECT_EQ(CH::ClaimRange(5.0, 3.0, 9.0), 3.0);
  EXPECT_EQ(CH::ClaimRange(1.f, 3.f, 2.f), 2.f);
  EXPECT_EQ(CH::ClaimRange(1.f, 3.f, -2.f), 1.f);
  EXPECT_EQ(CH::ClaimRange(1.0, 3.0, 7.0), 3.0);
}

// Can be built both ways: without arguments, or from a list whose first entry holds an int.
struct Bomb {
  int power = 1;
  Bomb() = default;
  explicit Bomb(const std::vector<std::any>& a) : power(std::any_cast<int>(a.at(0))) {}
};
// Has no constructor for an argument list, so passing arguments must throw.
struct Fuse {
  std::string colour = "red";
};
// The opposite of Fuse: it can only be built from an argument list.
struct Wick {
  explicit Wick(const std::vector<std::any>&) {}
};
struct Crate : ls::Component {
  int size = 3;
};

TEST(CommonHelperGetInstance, FindsTypesByFullThenShortNameAndMatchesTheConstructor) {
  CH::registerType<Bomb>("Game.Battle.Bomb");
  CH::registerType<Fuse>("Game.Battle.Fuse");
  CH::registerType<Wick>("Wick");
  ls::registerComponent<Crate>("Crate");

  auto bomb = CH::GetInstance("Game.Battle.Bomb");
  ASSERT_TRUE(bomb);
  EXPECT_EQ(bomb.as<Bomb>()->power, 1);
  // Asking for an unrelated type gives null and no exception.
  EXPECT_EQ(bomb.as<Fuse>(), nullptr);
  EXPECT_EQ(CH::GetInstance("Game.Battle.Bomb", {std::any(9)}).as<Bomb>()->power, 9);
  // By the name alone, from another namespace.
  EXPECT_EQ(CH::GetInstance(CH::GetFullNameBattleClass("Fuse")).as<Fuse>()->colour, "red");
  EXPECT_TRUE(CH::GetInstance("Fuse"));
  // Only "Wick" is registered; the part before the last dot is dropped when the full name is not
  // found.
  EXPECT_TRUE(CH::GetInstance("Other.Wick", {std::any(1)}));

  // An unknown name gives an empty result, while a known type with unsuitable arguments throws.
  EXPECT_FALSE(CH::GetInstance("Game.Battle.Missing"));
  EXPECT_FALSE(CH::GetInstance(""));
  EXPECT_THROW(CH::GetInstance("Game.Battle.Fuse", {std::any(1)}), std::invalid_argument);
  EXPECT_THROW(CH::GetInstance("Wick"), std::invalid_argument);

  // Component types come from the engine's registry; they have only the default constructor.
  auto crate = CH::GetInstance("TzShare.Battle.Crate");
  ASSERT_TRUE(crate);
  EXPECT_EQ(crate.as<Crate>()->size, 3);
  // A component can also be fetched as its base class.
  EXPECT_NE(crate.as<ls::Component>(), nullptr);
  EXPECT_THROW(CH::GetInstance("Crate", {std::any(1)}), std::invalid_argument);
}

TEST(CommonHelperGetInstance, BattleClassNamesAreQualified) {
  EXPECT_EQ(CH::GetFullNameBattleClass("Runner"), "TzShare.Battle.Runner");
  EXPECT_EQ(CH::GetFullNameBattleClass(""), "TzShare.Battle.");
}

}  // namespace
