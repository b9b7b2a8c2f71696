// The battle screens' countdown: its text, and the end of the battle when the time runs out in
// either role (in that very frame, with no upload and no analytics event).
#include <gtest/gtest.h>

#include "battle_world.hpp"
#include "ls/battle/battle_screens.hpp"
#include "ls/battle/sniper.hpp"
#include "ls/engine/screen.hpp"

namespace {

using namespace battletest;
using longshot::BattleCountdown;
using longshot::BattleManager;
using longshot::RunnerScreen;
using longshot::SniperScreen;

// Truncation and flooring differ below zero: -0.006 must read 0s, where flooring would show -1s in
// the frame that ends the battle.
TEST(BattleCountdownText, ShowsTheSecondsLeftTruncatedTowardsZero) {
  const std::pair<float, const char*> cases[] = {
      {90.f, "Close after: 90s"},   {89.99f, "Close after: 89s"}, {0.5f, "Close after: 0s"},
      {-0.006f, "Close after: 0s"}, {10.f, "Close after: 10s"},
  };
  for (const auto& [left, text] : cases) EXPECT_EQ(BattleCountdown::Text(left), text) << left;
}

/// A battle of the given role with its battle screen (a screen with a countdown label).
class Countdown : public ::testing::TestWithParam<PlayerMode> {
 public:
  // The order matters: the game with its role and run comes first, then the objects the manager
  // refers to, then the manager, and the screen last, so that it finds a battle to count down.
  Countdown() {
    w.game(GetParam(), R"({"frames":[{"tick":0,"state":0}]})");
    body = &w.body("Runner", {0, 0, 0}, false);
    if (sniper()) {
      rig = &ls::createObject("Rig");
      // Starts switched off, because the manager switches the rig on in the Sniper role.
      rig->setActive(false);
      rig->addComponent<longshot::Sniper>();
    }
    bm = &w.manager([&](BattleManager& m) {
      m.RunnerPlayer = ls::Ref<ls::SceneObject>(&body->object());
      if (rig) m.SniperPlayer = ls::Ref<ls::SceneObject>(rig);
    });
    ls::SceneObject& screen = ls::createObject("Screen");
    ls::SceneObject& label = ls::createObject("Time", &screen);
    lbTime = &label.addComponent<ls::ui::Label>();
    if (sniper()) {
      auto& s = screen.addComponent<SniperScreen>();
      s.lbTime = ls::Ref<ls::ui::Label>(lbTime);
      // Each screen type has its own timeConLai; pointing at the one in use lets the tests set and
      // read the time without knowing the role.
      left = &s.timeConLai;
    } else {
      auto& s = screen.addComponent<RunnerScreen>();
      s.lbTime = ls::Ref<ls::ui::Label>(lbTime);
      left = &s.timeConLai;
    }
  }
  bool sniper() const { return GetParam() == PlayerMode::Sniper; }
  const char* expected() const { return sniper() ? "VICTORY" : "DEFEAT"; }

  // Declared first, so it is ready before the constructor body uses it. The pointers below own
  // nothing and refer to objects made in this world.
  BattleWorld w;
  longshot::BaseRunner* body = nullptr;
  ls::SceneObject* rig = nullptr;
  BattleManager* bm = nullptr;
  ls::ui::Label* lbTime = nullptr;
  float* left = nullptr;
};

TEST_P(Countdown, TheResultOpensInTheFrameTheTimeFallsBelowZero) {
  w.frames(1);
  // The limit starts at 90 s; one frame of 1/30 s leaves about 89.97, shown as 89.
  EXPECT_EQ(lbTime->text, "Close after: 89s");
  *left = 0.01f;
  // Locked beforehand so that the later check sees the end of the battle release it.
  ls::application::setCursorLock(ls::CursorLock::Locked);
  // 0.01 - 0.016 = -0.006: this single frame crosses zero, and the result must already be there
  // when it ends.
  w.frames(1, 0.016f);
  EXPECT_NEAR(*left, -0.006f, 1e-6f);
  EXPECT_EQ(lbTime->text, "Close after: 0s");
  ASSERT_EQ(w.results.size(), 1u);
  EXPECT_EQ(w.results[0].what, expected());
  EXPECT_TRUE(bm->gameOver());
  EXPECT_TRUE(w.events.empty());
  EXPECT_TRUE(w.posts().empty());  // a run out of time is never uploaded
  if (sniper()) {
    EXPECT_EQ(ls::application::cursorLock(), ls::CursorLock::None);  // free for the result
  }
  // The time stays below zero, yet a further second must not open a second result.
  w.frames(30);
  EXPECT_EQ(w.results.size(), 1u);
  EXPECT_EQ(lbTime->text, "Close after: 0s");
}

TEST_P(Countdown, AnEndedBattleFreezesTheLabel) {
  *left = 30.4f;
  w.frames(1, 0.1f);
  EXPECT_EQ(lbTime->text, "Close after: 30s");
  bm->GameOver(false);
  // 400 frames of 0.1 s are 40 s, more than the 30.3 s left, so a countdown still running would
  // pass zero and show a result.
  w.frames(400, 0.1f);
  EXPECT_FLOAT_EQ(*left, 30.3f);
  EXPECT_EQ(lbTime->text, "Close after: 30s");
  EXPECT_TRUE(w.results.empty());
}

// The countdown uses game time: 90 s at half speed take 90 / 0.5 = 180 real seconds. The tolerance
// of 0.15 leaves room for the 0.1 s frame in which zero is crossed.
TEST_P(Countdown, AtHalfSpeedTheLimitLastsThreeMinutesOfRealTime) {
  ls::Time::setTimeScale(0.5f);
  const double start = ls::Time::unscaledTime();
  ASSERT_TRUE(w.runUntil([&] { return !w.results.empty(); }, 200.f, 0.1f));
  EXPECT_NEAR(ls::Time::unscaledTime() - start, 180.0, 0.15);
  // The time scale is global, so it is put back for the tests that follow.
  ls::Time::setTimeScale(1);
}

INSTANTIATE_TEST_SUITE_P(BothRoles, Countdown, ::testing::Values(PlayerMode::Runner, PlayerMode::Sniper),
                         [](const auto& info) {
                           return info.param == PlayerMode::Sniper ? "Sniper" : "Runner";
                         });

// No manager is created here, so the screen has no battle to time. The label is filled by hand,
// which makes any rewriting of it over the 100 frames visible.
TEST(CountdownWithoutABattle, DoesNothing) {
  BattleWorld w;
  ls::SceneObject& screen = ls::createObject("Screen");
  auto& s = screen.addComponent<RunnerScreen>();
  s.lbTime = ls::Ref<ls::ui::Label>(&ls::createObject("Time", &screen).addComponent<ls::ui::Label>());
  s.lbTime->text = "Close after: 90s";
  w.frames(100);
  EXPECT_FLOAT_EQ(s.timeConLai, 90.f);
  EXPECT_EQ(s.lbTime->text, "Close after: 90s");
}

}  // namespace
