// The popup stack: depths of placed popups, the HUD camera rule, the back key, hiding and showing.
#include <gtest/gtest.h>

#include "ls/uikit/widget.hpp"
#include "ui_test_support.hpp"

namespace longshot {
namespace {

using test::UiGameTest;

/// A popup kind for the stack's own tests: counts its back actions.
struct SpyPopup : PopupBase {
  // Starts at 0 for each popup, so a comparison across two popups shows which of them received a
  // press, not just that one did.
  int backs = 0;
  void OnBackBtnClick() override { ++backs; }
};

/// A popup object with one panel per (depth, sorting order), the first on the root.
ls::SceneObject& spyPopup(const std::vector<std::pair<int, int>>& panels, const char* name = "Spy") {
  // With an empty panel list the object still exists but carries no panel. Further panels go on
  // children named "Inner", which makes them part of the same popup when it is placed.
  ls::SceneObject& root = ls::createObject(name);
  root.addComponent<SpyPopup>();
  for (size_t i = 0; i < panels.size(); ++i) {
    ls::SceneObject& o = i == 0 ? root : ls::createObject("Inner", &root);
    auto& p = o.addComponent<ls::ui::Panel>();
    p.depth = panels[i].first;
    p.sortingOrder = panels[i].second;
  }
  return root;
}

// A panel put under the manager before the popup arrives. The name is part of the case, because
// two names are left out when Add looks for the highest panel.
struct Existing {
  const char* name;
  int depth, order;
};
// The values expected on one panel after Add, listed in the same order as the popup's panels.
struct Placed {
  int depth, order;
  bool useSortingOrder;
};

// The new depth is the highest counted depth, taken as at least 10, plus the panel's own depth
// plus 1: over 11, a panel at 2 lands on 11 + 2 + 1 = 14. Sorting orders stay as they are while
// the counted panels are at order 0. Over an order of 5, an own order of 1 becomes 5 + 1 + 1 = 7
// and useSortingOrder is switched on.
TEST_F(UiGameTest, AddLiftsEachPanelAboveThoseUnderTheManager) {
  struct Case {
    const char* what;
    std::vector<Existing> under;
    std::vector<std::pair<int, int>> panels;  // of the new popup: depth, sorting order
    std::vector<Placed> expected;
  };
  const Case cases[] = {
      {"first popup, nothing above depth 10", {{"Old", 10, 0}, {"Low", 3, 0}}, {{0, 0}}, {{11, 0, false}}},
      {"over a popup now at depth 11", {{"Popup", 11, 0}}, {{2, 0}}, {{14, 0, false}}},
      {"a notification at 50 does not count", {{"PopupSystemNotify", 50, 0}}, {{0, 0}}, {{11, 0, false}}},
      {"a PauseBattle panel does not count", {{"PauseBattle", 40, 9}}, {{0, 1}}, {{11, 1, false}}},
      {"a sorting order of 5 lifts orders too", {{"Old", 0, 5}}, {{0, 1}}, {{11, 7, true}}},
      {"each panel keeps its offset", {}, {{0, 0}, {3, 2}}, {{11, 0, false}, {14, 2, false}}},
  };
  PopupManager& m = openUi();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const Existing& e : c.under) {
      // These objects carry a bare panel and no popup component, so they affect the depths without
      // being entries in the stack.
      auto& p = ls::createObject(e.name, &m.object()).addComponent<ls::ui::Panel>();
      p.depth = e.depth;
      p.sortingOrder = e.order;
    }
    ls::SceneObject& popup = spyPopup(c.panels);
    // The last argument asks for a stack entry as well as placement, and the IsOnTop check below
    // relies on it.
    m.Add(popup, {5, 6, 7}, true);
    EXPECT_EQ(popup.parent(), &m.object());
    EXPECT_EQ(popup.localPosition(), (ls::Vec3{5, 6, 0}));  // z is not used
    auto panels = popup.getComponentsInChildren<ls::ui::Panel>(true);
    // This must stop the test on a mismatch, since the loop below indexes both lists with the same
    // i.
    ASSERT_EQ(panels.size(), c.expected.size());
    for (size_t i = 0; i < panels.size(); ++i) {
      EXPECT_EQ(panels[i]->depth, c.expected[i].depth) << "panel " << i;
      EXPECT_EQ(panels[i]->sortingOrder, c.expected[i].order) << "panel " << i;
      EXPECT_EQ(panels[i]->useSortingOrder, c.expected[i].useSortingOrder) << "panel " << i;
    }
    EXPECT_TRUE(m.IsOnTop(popup.getComponent<SpyPopup>()));
    // Every row uses the same manager, so it has to be emptied, and the frame lets the destruction
    // finish. Otherwise the popup left at 14 by the second row would turn the third row's expected
    // 11 into 15.
    m.RemoveAllPopup();
    frame();
    EXPECT_FALSE(m.IsPopupMenuShowing());
  }
}

// The popup is parented first, so its own panel at 20 is also the highest one found: 20 + 20 + 1 =
// 41. A popup that must not count itself has to be added before it is parented.
TEST_F(UiGameTest, AddCountsThePopupsOwnPanelsWhenItIsAlreadyUnderTheManager) {
  PopupManager& m = openUi();
  ls::SceneObject& popup = spyPopup({{20, 0}});
  popup.setParent(&m.object(), false);
  m.Add(popup, {}, false);
  EXPECT_EQ(popup.getComponent<ls::ui::Panel>()->depth, 41);
  EXPECT_FALSE(m.IsPopupMenuShowing());  // not added to the stack
}

// BringToTop uses the same sum as Add but lets a PauseBattle panel count. Since the popup is
// already a child, its own depth enters the sum twice once it exceeds 10, so repeated calls grow
// quickly: 2, 13, 27, 68.
TEST_F(UiGameTest, BringToTopSkipsOnlyNotificationsAndRaisesFurtherEachCall) {
  PopupManager& m = openUi();
  ls::createObject("PopupSystemNotify", &m.object()).addComponent<ls::ui::Panel>().depth = 50;
  ls::SceneObject& popup = spyPopup({{2, 0}});
  popup.setParent(&m.object(), false);
  m.BringToTop(popup);
  EXPECT_EQ(popup.getComponent<ls::ui::Panel>()->depth, 13);  // 10 + 2 + 1
  m.BringToTop(popup);
  EXPECT_EQ(popup.getComponent<ls::ui::Panel>()->depth, 27);  // its own 13 now counts
  ls::createObject("PauseBattle", &m.object()).addComponent<ls::ui::Panel>().depth = 40;
  m.BringToTop(popup);
  EXPECT_EQ(popup.getComponent<ls::ui::Panel>()->depth, 40 + 27 + 1);
}

TEST_F(UiGameTest, TheHudCameraIsOnExactlyWhileNoPopupIsInTheStack) {
  PopupManager& m = openUi();
  ls::Camera* hud = GUIManager::Instance->HudCamera();
  ASSERT_TRUE(hud);
  EXPECT_EQ(m.hudCameraForRule(), hud);
  EXPECT_TRUE(hud->enabled());
  ls::SceneObject& popup = spyPopup({{0, 0}});
  m.Add(popup, {}, true);
  // The camera is switched during the frame, not inside Add or RemovePopup, so a frame has to pass
  // before each check.
  frame();
  EXPECT_FALSE(hud->enabled());
  // The rule wins over other switching from the next frame on.
  GUIManager::Instance->TurnOnHudCamera();
  frame();
  EXPECT_FALSE(hud->enabled());
  m.RemovePopup(popup.getComponent<SpyPopup>());
  frame();
  EXPECT_TRUE(hud->enabled());
  // A notification is never in the stack: the HUD stays, the back key does nothing.
  PopupSystemNotify::Create("hello", PopupSystemNotify::NotifyColor::White, 4);
  pressBack();
  EXPECT_TRUE(hud->enabled());
  EXPECT_TRUE(PopupSystemNotify::instance);
  // With the rule off the camera is left alone.
  m.hideHUDWhileShowingPopup = false;
  GUIManager::Instance->TurnOffHudCamera();
  // This popup stays in the stack to the end of the test. The camera being off proves little here,
  // as the rule would give the same result. Turning it on below with the popup still open is what
  // shows the rule is inactive.
  m.Add(spyPopup({{0, 0}}), {}, true);
  frames(2);
  EXPECT_FALSE(hud->enabled());
  GUIManager::Instance->TurnOnHudCamera();
  frames(2);
  EXPECT_TRUE(hud->enabled());
}

TEST_F(UiGameTest, TheBackKeyAsksOnlyTheTopPopupAndAHiddenTopBlocksIt) {
  PopupManager& m = openUi();
  ls::SceneObject& a = spyPopup({{0, 0}}, "A");
  ls::SceneObject& b = spyPopup({{0, 0}}, "B");
  // The order of the calls sets the stack: A goes below and B on top.
  m.Add(a, {}, true);
  m.Add(b, {}, true);
  auto* spyA = a.getComponent<SpyPopup>();
  auto* spyB = b.getComponent<SpyPopup>();
  pressBack();
  EXPECT_EQ(spyA->backs, 0);
  EXPECT_EQ(spyB->backs, 1);
  frame();  // one press, one back action
  EXPECT_EQ(spyB->backs, 1);

  // Hiding deactivates the top popup too, yet both keep their entries. B is therefore still the
  // one the key would go to, and being inactive it does not react.
  m.HideAllPreviousPopup();
  EXPECT_FALSE(a.activeSelf());
  EXPECT_FALSE(b.activeSelf());
  EXPECT_EQ(m.listCurrentPopup.size(), 2u);  // the stack itself is unchanged
  pressBack();
  // The sum is still the single action from the first press, so the key did not fall through to A
  // either.
  EXPECT_EQ(spyA->backs + spyB->backs, 1);
  m.ShowAllPreviousPopup();
  EXPECT_TRUE(b.activeSelf());
  EXPECT_TRUE(m.showingPopups.empty());
  pressBack();
  EXPECT_EQ(spyB->backs, 2);

  // A popup destroyed without being unlinked leaves no dead entry on top.
  ls::destroy(b);
  frame();
  pressBack();
  EXPECT_EQ(spyA->backs, 1);
  EXPECT_TRUE(m.IsOnTop(spyA));
}

/// A screen that counts the back keys it is given.
struct BackSpyScreen : ScreenBase {
  int backs = 0;
  void OnBackKey() override { ++backs; }
};

TEST_F(UiGameTest, WithNoPopupOpenTheBackKeyGoesOnceToTheScreenShown) {
  PopupManager& m = openUi();
  ScreenManager& screens = *ScreenManager::instance;
  auto& spy = ls::createObject("Spy screen").addComponent<BackSpyScreen>();
  // Registers the spy under the id made current on the next line, so the manager finds this object
  // for that id.
  screens.SCREENS[GameScreen::RunsScreen] = ls::Ref<ScreenBase>(&spy);
  screens.setCurrentScreen(GameScreen::RunsScreen);
  pressBack();
  EXPECT_EQ(spy.backs, 1);
  // A frame without a new press, which would expose a key state still read as pressed.
  frame();
  EXPECT_EQ(spy.backs, 1) << "one press, one back action";

  ls::SceneObject& popup = spyPopup({{0, 0}});
  m.Add(popup, {}, true);
  pressBack();
  EXPECT_EQ(popup.getComponent<SpyPopup>()->backs, 1);
  EXPECT_EQ(spy.backs, 1) << "an open popup takes the key alone";
  m.HideAllPreviousPopup();
  pressBack();
  EXPECT_EQ(spy.backs, 1) << "a hidden popup still holds it";
}

// RemoveAllPopup depends on the stack: when it is empty the manager's children are left alone, and
// when it has an entry all of them are destroyed, including a notification that was never in the
// stack.
TEST_F(UiGameTest, StackQueriesAndRemovingEveryPopup) {
  PopupManager& m = openUi();
  EXPECT_FALSE(m.IsOnTop(nullptr));
  m.RemoveFrontPopup();  // an empty stack: nothing
  PopupSystemNotify::Create("note", PopupSystemNotify::NotifyColor::White, 4);
  m.RemoveAllPopup();  // an empty stack leaves the notification
  frame();
  EXPECT_TRUE(PopupSystemNotify::instance);

  ls::SceneObject& only = spyPopup({{0, 0}});
  m.Add(only, {}, true);
  auto* spy = only.getComponent<SpyPopup>();
  EXPECT_TRUE(m.IsOnTop(spy));
  m.AddToCurrent(*spy);  // already there: no second entry
  EXPECT_EQ(m.listCurrentPopup.size(), 1u);
  m.RemoveAllPopup();
  // The objects go at the end of the frame, so the child count is meaningful only after it.
  frame();
  EXPECT_FALSE(PopupSystemNotify::instance);  // every child goes
  EXPECT_FALSE(m.IsPopupMenuShowing());
  EXPECT_EQ(m.object().childCount(), 0u);
}

// A known template name gives an object under the manager, at scale one and on the stack. An
// unknown name gives null and leaves the stack at its one entry.
TEST_F(UiGameTest, GeneralCreationPlacesATemplateOnTopOrAddsNothing) {
  PopupManager& m = openUi();
  ls::SceneObject* made = PopupBase::GereralCreate("PopupConfirm");
  ASSERT_TRUE(made);
  EXPECT_EQ(made->parent(), &m.object());
  EXPECT_EQ(made->localScale(), ls::Vec3::one());
  EXPECT_TRUE(m.IsOnTop(made->getComponent<PopupBase>()));
  EXPECT_EQ(PopupBase::GereralCreate("NoSuchPopup"), nullptr);
  EXPECT_EQ(m.listCurrentPopup.size(), 1u);
}

TEST_F(UiGameTest, TheManagerIsFoundOnceAndFindsItsCamera) {
  // Must run before openUi, while no manager exists, to show that the lookup then answers null.
  EXPECT_EQ(PopupManager::instance(), nullptr);
  PopupManager& m = openUi();
  EXPECT_EQ(PopupManager::instance(), &m);
  ASSERT_TRUE(m.camPopup);
  // The camera belongs to an object at or above the manager, so moving the manager in the
  // hierarchy can change which one is found.
  EXPECT_EQ(m.camPopup.get(), m.object().getComponentInParent<ls::Camera>());
  EXPECT_TRUE(m.camPopup->cullingMask.contains(ls::layers::kGUIPopup));
  EXPECT_EQ(GUIManager::Instance->PopupCamera(), m.camPopup.get());
}

}  // namespace
}  // namespace longshot
