// The role selection on its own template, pressed through the pointer: the runner starts the
// level at once, the sniper downloads a run first (and stays when it cannot), and the other
// buttons tell that they are coming.
#include <gtest/gtest.h>

#include <deque>

#include "app_fixture.hpp"
#include "ls/app/analytics_manager.hpp"
#include "ls/app/screens.hpp"
#include "ls/battle/battle_manager.hpp"
#include "ls/client/http.hpp"
#include "ls/core/json_reader.hpp"
#include "ls/engine/scene.hpp"

namespace longshot {
namespace {

// Starts each test on the role selection of the Splash scene, with a transport that holds every
// post until the test answers it and a list of the analytics events sent. A press may take effect
// in the frames of the click itself, while a scene change shows one frame later.
class RoleSelection : public test::ShellTest {
 public:
  void SetUp() override {
    // Set before the load, because the root reads the address when the scene creates it.
    ls::app::serverSettings().url = "http://game.test/";
    ASSERT_TRUE(ls::scenes::load("Splash"));
    frames(3);
    ASSERT_TRUE(ScreenManager::IsCurrentScreen(GameScreen::SelectRoleScreen));
    // The transport is replaced only once the scene has started, so the queue holds just what the
    // test's own presses send. The shared queue is kept here because the transport itself moves
    // into the request client.
    auto t = std::make_unique<test::HeldTransport>();
    posts = t->posts;
    HTTP::Instance()->SetTransport(std::move(t));
    events = AnalyticsManager::Events().connect([this](std::string_view e) { logged.emplace_back(e); });
  }
  // The path is relative to the screen's object, so these tests depend on the object names in the
  // template.
  const ls::SceneObject& button(const char* path) {
    ScreenBase* s = ScreenManager::instance->GetScreen(GameScreen::SelectRoleScreen, false);
    const ls::SceneObject* b = s ? s->object().find(path) : nullptr;
    EXPECT_TRUE(b) << path;
    return *b;
  }
  // Answers the oldest post. It is taken off the queue before its completion runs, as the
  // completion may post again; what is in the queue afterwards is new.
  void answer(TransportResult r) {
    ASSERT_FALSE(posts->empty());
    auto p = std::move(posts->front());
    posts->pop_front();
    p.done(std::move(r));
  }
  static TransportResult reply(const std::string& json) { return test::encodedReply(json); }

  std::shared_ptr<std::deque<test::HeldTransport::Sent>> posts;
  std::vector<std::string> logged;
  // Declared after logged and so destroyed before it, since the connected handler writes to that
  // list.
  ls::ui::Subscription events;
};

// The event, the role and the screen are in place when the click returns; the level itself needs
// one more frame. The empty queue at the end shows that the runner needs nothing from the server.
TEST_F(RoleSelection, TheRunnerStartsTheLevelInItsRoleAtOnce) {
  click(button("Runner/Play"));
  EXPECT_EQ(logged, std::vector<std::string>{"play_runner"});
  EXPECT_EQ(GameManager::Instance()->playMode, PlayerMode::Runner);
  EXPECT_EQ(ScreenManager::instance->CurrentScreen(), GameScreen::RunnerScreen);
  frame();
  EXPECT_EQ(ls::scenes::activeName(), "L1_Envi");
  ASSERT_TRUE(BattleManager::Instance());
  EXPECT_EQ(BattleManager::Role(), PlayerMode::Runner);
  EXPECT_TRUE(posts->empty());
}

TEST_F(RoleSelection, TheSniperDownloadsARunBeforeTheLevelLoads) {
  // Puts the role at Runner explicitly, so that Sniper further down can only come from the
  // finished download.
  GameManager::Instance()->playMode = PlayerMode::Runner;
  click(button("Sniper/Play"));
  ASSERT_EQ(posts->size(), 1u);
  EXPECT_EQ(posts->front().url, "http://game.test/Server/WebService/main.asmx/GetDataRunner");
  // The body is sent encoded, so it is decoded before the comparison. Nobody is signed in, hence
  // the GID of 0 and the null token.
  auto json = ls::wire::decodeRequestBody(ls::wire::Aes(), posts->front().body);
  ASSERT_TRUE(json.ok());
  EXPECT_EQ(*json.value, R"({"GID":0,"AccessToken":null,"GameVersion":)" + std::to_string(kGameVersion) +
                             R"(,"ConfigVersion":0})");
  EXPECT_TRUE(PopupNetworkLoading::instance) << "the loading popup waits with the player";
  frames(5);
  EXPECT_EQ(ls::scenes::activeName(), "Splash") << "nothing moves before the run is here";
  EXPECT_TRUE(logged.empty());

  const std::string run = R"({"frames":[{"tick":5,"state":0,"runData":null}]})";
  GetDataDataRunnerResponse r;
  // The run travels as a string inside the reply's JSON, and the root must end up with exactly
  // that text.
  r.data = run;
  answer(reply(ls::json::toText(r)));
  frame();  // the completion
  EXPECT_EQ(GameManager::Instance()->dataRunner, run);
  EXPECT_EQ(GameManager::Instance()->playMode, PlayerMode::Sniper);
  EXPECT_EQ(ScreenManager::instance->CurrentScreen(), GameScreen::SniperScreen);
  EXPECT_EQ(logged, std::vector<std::string>{"play_sniper"});
  frame();
  EXPECT_EQ(ls::scenes::activeName(), "L1_Envi");
  // The battle takes its role from what the root held when the level loaded, so playMode has to be
  // set before the scene changes.
  EXPECT_EQ(BattleManager::Role(), PlayerMode::Sniper);
}

TEST_F(RoleSelection, AFailedDownloadOffersTryAgainThePracticeRunAndBack) {
  TransportResult timedOut;
  timedOut.outcome = TransportOutcome::TimedOut;
  click(button("Sniper/Play"));
  answer(timedOut);
  frames(3);
  EXPECT_EQ(ls::scenes::activeName(), "Splash");
  EXPECT_EQ(GameManager::Instance()->playMode, PlayerMode::Runner);
  EXPECT_FALSE(GameManager::Instance()->dataRunner);
  EXPECT_TRUE(logged.empty());
  PopupNetworkError* p = PopupNetworkError::instance.get();
  ASSERT_TRUE(p);
  EXPECT_EQ(p->lbMessage->text, ls::ui::localization::get("NETWORK_TIMEOUT"));
  EXPECT_TRUE(p->HasRetry());
  EXPECT_TRUE(p->HasOffer());

  // TRY AGAIN: the same request again, waited for as the first.
  click(*p->btnRetry);
  ASSERT_EQ(posts->size(), 1u);
  EXPECT_EQ(posts->front().function(), "GetDataRunner");
  EXPECT_TRUE(PopupNetworkLoading::instance);
  answer(timedOut);
  frame();

  // BACK: the role selection, where the runner needs no server.
  ASSERT_TRUE(PopupNetworkError::instance);
  click(*PopupNetworkError::instance->btnBack);
  EXPECT_FALSE(PopupNetworkError::instance);
  EXPECT_TRUE(ScreenManager::IsCurrentScreen(GameScreen::SelectRoleScreen));
  frame();  // the HUD comes back in the frame after the last popup left
  click(button("Runner/Play"));
  frame();
  EXPECT_EQ(ls::scenes::activeName(), "L1_Envi");
  EXPECT_EQ(BattleManager::Role(), PlayerMode::Runner);
}

TEST_F(RoleSelection, ASniperWhoCannotGetARunMayHuntThePracticeRun) {
  TransportResult refused;
  refused.outcome = TransportOutcome::Error;
  refused.error = "Couldn't connect to server";
  click(button("Sniper/Play"));
  answer(refused);
  frame();
  ASSERT_TRUE(PopupNetworkError::instance);
  EXPECT_EQ(PopupNetworkError::instance->lbMessage->text, ls::ui::localization::get("NETWORK_UNREACHABLE"));
  ls::log::Capture log;
  click(*PopupNetworkError::instance->btnOffer);
  frame();
  EXPECT_EQ(ls::scenes::activeName(), "L1_Envi");
  EXPECT_EQ(BattleManager::Role(), PlayerMode::Sniper);
  EXPECT_TRUE(log.contains("playing the bundled run"));
  EXPECT_EQ(logged, std::vector<std::string>{"play_sniper"});
}

TEST_F(RoleSelection, TheBackKeyGivesUpTheWaitAndTheLateRunStartsNothing) {
  click(button("Sniper/Play"));
  ASSERT_TRUE(PopupNetworkLoading::instance);
  input_->pressKey(ls::Key::Back);
  frame();
  EXPECT_FALSE(PopupNetworkLoading::instance);
  GetDataDataRunnerResponse r;
  r.data = R"({"frames":[{"tick":5,"state":0,"runData":null}]})";
  answer(reply(ls::json::toText(r)));
  frames(3);
  EXPECT_EQ(ls::scenes::activeName(), "Splash");
  EXPECT_FALSE(PopupNetworkError::instance);
  EXPECT_TRUE(logged.empty());
  EXPECT_TRUE(ScreenManager::IsCurrentScreen(GameScreen::SelectRoleScreen));
}

TEST_F(RoleSelection, TheBackKeyAsksWhetherToQuitAndAgainStays) {
  input_->pressKey(ls::Key::Back);
  frame();
  ASSERT_TRUE(PopupYesNo::instance);
  EXPECT_EQ(PopupYesNo::instance->lbMainNormal->text, ls::ui::localization::get("QUIT_GAME_QUESTION"));
  EXPECT_EQ(PopupYesNo::instance->OkLabel->text, "QUIT");
  input_->pressKey(ls::Key::Back);
  frame();
  EXPECT_FALSE(PopupYesNo::instance);
  EXPECT_FALSE(rt_->quitRequested());
  input_->pressKey(ls::Key::Back);
  frame();
  ASSERT_TRUE(PopupYesNo::instance);
  click(*PopupYesNo::instance->object().find("Card/ButtonOK"));
  EXPECT_TRUE(rt_->quitRequested());
}

// The popup is fetched again for each button and compared with the screen's own constant, so a
// change of wording does not break the test.
TEST_F(RoleSelection, TheOtherButtonsTellThatTheyAreComing) {
  for (const char* path : {"Reward/Button", "Achievement/Button", "Quest/Button"}) {
    click(button(path));
    PopupSystemNotify* n = PopupSystemNotify::instance.get();
    ASSERT_TRUE(n) << path;
    // Separates a popup without labels from one that shows the wrong text.
    EXPECT_NE(n->object().getComponentsInChildren<ls::ui::Label>().size(), 0u);
    bool found = false;
    // Any label under the popup may carry the message, so the test does not depend on which one
    // the template uses.
    for (ls::ui::Label* l : n->object().getComponentsInChildren<ls::ui::Label>())
      found = found || l->text == SelectRoleScreen::kComingSoon;
    EXPECT_TRUE(found) << path;
  }
  // None of the three buttons may leave the scene.
  EXPECT_EQ(ls::scenes::activeName(), "Splash");
}

}  // namespace
}  // namespace longshot
