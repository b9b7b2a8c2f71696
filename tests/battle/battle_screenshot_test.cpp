// Both battle screens drawn offscreen at 1280 × 720 over the level, played through scripted
// input: the runner mid-run on the joystick, the sniper's raised scope, the kill camera and the
// result after a hit. Each is checked at its key pixels (the joystick's knob and ring, the
// crosshair's lines and the scope's mask, the countdown's text, the unmasked kill view, the
// popup's title and button); the runner and the scope at every quality tier, the same moment
// drawn again at each.
//
// For a look at the pictures: LS_BATTLE_SCREENSHOTS=/tmp/shots ./test_battle
// --gtest_filter='BattleScreenshot*' (LS_README_PICTURES=DIR writes them at half size, as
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
#include "ls/battle/sniper.hpp"
#include "ls/engine/camera.hpp"
#include "ls/engine/input.hpp"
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
    // The level behind: sky at the top, grass below the horizon, the runner's red shirt.
    const ls::Color sky = img.at(kWidth / 2, 5), grass = img.at(kWidth - 80, kHeight - 60);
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
// popup shows the win. A decoy is put in the open on the course and the rig turned onto it, as a
// player's drag would turn it.
TEST_F(BattleScreenshot, TheKillCameraAndTheWinAfterIt) {
  start(PlayerMode::Sniper);
  hold({kWidth / 2.f, kHeight / 2.f}, 12);
  longshot::BattleManager* bm = longshot::BattleManager::Instance();
  auto* rifle = bm->SniperPlayer->getComponent<longshot::Sniper>();
  ASSERT_EQ(rifle->state, longshot::SniperState::Aim);
  longshot::BaseRunner* decoy = nullptr;
  for (ls::SceneObject* child : bm->AIRunners->children())
    if (!decoy) decoy = child->getComponent<longshot::BaseRunner>();
  ASSERT_TRUE(decoy);
  const ls::Vec3 spot{-4.5f, 0, -48};  // the open ground before the corridor, 48 units out
  if (ls::nav::NavAgent* agent = decoy->navAgent.get()) agent->warp(spot);
  decoy->object().setPosition(spot);
  ls::Camera* scope = ls::Camera::main();
  ASSERT_TRUE(scope);
  // The scope's camera sits turned a little within the rig: the turn that brings its forward onto
  // the decoy's chest, applied twice, corrects for that.
  ls::SceneObject& rig = *bm->SniperPlayer;
  for (int i = 0; i < 2; ++i) {
    const ls::Vec3 want = (spot + ls::Vec3{0, 1.1f, 0} - scope->object().position()).normalized();
    rig.setRotation(ls::Quat::fromToRotation(scope->object().forward(), want) * rig.rotation());
  }
  input_->setPointer(false, {kWidth / 2.f, kHeight / 2.f});
  frame();
  ASSERT_EQ(decoy->GetState(), longshot::RunnerState::dead) << "the shot missed the decoy";
  ASSERT_TRUE(rifle->bulletLastHit && ls::Camera::main() == rifle->bulletLastHit->getComponent<ls::Camera>());
  for (int i = 0; i < 20; ++i) frame();
  const auto kill = shoot("kill-camera");
  // No round mask now: the whole picture is the bullet's view of the level.
  EXPECT_GT(brightness(kill.at(60, kHeight / 2)), 0.1f) << "the left edge";
  EXPECT_GT(brightness(kill.at(kWidth - 60, kHeight / 2)), 0.1f) << "the right edge";

  std::string told;
  ls::ui::Subscription results =
      longshot::BattleManager::ResultShown().connect([&](const std::string& t) { told = t; });
  for (int i = 0; i < 150 && told.empty(); ++i) frame();
  EXPECT_EQ(told, "VICTORY");
  for (int i = 0; i < 15; ++i) frame();  // the popup's opening tween
  const auto result = shoot("result");
  const ls::Color button{0.2f, 0.72f, 0.42f, 1}, gold{1, 0.8f, 0.2f, 1};
  EXPECT_GT(count(result, {kWidth / 2.f, kHeight - 470.f}, {200, 30}, button, 0.15f), 2000) << "the button";
  EXPECT_GT(count(result, {kWidth / 2.f, kHeight - 330.f}, {240, 50}, gold, 0.2f), 800) << "the title";
}

}  // namespace
