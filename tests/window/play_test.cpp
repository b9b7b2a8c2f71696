// The game as a person plays it: the real game window on a virtual X server, real mouse and key
// events through the X test extension, the outcome read from the window's pixels and the game's
// log. Each test starts the game as the README's run command does (no flags but a data folder),
// on its own local server, plays one role, goes back to the role selection through the result
// popup and closes the window as a window manager does: the game must then end cleanly and stop
// the server it started.
//
// Bounds are generous real-time limits (a loaded two-core machine draws slowly); no timing is
// checked closely. LS_WINDOW_PICTURES=DIR keeps each test's pictures there.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>

#include "x_play.hpp"

namespace {

namespace fs = std::filesystem;
using xplay::Picture;
using xplay::Rgb;
using xplay::Seconds;

constexpr int kWidth = 1280, kHeight = 720;

// Key points of the 1280 × 720 layout.
constexpr int kRunnerPlayX = 420, kSniperPlayX = 860, kPlayY = 501;  // the role cards' buttons
constexpr int kContinueX = 640, kContinueY = 470;                    // the result popup's button
constexpr int kKnobX = 200, kKnobY = 520;                            // the joystick's resting knob

bool greenish(Rgb c) {
  return c.g > c.r + 60 && c.g > c.b + 30;
}
bool reddish(Rgb c) {
  return c.r > c.g + 80 && c.r > c.b + 60;
}
bool dark(Rgb c) {
  return c.r < 40 && c.g < 40 && c.b < 40;
}
bool lightGrey(Rgb c) {
  return c.r > 150 && std::abs(c.r - c.g) < 20 && std::abs(c.g - c.b) < 20;
}
std::string text(Rgb c) {
  return "(" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b) + ")";
}

bool roleSelection(const Picture& p) {
  return greenish(p.at(kRunnerPlayX, kPlayY)) && reddish(p.at(kSniperPlayX, kPlayY));
}
/// The result popup: its green button under the dimmed battle, nothing of the role cards.
bool resultPopup(const Picture& p) {
  return greenish(p.at(kContinueX, kContinueY)) && !reddish(p.at(kSniperPlayX, kPlayY));
}

bool running(pid_t pid) {
  return ls::testing::processRunning(pid);
}

/// Waits (generously: a loaded machine) until the process has ended.
bool endsWithin(pid_t pid, Seconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (running(pid)) {
    if (std::chrono::steady_clock::now() > end) return false;
    xplay::sleepFor(Seconds(0.1));
  }
  return true;
}

class PlayInAWindow : public ::testing::Test {
 protected:
  /// The game's XDG_DATA_HOME.
  virtual fs::path dataHome() { return folder_ / "data"; }

  void SetUp() override {
    std::string error;
    if (!x_.start(kWidth, kHeight, error)) {
      // CI installs Xvfb; elsewhere a missing X server is no fault of the game.
      if (std::getenv("CI")) FAIL() << error;
      GTEST_SKIP() << error;
    }
    ASSERT_TRUE(input_.open(x_.display())) << "cannot open " << x_.display();
    ASSERT_TRUE(input_.hasTestExtension()) << "the X server has no XTEST extension";
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    folder_ = fs::temp_directory_path() / ("ls-window-" + std::to_string(::getpid()) + "-" + name);
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    if (const char* keep = std::getenv("LS_WINDOW_PICTURES")) pictures_ = keep;
    // Only a display and a data folder: what a player's desktop gives. No sound card here: SDL's
    // dummy device takes the mixed sound.
    ASSERT_TRUE(game_.start(
        {LONGSHOT_GAME_EXE},
        {"DISPLAY=" + x_.display(), "SDL_AUDIODRIVER=dummy", "XDG_DATA_HOME=" + dataHome().string()},
        (folder_ / "game.log").string()));
    ASSERT_TRUE(input_.findWindow(game_.pid(), Seconds(60))) << "no window appeared\n" << game_.log();
    Picture p;
    ASSERT_TRUE(input_.waitForPicture(roleSelection, Seconds(60), &p))
        << "the role selection did not show: runner button " << text(p.at(kRunnerPlayX, kPlayY))
        << ", sniper button " << text(p.at(kSniperPlayX, kPlayY)) << "\n"
        << game_.log();
    keep(p, "role-selection");
  }

  void TearDown() override {
    if (!HasFailure()) fs::remove_all(folder_);
  }

  void keep(const Picture& p, const std::string& what) {
    if (!pictures_.empty()) p.writePng((fs::path(pictures_) / (what + ".png")).string());
    // The README shows the role selection of the real window (the battles come from the
    // offscreen screenshots).
    if (const char* readme = std::getenv("LS_README_PICTURES"); readme && what == "role-selection")
      p.writePng((fs::path(readme) / (what + ".png")).string(), true);
    p.writePng((folder_ / (what + ".png")).string());
  }

  /// From the result popup back to the role selection through its button.
  void continueToRoleSelection() {
    Picture p;
    ASSERT_TRUE(input_.waitForPicture(resultPopup, Seconds(30), &p))
        << "no result popup: its button " << text(p.at(kContinueX, kContinueY));
    keep(p, "result");
    input_.click(kContinueX, kContinueY);
    ASSERT_TRUE(game_.waitForLog("setScreen SelectRoleScreen", Seconds(60), 2)) << game_.log();
    ASSERT_TRUE(input_.waitForPicture(roleSelection, Seconds(60), &p)) << "not back at the role selection";
  }

  /// The game's own local server, once the game says it started it (in the background).
  pid_t localServer() {
    EXPECT_TRUE(game_.waitForLog("local server: started process", Seconds(60))) << "no local server";
    std::smatch m;
    const std::string log = game_.log();
    if (!std::regex_search(log, m, std::regex("local server: started process ([0-9]+)"))) return -1;
    return static_cast<pid_t>(std::stol(m[1]));
  }

  /// The game ends by itself with status 0, having said `how` and stopped its server.
  void expectACleanEnd(const std::string& how) {
    const pid_t server = localServer();
    const std::optional<int> status = game_.waitForExit(Seconds(60));
    ASSERT_TRUE(status) << "the game did not quit";
    const std::string log = game_.log();
    EXPECT_EQ(*status, 0);
    EXPECT_NE(log.find(how), std::string::npos) << "no \"" << how << "\"";
    EXPECT_NE(log.find("local server: stopped process " + std::to_string(server)), std::string::npos);
    EXPECT_FALSE(running(server)) << "the local server " << server << " still runs";
  }

  /// Closing the window quits: the game ends by itself with status 0 and stops its server.
  void quitByClosingTheWindow() {
    input_.closeWindow();
    expectACleanEnd("window closed after");
  }

  xplay::XServer x_;
  xplay::XInput input_;
  xplay::Game game_;
  fs::path folder_;
  std::string pictures_;
};

// Runner: the PLAY button of the runner card, then the keys, as a bold player runs: out past the
// end of the start wall (D), up the open lane beside the long walls (W), along the second wall's
// face and round its end (W and A). The knob of the joystick follows the keys. In the open the
// computer sniper soon hits; should it miss all along, the clock ends the run. Either way the log
// names the result, the popup shows it, its button leads back. The times between keys only shape
// the route: on a slow machine the body goes further or less far, and the test holds.
TEST_F(PlayInAWindow, TheRunnerRunsOnTheKeysUntilTheResultAndComesBack) {
  input_.click(kRunnerPlayX, kPlayY);
  ASSERT_TRUE(game_.waitForLog("setScreen RunnerScreen", Seconds(30))) << game_.log();
  Picture still;
  ASSERT_TRUE(input_.waitForPicture([](const Picture& p) { return lightGrey(p.at(kKnobX, kKnobY)); },
                                    Seconds(60), &still))
      << "no joystick knob at rest: " << text(still.at(kKnobX, kKnobY));
  keep(still, "runner-start");

  const auto pressed = std::chrono::steady_clock::now();
  input_.keyDown("d");
  Picture running;
  EXPECT_TRUE(input_.waitForPicture(
      [&](const Picture& p) {
        // The knob has left its rest and the view follows the moving body.
        return !lightGrey(p.at(kKnobX, kKnobY)) && p.changedFraction(still, 300, 120, 680, 400) > 0.05;
      },
      Seconds(20), &running))
      << "the keys moved nothing: knob " << text(running.at(kKnobX, kKnobY));
  keep(running, "runner-running");
  std::this_thread::sleep_until(pressed + Seconds(2.4));
  input_.keyDown("w");
  input_.keyUp("d");
  bool over = game_.waitForLog("battle result: ", Seconds(14));
  if (!over) {
    input_.keyDown("a");
    over = game_.waitForLog("battle result: ", Seconds(240));
    input_.keyUp("a");
  }
  input_.keyUp("w");
  ASSERT_TRUE(over) << "the runner battle did not end\n" << game_.log();
  const std::string log = game_.log();
  EXPECT_TRUE(std::regex_search(log, std::regex("battle result: (VICTORY|DEFEAT)"))) << log;
  EXPECT_NE(log.find("analytics event play_runner"), std::string::npos) << log;

  continueToRoleSelection();
  quitByClosingTheWindow();
}

// Sniper: the PLAY button of the sniper card downloads a run from the game's own server, the
// battle shows the rifle; holding the button raises the scope (the round view, dark around it),
// a drag turns it, the release fires: the shot is in the log. The window is closed in the middle
// of the battle.
TEST_F(PlayInAWindow, TheSniperRaisesTheScopeAimsAndFires) {
  input_.click(kSniperPlayX, kPlayY);
  ASSERT_TRUE(game_.waitForLog("setScreen SniperScreen", Seconds(60))) << game_.log();
  Picture view;
  // The open view of the course: sky at the top, not the scope's dark mask.
  ASSERT_TRUE(input_.waitForPicture(
      [](const Picture& p) {
        const Rgb sky = p.at(kWidth / 2, 150);
        return sky.b > 150 && sky.b > sky.r && !dark(p.at(40, kHeight / 2));
      },
      Seconds(60), &view))
      << "no open view of the level: " << text(view.at(kWidth / 2, 150));
  keep(view, "sniper-view");

  input_.moveTo(kWidth / 2, kHeight / 2);
  input_.press();
  Picture scope;
  EXPECT_TRUE(input_.waitForPicture(
      [](const Picture& p) {
        // The round view: dark at the sides, the picture in the middle.
        return dark(p.at(40, kHeight / 2)) && dark(p.at(kWidth - 40, kHeight / 2)) &&
               !dark(p.at(kWidth / 2 + 100, kHeight / 2 + 100));
      },
      Seconds(30), &scope))
      << "the scope did not rise: side " << text(scope.at(40, kHeight / 2));
  keep(scope, "sniper-scope");
  // A drag turns the view (the cursor is locked: the motion is relative).
  for (int i = 0; i < 10; ++i) {
    input_.moveTo(kWidth / 2 + 8 * (i + 1), kHeight / 2 + 3 * (i + 1));
    xplay::sleepFor(Seconds(0.05));
  }
  Picture turned;
  input_.waitForPicture([&](const Picture& p) { return p.changedFraction(scope, 440, 160, 400, 400) > 0.05; },
                        Seconds(10), &turned);
  input_.release();
  ASSERT_TRUE(game_.waitForLog("sniper: shot", Seconds(30))) << "no shot\n" << game_.log();
  EXPECT_NE(game_.log().find("analytics event play_sniper"), std::string::npos);
  // Quitting in the middle of a battle is as clean as anywhere else.
  quitByClosingTheWindow();
}

// The ways a game ends without the player closing its window: another program destroys the
// window (nothing asks the game first without a window manager), the display goes away, the
// game is killed. None leaves the game running without a window or its local server running.
TEST_F(PlayInAWindow, DestroyingTheWindowQuitsTheGameCleanly) {
  localServer();
  input_.destroyWindow();
  expectACleanEnd("window destroyed by another program after");
}

TEST_F(PlayInAWindow, LosingTheDisplayEndsTheGameCleanly) {
  localServer();
  input_.close();  // this test's own connection would die with the X server too
  x_.stop();
  expectACleanEnd("the connection to the display was lost");
}

TEST_F(PlayInAWindow, AKilledGameLeavesNoServerRunning) {
  const pid_t server = localServer();
  game_.process().kill();
  EXPECT_TRUE(endsWithin(server, Seconds(30))) << "the local server " << server << " outlived its game";
}

// A data folder that cannot be written: the player is told at once (not "no game server address"
// at the first SNIPER), and the runner, which needs no server, still plays.
class PlayWithAnUnwritableDataFolder : public PlayInAWindow {
 protected:
  fs::path dataHome() override {
    std::ofstream(folder_ / "file") << "x";  // a file where the folder would go: even root cannot write
    return folder_ / "file" / "data";
  }
};

TEST_F(PlayWithAnUnwritableDataFolder, TheGameSaysSoAndTheRunnerStillPlays) {
  EXPECT_TRUE(game_.waitForLog("cannot be written", Seconds(30)));
  EXPECT_TRUE(game_.waitForLog("the game's own server cannot start", Seconds(30)));
  EXPECT_TRUE(game_.waitForLog("runs cannot be saved", Seconds(30)));
  Picture told;
  // The notice's red line across the top of the role selection.
  EXPECT_TRUE(input_.waitForPicture(
      [](const Picture& p) {
        int red = 0;
        for (int x = 200; x < kWidth - 200; x += 2)
          for (int y = 0; y < kHeight / 3; y += 2) red += reddish(p.at(x, y));
        return red > 50;
      },
      Seconds(30), &told))
      << "no notice";
  keep(told, "unwritable-data-folder");
  input_.click(kRunnerPlayX, kPlayY);
  EXPECT_TRUE(game_.waitForLog("setScreen RunnerScreen", Seconds(30)));
  input_.closeWindow();
  const std::optional<int> status = game_.waitForExit(Seconds(60));
  ASSERT_TRUE(status) << "the game did not quit";
  EXPECT_EQ(*status, 0);
}

}  // namespace
