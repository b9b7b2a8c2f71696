// The back key in a battle, on the game's own screens and level: it asks before leaving (the
// battle stands still meanwhile), LEAVE ends it as lost and shows the role selection, STAY goes
// on; on the sniper screen it first lowers a raised scope without firing; the result's back
// key continues as its button does.
#include <gtest/gtest.h>

#include "app_fixture.hpp"
#include "ls/app/analytics_manager.hpp"
#include "ls/app/run_outbox.hpp"
#include "ls/battle/battle_manager.hpp"
#include "ls/battle/battle_screens.hpp"
#include "ls/battle/sniper.hpp"
#include "ls/client/http.hpp"
#include "ls/core/json_reader.hpp"
#include "ls/core/log.hpp"
#include "ls/engine/camera.hpp"
#include "ls/engine/scene.hpp"

namespace longshot {
namespace {

class BattleBack : public test::ShellTest {
 public:
  void SetUp() override {
    ls::app::serverSettings().url = "http://game.test/";
    ASSERT_TRUE(ls::scenes::load("Splash"));
    frames(3);
    auto t = std::make_unique<test::HeldTransport>();
    posts = t->posts;
    HTTP::Instance()->SetTransport(std::move(t));
    events = AnalyticsManager::Events().connect([this](std::string_view e) { logged.emplace_back(e); });
  }
  const ls::SceneObject& roleButton(const char* path) {
    ScreenBase* s = ScreenManager::instance->GetScreen(GameScreen::SelectRoleScreen, false);
    const ls::SceneObject* b = s ? s->object().find(path) : nullptr;
    EXPECT_TRUE(b) << path;
    return *b;
  }
  void back() {
    input_->pressKey(ls::Key::Back);
    frame();
  }
  void startRunner() {
    click(roleButton("Runner/Play"));
    frames(3);
    ASSERT_EQ(ls::scenes::activeName(), "L1_Envi");
    ASSERT_TRUE(BattleManager::Instance());
  }
  void startSniper() {
    click(roleButton("Sniper/Play"));
    ASSERT_EQ(posts->size(), 1u);
    GetDataDataRunnerResponse r;
    r.data = R"({"frames":[{"tick":5,"state":0,"runData":null}]})";
    auto p = std::move(posts->front());
    posts->pop_front();
    p.done(test::encodedReply(ls::json::toText(r)));
    frames(3);
    ASSERT_EQ(ls::scenes::activeName(), "L1_Envi");
    ASSERT_EQ(BattleManager::Role(), PlayerMode::Sniper);
  }
  static PopupYesNo* question() {
    PopupYesNo* q = PopupYesNo::instance.get();
    return q && !q->object().destroyRequested() ? q : nullptr;
  }
  static Sniper* rifle() {
    BattleManager* bm = BattleManager::Instance();
    ls::SceneObject* rig = bm ? bm->SniperPlayer.get() : nullptr;
    return rig ? rig->getComponent<Sniper>() : nullptr;
  }
  bool backAtTheRoleSelection() {
    frames(2);
    return ls::scenes::activeName() == "Splash" &&
           ScreenManager::IsCurrentScreen(GameScreen::SelectRoleScreen);
  }

  std::shared_ptr<std::deque<test::HeldTransport::Sent>> posts;
  std::vector<std::string> logged;
  ls::ui::Subscription events;
};

TEST_F(BattleBack, TheBackKeyAsksWhileTheBattleStandsStillAndStayGoesOn) {
  startRunner();
  BattleManager* bm = BattleManager::Instance();
  back();
  PopupYesNo* q = question();
  ASSERT_TRUE(q);
  EXPECT_EQ(q->lbMainNormal->text, ls::ui::localization::get("LEAVE_BATTLE_QUESTION"));
  EXPECT_EQ(q->OkLabel->text, "LEAVE");
  EXPECT_EQ(q->CancelLabel->text, "STAY");
  EXPECT_EQ(ls::Time::timeScale(), 0.f);
  const int32_t tick = bm->tickNumber();
  frames(30);
  EXPECT_EQ(bm->tickNumber(), tick) << "nothing moves while the question is open";
  EXPECT_FALSE(bm->gameOver());
  back();  // the back key on the question is STAY
  EXPECT_FALSE(question());
  EXPECT_EQ(ls::Time::timeScale(), 1.f);
  frames(5);
  EXPECT_GT(bm->tickNumber(), tick);
  EXPECT_FALSE(bm->gameOver());
  EXPECT_EQ(ls::scenes::activeName(), "L1_Envi");
}

TEST_F(BattleBack, LeavingEndsTheBattleAsLostWithNothingUploadedInEitherRole) {
  for (const PlayerMode role : {PlayerMode::Runner, PlayerMode::Sniper}) {
    SCOPED_TRACE(role == PlayerMode::Sniper ? "sniper" : "runner");
    logged.clear();
    if (role == PlayerMode::Runner)
      startRunner();
    else
      startSniper();
    back();
    ASSERT_TRUE(question());
    click(*question()->object().find("Card/ButtonOK"));  // LEAVE
    EXPECT_TRUE(backAtTheRoleSelection());
    EXPECT_EQ(ls::Time::timeScale(), 1.f);
    EXPECT_TRUE(posts->empty()) << "nothing uploaded";
    EXPECT_EQ(logged.back(), role == PlayerMode::Sniper ? "lose_sniper" : "lose_runner");
    frame();
  }
}

TEST_F(BattleBack, TheLeaveButtonAsksTooAndThePressDoesNotRaiseTheScope) {
  startSniper();
  ScreenBase* screen = ScreenManager::instance->GetScreen(GameScreen::SniperScreen, false);
  ASSERT_TRUE(screen);
  const ls::SceneObject* leave = screen->object().find("Leave/Button");
  ASSERT_TRUE(leave);
  ASSERT_TRUE(rifle());
  ls::Camera* cam = ls::ui::UiCamera::forLayer(leave->layer());
  ASSERT_TRUE(cam);
  const ls::Vec3 at = cam->worldToScreenPoint(leave->position());
  input_->setPointer(true, {at.x, at.y});
  frame();
  EXPECT_EQ(rifle()->state, SniperState::None) << "the press on LEAVE is not the rifle's";
  input_->setPointer(false, {at.x, at.y});
  frame();
  ASSERT_TRUE(question());
  ASSERT_TRUE(rifle());
  EXPECT_EQ(rifle()->state, SniperState::None);
  click(*question()->object().find("Card/ButtonCancel"));  // STAY: not a press of the rifle either
  frames(3);
  EXPECT_EQ(rifle()->state, SniperState::None);
  EXPECT_FALSE(BattleManager::Instance()->gameOver());
}

TEST_F(BattleBack, TheBackKeyLowersARaisedScopeWithoutFiringAndTheNextPressAsks) {
  startSniper();
  ASSERT_TRUE(rifle());
  ls::log::Capture log;
  input_->setPointer(true, {640, 360});
  frame();
  EXPECT_EQ(rifle()->state, SniperState::Prepare);
  for (int i = 0; i < 60 && rifle()->state != SniperState::Aim; ++i) frame();
  ASSERT_EQ(rifle()->state, SniperState::Aim);
  EXPECT_EQ(ls::Camera::main()->fieldOfView, 5.f);
  back();
  EXPECT_EQ(rifle()->state, SniperState::None);
  EXPECT_EQ(ls::Camera::main()->fieldOfView, 35.f);
  EXPECT_FALSE(question()) << "lowering the scope is all the first press does";
  input_->setPointer(false, {640, 360});
  frames(3);
  EXPECT_FALSE(log.contains("sniper: shot")) << "the release after it fires nothing";
  EXPECT_EQ(rifle()->state, SniperState::None);
  // A scope still rising comes down the same way and does not come up after all.
  input_->setPointer(true, {640, 360});
  frame();
  ASSERT_EQ(rifle()->state, SniperState::Prepare);
  back();
  frames(30);
  EXPECT_EQ(rifle()->state, SniperState::None);
  input_->setPointer(false, {640, 360});
  frame();
  back();
  EXPECT_TRUE(question());
}

TEST_F(BattleBack, TheResultsBackKeyLeadsToTheRoleSelectionAsItsButtonDoes) {
  startRunner();
  auto* screen =
      dynamic_cast<RunnerScreen*>(ScreenManager::instance->GetScreen(GameScreen::RunnerScreen, false));
  ASSERT_TRUE(screen);
  screen->timeConLai = 0.01f;
  frames(2);
  ASSERT_TRUE(PopupKetQua::instance);
  EXPECT_EQ(PopupKetQua::instance->mainText->text, "DEFEAT");
  back();
  EXPECT_TRUE(backAtTheRoleSelection());
}

TEST_F(BattleBack, AWonRunTheServerCannotTakeIsSavedAndTheResultSaysSo) {
  struct Case {
    const char* what;
    TransportResult answer;
    const char* detail;
  };
  TransportResult down;
  down.outcome = TransportOutcome::Error;
  const Case cases[] = {
      {"the server took it", test::encodedReply(R"({"ErrorCode":0})"), "RUN_UPLOADED"},
      {"the server is down", down, "RUN_SAVED_FOR_LATER"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    startRunner();
    BattleManager* bm = BattleManager::Instance();
    // What the finish does: the result, then the end of the battle with the upload.
    BattleManager::ShowResult("VICTORY");
    bm->GameOver(true);
    ASSERT_TRUE(PopupKetQua::instance);
    EXPECT_EQ(PopupKetQua::instance->lbDetail->text, ls::ui::localization::get("RUN_UPLOADING"));
    EXPECT_FALSE(PopupNetworkLoading::instance) << "nothing stands between the player and CONTINUE";
    ASSERT_EQ(posts->size(), 1u);
    auto p = std::move(posts->front());
    posts->pop_front();
    p.done(c.answer);
    frame();
    EXPECT_EQ(PopupKetQua::instance->lbDetail->text, ls::ui::localization::get(c.detail));
    EXPECT_FALSE(PopupNetworkError::instance);
    EXPECT_EQ(GameManager::Instance()->Outbox().Waiting(), std::string(c.detail) == "RUN_UPLOADED" ? 0u : 1u);
    back();
    ASSERT_TRUE(backAtTheRoleSelection());
    frame();
  }
}

}  // namespace
}  // namespace longshot
