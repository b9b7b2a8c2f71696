// The back key (Escape) on every screen and popup of the game in its window, with its own local
// server: the role selection asks whether to quit, the runs screen goes back, a battle asks
// before it is left (STAY goes on, LEAVE ends it as lost), a raised scope comes down without a
// shot, and QUIT on the question ends the game cleanly.
#include <regex>
#include <thread>

#include "game_window.hpp"

namespace {

using namespace gamewindow;

class BackKeyInAWindow : public GameWindow {
 protected:
  void SetUp() override {
    GameWindow::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    launch();
  }
  /// Waits for a question over the screen (its neutral STAY on the left); keeps it as `what`.
  void expectQuestion(const std::string& what) {
    Picture p;
    const bool shown =
        input_.waitForPicture([](const Picture& q) { return popupWithBack(q, kNoX); }, Seconds(20), &p);
    keep(p, what);
    ASSERT_TRUE(shown) << what << ": no question: " << text(p.at(kNoX, kPopupRowY)) << "\n" << game_.log();
  }
  /// Presses the back key until the role selection shows (a wait the player gives up first,
  /// then the screen), at most `presses` times.
  void backToRoleSelection(int presses, const std::string& what) {
    Picture p;
    for (int i = 0; i < presses; ++i) {
      back();
      if (input_.waitForPicture(roleSelection, Seconds(8), &p)) break;
    }
    keep(p, what);
    ASSERT_TRUE(roleSelection(p)) << what << ": the back key did not lead to the role selection\n"
                                  << game_.log();
  }
};

TEST_F(BackKeyInAWindow, EveryScreenAndPopupHasAWayBackAndQuitEndsTheGame) {
  // The role selection: the first screen asks whether to quit; the back key again stays.
  back();
  expectQuestion("quit-question");
  back();
  expectRoleSelection("quit-question-stayed");

  // The runs screen goes back.
  input_.click(kChooseRunX, kChooseRunY);
  ASSERT_TRUE(game_.waitForLog("setScreen RunsScreen", Seconds(30))) << game_.log();
  Picture runs;
  input_.waitForPicture([](const Picture& p) { return !roleSelection(p); }, Seconds(10), &runs);
  keep(runs, "runs-screen");
  backToRoleSelection(3, "runs-screen-back");

  // A runner battle: the back key asks and the battle stands still; the back key again stays.
  input_.click(kRunnerPlayX, kPlayY);
  ASSERT_TRUE(game_.waitForLog("setScreen RunnerScreen", Seconds(30))) << game_.log();
  Picture still;
  ASSERT_TRUE(input_.waitForPicture([](const Picture& p) { return lightGrey(p.at(kKnobX, kKnobY)); },
                                    Seconds(60), &still));
  back();
  expectQuestion("leave-question");
  back();
  Picture going;
  ASSERT_TRUE(input_.waitForPicture([](const Picture& p) { return lightGrey(p.at(kKnobX, kKnobY)); },
                                    Seconds(20), &going))
      << "the battle did not come back after STAY";
  EXPECT_EQ(game_.log().find("battle: the player leaves"), std::string::npos);
  // Its LEAVE button asks the same, and LEAVE on the question ends it as lost.
  input_.click(kLeaveX, kLeaveY);
  expectQuestion("leave-button-question");
  input_.click(kYesX, kPopupRowY);
  ASSERT_TRUE(game_.waitForLog("battle: the player leaves the runner battle", Seconds(20))) << game_.log();
  EXPECT_TRUE(game_.waitForLog("analytics event lose_runner", Seconds(10))) << game_.log();
  expectRoleSelection("left-the-battle");

  // A sniper battle: the raised scope comes down at the back key, and the release fires nothing.
  input_.click(kSniperPlayX, kPlayY);
  ASSERT_TRUE(game_.waitForLog("setScreen SniperScreen", Seconds(60))) << game_.log();
  Picture view;
  ASSERT_TRUE(input_.waitForPicture(
      [](const Picture& p) {
        const Rgb sky = p.at(kWidth / 2, 150);
        return sky.b > 150 && sky.b > sky.r && !dark(p.at(40, kHeight / 2));
      },
      Seconds(60), &view));
  input_.moveTo(kWidth / 2, kHeight / 2);
  input_.press();
  Picture scope;
  ASSERT_TRUE(input_.waitForPicture(scopeRaised, Seconds(30), &scope)) << "the scope did not rise";
  keep(scope, "scope-raised");
  back();
  Picture lowered;
  EXPECT_TRUE(input_.waitForPicture([](const Picture& p) { return !scopeRaised(p); }, Seconds(20), &lowered))
      << "the back key left the scope up";
  keep(lowered, "scope-lowered");
  input_.release();
  xplay::sleepFor(Seconds(1));
  EXPECT_EQ(game_.log().find("sniper: shot"), std::string::npos) << "the release fired";
  back();
  expectQuestion("sniper-leave-question");
  input_.click(kYesX, kPopupRowY);
  ASSERT_TRUE(game_.waitForLog("battle: the player leaves the sniper battle", Seconds(20))) << game_.log();
  expectRoleSelection("left-the-sniper-battle");

  // QUIT on the role selection's question ends the game as closing the window does.
  back();
  expectQuestion("quit-question-again");
  input_.click(kYesX, kPopupRowY);
  expectACleanEnd("the player quits from the role selection");
}

}  // namespace
