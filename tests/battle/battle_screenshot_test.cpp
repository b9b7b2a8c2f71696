// Both battle screens drawn offscreen at 1280 × 720 over the level, played through scripted
// input: the runner mid-run on the joystick, and the sniper's raised scope. Each is checked at
// its key pixels (the joystick's knob and ring, the crosshair's lines and the scope's mask, the
// countdown's text).
//
// For a look at the pictures: LS_BATTLE_SCREENSHOTS=/tmp/shots ./test_battle
// --gtest_filter='BattleScreenshot*'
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
#include "ls/render/window.hpp"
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
      : rt_(ls::testing::FixtureOptions{.contentDir = LONGSHOT_CONTENT_DIR, .then = [](ls::Runtime& r) {
                                          ls::view::installDrawing(r);
                                          longshot::registerUiComponents();
                                          longshot::registerAppComponents();
                                          longshot::registerBattleComponents();
                                        }}) {
    ls::screen::setDeviceSize(kWidth, kHeight);
    rt_->setInputSource(input_);
    ls::render::WindowOptions o;
    o.width = kWidth;
    o.height = kHeight;
    o.offscreen = true;
    display_ = ls::render::Display::open(rt_.runtime(), o, error_);
    if (display_) view_ = ls::view::attach(display_->renderer());
  }
  ~BattleScreenshot() override {
    view_.reset();
    display_.reset();
  }

  /// A battle in `role` as the role selection starts one: Splash, then the level with its screen.
  void start(PlayerMode role) {
    ASSERT_TRUE(display_) << error_;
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
  ls::render::Image shoot(const char* what) {
    ls::render::Image img = display_->renderer().readPixels();
    if (const char* dir = std::getenv("LS_BATTLE_SCREENSHOTS")) {
      std::filesystem::create_directories(dir);
      ls::render::writePng(std::string(dir) + "/" + what + ".png", img);
    }
    return img;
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
  std::unique_ptr<ls::render::Display> display_;
  std::unique_ptr<ls::view::Attachment> view_;
  std::string error_;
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
  const auto img = shoot("runner");

  // The knob under the finger, the ring around the base where the press put it.
  EXPECT_GT(brightness(under(img, ui, stick->moveStickTransform->position())), 0.75f) << "the knob";
  const float ringRadius = 122.f * 2.f / 1080.f;  // UI units to the UI camera's world units
  const ls::Vec3 base = stick->rootTransform->position();
  EXPECT_GT(brightness(under(img, ui, base - ls::Vec3{ringRadius, 0, 0})), 0.6f) << "the ring";
  EXPECT_LT(brightness(under(img, ui, base - ls::Vec3{ringRadius + 0.06f, 0, 0})), 0.6f)
      << "outside the ring";
  EXPECT_GT(countdownPixels<longshot::RunnerScreen>(img, ui), 60) << "the countdown's text";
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
  const auto img = shoot("sniper-scope");
  const ls::Camera& ui = *ls::ui::UiCamera::forLayer(screen->object().layer());

  // The crosshair's lines leave a gap at the centre; the mask is black outside the circle.
  const ls::Vec3 c = ui.worldToScreenPoint(screen->crossHair->position());
  const ls::Color lines{0.91f, 0.96f, 1, 1};
  EXPECT_GT(count(img, {c.x + 110, c.y}, {160, 6}, lines, 0.15f), 200) << "the horizontal line";
  EXPECT_GT(count(img, {c.x, c.y - 110}, {6, 160}, lines, 0.15f), 200) << "the vertical line";
  EXPECT_EQ(count(img, {c.x, c.y}, {10, 10}, lines, 0.15f) < 60, true) << "the gap";
  EXPECT_LT(brightness(img.at(60, kHeight / 2)), 0.05f) << "the mask";
  EXPECT_GT(brightness(img.at(int(c.x) + 150, kHeight - 1 - int(c.y) - 150)), 0.1f) << "the view through it";
  EXPECT_GT(countdownPixels<longshot::SniperScreen>(img, ui), 60) << "the countdown's text";
}

}  // namespace
