// The GUI manager: the resolution cap and the notch rule, UI hit tests, world points on the HUD,
// sprites of buttons, and scroll-view moves.
#include <gtest/gtest.h>

#include "ls/engine/screen.hpp"
#include "ls/uikit/controls.hpp"
#include "ls/uikit/events.hpp"
#include "ls/uikit/scroll.hpp"
#include "ui_test_support.hpp"

namespace longshot {
namespace {

using test::UiGameTest;

TEST_F(UiGameTest, TallScreensRenderAt1080Lines) {
  struct Case {
    int w, h, expectW, expectH;
  };
  // Above 1080 lines the width shrinks by the same factor: 3040 × 1080 / 1440 = 2280. Sizes at or
  // below the cap, such as 1280x720, stay as they are, and 1081x1081 is the smallest step over it.
  const Case cases[] = {
      {2340, 1080, 2340, 1080}, {3040, 1440, 2280, 1080}, {1280, 720, 1280, 720},
      {2960, 1440, 2220, 1080}, {1081, 1081, 1080, 1080},
  };
  openUi();
  for (const Case& c : cases) {
    ls::screen::setDeviceSize(c.w, c.h);
    // The safe area is given in device pixels and covers the whole device, so it has to be scaled
    // along with the picture or the notch check below would see a mismatch.
    ls::screen::setSafeArea({0, 0, float(c.w), float(c.h)});
    GUIManager::Instance->ProcessResolution();
    EXPECT_EQ(ls::screen::width(), c.expectW) << c.w << "x" << c.h;
    EXPECT_EQ(ls::screen::height(), c.expectH) << c.w << "x" << c.h;
    // The safe area follows the picture: a full one is still the whole screen.
    GUIManager::Instance->ProcessNotchScreen();
    EXPECT_FALSE(GUIManager::Instance->IsNotchScreen()) << c.w << "x" << c.h;
  }
}

TEST_F(UiGameTest, ASafeAreaNarrowerThanTheScreenIsANotch) {
  struct Case {
    float safeWidth;
    bool notch;
  };
  openUi();
  // A safe width of 2190 starts at x = 150 and leaves a strip on the left; 2340 fills the screen.
  for (Case c : {Case{2190, true}, Case{2340, false}}) {
    ls::screen::setDeviceSize(2340, 1080);
    ls::screen::setSafeArea({2340 - c.safeWidth, 0, c.safeWidth, 1080});
    // Switched on beforehand so that the check below proves ProcessNotchScreen turns portrait off.
    ls::screen::setOrientationAllowed(ls::Orientation::Portrait, true);
    GUIManager::Instance->ProcessNotchScreen();
    EXPECT_EQ(GUIManager::Instance->IsNotchScreen(), c.notch);
    EXPECT_TRUE(ls::screen::orientationAllowed(ls::Orientation::LandscapeLeft));
    // Without a notch both landscape directions are allowed; with one only LandscapeLeft remains.
    EXPECT_EQ(ls::screen::orientationAllowed(ls::Orientation::LandscapeRight), !c.notch);
    EXPECT_FALSE(ls::screen::orientationAllowed(ls::Orientation::Portrait));
    EXPECT_FALSE(ls::screen::orientationAllowed(ls::Orientation::PortraitUpsideDown));
  }
}

TEST_F(UiGameTest, TheRulesApplyBeforeTheFirstFrame) {
  // Screen and vsync are set before the UI opens, so the checks below see what opening does by
  // itself, with no direct call to the Process methods.
  ls::screen::setDeviceSize(3040, 1440);
  ls::screen::setSafeArea({100, 0, 2940, 1440});
  ls::Runtime::get().setVsync(true);
  openUi();  // runs a frame
  EXPECT_FALSE(ls::application::vsync());
  EXPECT_EQ(ls::screen::height(), 1080);
  EXPECT_EQ(ls::screen::width(), 2280);
  EXPECT_TRUE(GUIManager::Instance->IsNotchScreen());
  // The inset shrinks with the picture: 100 × 1080 / 1440 = 75.
  EXPECT_NEAR(ls::screen::safeArea().x, 75, 0.01f);
}

TEST_F(UiGameTest, ResolutionButtonsOnlyLowerAndTellTheNewSize) {
  openUi();
  ls::screen::setDeviceSize(1920, 1080);
  GUIManager::Instance->OnNormalClick();  // already 1080 high
  EXPECT_EQ(ls::screen::width(), 1920);
  // A click that changes nothing must not raise the popup either.
  EXPECT_FALSE(PopupConfirm::instance);
  ls::screen::setDeviceSize(2400, 1080);
  GUIManager::Instance->OnHalfClick();
  EXPECT_EQ(ls::screen::width(), 1200);
  EXPECT_EQ(ls::screen::height(), 540);
  // Stops the test here if there is no popup, as the next lines dereference it.
  ASSERT_TRUE(PopupConfirm::instance);
  EXPECT_EQ(PopupConfirm::instance->lbMainNormal->text, "Width1200 Height 540");
  GUIManager::Instance->OnQuaterClick();
  // A quarter is taken from the 2400x1080 device, not from the current 1200x540, which would give
  // 300x135.
  EXPECT_EQ(PopupConfirm::instance->lbMainNormal->text, "Width600 Height 270");
  // Half would be 540 lines, more than the current 270, so the click is ignored.
  GUIManager::Instance->OnHalfClick();  // never raised again
  EXPECT_EQ(ls::screen::height(), 270);
}

TEST_F(UiGameTest, HitTestsSeeUiElementsUnderThePointer) {
  openUi();
  GUIManager& g = *GUIManager::Instance;
  const ls::Vec2 centre{960, 540};
  EXPECT_FALSE(g.HasUIElementAtMousePos(centre));
  // CheckGUIRaycast takes no point, so the pointer is placed through the input and a frame is run
  // before asking.
  input_->setPointer(false, centre);
  frame();
  EXPECT_FALSE(GUIManager::CheckGUIRaycast());
  PopupConfirm::Create("Blocking", {}, "");  // its shade covers the screen
  frame();
  EXPECT_TRUE(g.HasUIElementAtMousePos(centre));
  EXPECT_TRUE(GUIManager::HasElementAtMousePos(g.PopupCamera(), centre));
  EXPECT_TRUE(GUIManager::CheckGUIRaycast());
  // The popup still covers this point, so the false comes from the null camera alone.
  EXPECT_FALSE(GUIManager::HasElementAtMousePos(nullptr, centre));
}

TEST_F(UiGameTest, WorldPointsMapOntoTheHudOnlyStrictlyInsideTheView) {
  openUi();
  ls::SceneObject& eye = ls::createObject("Main");
  eye.setTag("MainCamera");
  auto& main = eye.addComponent<ls::Camera>();
  // Orthographic, so the view's edges lie at exact coordinates: x ±5 × 16/9, y ±5.
  main.orthographic = true;
  main.orthographicSize = 5;
  const ls::Camera* hud = GUIManager::Instance->HudCamera();
  struct Case {
    const char* what;
    ls::Vec3 world;
    bool inside;
  };
  // Edges count as outside: y = 5 maps to viewport y = (5 + 5) / 10 = 1 and is refused, while 4.99
  // maps to 0.999 and passes. The point behind the camera is centred in x and y, so only its depth
  // can rule it out.
  const Case cases[] = {
      {"in front, centred", {0, 0, 10}, true},
      {"behind the camera", {0, 0, -10}, false},
      {"on the top edge", {0, 5, 10}, false},
      {"on the left edge", {-5 * 16.f / 9.f, 0, 10}, false},
      {"just inside the top edge", {0, 4.99f, 10}, true},
  };
  for (const Case& c : cases) {
    // Starts at a value no case expects, so a refused point passes only if the call really writes
    // zero.
    ls::Vec3 r{9, 9, 9};
    EXPECT_EQ(GUIManager::GetUIElementPosition(&main, hud, c.world, r), c.inside) << c.what;
    if (c.inside) {
      // The expected point is built in two steps, world to viewport with the main camera, then
      // viewport to world with the HUD camera. Only x and y are compared.
      const ls::Vec3 vp = main.worldToViewportPoint(c.world);
      const ls::Vec3 expect = hud->viewportToWorldPoint(vp);
      EXPECT_NEAR(r.x, expect.x, 1e-4f) << c.what;
      EXPECT_NEAR(r.y, expect.y, 1e-4f) << c.what;
    } else {
      EXPECT_EQ(r, ls::Vec3::zero()) << c.what;
    }
  }
  ls::Vec3 r{1, 1, 1};
  // This overload is given no cameras, yet must accept the same centred point.
  EXPECT_TRUE(GUIManager::GetUIElementPosition({0, 0, 10}, r));
  EXPECT_FALSE(GUIManager::GetUIElementPosition(nullptr, hud, {0, 0, 10}, r));
  EXPECT_EQ(r, ls::Vec3::zero());
}

TEST_F(UiGameTest, SetSpriteGivesAButtonTheSpriteInEveryState) {
  openUi();
  ls::SceneObject& o = ls::createObject("Button");
  auto& s = o.addComponent<ls::ui::Sprite>();
  auto& b = o.addComponent<ls::ui::Button>();
  GUIManager::SetSprite(&s, "IconStar");
  EXPECT_EQ(s.spriteName, "IconStar");
  for (auto state :
       {ls::ui::ButtonState::Hover, ls::ui::ButtonState::Pressed, ls::ui::ButtonState::Disabled}) {
    // Changing state can make a button swap its sprite, so a name set on the sprite alone could be
    // lost here; each state must keep the new one.
    b.setState(state);
    EXPECT_EQ(s.spriteName, "IconStar") << int(state);
  }
  // A null sprite must be tolerated; the test passes by getting past this call.
  GUIManager::SetSprite(nullptr, "IconStar");
}

TEST_F(UiGameTest, ScrollViewMovesFollowTheMovementKind) {
  openUi();
  struct Case {
    ls::ui::Movement movement;
    ls::Vec3 expected;
  };
  // For a move of (10, 200), the built-in kinds keep their own axes and flip the sign, while
  // Custom multiplies by its factors without flipping: (5, 400).
  const Case cases[] = {
      {ls::ui::Movement::Vertical, {0, -200, 0}},
      {ls::ui::Movement::Horizontal, {-10, 0, 0}},
      {ls::ui::Movement::Unrestricted, {-10, -200, 0}},
      {ls::ui::Movement::Custom, {10 * 0.5f, 200 * 2.f, 0}},
  };
  for (const Case& c : cases) {
    ls::SceneObject& o = ls::createObject("View");
    auto& panel = o.addComponent<ls::ui::Panel>();
    panel.clipping = ls::ui::Clipping::Soft;
    auto& view = o.addComponent<ls::ui::ScrollView>();
    view.movement = c.movement;
    view.customMovement = {0.5f, 2.f};
    // Keeps the panel bounds from correcting the position, so it shows the bare move.
    view.restrictWithinPanel = false;
    GUICommon::ScrollViewMove(&view, {10, 200, 0}, false);
    EXPECT_EQ(o.localPosition(), c.expected) << int(c.movement);
    // Each case starts from a new object at the origin, so moves don't add up.
    ls::destroy(o);
  }
  // With spring on a momentum-and-spring view, the panel springs to the vector at strength 8.
  ls::SceneObject& o = ls::createObject("View");
  o.addComponent<ls::ui::Panel>();
  auto& view = o.addComponent<ls::ui::ScrollView>();
  view.movement = ls::ui::Movement::Vertical;
  view.restrictWithinPanel = false;
  GUICommon::ScrollViewMove(&view, {10, 200, 0}, true);
  auto* spring = o.getComponent<ls::ui::SpringPanel>();
  // The spring component was not added by the test; the call itself must have attached it.
  ASSERT_TRUE(spring);
  EXPECT_EQ(spring->strength, 8.f);
  EXPECT_EQ(spring->target, (ls::Vec3{0, -200, 0}));
  EXPECT_EQ(o.localPosition(), ls::Vec3::zero());  // not moved at once
  // A null view must be tolerated even when a spring is asked for.
  GUICommon::ScrollViewMove(nullptr, {1, 1, 0}, true);
}

}  // namespace
}  // namespace longshot
