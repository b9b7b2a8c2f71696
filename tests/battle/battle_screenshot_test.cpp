// Both battle screens drawn offscreen at 1280 × 720 over the level, played through scripted
// input: the runner's start with the beacon, the route cue and the hint, the runner mid-run on
// the joystick, the sniper's warning, the sniper's raised scope, the kill camera, and the result
// of every kind of ending (the finish, a shot runner, the time run out, a hit on a decoy or on
// the hunted runner, the hunted runner's escape). Each is checked at its key pixels (the cue's
// arrow, the beacon, the warning's badge and the glint, the joystick's knob and ring, the
// crosshair's lines and the scope's mask, the countdown's text, the unmasked kill view, the
// result's title colour, its lit stars, its plan's way and mark, its button); the runner and the
// scope at every quality tier, the same moment drawn again at each.
//
// For a look at the pictures: LS_BATTLE_SCREENSHOTS=/tmp/shots ./test_battle
// --gtest_filter='BattleScreenshot*:BattleKill*' (LS_README_PICTURES=DIR writes them at half size, as
// scripts/take-pictures.sh does for the README)
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "ls/app/game_manager.hpp"
#include "ls/battle/base_runner.hpp"
#include "ls/battle/battle.hpp"
#include "ls/battle/battle_manager.hpp"
#include "ls/battle/battle_screens.hpp"
#include "ls/battle/joystick_controler.hpp"
#include "ls/battle/route_cue.hpp"
#include "ls/battle/sniper.hpp"
#include "ls/engine/camera.hpp"
#include "ls/engine/input.hpp"
#include "ls/engine/resources.hpp"
#include "ls/engine/scene.hpp"
#include "ls/engine/screen.hpp"
#include "ls/game_view/game_view.hpp"
#include "ls/nav/agent.hpp"
#include "ls/testing/offscreen.hpp"
#include "ls/testing/runtime_fixture.hpp"
#include "ls/ui/ui.hpp"
#include "ls/uikit/label.hpp"

namespace {

using longshot::GameScreen;
using longshot::PlayerMode;

constexpr int kWidth = 1280, kHeight = 720;

class BattleScreenshot : public ::testing::Test {
 public:
  BattleScreenshot()
      : rt_(ls::testing::FixtureOptions{.contentDir = LONGSHOT_CONTENT_DIR,
                                        .then =
                                            [](ls::Runtime& r) {
                                              ls::view::installDrawing(r);
                                              longshot::registerUiComponents();
                                              longshot::registerAppComponents();
                                              longshot::registerBattleComponents();
                                            }}),
        display_(rt_.runtime(), kWidth, kHeight) {
    rt_->setInputSource(input_);
  }

  /// A battle in `role` as the role selection starts one: Splash, then the level with its screen.
  void start(PlayerMode role) {
    ASSERT_TRUE(display_) << display_.error();
    auto& game = ls::createObject("Game").addComponent<longshot::GameManager>();
    ASSERT_TRUE(ls::scenes::load("Splash"));
    frame();
    game.playMode = role;
    // A sniper hunts a stored run: the bundled one, as the server hands it out.
    if (role == PlayerMode::Sniper)
      if (auto run = ls::resources::load<ls::TextAsset>("Runs/SeedRun")) game.dataRunner = run->text();
    ASSERT_TRUE(ls::scenes::load("L1_Envi"));
    longshot::ScreenManager::instance->SetScreen(role == PlayerMode::Sniper ? GameScreen::SniperScreen
                                                                            : GameScreen::RunnerScreen);
    frame();
    ASSERT_EQ(ls::scenes::activeName(), "L1_Envi");
    ASSERT_TRUE(longshot::BattleManager::Instance());
  }
  void frame() { rt_->frame(1.f / 30); }
  void hold(ls::Vec2 at, int frames) {
    input_->setPointer(true, at);
    for (int i = 0; i < frames; ++i) frame();
  }
  /// The frame drawn (again, without the game moving on) at `tier`.
  ls::render::Image shoot(const char* what, ls::render::Quality tier = ls::render::Quality::High) {
    display_.display().quality().fix(tier);
    display_.display().drawNow();
    ls::render::Image img = display_.read();
    const std::string name =
        std::string(what) +
        (tier == ls::render::Quality::High ? "" : std::string("-") + ls::render::qualityName(tier));
    display_.keep(img, "LS_BATTLE_SCREENSHOTS", name);
    // The README's pictures: half size, small enough to commit; the high tier's.
    if (std::getenv("LS_README_PICTURES") && tier == ls::render::Quality::High)
      display_.keep(halved(img), "LS_README_PICTURES", what);
    return img;
  }
  static constexpr ls::render::Quality kTiers[] = {ls::render::Quality::High, ls::render::Quality::Medium,
                                                   ls::render::Quality::Low};
  /// Each 2 × 2 block of pixels averaged into one.
  static ls::render::Image halved(const ls::render::Image& img) {
    ls::render::Image half;
    half.width = img.width / 2;
    half.height = img.height / 2;
    half.pixels.resize(size_t(half.width) * size_t(half.height) * 4);
    for (int y = 0; y < half.height; ++y)
      for (int x = 0; x < half.width; ++x)
        for (size_t c = 0; c < 4; ++c) {
          auto px = [&](int dx, int dy) {
            return int(img.pixels[(size_t(2 * y + dy) * size_t(img.width) + size_t(2 * x + dx)) * 4 + c]);
          };
          half.pixels[(size_t(y) * size_t(half.width) + size_t(x)) * 4 + c] =
              uint8_t((px(0, 0) + px(1, 0) + px(0, 1) + px(1, 1) + 2) / 4);
        }
    return half;
  }
  /// The pixel under a world point of the UI, through the camera that draws it.
  static ls::Color under(const ls::render::Image& img, const ls::Camera& ui, ls::Vec3 world) {
    const ls::Vec3 p = ui.worldToScreenPoint(world);
    return img.at(int(p.x), img.height - 1 - int(p.y));
  }
  /// Pixels within `tol` of `c` in a rectangle of the picture (y from the bottom, like screens).
  static int count(const ls::render::Image& img, ls::Vec2 centre, ls::Vec2 size, ls::Color c, float tol) {
    int n = 0;
    for (int y = int(centre.y - size.y / 2); y < int(centre.y + size.y / 2); ++y)
      for (int x = int(centre.x - size.x / 2); x < int(centre.x + size.x / 2); ++x)
        if (x >= 0 && y >= 0 && x < img.width && y < img.height)
          n += bool(ls::testing::nearRgb(img.at(x, img.height - 1 - y), c, tol));
    return n;
  }
  static float brightness(ls::Color c) { return (c.r + c.g + c.b) / 3; }
  /// The countdown's label: its text, and how many of its pixels are drawn white.
  template <class Screen>
  int countdownPixels(const ls::render::Image& img, const ls::Camera& ui) {
    auto* screen = dynamic_cast<Screen*>(longshot::ScreenManager::GetCurrentScreen());
    EXPECT_TRUE(screen);
    if (!screen) return 0;
    EXPECT_EQ(screen->lbTime->text.rfind("Close after: 8", 0), 0u) << screen->lbTime->text;
    const ls::Vec3 p = ui.worldToScreenPoint(screen->lbTime->object().position());
    return count(img, {p.x, p.y}, {260, 30}, {1, 1, 1, 1}, 0.1f);
  }

  // The result's parts on a 1280 × 720 picture (y from the bottom): the stars' row, the title,
  // the plan and the button.
  static constexpr ls::Vec2 kTitle{kWidth / 2.f, kHeight / 2.f + 133.f}, kTitleSize{300, 50};
  static constexpr ls::Vec2 kPlan{kWidth / 2.f, kHeight / 2.f - 79.f}, kPlanSize{540, 160};
  static constexpr ls::Vec2 kButton{kWidth / 2.f, kHeight / 2.f - 227.f}, kButtonSize{200, 30};
  static constexpr ls::Color kGold{1, 0.8f, 0.24f, 1}, kRed{0.95f, 0.3f, 0.28f, 1},
      kGreen{0.3f, 0.95f, 0.5f, 1}, kBlue{0.35f, 0.65f, 1.f, 1}, kButtonGreen{0.2f, 0.72f, 0.42f, 1};
  /// The result's key pixels: the button, the title in gold (a win) or red, as many lit stars
  /// (none: no row at all), and on the plan the mark of the end in `mark`'s colour.
  void expectResult(const ls::render::Image& img, bool victory, int stars, ls::Color mark) {
    EXPECT_GT(count(img, kButton, kButtonSize, kButtonGreen, 0.15f), 2000) << "the button";
    EXPECT_GT(count(img, kTitle, kTitleSize, victory ? kGold : kRed, 0.2f), 800) << "the title";
    EXPECT_LT(count(img, kTitle, kTitleSize, victory ? kRed : kGold, 0.1f), 50) << "the title's colour";
    // The three stars' middles (the row at 330 UI units above the card's centre, the outer two
    // 140 aside and 16 lower): gold when lit, blue-grey when not, the card's blue with no row.
    int lit = 0, shown = 0;
    for (const ls::Vec2 star : {ls::Vec2{-140, 314}, ls::Vec2{0, 342}, ls::Vec2{140, 314}}) {
      const ls::Vec2 at{kWidth / 2.f + star.x * 2 / 3, kHeight / 2.f + star.y * 2 / 3};
      lit += count(img, at, {8, 8}, kGold, 0.15f) > 40;
      shown += count(img, at, {8, 8}, ls::Color{0.3f, 0.35f, 0.48f, 1}, 0.1f) > 40;
    }
    EXPECT_EQ(lit, stars) << "lit stars";
    EXPECT_EQ(lit + shown, stars == 0 ? 0 : 3) << "the row of stars";
    EXPECT_GT(count(img, kPlan, kPlanSize, ls::Color{0.36f, 0.52f, 0.34f, 1}, 0.08f), 3000)
        << "the plan's ground";
    EXPECT_GT(count(img, kPlan, kPlanSize, kGold, 0.15f), 40) << "the way on the plan";
    EXPECT_GT(count(img, kPlan, kPlanSize, mark, 0.15f), 60) << "the end's mark";
  }
  /// Frames until the result has shown and its popup has opened; false when none came.
  bool untilTheResult(float seconds, float dt = 1.f / 30) {
    std::string told;
    ls::ui::Subscription results =
        longshot::BattleManager::ResultShown().connect([&](const std::string& t) { told = t; });
    for (float t = 0; t < seconds && told.empty(); t += dt) rt_->frame(dt);
    for (int i = 0; i < 15; ++i) frame();  // the popup's opening tween
    return !told.empty();
  }
  longshot::RunnerScreen* runnerScreen() const {
    return dynamic_cast<longshot::RunnerScreen*>(longshot::ScreenManager::GetCurrentScreen());
  }

  ls::testing::RuntimeFixture rt_;
  std::shared_ptr<ls::ScriptedInput> input_ = std::make_shared<ls::ScriptedInput>();
  ls::testing::OffscreenDisplay display_;
};

TEST_F(BattleScreenshot, TheRunnerMidRunOnTheJoystick) {
  start(PlayerMode::Runner);
  longshot::JoystickControler* stick = longshot::JoystickControler::instance();
  ASSERT_TRUE(stick && stick->Camera());
  const ls::Camera& ui = *stick->Camera();
  const ls::Vec3 rest = ui.worldToScreenPoint(stick->rootTransform->position());
  const ls::Vec3 startedAt = longshot::BaseRunner::Instance()->object().position();
  const ls::Vec2 press{rest.x + 30, rest.y + 20};
  hold(press, 1);
  hold({press.x + 45, press.y + 40}, 60);  // two seconds pushed up and right, round the start wall
  ASSERT_EQ(stick->State(), longshot::JoystickControler::State_e::Drag);
  EXPECT_GT(ls::distance(longshot::BaseRunner::Instance()->object().position(), startedAt), 5.f);
  const ls::Vec3 body = longshot::BaseRunner::Instance()->object().position() + ls::Vec3{0, 1.2f, 0};
  const ls::Camera* world = ls::Camera::main();
  ASSERT_TRUE(world);
  for (ls::render::Quality tier : kTiers) {
    SCOPED_TRACE(ls::render::qualityName(tier));
    const auto img = shoot("runner", tier);
    // The knob under the finger, the ring around the base where the press put it.
    EXPECT_GT(brightness(under(img, ui, stick->moveStickTransform->position())), 0.75f) << "the knob";
    const float ringRadius = 122.f * 2.f / 1080.f;  // UI units to the UI camera's world units
    const ls::Vec3 base = stick->rootTransform->position();
    EXPECT_GT(brightness(under(img, ui, base - ls::Vec3{ringRadius, 0, 0})), 0.6f) << "the ring";
    EXPECT_LT(brightness(under(img, ui, base - ls::Vec3{ringRadius + 0.06f, 0, 0})), 0.6f)
        << "outside the ring";
    EXPECT_GT(countdownPixels<longshot::RunnerScreen>(img, ui), 60) << "the countdown's text";
    // The level behind: sky at the top (left of the beacon's light), grass right of the runner
    // above the hint, the runner's red shirt.
    const ls::Color sky = img.at(kWidth * 3 / 8, 5), grass = img.at(kWidth * 3 / 4, kHeight * 11 / 20);
    EXPECT_GT(sky.b, sky.r + 0.05f) << "the sky";
    EXPECT_GT(grass.g, std::max(grass.r, grass.b) + 0.1f) << "the grass";
    const ls::Vec3 shirt = world->worldToScreenPoint(body);
    const ls::Color red = img.at(int(shirt.x), kHeight - 1 - int(shirt.y));
    EXPECT_GT(red.r, std::max(red.g, red.b) + 0.2f) << "the runner's shirt";
  }
}

TEST_F(BattleScreenshot, TheSnipersRaisedScope) {
  start(PlayerMode::Sniper);
  hold({kWidth / 2.f, kHeight / 2.f}, 12);  // the scope slides up in a quarter of a second
  auto* screen = dynamic_cast<longshot::SniperScreen*>(longshot::ScreenManager::GetCurrentScreen());
  ASSERT_TRUE(screen);
  auto* rifle = longshot::BattleManager::Instance()->SniperPlayer->getComponent<longshot::Sniper>();
  ASSERT_EQ(rifle->state, longshot::SniperState::Aim);
  ASSERT_TRUE(screen->crossHair->activeSelf());
  EXPECT_FALSE(screen->textHuongDan->object().activeSelf());
  const ls::Camera& ui = *ls::ui::UiCamera::forLayer(screen->object().layer());
  for (ls::render::Quality tier : kTiers) {
    SCOPED_TRACE(ls::render::qualityName(tier));
    const auto img = shoot("sniper-scope", tier);
    // The crosshair's lines leave a gap at the centre; the mask is black outside the circle.
    const ls::Vec3 c = ui.worldToScreenPoint(screen->crossHair->position());
    const ls::Color lines{0.91f, 0.96f, 1, 1};
    EXPECT_GT(count(img, {c.x + 110, c.y}, {160, 6}, lines, 0.15f), 200) << "the horizontal line";
    EXPECT_GT(count(img, {c.x, c.y - 110}, {6, 160}, lines, 0.15f), 200) << "the vertical line";
    EXPECT_EQ(count(img, {c.x, c.y}, {10, 10}, lines, 0.15f) < 60, true) << "the gap";
    EXPECT_LT(brightness(img.at(60, kHeight / 2)), 0.05f) << "the mask";
    EXPECT_LT(brightness(img.at(kWidth / 2 + 300, 40)), 0.05f) << "the mask's rim";
    EXPECT_GT(brightness(img.at(int(c.x) + 150, kHeight - 1 - int(c.y) - 150)), 0.1f)
        << "the view through it";
    EXPECT_GT(countdownPixels<longshot::SniperScreen>(img, ui), 60) << "the countdown's text";
  }
}

// A hit through the raised scope: the kill camera follows the bullet to the body, then the result
// popup shows the win. The body is put in the open on the course and the rig turned onto it, as
// a player's drag would turn it.
class BattleKill : public BattleScreenshot {
 public:
  /// Raises the scope, puts `victim` on the open ground before the corridor and fires at it.
  void shootInTheOpen(longshot::BaseRunner& victim) {
    hold({kWidth / 2.f, kHeight / 2.f}, 12);
    longshot::BattleManager* bm = longshot::BattleManager::Instance();
    auto* rifle = bm->SniperPlayer->getComponent<longshot::Sniper>();
    ASSERT_EQ(rifle->state, longshot::SniperState::Aim);
    const ls::Vec3 spot{-4.5f, 0, -48};  // 48 units out
    if (ls::nav::NavAgent* agent = victim.navAgent.get()) agent->warp(spot);
    victim.object().setPosition(spot);
    ls::Camera* scope = ls::Camera::main();
    ASSERT_TRUE(scope);
    // The scope's camera sits turned a little within the rig: the turn that brings its forward
    // onto the body's chest, applied twice, corrects for that.
    ls::SceneObject& rig = *bm->SniperPlayer;
    for (int i = 0; i < 2; ++i) {
      const ls::Vec3 want = (spot + ls::Vec3{0, 1.1f, 0} - scope->object().position()).normalized();
      rig.setRotation(ls::Quat::fromToRotation(scope->object().forward(), want) * rig.rotation());
    }
    input_->setPointer(false, {kWidth / 2.f, kHeight / 2.f});
    frame();
    ASSERT_EQ(victim.GetState(), longshot::RunnerState::dead) << "the shot missed";
    ASSERT_TRUE(rifle->bulletLastHit &&
                ls::Camera::main() == rifle->bulletLastHit->getComponent<ls::Camera>());
  }
};

TEST_F(BattleKill, TheKillCameraAndTheWinOverADecoyAfterIt) {
  start(PlayerMode::Sniper);
  longshot::BattleManager* bm = longshot::BattleManager::Instance();
  longshot::BaseRunner* decoy = nullptr;
  for (ls::SceneObject* child : bm->AIRunners->children())
    if (!decoy) decoy = child->getComponent<longshot::BaseRunner>();
  ASSERT_TRUE(decoy);
  shootInTheOpen(*decoy);
  for (int i = 0; i < 20; ++i) frame();
  const auto kill = shoot("kill-camera");
  // No round mask now: the whole picture is the bullet's view of the level.
  EXPECT_GT(brightness(kill.at(60, kHeight / 2)), 0.1f) << "the left edge";
  EXPECT_GT(brightness(kill.at(kWidth - 60, kHeight / 2)), 0.1f) << "the right edge";
  ASSERT_TRUE(untilTheResult(6));
  EXPECT_EQ(bm->Report().end, longshot::BattleEnd::HitDecoy);
  const auto result = shoot("result-hit-decoy");
  expectResult(result, true, 1, kRed);  // a decoy: one star, and where the runner was in blue
  EXPECT_GT(count(result, kPlan, kPlanSize, kBlue, 0.15f), 100) << "the runner's place on the plan";
}

TEST_F(BattleKill, TheWinOverTheHuntedRunner) {
  start(PlayerMode::Sniper);
  longshot::BattleManager* bm = longshot::BattleManager::Instance();
  for (int i = 0; i < 60; ++i) frame();  // on its way from the start
  shootInTheOpen(*bm->RunnerPlayer->getComponent<longshot::BaseRunner>());
  ASSERT_TRUE(untilTheResult(6));
  EXPECT_EQ(bm->Report().end, longshot::BattleEnd::HitRunner);
  expectResult(shoot("result-hit-runner"), true, 3, kRed);
}

// The first moment of a runner's battle: the finish's beacon stands over the course, the route
// cue in the upper right points the way and tells the distance, the control hint of the first
// battles shows in the lower right.
TEST_F(BattleScreenshot, TheRunnersStartWithTheBeaconAndTheRouteCue) {
  start(PlayerMode::Runner);
  for (int i = 0; i < 20; ++i) frame();
  longshot::RunnerScreen* screen = runnerScreen();
  ASSERT_TRUE(screen);
  ASSERT_TRUE(screen->shown().cue);
  EXPECT_TRUE(screen->shown().hint);
  const auto img = shoot("runner-start");
  const ls::Camera& ui = *longshot::JoystickControler::instance()->Camera();
  const ls::Vec3 arrow = ui.worldToScreenPoint(screen->cueArrow->position());
  EXPECT_GT(count(img, {arrow.x, arrow.y}, {60, 60}, kGreen, 0.15f), 300) << "the cue's arrow";
  const ls::Vec3 distance = ui.worldToScreenPoint(screen->lbCue->object().position());
  EXPECT_GT(count(img, {distance.x, distance.y}, {200, 30}, {1, 1, 1, 1}, 0.1f), 60) << "the cue's distance";
  // The beacon: a pale green column rising from the far end of the course into the sky.
  ls::Camera* eye = ls::Camera::main();
  const ls::Vec3 beacon =
      eye->worldToScreenPoint(ls::findObject("FinishBeacon")->position() + ls::Vec3{0, 20, 0});
  const ls::Color column{0.8f, 1.f, 0.9f, 1};
  EXPECT_GT(count(img, {beacon.x, beacon.y}, {30, 80}, column, 0.2f), 200) << "the beacon";
  const ls::Vec3 hint = ui.worldToScreenPoint(screen->hint->position());
  EXPECT_GT(count(img, {hint.x, hint.y}, {500, 150}, {1, 1, 1, 1}, 0.15f), 500) << "the hint's lines";
}

// Out from behind the first crate into the sniper's sight: the warning's badge beside the top
// of the view fills as the sniper aims, and the glint flares over its post.
TEST_F(BattleScreenshot, TheSnipersWarningWhileItAims) {
  start(PlayerMode::Runner);
  longshot::BaseRunner* body = longshot::BaseRunner::Instance();
  longshot::RunnerScreen* screen = runnerScreen();
  ASSERT_TRUE(body && screen);
  // To the right of the start, in the open.
  for (int i = 0; i < 60 && !screen->shown().warning; ++i) {
    body->JoyStickMove(body->SteeringPoint({1, 0, 0.4f}));
    frame();
  }
  ASSERT_TRUE(screen->shown().warning) << "the sniper never saw the runner";
  body->SetState_Idle();
  for (int i = 0; i < 12 && screen->shown().warning; ++i) frame();
  ASSERT_TRUE(screen->shown().warning && !screen->shown().holding);
  ASSERT_TRUE(screen->shown().glint);
  const auto img = shoot("sniper-warning");
  const ls::Camera& ui = *longshot::JoystickControler::instance()->Camera();
  const ls::Color orange{1, 0.54f, 0.24f, 1};
  const ls::Vec3 badge = ui.worldToScreenPoint(screen->warning->position());
  EXPECT_GT(count(img, {badge.x, badge.y}, {580, 70}, orange, 0.15f), 150) << "the badge's eye and bar";
  EXPECT_GT(count(img, {badge.x, badge.y}, {580, 70}, {1, 1, 1, 1}, 0.1f), 150) << "the badge's words";
  const ls::Vec2 glint = screen->shown().glintAt;
  EXPECT_GT(count(img, glint, {60, 60}, {1, 0.8f, 0.3f, 1}, 0.15f), 60) << "the glint over the post";
}

// A runner who follows the route cue alone, nobody shooting, reaches the finish: the result has
// its stars, its time and the way on the plan ending at the flag.
TEST_F(BattleScreenshot, TheFinishAndItsResult) {
  start(PlayerMode::Runner);
  longshot::BattleManager* bm = longshot::BattleManager::Instance();
  bm->SniperAI->setActive(false);
  longshot::BaseRunner* body = longshot::BaseRunner::Instance();
  std::string told;
  ls::ui::Subscription results =
      longshot::BattleManager::ResultShown().connect([&](const std::string& t) { told = t; });
  // Ten frames a second: the steering point lies 10 units out, so the body runs the same.
  for (int i = 0; i < 900 && told.empty(); ++i) {
    if (const auto* cue = longshot::RouteCue::Instance(); cue && cue->way())
      body->JoyStickMove(body->SteeringPoint(cue->way()->direction));
    rt_->frame(0.1f);
  }
  ASSERT_EQ(told, "VICTORY") << "the cue did not lead to the finish";
  for (int i = 0; i < 15; ++i) frame();
  expectResult(shoot("result-finish"), true,
               bm->Report().seconds <= 50   ? 3
               : bm->Report().seconds <= 65 ? 2
                                            : 1,
               kGreen);
}

// Standing in the open: the sniper's shot, the red flash, and the result that says so.
TEST_F(BattleScreenshot, AShotRunnerAndItsResult) {
  start(PlayerMode::Runner);
  longshot::BaseRunner* body = longshot::BaseRunner::Instance();
  for (int i = 0; i < 40; ++i) {
    body->JoyStickMove(body->SteeringPoint({1, 0, 0.4f}));
    frame();
  }
  body->SetState_Idle();
  ASSERT_TRUE(untilTheResult(60, 0.1f));
  ASSERT_EQ(longshot::BattleManager::Instance()->Report().end, longshot::BattleEnd::Shot);
  expectResult(shoot("result-shot"), false, 0, kRed);
}

TEST_F(BattleScreenshot, TheTimeRunningOutAndItsResult) {
  start(PlayerMode::Runner);
  longshot::BattleManager::Instance()->SniperAI->setActive(false);
  longshot::RunnerScreen* screen = runnerScreen();
  ASSERT_TRUE(screen);
  screen->timeConLai = 0.5f;
  ASSERT_TRUE(untilTheResult(2));
  ASSERT_EQ(longshot::BattleManager::Instance()->Report().end, longshot::BattleEnd::TimeUp);
  expectResult(shoot("result-time"), false, 0, {1, 1, 1, 1});
}

// The hunted runner through the finish: the sniper's defeat, with the runner's way on the plan.
TEST_F(BattleScreenshot, TheHuntedRunnerEscapingAndItsResult) {
  start(PlayerMode::Sniper);
  longshot::BattleManager* bm = longshot::BattleManager::Instance();
  ASSERT_TRUE(untilTheResult(90, 0.1f));
  ASSERT_EQ(bm->Report().end, longshot::BattleEnd::Finish);
  expectResult(shoot("result-escaped"), false, 0, kGreen);
}

}  // namespace
