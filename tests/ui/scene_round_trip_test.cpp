// Which objects survive scene loads: Splash → level → Splash → level keeps one GUI, one screen
// manager and one HUD camera, gives each scene its own popup manager, and leaves nothing behind.
#include <gtest/gtest.h>

#include <ostream>

#include "ls/engine/scene.hpp"
#include "ui_test_support.hpp"

namespace longshot {
namespace {

class RoundTrip : public test::UiGameTest {
 public:
  struct Census {
    size_t objects = 0, guiManagers = 0, screenManagers = 0, popupManagers = 0, hudCameras = 0;
    bool operator==(const Census&) const = default;
    friend std::ostream& operator<<(std::ostream& os, const Census& c) {
      return os << c.objects << " objects, " << c.guiManagers << " GUI managers, " << c.screenManagers
                << " screen managers, " << c.popupManagers << " popup managers, " << c.hudCameras
                << " HUD cameras";
    }
  };
  Census census() {
    Census c;
    ls::forEachObject(true, [&](ls::SceneObject& o) {
      ++c.objects;
      c.guiManagers += o.getComponent<GUIManager>() != nullptr;
      c.screenManagers += o.getComponent<ScreenManager>() != nullptr;
      c.popupManagers += o.getComponent<PopupManager>() != nullptr;
      if (auto* cam = o.getComponent<ls::Camera>();
          cam && cam->cullingMask == ls::LayerMask::layer(ls::layers::kUI))
        ++c.hudCameras;
    });
    return c;
  }
  void load(const char* scene) {
    ASSERT_TRUE(ls::scenes::load(scene));
    frames(2);  // the load, then the end of the frame that destroys copies that came with it
    ASSERT_EQ(ls::scenes::activeName(), scene);
  }
  /// The role selection's runner choice: the level loads while the runner screen is shown.
  void toLevel() {
    ASSERT_TRUE(ls::scenes::load("L1_Envi"));
    ScreenManager::instance->SetScreen(GameScreen::RunnerScreen);
    frames(2);
  }
  /// The result popup's button: back to Splash and the role selection.
  void toSplash() {
    PopupKetQua* r = PopupKetQua::Create("VICTORY");
    ASSERT_TRUE(r);
    frame();
    EXPECT_FALSE(GUIManager::Instance->HudCamera()->enabled());  // the level's popup hides the HUD
    r->ButtonOK();
    frames(2);
    ASSERT_EQ(ls::scenes::activeName(), "Splash");
    frame();
  }
};

TEST_F(RoundTrip, SplashLevelSplashLevelKeepsOneOfEachAndLeaksNothing) {
  load("Splash");
  const Census splash = census();
  EXPECT_EQ(splash.guiManagers, 1u);
  EXPECT_EQ(splash.screenManagers, 1u);
  EXPECT_EQ(splash.popupManagers, 1u);
  EXPECT_EQ(splash.hudCameras, 1u);
  EXPECT_EQ(ScreenManager::instance->CurrentScreen(), GameScreen::SelectRoleScreen);
  const ls::Ref<GUIManager> gui(GUIManager::Instance.get());
  const ls::Ref<ScreenManager> screens(ScreenManager::instance.get());
  const ls::Ref<PopupManager> splashPopups(PopupManager::instance());
  EXPECT_EQ(&gui->object().root(), &screens->object().root());
  EXPECT_EQ(gui->object().root().scene(), &ls::scenes::persistent());
  EXPECT_EQ(splashPopups->object().root().scene(), ls::scenes::active());  // the scene's own

  toLevel();
  const Census level = census();
  EXPECT_EQ(level.guiManagers, 1u);
  EXPECT_EQ(level.screenManagers, 1u);
  EXPECT_EQ(level.popupManagers, 1u);
  EXPECT_FALSE(splashPopups);  // went with Splash
  ASSERT_TRUE(PopupManager::instance());
  EXPECT_EQ(PopupManager::instance()->object().root().scene(), ls::scenes::active());
  EXPECT_EQ(ScreenManager::instance->screenStack, std::vector<GameScreen>{GameScreen::SelectRoleScreen});

  toSplash();
  const Census back = census();
  EXPECT_EQ(back.guiManagers, 1u);
  EXPECT_EQ(back.screenManagers, 1u);
  EXPECT_EQ(back.popupManagers, 1u);
  EXPECT_EQ(back.hudCameras, 1u);
  // The runner screen, made once and kept.
  size_t runnerScreen = 0;
  if (ScreenBase* r = screens->GetScreen(GameScreen::RunnerScreen, false))
    ls::forEachObject(
        true, [&](ls::SceneObject& o) { runnerScreen += o.isChildOf(r->object()) || &o == &r->object(); });
  EXPECT_GT(runnerScreen, 1u);
  EXPECT_EQ(back.objects, splash.objects + runnerScreen);
  EXPECT_EQ(GUIManager::Instance.get(), gui.get());  // the first ones, not the copies
  EXPECT_EQ(ScreenManager::instance.get(), screens.get());
  EXPECT_EQ(ScreenManager::instance->CurrentScreen(), GameScreen::SelectRoleScreen);
  EXPECT_TRUE(ScreenManager::instance->screenStack.empty());
  EXPECT_TRUE(gui->HudCamera()->enabled());

  toLevel();
  EXPECT_EQ(census(), level);
  toSplash();
  EXPECT_EQ(census(), back);
  // The screens were made once and kept.
  EXPECT_EQ(screens->ScreenContainer->getComponentsInChildren<ScreenBase>(true).size(), 2u);
}

}  // namespace
}  // namespace longshot
