#pragma once
// Fixture of the game UI tests: a runtime on the game's content with the UI toolkit and the game
// UI registered, scripted input, a 1920 × 1080 screen; stand-ins for the screen classes that
// later folders bring (the templates name them), which record what the manager asks of them,
// and for the joystick parts of the runner screen.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ls/engine/camera.hpp"
#include "ls/engine/content.hpp"
#include "ls/engine/input.hpp"
#include "ls/engine/resources.hpp"
#include "ls/engine/runtime.hpp"
#include "ls/engine/screen.hpp"
#include "ls/testing/runtime_fixture.hpp"
#include "ls/ui/ui.hpp"
#include "ls/uikit/callbacks.hpp"
#include "ls/uikit/events.hpp"
#include "ls/uikit/label.hpp"
#include "ls/uikit/localization.hpp"
#include "ls/uikit/uikit.hpp"

namespace longshot::test {

/// What the stand-in screens were asked, in order ("SelectRoleScreen active").
inline std::vector<std::string>& screenLog() {
  static std::vector<std::string> log;
  return log;
}

/// A screen named N as its template names it; records its hooks. The select-role stand-in shows
/// both HUD panels, as the role selection does.
template <GameScreen S>
class StandInScreen : public ScreenBase {
 public:
  ls::Ref<ls::ui::Label> lbTime;
  ls::Ref<ls::ui::Label> textHuongDan;
  ls::Ref<ls::SceneObject> crossHair;
  LS_FIELDS(StandInScreen, lbTime, textHuongDan, crossHair)

  static std::string name() { return ToString(S); }
  void OnActive() override {
    ScreenBase::OnActive();
    screenLog().push_back(name() + " active");
    if constexpr (S == GameScreen::SelectRoleScreen)
      ScreenManager::ShowGadgets({Gadget::BotPanel, Gadget::TopPanel});
    if constexpr (S == GameScreen::RunnerScreen || S == GameScreen::SniperScreen)
      ScreenManager::ShowGadgets({Gadget::None});
  }
  void OnDeactive() override { screenLog().push_back(name() + " deactive"); }
  void firstTimeInit() override { screenLog().push_back(name() + " firstTimeInit"); }
  void SyncWithNetworkData() override { ++syncs; }
  void Pressed() { screenLog().push_back(name() + " pressed"); }
  int syncs = 0;
};

/// The joystick parts the runner screen's template names (the battle folder brings them).
class StandInJoystick : public ls::Component {
 public:
  ls::Ref<ls::SceneObject> moveStickTransform;
  ls::Ref<ls::SceneObject> rootTransform;
  ls::Ref<ls::ui::UiCollider> AreaCollidor;
  LS_FIELDS(StandInJoystick, moveStickTransform, rootTransform, AreaCollidor)
};
class StandInJoystickButton : public ls::Component {};

/// Stands for a component of the application shell that the start scene places (the game root,
/// analytics): this suite loads that scene without the shell.
template <int N>
class StandInRoot : public ls::Component {};

inline void registerStandIns() {
  ls::registerComponent<StandInJoystick>("JoystickControler");
  ls::registerComponent<StandInJoystickButton>("JoystickButton");
  ls::registerComponent<StandInRoot<0>>("GameManager");
  ls::registerComponent<StandInRoot<1>>("AnalyticsManager");
  auto one = [](auto* tag, std::initializer_list<const char*> methods) {
    using T = std::remove_pointer_t<decltype(tag)>;
    ls::registerComponent<T>(T::name());
    for (const char* m : methods) ls::ui::registerMethod<T>(m, &T::Pressed);
  };
  one(static_cast<StandInScreen<GameScreen::SplashScreen>*>(nullptr), {"OnBtnLogin"});
  one(static_cast<StandInScreen<GameScreen::SelectRoleScreen>*>(nullptr),
      {"OnSelectRunner", "OnSelectSnipper", "OnShowRuns", "OnReward", "OnAchiement", "OnQuest"});
  one(static_cast<StandInScreen<GameScreen::RunnerScreen>*>(nullptr), {"OnLeave"});
  one(static_cast<StandInScreen<GameScreen::SniperScreen>*>(nullptr), {"OnLeave"});
}

/// The game UI's types on top of the simulation set-up.
inline void installUi(ls::Runtime&) {
  registerUiComponents();
  registerStandIns();
}

class UiGameTest : public ::testing::Test {
 public:
  UiGameTest() : rt_(ls::testing::FixtureOptions{.contentDir = LONGSHOT_CONTENT_DIR, .then = installUi}) {
    input_ = std::make_shared<ls::ScriptedInput>();
    rt_->setInputSource(input_);
    ls::screen::setDeviceSize(1920, 1080);
    ls::ui::localization::loadResource("GoogleDrive/KxLocalization/Localization", false);
    screenLog().clear();
  }

  void frame(float dt = 1.f / 30.f) { rt_->frame(dt); }
  void frames(int n, float dt = 1.f / 30.f) { rt_->frames(n, dt); }
  void pressBack() {
    input_->pressKey(ls::Key::Back);
    frame();
  }
  /// A copy of a template of the game's content (the GUI root, a popup root).
  ls::SceneObject& make(const char* templatePath) {
    auto t = ls::resources::load<ls::Template>(templatePath);
    EXPECT_TRUE(t) << templatePath;
    return ls::instantiate(t->root());
  }
  /// The game's UI without a scene: the GUI root and a popup root.
  PopupManager& openUi() {
    make("GUI/GUI");
    make("GUI/PopupRoot");
    frame();
    PopupManager* m = PopupManager::instance();
    EXPECT_TRUE(m);
    return *m;
  }
  static std::string text(const ls::Ref<ls::ui::Label>& l) { return l ? l->text : "<no label>"; }

  ls::testing::RuntimeFixture rt_;
  std::shared_ptr<ls::ScriptedInput> input_;
};

}  // namespace longshot::test
