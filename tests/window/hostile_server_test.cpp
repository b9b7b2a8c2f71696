// The game in its window against a hostile server (one answer per way a server can fail it, from
// the fault server of the request client's suite, in this process): for every fault the game
// stays up, the player is told in a popup with a way back, and the role selection comes back by
// the back key and by BACK; a wait the server never ends is given up by the back key. The runs
// screen says its runs could not be loaded and goes back; the runner, which needs no server, is
// played and left. With no server at all, the sniper is offered the practice run.
#include <regex>
#include <thread>

#include "fault_server.hpp"
#include "game_window.hpp"

namespace {

using namespace gamewindow;
using longshot::test::FaultServer;

class HostileServerInAWindow : public GameWindow {
 protected:
  /// Waits for the failure popup (the `count`-th the game shows) with BACK at `backX`; keeps
  /// its picture as `what`.
  void expectFailurePopup(int count, int backX, const std::string& what) {
    ASSERT_TRUE(game_.waitForLog("PopupNetworkError : ", Seconds(40), count))
        << what << ": the player was told nothing\n"
        << game_.log();
    Picture p;
    const bool shown =
        input_.waitForPicture([backX](const Picture& q) { return popupWithBack(q, backX); }, Seconds(20), &p);
    keep(p, what);
    ASSERT_TRUE(shown) << what << ": no BACK at " << backX << ": " << text(p.at(backX, kPopupRowY));
  }
  /// The runner needs no server: it starts, and its LEAVE on the question leads back.
  void playAndLeaveTheRunner() {
    input_.click(kRunnerPlayX, kPlayY);
    ASSERT_TRUE(game_.waitForLog("setScreen RunnerScreen", Seconds(30))) << game_.log();
    Picture still;
    ASSERT_TRUE(input_.waitForPicture([](const Picture& p) { return lightGrey(p.at(kKnobX, kKnobY)); },
                                      Seconds(60), &still));
    back();
    Picture q;
    ASSERT_TRUE(
        input_.waitForPicture([](const Picture& p) { return popupWithBack(p, kNoX); }, Seconds(20), &q));
    input_.click(kYesX, kPopupRowY);
    ASSERT_TRUE(game_.waitForLog("battle: the player leaves the runner battle", Seconds(20))) << game_.log();
    expectRoleSelection("runner-left");
  }
};

TEST_F(HostileServerInAWindow, EveryFaultIsToldWithAWayBackAndTheGameStaysUp) {
  FaultServer server;
  launch({"--server", server.url()});
  int told = 0;
  int way = 0;
  for (const FaultServer::Fault fault : FaultServer::allFaults()) {
    if (fault == FaultServer::Fault::Unreachable) continue;  // the next test: nothing listens there
    const std::string name = FaultServer::name(fault);
    SCOPED_TRACE(name);
    server.clearRules();
    server.always("/", FaultServer::answerFor(fault));
    input_.click(kSniperPlayX, kPlayY);
    if (fault == FaultServer::Fault::Stall) {
      // The server never answers: the wait is given up by the back key (CANCEL).
      Picture waiting;
      ASSERT_TRUE(
          input_.waitForPicture([](const Picture& p) { return !roleSelection(p); }, Seconds(20), &waiting));
      keep(waiting, "hostile-" + name);
      back();
      expectRoleSelection("hostile-" + name + "-back");
      continue;
    }
    // Retry is offered where trying again can help; BACK and the practice run always.
    const bool retry = fault != FaultServer::Fault::OutOfDate && fault != FaultServer::Fault::HugeMessage;
    const int buttons = retry ? 3 : 2;
    expectFailurePopup(++told, failureButtonX(0, buttons), "hostile-" + name);
    if (way++ % 2 == 0)
      back();
    else
      input_.click(failureButtonX(0, buttons), kPopupRowY);
    expectRoleSelection("hostile-" + name + "-back");
    ASSERT_TRUE(game_.running()) << game_.log();
  }
  EXPECT_EQ(game_.log().find("setScreen SniperScreen"), std::string::npos) << "no battle on a bad reply";
  size_t longest = 0;
  std::istringstream lines(game_.log());
  for (std::string line; std::getline(lines, line);) longest = std::max(longest, line.size());
  EXPECT_LT(longest, 2000u) << "a log line carries outside text whole";

  // The runs screen: the list could not be loaded, BACK closes the popup, its BACK leads back.
  server.clearRules();
  server.always("/", FaultServer::answerFor(FaultServer::Fault::Garbage));
  input_.click(kChooseRunX, kChooseRunY);
  expectFailurePopup(++told, failureButtonX(0, 2), "hostile-runs-screen");
  input_.click(failureButtonX(0, 2), kPopupRowY);
  Picture runs;
  input_.waitForPicture([](const Picture& p) { return neutral(p.at(100, 118)); }, Seconds(20), &runs);
  keep(runs, "hostile-runs-screen-after");
  input_.click(100, 118);
  expectRoleSelection("hostile-runs-screen-back");

  playAndLeaveTheRunner();
  quitByClosingTheWindow(false);
}

TEST_F(HostileServerInAWindow, WithNoServerTheSniperIsOfferedThePracticeRun) {
  launch({"--server", FaultServer::unreachableUrl()});
  input_.click(kSniperPlayX, kPlayY);
  expectFailurePopup(1, failureButtonX(0, 3), "unreachable");
  EXPECT_NE(game_.log().find("PopupNetworkError : The game server cannot be reached"), std::string::npos);
  input_.click(failureButtonX(1, 3), kPopupRowY);  // PRACTICE RUN
  ASSERT_TRUE(game_.waitForLog("setScreen SniperScreen", Seconds(30))) << game_.log();
  EXPECT_TRUE(game_.waitForLog("playing the bundled run", Seconds(30))) << game_.log();
  Picture view;
  ASSERT_TRUE(input_.waitForPicture([](const Picture& p) { return p.at(kWidth / 2, 150).b > 150; },
                                    Seconds(60), &view));
  keep(view, "unreachable-practice");
  back();
  Picture q;
  ASSERT_TRUE(
      input_.waitForPicture([](const Picture& p) { return popupWithBack(p, kNoX); }, Seconds(20), &q));
  input_.click(kYesX, kPopupRowY);
  expectRoleSelection("unreachable-practice-left");

  playAndLeaveTheRunner();
  quitByClosingTheWindow(false);
}

}  // namespace
