// Screens: the back stack, switching over a frame, first-time set-up, HUD panels, loading.
#include <gtest/gtest.h>

#include <algorithm>

#include "ls/uikit/tween.hpp"
#include "ui_test_support.hpp"

namespace longshot {
namespace {

using test::screenLog;
using test::UiGameTest;
using S = GameScreen;

class ScreenTest : public UiGameTest {
 public:
  ScreenManager& manager() {
    openUi();
    EXPECT_TRUE(ScreenManager::instance);
    return *ScreenManager::instance;
  }
  size_t count(const std::string& entry) { return std::count(screenLog().begin(), screenLog().end(), entry); }
};

TEST_F(ScreenTest, BackStackTable) {
  struct Step {
    enum Op { Set, Back } op;
    S screen;
    bool returnsScreen;  // Set only
    S current;
    std::vector<S> stack;  // bottom first
  };
  const std::vector<std::vector<Step>> sequences = {
      // Out to a battle and back: going to the screen on top of the stack is a step back.
      {{Step::Set, S::SelectRoleScreen, true, S::SelectRoleScreen, {}},
       {Step::Set, S::RunnerScreen, true, S::RunnerScreen, {S::SelectRoleScreen}},
       {Step::Set, S::SelectRoleScreen, false, S::SelectRoleScreen, {}}},
      // The screen shown now: nothing changes.
      {{Step::Set, S::SelectRoleScreen, true, S::SelectRoleScreen, {}},
       {Step::Set, S::SelectRoleScreen, false, S::SelectRoleScreen, {}}},
      // A, B, C, then A again: C is pushed; three steps back show C, B, A.
      {{Step::Set, S::SelectRoleScreen, true, S::SelectRoleScreen, {}},
       {Step::Set, S::RunnerScreen, true, S::RunnerScreen, {S::SelectRoleScreen}},
       {Step::Set, S::SniperScreen, true, S::SniperScreen, {S::SelectRoleScreen, S::RunnerScreen}},
       {Step::Set,
        S::SelectRoleScreen,
        true,
        S::SelectRoleScreen,
        {S::SelectRoleScreen, S::RunnerScreen, S::SniperScreen}},
       {Step::Back, S::None, false, S::SniperScreen, {S::SelectRoleScreen, S::RunnerScreen}},
       {Step::Back, S::None, false, S::RunnerScreen, {S::SelectRoleScreen}},
       {Step::Back, S::None, false, S::SelectRoleScreen, {}}},
      // Back with an empty stack: to the splash, and from the splash nowhere.
      {{Step::Set, S::SelectRoleScreen, true, S::SelectRoleScreen, {}},
       {Step::Back, S::None, false, S::SplashScreen, {}},
       {Step::Back, S::None, false, S::SplashScreen, {}}},
  };
  ScreenManager& m = manager();
  EXPECT_EQ(m.LastScreen(), S::SplashScreen);
  int n = 0;
  for (const auto& seq : sequences) {
    SCOPED_TRACE("sequence " + std::to_string(n++));
    m.Clear();
    m.setCurrentScreen(S::None);
    frame();
    int k = 0;
    for (const Step& s : seq) {
      SCOPED_TRACE("step " + std::to_string(k++));
      if (s.op == Step::Set) {
        ScreenBase* r = m.SetScreen(s.screen);
        EXPECT_EQ(r != nullptr, s.returnsScreen);
        if (r) {
          EXPECT_EQ(r, m.GetScreen(s.screen, false));
        }
      } else {
        m.GoBack();
      }
      EXPECT_EQ(m.CurrentScreen(), s.current);
      EXPECT_EQ(m.screenStack, s.stack);
      EXPECT_EQ(m.LastScreen(), s.stack.empty() ? S::SplashScreen : s.stack.back());
      frame();
    }
  }
}

TEST_F(ScreenTest, SwitchingKeepsTheOldScreenForTheFrameAndSetsUpOnce) {
  ScreenManager& m = manager();
  ScreenBase* role = m.SetScreen(S::SelectRoleScreen);
  frame();
  screenLog().clear();
  EXPECT_EQ(m.SetScreen(S::SelectRoleScreen), nullptr);
  EXPECT_EQ(count("SelectRoleScreen active"), 0u);  // the current screen is not shown again

  ScreenBase* runner = m.SetScreen(S::RunnerScreen);
  EXPECT_EQ(count("SelectRoleScreen deactive"), 1u);  // at once
  EXPECT_TRUE(role->object().activeSelf());           // still drawn in this frame
  EXPECT_TRUE(runner->object().activeSelf());
  frame();
  EXPECT_FALSE(role->object().activeSelf());
  EXPECT_TRUE(runner->object().activeSelf());

  for (int i = 0; i < 3; ++i) {
    m.SetScreen(S::SelectRoleScreen);
    frame();
    m.SetScreen(S::RunnerScreen);
    frame();
  }
  EXPECT_EQ(count("SelectRoleScreen firstTimeInit"), 0u);  // ran before the log was cleared
  EXPECT_EQ(count("RunnerScreen firstTimeInit"), 1u);
  EXPECT_EQ(count("RunnerScreen active"), 4u);

  // Away and back within one frame: the screen shown again stays.
  m.SetScreen(S::SelectRoleScreen);
  m.SetScreen(S::RunnerScreen);
  frame();
  EXPECT_TRUE(runner->object().activeSelf());
  EXPECT_FALSE(role->object().activeSelf());
}

TEST_F(ScreenTest, ScreensRefreshOnEveryShowing) {
  ScreenManager& m = manager();
  auto* role = static_cast<test::StandInScreen<S::SelectRoleScreen>*>(m.SetScreen(S::SelectRoleScreen));
  ASSERT_TRUE(role);
  const int first = role->syncs;  // the re-enabling and OnActive
  EXPECT_EQ(first, 2);
  frame();
  EXPECT_EQ(role->syncs, 3);  // before its first frame
  m.SetScreen(S::RunnerScreen);
  frame();
  m.GoBack();
  EXPECT_EQ(role->syncs, 5);
}

TEST_F(ScreenTest, GadgetsFollowTheScreenAndAreMadeOnce) {
  ScreenManager& m = manager();
  EXPECT_FALSE(m.gadgetPanelBot);
  m.SetScreen(S::SelectRoleScreen);  // shows both panels
  ASSERT_TRUE(m.gadgetPanelBot);
  ASSERT_TRUE(m.gadgetPanelTop);
  EXPECT_EQ(GadgetPanelBot::instance.get(), m.gadgetPanelBot.get());
  EXPECT_EQ(GadgetPanelTop::Instance.get(), m.gadgetPanelTop.get());
  EXPECT_EQ(m.gadgetPanelBot->object().parent(), m.ScreenContainer.get());
  EXPECT_TRUE(m.gadgetPanelBot->object().activeSelf());
  EXPECT_TRUE(m.gadgetPanelTop->object().activeSelf());
  m.SetScreen(S::RunnerScreen);  // {None}: both hidden
  EXPECT_FALSE(m.gadgetPanelBot->object().activeSelf());
  EXPECT_FALSE(m.gadgetPanelTop->object().activeSelf());
  ScreenManager::ShowGadgets({Gadget::TopPanel});
  EXPECT_FALSE(m.gadgetPanelBot->object().activeSelf());
  EXPECT_TRUE(m.gadgetPanelTop->object().activeSelf());
  m.SetScreen(S::SelectRoleScreen);
  frame();
  EXPECT_EQ(m.ScreenContainer->getComponentsInChildren<GadgetPanelBot>(true).size(), 1u);
  EXPECT_EQ(m.ScreenContainer->getComponentsInChildren<GadgetPanelTop>(true).size(), 1u);
}

TEST_F(UiGameTest, BottomPanelPlaysOneTriggerForwardAtATime) {
  ls::SceneObject& o = ls::createObject("Bot");
  auto& bot = o.addComponent<GadgetPanelBot>();
  std::vector<ls::ui::TweenScale*> tweens;
  for (int i = 0; i < 3; ++i) {
    ls::SceneObject& c = ls::createObject("Tab", &o);
    auto& t = c.addComponent<ls::ui::TweenScale>();
    t.setEnabled(false);
    tweens.push_back(&t);
    auto& p = c.addComponent<ls::ui::PlayTween>();
    p.trigger = ls::ui::PlayTrigger::Manual;
    bot.listPlayTween.emplace_back(&p);
  }
  bot.Play(2);
  EXPECT_TRUE(tweens[2]->enabled());
  EXPECT_EQ(tweens[2]->direction(), 1);
  frames(40);  // the tween runs to its end and stops
  EXPECT_FALSE(tweens[2]->enabled());
  bot.Play(2);  // the same trigger again: nothing
  EXPECT_FALSE(tweens[2]->enabled());
  bot.Play(0);
  EXPECT_EQ(tweens[2]->direction(), -1);
  EXPECT_TRUE(tweens[2]->enabled());
  EXPECT_EQ(tweens[0]->direction(), 1);
  EXPECT_TRUE(tweens[0]->enabled());
  EXPECT_FALSE(tweens[1]->enabled());
  EXPECT_EQ(bot.currentTween, 0);
}

TEST_F(ScreenTest, LoadingGettingAndClearingScreens) {
  ScreenManager& m = manager();
  EXPECT_EQ(m.GetScreen(S::SniperScreen, false), nullptr);
  ScreenBase* sniper = m.GetScreen(S::SniperScreen, true);
  ASSERT_TRUE(sniper);
  EXPECT_FALSE(sniper->object().activeSelf());  // loaded hidden
  EXPECT_EQ(sniper->object().parent(), m.ScreenContainer.get());
  EXPECT_EQ(sniper->object().localScale(), ls::Vec3::one());
  EXPECT_EQ(m.GetScreen(S::SniperScreen, true), sniper);  // loaded once
  EXPECT_EQ(m.LoadScreen(S::None), nullptr);              // no template

  m.SetScreen(S::SelectRoleScreen);
  m.SetScreen(S::RunnerScreen);
  EXPECT_EQ(ScreenManager::GetCurrentScreen(), m.GetScreen(S::RunnerScreen, false));
  EXPECT_TRUE(ScreenManager::IsCurrentScreen(S::RunnerScreen));
  ScreenManager::PopLastScreen(S::SniperScreen);  // not on top: nothing
  EXPECT_EQ(m.screenStack.size(), 1u);
  ScreenManager::PopLastScreen(S::SelectRoleScreen);
  EXPECT_TRUE(m.screenStack.empty());

  m.SetScreen(S::SniperScreen);
  m.Clear();
  frame();
  EXPECT_TRUE(m.SCREENS.empty());
  EXPECT_TRUE(m.screenStack.empty());
  EXPECT_EQ(m.CurrentScreen(), S::SniperScreen);
  EXPECT_TRUE(m.ScreenContainer->getComponentsInChildren<ScreenBase>(true).empty());
  // Init removes screens left under the container.
  m.LoadScreen(S::RunnerScreen);
  m.Reset();  // forgotten, not destroyed
  EXPECT_EQ(m.ScreenContainer->getComponentsInChildren<ScreenBase>(true).size(), 1u);
  m.Init();
  frame();
  EXPECT_TRUE(m.ScreenContainer->getComponentsInChildren<ScreenBase>(true).empty());
}

TEST_F(UiGameTest, StaticQueriesWithoutAManagerAnswerEmpty) {
  EXPECT_EQ(ScreenManager::GetCurrentScreen(), nullptr);
  EXPECT_FALSE(ScreenManager::IsCurrentScreen(S::None));
  ScreenManager::PopLastScreen(S::SplashScreen);
  ScreenManager::ShowGadgets({Gadget::BotPanel});
  EXPECT_EQ(ScreenManager::InitNewGadget("GadgetPanelBot"), nullptr);
}

/// A registry in place of the game root: records the objects that register.
struct SpyRoot : ls::Component, NetworkObjectRegistry {
  std::vector<ls::Ref<NetworkObject>> objects;
  void AddNewNetWorkObject(NetworkObject& o) override {
    if (std::find(objects.begin(), objects.end(), &o) == objects.end()) objects.emplace_back(&o);
  }
};
struct CountingObject : NetworkObject {
  int syncs = 0;
  void SyncWithNetworkData() override { ++syncs; }
};

TEST_F(UiGameTest, NetworkObjectsRegisterAndRefreshBeforeTheFirstFrameAndOnReEnabling) {
  auto& root = ls::createObject("Root").addComponent<SpyRoot>();
  NetworkObjectRegistry::setCurrent(&root);
  auto& o = ls::createObject("Item").addComponent<CountingObject>();
  EXPECT_EQ(root.objects.size(), 1u);
  EXPECT_EQ(o.syncs, 0);  // the first enabling does not refresh
  frame();
  EXPECT_EQ(o.syncs, 1);  // before the first frame
  o.object().setActive(false);
  o.object().setActive(true);
  EXPECT_EQ(o.syncs, 2);
  EXPECT_TRUE(o.NotFirstTimeInited);
  // Popups and screens register too; a destroyed root is no registry.
  openUi();
  PopupConfirm::Create("hi", {}, "");
  EXPECT_EQ(root.objects.back().get(), PopupConfirm::instance.get());
  ls::destroy(root.object());
  frame();
  EXPECT_EQ(NetworkObjectRegistry::current(), nullptr);
  ls::createObject("Later").addComponent<CountingObject>();  // no registry: nothing to do
}

}  // namespace
}  // namespace longshot
