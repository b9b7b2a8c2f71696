// The game as a person plays it: the real game window on a virtual X server, real mouse and key
// events through the X test extension, the outcome read from the window's pixels and the game's
// log. Each test starts the game as the README's run command does (no flags but a data folder),
// on its own local server, plays one role, goes back to the role selection through the result
// popup and closes the window as a window manager does: the game must then end cleanly and stop
// the server it started.
#include <fstream>
#include <thread>

#include "game_window.hpp"

namespace {

using namespace gamewindow;

class PlayInAWindow : public GameWindow {
 protected:
  void SetUp() override {
    GameWindow::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    launch();
  }

  /// From the result popup back to the role selection: by its button or by the back key, which
  /// does what the button does.
  void continueToRoleSelection(bool byBackKey) {
    Picture p;
    ASSERT_TRUE(input_.waitForPicture(resultPopup, Seconds(30), &p))
        << "no result popup: its button " << text(p.at(kContinueX, kContinueY));
    keep(p, "result");
    if (byBackKey)
      back();
    else
      input_.click(kContinueX, kContinueY);
    ASSERT_TRUE(game_.waitForLog("setScreen SelectRoleScreen", Seconds(60), 2)) << game_.log();
    ASSERT_TRUE(input_.waitForPicture(roleSelection, Seconds(60), &p)) << "not back at the role selection";
  }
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
  // The route cue: its green arrow beside the distance to the finish, top right.
  EXPECT_GT(countIn(running, kCueX, kCueY, 50, 50, greenish), 100) << "no route cue's arrow";
  EXPECT_GT(countIn(running, kCueX + 60, kCueY + 12, 170, 26, white), 150) << "no distance beside the cue";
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
  // The result says how it ended: the title in its colour (gold VICTORY, red DEFEAT), the cause
  // under it, the plan of the level with the way taken. Waiting for the title lets the card's
  // opening settle.
  const bool victory = log.find("battle result: VICTORY") != std::string::npos;
  const auto title = [&](const Picture& p) {
    return countIn(p, 520, 200, 240, 52, [&](Rgb c) { return victory ? gold(c) : reddish(c); }) > 500;
  };
  Picture result;
  EXPECT_TRUE(input_.waitForPicture([&](const Picture& p) { return resultPopup(p) && title(p); }, Seconds(30),
                                    &result))
      << "no " << (victory ? "VICTORY" : "DEFEAT") << " in its colour: " << text(result.at(640, 226));
  EXPECT_GT(countIn(result, 400, 274, 480, 28, white), 150) << "no cause under the title";
  EXPECT_GT(countIn(result, 370, 358, 540, 160, planWater), 20000) << "no plan of the level";

  // The back key on the result does what its CONTINUE does.
  continueToRoleSelection(true);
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
  PlayWithAnUnwritableDataFolder() { forReadme_ = false; }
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
