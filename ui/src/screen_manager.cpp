// Screens: loading by template, the back stack, switching, and the HUD panels.
#include "ls/ui/screen_manager.hpp"

#include <algorithm>
#include <set>

#include "ls/core/log.hpp"
#include "ls/engine/resources.hpp"
#include "ls/engine/scene.hpp"
#include "ls/ui/gadget_panels.hpp"
#include "ls/util/game_debug.hpp"
#include "ls/util/utils.hpp"

namespace longshot {

// These names are more than log text: LoadScreen looks up the component type by them and builds
// the template path from them, so they must match both. A value outside the enum gives "None".
const char* ToString(GameScreen screen) {
  switch (screen) {
    case GameScreen::None:
      return "None";
    case GameScreen::SplashScreen:
      return "SplashScreen";
    case GameScreen::SelectRoleScreen:
      return "SelectRoleScreen";
    case GameScreen::RunnerScreen:
      return "RunnerScreen";
    case GameScreen::SniperScreen:
      return "SniperScreen";
    case GameScreen::RunsScreen:
      return "RunsScreen";
  }
  return "None";
}

// --- ScreenBase ------------------------------------------------------------------------------

void ScreenBase::OnActive() {
  // The flag is set before firstTimeInit runs, so a nested OnActive can't start the setup a second
  // time. SyncWithNetworkData, by contrast, runs on every activation.
  if (!isFirstTimeInitialized) {
    isFirstTimeInitialized = true;
    firstTimeInit();
  }
  SyncWithNetworkData();
}

void ScreenBase::OnGoBack() {
  if (ScreenManager* m = ScreenManager::instance.get()) m->GoBack();
}

// --- ScreenManager: life ---------------------------------------------------------------------

void ScreenManager::onCreate() {
  if (ScreenManager* first = instance.get(); first && first != this) {
    // A copy that came with a reloaded scene: it leaves without touching the first one (its
    // Init would build screens under a container that is going away).
    object().setActive(false);
    ls::destroy(object());
    return;
  }
  // Set before Init, because Init can open a screen, and screen code such as OnGoBack reaches the
  // manager through this instance.
  instance = this;
  ls::keepAcrossScenes(object());
  Init();
}

void ScreenManager::Init() {
  // Screens that the scene already has in the container are removed, so the ones in use come from
  // LoadScreen. The container itself is spared even if it carries a ScreenBase.
  if (ls::SceneObject* container = ScreenContainer.get())
    for (ScreenBase* s : container->getComponentsInChildren<ScreenBase>(true))
      if (&s->object() != container) ls::destroy(s->object());
  // Just the "Splash" scene opens a screen by itself; in other scenes a caller has to use
  // SetScreen.
  if (ls::scenes::activeName() == "Splash") SetScreen(GameScreen::SelectRoleScreen);
}

void ScreenManager::Clear() {
  for (auto& [screen, base] : SCREENS)
    if (ScreenBase* b = base.get()) ls::destroy(b->object());
  SCREENS.clear();
  screenStack.clear();
}

// --- ScreenManager: the back stack -----------------------------------------------------------

ScreenBase* ScreenManager::SetScreen(GameScreen screen) {
  // Null is not only a sign of a failed load: it also comes back when the screen is already
  // current, or when the call turns into a step back.
  if (screen == _currentScreen) return nullptr;
  // Asking for the screen on top of the stack goes back instead of pushing, so switching between
  // two screens doesn't grow the stack. With RunnerScreen current and SelectRoleScreen on the
  // stack, SetScreen(SelectRoleScreen) leaves the stack empty.
  if (!screenStack.empty() && screenStack.back() == screen) {
    GoBack();
    return nullptr;
  }
  // None is not pushed, so the first screen shown starts with an empty stack and has no blank
  // screen behind it.
  if (_currentScreen != GameScreen::None) screenStack.push_back(_currentScreen);
  setScreenInternal(screen);
  auto it = SCREENS.find(screen);
  return it == SCREENS.end() ? nullptr : it->second.get();
}

void ScreenManager::GoBack() {
  if (!screenStack.empty()) {
    GameScreen back = screenStack.back();
    screenStack.pop_back();
    setScreenInternal(back);
  } else if (_currentScreen != GameScreen::SplashScreen) {
    // With an empty stack, going back leads to SplashScreen, the same answer LastScreen gives.
    // Once there, a further GoBack does nothing.
    setScreenInternal(GameScreen::SplashScreen);
  }
}

GameScreen ScreenManager::LastScreen() const {
  return screenStack.empty() ? GameScreen::SplashScreen : screenStack.back();
}

void ScreenManager::setScreenInternal(GameScreen screen) {
  // An entry can outlive its screen, so the Ref is tested as well as the key, and a destroyed
  // screen is loaded again.
  if (!SCREENS.count(screen) || !SCREENS[screen]) LoadScreen(screen);
  GameDebug::Log(std::string("setScreen ") + ToString(screen));
  if (auto old = SCREENS.find(_currentScreen); old != SCREENS.end())
    if (ScreenBase* before = old->second.get()) {
      before->OnDeactive();
      // Deactivated after this frame is drawn, so the old screen covers the frame in which the
      // new one appears. A screen shown again meanwhile stays.
      const ls::Ref<ScreenBase> leaving(before);
      // Copied for the delayed action, because _currentScreen has moved on by the time it runs.
      const GameScreen leavingScreen = _currentScreen;
      Utils::DoActionWaitFrame(
          *this,
          [this, leaving, leavingScreen] {
            if (ScreenBase* s = leaving.get(); s && _currentScreen != leavingScreen)
              s->object().setActive(false);
          },
          1);
    }
  if (auto now = SCREENS.find(screen); now != SCREENS.end())
    if (ScreenBase* next = now->second.get()) {
      // Activated before OnActive, so the first-time setup and the network sync run on an active
      // object.
      next->object().setActive(true);
      next->OnActive();
    }
  // Updated last: the old screen is looked up through this field, and during OnDeactive and
  // OnActive IsCurrentScreen still answers for the old screen.
  _currentScreen = screen;
}

ScreenBase* ScreenManager::LoadScreen(GameScreen screenName) {
  // Each screen's component type is named after its screen and registered by the folder that
  // owns it; until that folder is part of the game its template cannot load, which is said once
  // here rather than as a broken template.
  if (screenName != GameScreen::None && !ls::detail::findType(ToString(screenName))) {
    static std::set<GameScreen> told;
    if (told.insert(screenName).second)
      ls::log::warning(std::string("screen ") + ToString(screenName) +
                       ": no component type of that name is registered");
    return nullptr;
  }
  auto tpl = ls::resources::load<ls::Template>(std::string("GUI/Screens/") + ToString(screenName));
  if (!tpl) return nullptr;
  ls::SceneObject* container = ScreenContainer.get();
  // Without a container the screen goes under the manager's own object.
  ls::SceneObject& made = ls::instantiate(tpl->root(), container ? container : &object());
  // A screen keeps its template's local position, unlike the gadgets, which InitNewGadget moves to
  // zero.
  made.setLocalPosition(tpl->root().localPosition());
  made.setLocalScale(ls::Vec3::one());
  ScreenBase* base = made.getComponent<ScreenBase>();
  if (!base) {
    ls::log::warning(std::string("screen template GUI/Screens/") + ToString(screenName) +
                     " has no screen component");
    // Without a ScreenBase the object can't be kept in SCREENS, so it is destroyed here rather
    // than left behind.
    ls::destroy(made);
    return nullptr;
  }
  SCREENS[screenName] = ls::Ref<ScreenBase>(base);
  // Loading doesn't show a screen; setScreenInternal activates it. GetScreen with isForceLoad can
  // therefore prepare a screen ahead of its use.
  made.setActive(false);
  return base;
}

ScreenBase* ScreenManager::GetScreen(GameScreen screen, bool isForceLoad) {
  if (auto it = SCREENS.find(screen); it != SCREENS.end() && it->second) return it->second.get();
  return isForceLoad ? LoadScreen(screen) : nullptr;
}

// --- ScreenManager: statics ------------------------------------------------------------------

ScreenBase* ScreenManager::GetCurrentScreen() {
  ScreenManager* m = instance.get();
  // This getter can load: if the current screen's object is gone, it is built again. The result is
  // null without a manager or when loading fails.
  return m ? m->GetScreen(m->CurrentScreen(), true) : nullptr;
}

bool ScreenManager::IsCurrentScreen(GameScreen gameScreen) {
  ScreenManager* m = instance.get();
  return m && m->CurrentScreen() == gameScreen;
}

void ScreenManager::PopLastScreen(GameScreen scr) {
  ScreenManager* m = instance.get();
  // Drops one entry from the history without switching screens, and only when it is the expected
  // one, so a caller with an outdated view of the stack changes nothing.
  if (m && !m->screenStack.empty() && m->screenStack.back() == scr) m->screenStack.pop_back();
}

// The list is the complete wanted state, not a change to it: a panel whose gadget is absent gets
// hidden, and an empty list hides both. Each panel is taken from the container if it is there,
// otherwise made from its template, and then remembered.
void ScreenManager::ShowGadgets(const std::vector<Gadget>& listGadget) {
  ScreenManager* m = instance.get();
  if (!m) return;
  ls::SceneObject* container = m->ScreenContainer.get();
  auto has = [&](Gadget g) { return std::find(listGadget.begin(), listGadget.end(), g) != listGadget.end(); };
  if (!m->gadgetPanelBot) {
    GadgetPanelBot* found = container ? container->getComponentInChildren<GadgetPanelBot>() : nullptr;
    if (!found)
      if (ls::SceneObject* made = InitNewGadget("GadgetPanelBot"))
        found = made->getComponent<GadgetPanelBot>();
    // If neither way finds a panel, the Ref stays empty and the next call tries again.
    m->gadgetPanelBot = ls::Ref<GadgetPanelBot>(found);
  }
  if (!m->gadgetPanelTop) {
    GadgetPanelTop* found = container ? container->getComponentInChildren<GadgetPanelTop>() : nullptr;
    if (!found)
      if (ls::SceneObject* made = InitNewGadget("GadgetPanelTop"))
        found = made->getComponent<GadgetPanelTop>();
    m->gadgetPanelTop = ls::Ref<GadgetPanelTop>(found);
  }
  if (GadgetPanelBot* bot = m->gadgetPanelBot.get()) bot->object().setActive(has(Gadget::BotPanel));
  if (GadgetPanelTop* top = m->gadgetPanelTop.get()) top->object().setActive(has(Gadget::TopPanel));
}

ls::SceneObject* ScreenManager::InitNewGadget(std::string_view objName) {
  ScreenManager* m = instance.get();
  if (!m) return nullptr;
  auto tpl = ls::resources::load<ls::Template>("GUI/Gadget/" + std::string(objName));
  if (!tpl) return nullptr;
  ls::SceneObject* container = m->ScreenContainer.get();
  ls::SceneObject& made = ls::instantiate(tpl->root(), container ? container : &m->object());
  // The whole local transform is reset, so the gadget sits at its parent's origin whatever
  // placement the template was saved with.
  made.setLocalPosition(ls::Vec3::zero());
  made.setLocalScale(ls::Vec3::one());
  made.setLocalRotation(ls::Quat::identity());
  return &made;
}

}  // namespace longshot
