// The shell headless against a hostile server (the request client's fault server, over
// loopback, with the real transport): for every fault the role selection's SNIPER tells the
// player in the failure popup, the game stays up, and the role selection is reached again by the
// back key and by BACK; the runner, which needs no server, still starts.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app_fixture.hpp"
#include "fault_server.hpp"
#include "ls/battle/battle_manager.hpp"
#include "ls/client/http.hpp"
#include "ls/engine/scene.hpp"

namespace longshot {
namespace {

using test::FaultServer;

class HostileServer : public test::ShellTest {
 public:
  void start(const std::string& url) {
    ls::app::serverSettings().url = url;
    ASSERT_TRUE(ls::scenes::load("Splash"));
    frames(3);
    ASSERT_TRUE(ScreenManager::IsCurrentScreen(GameScreen::SelectRoleScreen));
    HTTP::Instance()->requestTimeOut = 10;
  }
  const ls::SceneObject& roleButton(const char* path) {
    ScreenBase* s = ScreenManager::instance->GetScreen(GameScreen::SelectRoleScreen, false);
    const ls::SceneObject* b = s ? s->object().find(path) : nullptr;
    EXPECT_TRUE(b) << path;
    return *b;
  }
  /// Frames in real time until `done`; false after 20 s.
  bool waitFor(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done() && std::chrono::steady_clock::now() < end) {
      frame();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return done();
  }
  static PopupNetworkError* failure() {
    PopupNetworkError* p = PopupNetworkError::instance.get();
    return p && !p->object().destroyRequested() ? p : nullptr;
  }
};

TEST_F(HostileServer, EveryFaultIsToldWithAWayBackByTheKeyAndByBack) {
  FaultServer server;
  start(server.url());
  bool byKey = false;
  for (const FaultServer::Fault fault : FaultServer::allFaults()) {
    if (fault == FaultServer::Fault::Unreachable || fault == FaultServer::Fault::Stall) continue;
    SCOPED_TRACE(FaultServer::name(fault));
    server.clearRules();
    server.always("/", FaultServer::answerFor(fault));
    click(roleButton("Sniper/Play"));
    ASSERT_TRUE(waitFor([] { return failure() != nullptr; })) << "the player was told nothing";
    EXPECT_FALSE(failure()->lbMessage->text.empty());
    EXPECT_TRUE(failure()->HasOffer()) << "the practice run is offered";
    EXPECT_EQ(ls::scenes::activeName(), "Splash");
    byKey = !byKey;
    if (byKey) {
      input_->pressKey(ls::Key::Back);
      frame();
    } else {
      click(*failure()->btnBack);
    }
    EXPECT_FALSE(failure());
    EXPECT_FALSE(PopupNetworkLoading::instance);
    EXPECT_TRUE(ScreenManager::IsCurrentScreen(GameScreen::SelectRoleScreen));
    EXPECT_FALSE(rt_->quitRequested());
    frame();  // the HUD comes back in the frame after the last popup left
  }
  click(roleButton("Runner/Play"));
  frame();
  EXPECT_EQ(ls::scenes::activeName(), "L1_Envi");
  EXPECT_EQ(BattleManager::Role(), PlayerMode::Runner);
}

TEST_F(HostileServer, AWaitTheServerNeverEndsIsGivenUpByTheBackKey) {
  FaultServer server;
  server.always("/", FaultServer::answerFor(FaultServer::Fault::Stall));
  start(server.url());
  click(roleButton("Sniper/Play"));
  frames(3);
  ASSERT_TRUE(PopupNetworkLoading::instance);
  input_->pressKey(ls::Key::Back);
  frame();
  EXPECT_FALSE(PopupNetworkLoading::instance);
  EXPECT_FALSE(failure()) << "the player chose to stop waiting: nothing to tell";
  EXPECT_TRUE(ScreenManager::IsCurrentScreen(GameScreen::SelectRoleScreen));
}

TEST_F(HostileServer, WithNothingListeningTheSniperHuntsThePracticeRun) {
  start(FaultServer::unreachableUrl());
  click(roleButton("Sniper/Play"));
  ASSERT_TRUE(waitFor([] { return failure() != nullptr; }));
  EXPECT_EQ(failure()->lbMessage->text, ls::ui::localization::get("NETWORK_UNREACHABLE"));
  click(*failure()->btnOffer);
  frame();
  EXPECT_EQ(ls::scenes::activeName(), "L1_Envi");
  EXPECT_EQ(BattleManager::Role(), PlayerMode::Sniper);
}

}  // namespace
}  // namespace longshot
