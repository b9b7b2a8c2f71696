#pragma once
// Fixture of the application shell's suites: a runtime on the game's content with the game UI,
// the shell and the battle registered, the localization table emptied, scripted input on a
// 1280 × 720 screen, and no server settings (tests set what they need; the next test starts
// from none again).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ls/app/game_manager.hpp"
#include "ls/app/settings.hpp"
#include "ls/battle/battle.hpp"
#include "ls/engine/input.hpp"
#include "ls/engine/screen.hpp"
#include "ls/testing/runtime_fixture.hpp"
#include "ls/ui/ui.hpp"
#include "ls/uikit/events.hpp"
#include "ls/uikit/localization.hpp"

namespace longshot::test {

inline void installShell(ls::Runtime&) {
  registerUiComponents();
  registerAppComponents();
  registerBattleComponents();
}

class ShellTest : public ::testing::Test {
 public:
  ShellTest() : rt_(ls::testing::FixtureOptions{.contentDir = LONGSHOT_CONTENT_DIR, .then = installShell}) {
    ls::app::serverSettings() = {};
    ls::ui::localization::clear();
    input_ = std::make_shared<ls::ScriptedInput>();
    rt_->setInputSource(input_);
    ls::screen::setDeviceSize(1280, 720);
  }
  ~ShellTest() override { ls::app::serverSettings() = {}; }

  void frame(float dt = 1.f / 30.f) { rt_->frame(dt); }
  void frames(int n, float dt = 1.f / 30.f) { rt_->frames(n, dt); }

  /// A press and a release on a UI object, through the UI camera that takes its layer's events.
  void click(const ls::SceneObject& target) {
    ls::Camera* cam = nullptr;
    for (ls::ui::UiCamera* u : ls::ui::UiCamera::all())
      if (!cam && u->eventMask.contains(target.layer())) cam = u->camera();
    ASSERT_TRUE(cam) << "no UI camera takes the events of " << target.name();
    const ls::Vec3 p = cam->worldToScreenPoint(target.position());
    input_->setPointer(true, {p.x, p.y});
    frame();
    input_->setPointer(false, {p.x, p.y});
    frame();
  }

  ls::testing::RuntimeFixture rt_;
  std::shared_ptr<ls::ScriptedInput> input_;
};

}  // namespace longshot::test
