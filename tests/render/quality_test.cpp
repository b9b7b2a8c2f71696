// Quality tiers: the governor's choice from frame costs (drops, settling, late frames, what is kept
// in the preferences, never a raise), the frame timing it reads, and the tiers' names.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "ls/core/log.hpp"
#include "ls/engine/prefs.hpp"
#include "ls/render/quality.hpp"
#include "ls/testing/runtime_fixture.hpp"

namespace ls::render {
namespace {

class GovernorTest : public ::testing::Test {
 protected:
  testing::RuntimeFixture rt;  // the preferences live in its data folder
  QualityGovernor governor;
  double now = 100;

  /// `seconds` of frames costing `workMs`, shown every `intervalMs` (the paced loop's frame).
  Quality run(double seconds, double workMs, double intervalMs = 1000.0 / 30) {
    Quality q = governor.quality();
    for (double t = 0; t < seconds; t += intervalMs / 1000) {
      now += intervalMs / 1000;
      q = governor.frame(workMs, intervalMs, now);
    }
    return q;
  }
  static std::string kept() { return prefs::getString(QualityGovernor::kPreference); }
};

TEST_F(GovernorTest, SlowFramesDropOneTierAWindowDownToLowAndEachDropIsKept) {
  governor.automatic();
  EXPECT_EQ(governor.quality(), Quality::High) << "nothing kept: the best first";
  EXPECT_EQ(run(2.6, 30), Quality::Medium) << "settling and one window";
  EXPECT_EQ(kept(), "medium");
  EXPECT_EQ(run(2.6, 30), Quality::Low);
  EXPECT_EQ(run(10, 30), Quality::Low) << "there is nothing lower";
  EXPECT_EQ(governor.drops(), 2);
  EXPECT_EQ(kept(), "low");
}

TEST_F(GovernorTest, FramesWithinTheGoalKeepTheTierAndItIsKept) {
  governor.automatic();
  EXPECT_EQ(run(10, 12), Quality::High);
  EXPECT_EQ(governor.drops(), 0);
  EXPECT_EQ(kept(), "high");
}

TEST_F(GovernorTest, ItNeverRaisesATierByItself) {
  governor.automatic();
  EXPECT_EQ(run(2.6, 40), Quality::Medium);
  EXPECT_EQ(run(20, 2), Quality::Medium) << "fast frames after a drop";
}

TEST_F(GovernorTest, OnlyAWholeWindowOfSlowFramesCounts) {
  struct Case {
    const char* what;
    double seconds, workMs, intervalMs;
    Quality expected;
  };
  const Case cases[] = {
      // The first half second after a start is uploads and shader builds: not counted.
      {"a slow start", 0.45, 200, 1000.0 / 30, Quality::High},
      {"slow frames shorter than a window", 1.9, 30, 1000.0 / 30, Quality::High},
      // A frame far apart from the last (a scene load) starts the settling again.
      {"a pause", 0, 10, 400, Quality::High},
      {"slow frames after the pause, less than settling and a window", 2.3, 30, 1000.0 / 30, Quality::High},
  };
  governor.automatic();
  for (const Case& c : cases) {
    if (c.seconds == 0) {
      now += c.intervalMs / 1000;
      governor.frame(c.workMs, c.intervalMs, now);
    } else {
      run(c.seconds, c.workMs, c.intervalMs);
    }
    EXPECT_EQ(governor.quality(), c.expected) << c.what;
  }
}

TEST_F(GovernorTest, AFewSlowFramesInAWindowDoNotDropIt) {
  governor.automatic();
  run(0.6, 10);
  for (int i = 0; i < 90; ++i) {
    now += 1.0 / 30;
    governor.frame(i % 3 == 0 ? 60 : 10, 1000.0 / 30, now);  // one frame in three slow
  }
  EXPECT_EQ(governor.quality(), Quality::High);
}

TEST_F(GovernorTest, LateFramesCountAsSlowWhateverTheirOwnCost) {
  // A GPU the CPU's clock does not see: each frame costs 5 ms to submit but arrives 50 ms apart.
  governor.setFrameRate(30);
  governor.automatic();
  EXPECT_EQ(run(3, 5, 50), Quality::Medium);
  // Unpaced (a benchmark), the interval is the frame itself and says nothing more.
  QualityGovernor unpaced;
  unpaced.setFrameRate(0);
  unpaced.automatic(true);
  double t = 0;
  for (int i = 0; i < 200; ++i) unpaced.frame(5, 50, t += 0.05);
  EXPECT_EQ(unpaced.quality(), Quality::High);
}

TEST_F(GovernorTest, StartsFromTheKeptTierUnlessAskedToMeasureAgain) {
  prefs::setString(QualityGovernor::kPreference, "medium");
  governor.automatic();
  EXPECT_EQ(governor.quality(), Quality::Medium);
  governor.automatic(true);
  EXPECT_EQ(governor.quality(), Quality::High);
  prefs::setString(QualityGovernor::kPreference, "shiny");
  log::Capture logs;
  governor.automatic();
  EXPECT_EQ(governor.quality(), Quality::High) << "a kept value that is no tier";
  EXPECT_EQ(logs.lines().size(), 1u);
}

TEST_F(GovernorTest, AFixedTierNeverChangesAndKeepsNothing) {
  governor.fix(Quality::Low);
  EXPECT_EQ(run(10, 100), Quality::Low);
  governor.fix(Quality::High);
  EXPECT_EQ(run(10, 100), Quality::High);
  EXPECT_FALSE(prefs::hasKey(QualityGovernor::kPreference));
}

TEST(FrameTimingTest, CountsTheFramesOfTheLastSecondAndTheGapBetweenFrames) {
  FrameTiming t;
  EXPECT_EQ(t.framesPerSecond(), 0);
  for (int i = 0; i < 45; ++i) t.frameShown(12.5, 10 + i / 30.0);
  EXPECT_EQ(t.framesPerSecond(), 30);
  EXPECT_EQ(t.framesShown(), 45u);
  EXPECT_DOUBLE_EQ(t.lastWorkMs(), 12.5);
  EXPECT_NEAR(t.lastIntervalMs(), 1000.0 / 30, 1e-6);
  t.frameShown(3, 20);  // after a long stall, the second before holds this frame alone
  EXPECT_EQ(t.framesPerSecond(), 1);
}

TEST(QualityPage, TheRenderingPageNamesEveryTierThePreferenceAndTheGoal) {
  // docs/RENDERING.md beside the content folder: its table of tiers and the governor's figures.
  std::ifstream in(std::string(LONGSHOT_CONTENT_DIR) + "/../docs/RENDERING.md");
  ASSERT_TRUE(in) << "docs/RENDERING.md";
  std::stringstream text;
  text << in.rdbuf();
  const std::string page = text.str();
  for (Quality q : {Quality::Low, Quality::Medium, Quality::High})
    EXPECT_NE(page.find(std::string("| `") + qualityName(q) + "` |"), std::string::npos) << qualityName(q);
  EXPECT_NE(page.find(std::string("`") + std::string(QualityGovernor::kPreference) + "`"), std::string::npos);
  char goal[32];
  std::snprintf(goal, sizeof goal, "%.1f ms", QualityGovernor::Options{}.targetMs);
  EXPECT_NE(page.find(goal), std::string::npos) << goal;
  EXPECT_NE(page.find("--quality low|medium|high"), std::string::npos);
}

TEST(QualityNames, RoundTripAndNothingElseIsATier) {
  for (Quality q : {Quality::Low, Quality::Medium, Quality::High}) EXPECT_EQ(parseQuality(qualityName(q)), q);
  for (const char* bad : {"", "High", "auto", "ultra", "low "})
    EXPECT_EQ(parseQuality(bad), std::nullopt) << bad;
}

}  // namespace
}  // namespace ls::render
