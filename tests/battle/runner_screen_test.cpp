// The runner's battle screen (its real template) over a small field: the route cue, the
// computer sniper's warning through its aim, its held shot and its reload, the flash of a hit,
// what a miss says, and the control hint of the first battles.
#include <gtest/gtest.h>

#include <cmath>

#include "battle_world.hpp"
#include "ls/battle/battle_screens.hpp"
#include "ls/battle/route_cue.hpp"
#include "ls/engine/camera.hpp"
#include "ls/engine/layers.hpp"
#include "ls/engine/prefs.hpp"
#include "ls/engine/screen.hpp"
#include "ls/testing/printers.hpp"
#include "ls/uikit/layout.hpp"
#include "ls/uikit/localization.hpp"

namespace {

using namespace battletest;
using longshot::AISniper;
using longshot::BattleManager;
using longshot::RunnerScreen;

class RunnerHud : public ::testing::Test {
 public:
  explicit RunnerHud(int battlesBefore = 5) {
    ls::screen::setDeviceSize(1280, 720);
    ls::ui::localization::loadResource("GoogleDrive/KxLocalization/Localization", false);
    ls::prefs::setInt("RunnerBattles", battlesBefore);
    w.game(PlayerMode::Runner);
    body = &w.body("Runner", {0, 0, 0}, false);
    sniper = &w.sniper({0, 4, 15});
    sniper->aimDelayMin = sniper->aimDelayMax = 1.0f;
    sniper->recoverMin = sniper->recoverMax = 1.0f;
    cue = &w.finish({0, 0, 40}).object().addComponent<longshot::RouteCue>();
    wall = &ls::createObject("Wall");
    wall->setPosition({0, 1.5f, 50});  // out of the way until slid in
    wall->addComponent<ls::BoxCollider>().size = {4, 3, 0.5f};

    ls::SceneObject& eye = ls::createObject("RunnerCamera");
    eye.setTag("MainCamera");
    eye.setPosition({0, 5, -9});
    eye.setEulerAngles({20, 0, 0});
    eye.addComponent<ls::Camera>().fieldOfView = 55;

    // The UI stands 1000 units above the field, as in the game, out of the sniper's sight lines.
    ls::Camera& ui = ls::ui::createUiCamera("UI Camera", ls::layers::kUI);
    ui.object().addComponent<ls::ui::UiCamera>();
    ui.object().setPosition(ui.object().position() + ls::Vec3{0, 1000, 0});
    ls::SceneObject& root = ls::createObject("UI Root");
    root.setPosition({0, 1000, 0});
    root.setLayer(ls::layers::kUI);
    root.addComponent<ls::ui::UiRoot>();
    ls::SceneObject& container = ls::createObject("Screens", &root);
    container.setLayer(ls::layers::kUI);
    container.setActive(false);
    auto& screens = container.addComponent<longshot::ScreenManager>();
    screens.ScreenContainer = ls::Ref<ls::SceneObject>(&container);
    container.setActive(true);
    bm = &w.manager([&](BattleManager& m) {
      m.RunnerPlayer = ls::Ref<ls::SceneObject>(&body->object());
      m.SniperAI = ls::Ref<ls::SceneObject>(&sniper->object());
    });
    body->getComponent<ls::nav::NavAgent>()->warp({0, 0, 0});
    screens.SetScreen(longshot::GameScreen::RunnerScreen);
    screen = dynamic_cast<RunnerScreen*>(screens.GetScreen(longshot::GameScreen::RunnerScreen, false));
    EXPECT_TRUE(screen);
  }
  /// A body too thin to hit: shots fly past.
  void makeGhost() { body->getComponent<ls::CapsuleCollider>()->radius = 0.001f; }
  void hide(bool hidden) { wall->setPosition({0, 1.5f, hidden ? 3.f : 50.f}); }
  void step(int n = 1) { w.frames(n, 0.02f); }
  const RunnerScreen::Shown& shown() const { return screen->shown(); }

  BattleWorld w;
  longshot::BaseRunner* body = nullptr;
  AISniper* sniper = nullptr;
  longshot::RouteCue* cue = nullptr;
  ls::SceneObject* wall = nullptr;
  BattleManager* bm = nullptr;
  RunnerScreen* screen = nullptr;
};

TEST_F(RunnerHud, TheCueTurnsItsArrowTowardsTheWayAndGivesTheDistance) {
  sniper->object().setActive(false);
  step();
  ASSERT_TRUE(shown().cue);
  EXPECT_TRUE(screen->cue->activeSelf());
  EXPECT_NEAR(shown().cueDegrees, 0.f, 1.f);  // straight ahead, up the screen
  EXPECT_EQ(shown().cueMetres, 40);
  EXPECT_EQ(screen->lbCue->text, "FINISH 40 m");
  // A finish ahead on the right: the arrow turns clockwise.
  cue->object().setPosition({20, 0, 20});
  cue->Update();
  step();
  EXPECT_NEAR(shown().cueDegrees, 45.f, 2.f);
  EXPECT_TRUE(ls::testing::near(screen->cueArrow->localRotation(), ls::Quat::euler(0, 0, -shown().cueDegrees), 0.5f));
}

TEST_F(RunnerHud, TheWarningFollowsTheSnipersAimItsHeldShotAndItsReload) {
  makeGhost();
  step();
  ASSERT_TRUE(shown().warning) << "the sniper did not see the runner";
  EXPECT_FALSE(shown().holding);
  EXPECT_TRUE(screen->warning->activeSelf());
  EXPECT_EQ(screen->lbWarning->text, ls::ui::localization::get("SNIPER_AIMING"));
  EXPECT_TRUE(shown().glint);  // the post is in view: its glint shows over it
  EXPECT_TRUE(screen->glint->activeSelf());
  step(25);
  EXPECT_NEAR(shown().aimProgress, 0.5f, 0.05f);
  EXPECT_NEAR(screen->warningBar->fillAmount, shown().aimProgress, 1e-6f);
  hide(true);
  step(40);
  EXPECT_TRUE(shown().warning);
  EXPECT_TRUE(shown().holding);
  EXPECT_EQ(screen->lbWarning->text, ls::ui::localization::get("SNIPER_HOLDING"));
  hide(false);
  step();
  EXPECT_FALSE(shown().warning);
  EXPECT_TRUE(shown().reloading);
  EXPECT_TRUE(shown().missed);
  EXPECT_EQ(screen->lbWarning->text, ls::ui::localization::get("SNIPER_RELOADING"));
  EXPECT_TRUE(screen->lbShot->object().activeSelf());
  EXPECT_FALSE(shown().hitFlash);
  hide(true);
  step(60);
  EXPECT_FALSE(shown().reloading);
  EXPECT_FALSE(screen->warning->activeSelf());
  EXPECT_FALSE(screen->glint->activeSelf());
}

TEST_F(RunnerHud, AHitFlashesTheScreen) {
  auto* capsule = body->getComponent<ls::CapsuleCollider>();
  capsule->radius = 1.5f;
  capsule->height = 4;
  capsule->center = {0, 0.5f, 0};
  for (int i = 0; i < 200 && !bm->gameOver(); ++i) step();
  ASSERT_TRUE(bm->gameOver());
  step();
  EXPECT_TRUE(shown().hitFlash);
  EXPECT_GT(screen->hitFlash->alpha(), 0.3f);
  EXPECT_FALSE(shown().missed);
  EXPECT_FALSE(shown().cue);  // the battle is over
  w.frames(30, 1.f / 30);
  EXPECT_FALSE(shown().hitFlash);
}

TEST_F(RunnerHud, TheHintIsOffAfterTheFirstBattles) {
  step();
  EXPECT_FALSE(shown().hint);
  EXPECT_FALSE(screen->hint->activeSelf());
}

class FirstRunnerBattle : public RunnerHud {
 public:
  FirstRunnerBattle() : RunnerHud(0) {}
};

TEST_F(FirstRunnerBattle, ShowsTheHintUntilTheRunnerHasRunAWay) {
  sniper->object().setActive(false);
  step();
  ASSERT_TRUE(shown().hint);
  EXPECT_TRUE(screen->hint->activeSelf());
  EXPECT_EQ(ls::prefs::getInt("RunnerBattles"), 1);
  auto& steer = w.steer(*body, {0, 0, 1});
  w.runUntil([&] { return !shown().hint; }, 10);
  steer.on = false;
  EXPECT_FALSE(screen->hint->activeSelf());
  EXPECT_NEAR(body->object().position().z, screen->hintUntilRun, 1.f);
}

}  // namespace
