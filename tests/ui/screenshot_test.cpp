// The game UI drawn offscreen at a desktop's 1280 × 720 and a phone's 2400 × 1080 with a cut-out
// on the left: the result, question and loading popups and the role selection with both HUD
// panels, each checked at its key pixels (panel colour, text drawn where its label is).
//
// For a look at the pictures: LS_UI_SCREENSHOTS=/tmp/shots ./test_ui --gtest_filter='Screenshot*'
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "ls/engine/scene.hpp"
#include "ls/game_view/game_view.hpp"
#include "ls/render/components.hpp"
#include "ls/testing/offscreen.hpp"
#include "ls/testing/printers.hpp"
#include "ui_test_support.hpp"

namespace longshot {
namespace {

struct Screen {
  const char* name;
  int w, h;
  ls::Rect safe;
};
const Screen kScreens[] = {{"1280x720", 1280, 720, {0, 0, 1280, 720}},
                           {"2400x1080-notch", 2400, 1080, {110, 0, 2290, 1080}}};

class Screenshot : public ::testing::TestWithParam<Screen> {
 public:
  Screenshot()
      : rt_(ls::testing::FixtureOptions{.contentDir = LONGSHOT_CONTENT_DIR,
                                        .then =
                                            [](ls::Runtime& r) {
                                              ls::view::installDrawing(r);
                                              test::installUi(r);
                                            }}),
        display_(rt_.runtime(), GetParam().w, GetParam().h) {
    input_ = std::make_shared<ls::ScriptedInput>();
    rt_->setInputSource(input_);
    ls::ui::localization::loadResource("GoogleDrive/KxLocalization/Localization", false);
  }

  /// Loads a scene with the game's UI, as the game does: Splash brings the GUI root.
  void start(const char* scene) {
    ASSERT_TRUE(display_) << display_.error();
    if (std::string(scene) != "Splash") {
      ASSERT_TRUE(ls::scenes::load("Splash"));
      rt_->frame(1.f / 30);
    }
    ASSERT_TRUE(ls::scenes::load(scene));
    rt_->frame(1.f / 30);
    // The safe area as the phone reports it (the window backend reports a full one).
    ls::screen::setSafeArea(GetParam().safe);
    ls::view::ensureCamera({0, 18, 8}, {0, 0, -90});
  }
  /// Runs the popups' opening tweens to their end and reads the picture back.
  ls::render::Image shoot(const char* what) {
    rt_->frames(3, 0.25f);  // each frame is drawn: few long ones settle the 0.22 s tweens
    ls::render::Image img = display_.read();
    display_.keep(img, "LS_UI_SCREENSHOTS", std::string(what) + "-" + GetParam().name);
    return img;
  }
  /// The pixel at a UI point (UI units from the centre, 1080 units high), y from the top.
  ls::Color at(const ls::render::Image& img, float x, float y) const {
    const float k = float(img.height) / 1080.f;
    return img.at(int(float(img.width) / 2 + x * k), int(float(img.height) / 2 - y * k));
  }
  /// How many pixels in a UI rectangle (centre, size) are within `tol` of `c`.
  int count(const ls::render::Image& img, ls::Vec2 centre, ls::Vec2 size, ls::Color c,
            float tol = 0.08f) const {
    const float k = float(img.height) / 1080.f;
    int n = 0;
    const int x0 = int(float(img.width) / 2 + (centre.x - size.x / 2) * k);
    const int x1 = int(float(img.width) / 2 + (centre.x + size.x / 2) * k);
    const int y0 = int(float(img.height) / 2 - (centre.y + size.y / 2) * k);
    const int y1 = int(float(img.height) / 2 - (centre.y - size.y / 2) * k);
    for (int y = std::max(0, y0); y < std::min(img.height, y1); ++y)
      for (int x = std::max(0, x0); x < std::min(img.width, x1); ++x)
        n += bool(ls::testing::nearRgb(img.at(x, y), c, tol));
    return n;
  }
  static ls::Color hex(const char* h) {
    auto v = [&](int i) { return float(std::stoi(std::string(h + 1 + i * 2, 2), nullptr, 16)) / 255.f; };
    return {v(0), v(1), v(2), 1};
  }

  ls::testing::RuntimeFixture rt_;
  std::shared_ptr<ls::ScriptedInput> input_;
  ls::testing::OffscreenDisplay display_;
};

// The card's colour behind the dim: #1f2b47 at full strength (the card is drawn over the dim).
const ls::Color kCard = Screenshot::hex("#1f2b47");
const ls::Color kGold = Screenshot::hex("#ffcc3d");
const ls::Color kWhite{1, 1, 1, 1};
const ls::Color kGreen = Screenshot::hex("#35c46a");

TEST_P(Screenshot, ResultPopupOverTheLevel) {
  start("L1_Envi");
  PopupKetQua::Create("VICTORY");
  const auto img = shoot("result");
  EXPECT_TRUE(ls::testing::nearRgb(at(img, -330, -100), kCard, 0.05f));
  // The card (820 × 560) is a sliced sprite: its corner is round, not a smeared ellipse.
  EXPECT_FALSE(ls::testing::nearRgb(at(img, -410 + 3, -280 + 3), kCard, 0.05f)) << "outside the round corner";
  EXPECT_TRUE(ls::testing::nearRgb(at(img, -410 + 40, -280 + 40), kCard, 0.05f)) << "inside the corner";
  EXPECT_TRUE(ls::testing::nearRgb(at(img, -410 + 12, 0), kCard, 0.05f)) << "the straight left edge";
  EXPECT_GT(count(img, {0, 40}, {500, 100}, kGold, 0.12f), 200) << "the result text";
  EXPECT_GT(count(img, {0, -170}, {380, 80}, kGreen, 0.15f), 500) << "the button";
  EXPECT_GT(count(img, {0, -170}, {300, 50}, kWhite, 0.1f), 50) << "the button's caption";
  // Outside the card the level shows, darkened by the shade.
  const ls::Color outside = at(img, -700, 400);
  EXPECT_LT(outside.r + outside.g + outside.b, 1.0f);
}

TEST_P(Screenshot, QuestionPopupOverTheRoleSelection) {
  start("Splash");
  PopupYesNo::Create("Leave the battle and return to the role selection?", {}, {}, "", "");
  const auto img = shoot("yes-no");
  EXPECT_TRUE(ls::testing::nearRgb(at(img, -380, 60), kCard, 0.05f));
  EXPECT_GT(count(img, {0, 20}, {800, 120}, kWhite, 0.1f), 300) << "the question";
  EXPECT_GT(count(img, {0, 208}, {300, 60}, kWhite, 0.1f), 60) << "the title";
  EXPECT_GT(count(img, {200, -164}, {320, 90}, kGreen, 0.15f), 400) << "the yes button";
}

TEST_P(Screenshot, LoadingPopup) {
  start("Splash");
  PopupNetworkLoading::Create("Loading...", 30);
  const auto img = shoot("loading");
  EXPECT_TRUE(ls::testing::nearRgb(at(img, 240, -70), kCard, 0.05f));
  EXPECT_GT(count(img, {-210, 0}, {110, 110}, kGold, 0.15f), 60) << "the spinner";
  EXPECT_GT(count(img, {70, 0}, {360, 60}, kWhite, 0.1f), 100) << "the message";
}

TEST_P(Screenshot, FailurePopupWithItsThreeButtonsInsideItsCard) {
  start("Splash");
  PopupNetworkError::Create(ls::ui::localization::get("NETWORK_FAIL_TITLE"),
                            ls::ui::localization::get("NETWORK_UNREACHABLE"), [] {},
                            {"PracticeRunBtn", [] {}}, {});
  const auto img = shoot("failure");
  // The card is 1120 wide; the row's outer buttons end 50 units inside its edges.
  EXPECT_TRUE(ls::testing::nearRgb(at(img, -535, -164), kCard, 0.05f)) << "left of BACK: the card";
  EXPECT_TRUE(ls::testing::nearRgb(at(img, 535, -164), kCard, 0.05f)) << "right of TRY AGAIN: the card";
  EXPECT_GT(count(img, {350, -164}, {300, 90}, kGreen, 0.15f), 400) << "TRY AGAIN";
  EXPECT_GT(count(img, {0, -164}, {300, 90}, hex("#3a8bff"), 0.15f), 400) << "PRACTICE RUN";
  EXPECT_GT(count(img, {0, 20}, {1000, 120}, kWhite, 0.1f), 300) << "the message";
}

TEST_P(Screenshot, ResultPopupSaysWhatBecameOfTheRun) {
  start("L1_Envi");
  PopupKetQua::Create("VICTORY");
  PopupKetQua::SetDetail(ls::ui::localization::get("RUN_SAVED_FOR_LATER"));
  const auto img = shoot("result-saved");
  // The line wraps within the card (820 wide) above the button.
  EXPECT_TRUE(ls::testing::nearRgb(at(img, -395, -58), kCard, 0.06f)) << "the card's edge stays clear";
  EXPECT_GT(count(img, {0, -70}, {760, 80}, hex("#aab4cc"), 0.2f), 50) << "the line";
  EXPECT_GT(count(img, {0, -170}, {380, 80}, kGreen, 0.15f), 500) << "the button";
}

TEST_P(Screenshot, RoleSelectionWithBothHudPanelsAtEveryTier) {
  start("Splash");
  ASSERT_EQ(ScreenManager::instance->CurrentScreen(), GameScreen::SelectRoleScreen);
  // The UI is alike at every tier (panels that hold still may be laid from images of their own).
  for (ls::render::Quality tier :
       {ls::render::Quality::High, ls::render::Quality::Medium, ls::render::Quality::Low}) {
    SCOPED_TRACE(ls::render::qualityName(tier));
    display_.display().quality().fix(tier);
    const auto img = shoot(tier == ls::render::Quality::High ? "select-role" : "select-role-lower");
    const float uiW = 1080.f * float(img.width) / float(img.height);
    const float safeLeft = GetParam().safe.x * 1080.f / float(img.height);
    // The top bar spans the whole width, the cut-out side included; its content stays clear of it.
    const ls::Color bar = hex("#0e1628");
    EXPECT_TRUE(ls::testing::nearRgb(at(img, -uiW / 2 + 4, 530), bar, 0.05f));
    EXPECT_TRUE(ls::testing::nearRgb(at(img, uiW / 2 - 4, -530), bar, 0.05f));  // the bottom bar
    EXPECT_EQ(count(img, {-uiW / 2 + safeLeft / 2, 484}, {safeLeft, 100}, kGold, 0.15f), 0);
    EXPECT_GT(count(img, {-uiW / 2 + safeLeft + 74, 484}, {70, 70}, kGold, 0.15f), 60) << "the mark";
    EXPECT_GT(count(img, {0, 360}, {900, 90}, kWhite, 0.1f), 400) << "the title";
    EXPECT_GT(count(img, {-330, -250}, {280, 80}, kGreen, 0.15f), 300) << "the runner's play button";
    EXPECT_TRUE(ls::testing::nearRgb(at(img, -330 + 240, 100), kCard, 0.05f)) << "the runner's card";
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, Screenshot, ::testing::ValuesIn(kScreens), [](const auto& info) {
  return std::string(info.param.w == 1280 ? "Desktop" : "Phone");
});

}  // namespace
}  // namespace longshot
