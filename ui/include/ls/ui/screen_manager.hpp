#pragma once
// Screens and the screen manager.
//
// A screen is a full-size UI page with a ScreenBase component, made from the template
// "GUI/Screens/<GameScreen name>" the first time it is needed and kept for reuse. The screen
// types themselves live in the folders that own them; the manager finds a screen's component
// type through the template (the type's registered name), so this folder links none of them.
//
// Back stack (SetScreen):
//   the screen shown now              nothing happens, OnActive does not run again
//   the screen on top of the stack    a step back: GoBack()
//   any other screen                  the current one (unless None) is pushed, then shown
// GoBack pops the top and shows it; with an empty stack it shows SplashScreen (nothing when
// that is already shown).
//
// Switching (setScreenInternal): the old screen's OnDeactive runs at once, its object is
// deactivated after this frame is drawn (so no frame shows no screen); the new screen's object
// is activated and its OnActive runs.
//
// A screen's component type is named after its screen ("SelectRoleScreen"); a screen whose type
// is not registered (its folder is not part of the build) is reported once and not shown.
//
// The manager lives across scene loads. A second manager arriving with a reloaded scene
// deactivates and destroys its own object at creation and does nothing else.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "ls/core/fields.hpp"
#include "ls/engine/handle.hpp"
#include "ls/engine/object.hpp"
#include "ls/ui/network_object.hpp"

namespace longshot {

enum class GameScreen : int32_t {
  None = 0,
  SplashScreen = 1,
  SelectRoleScreen = 2,
  RunnerScreen = 3,
  SniperScreen = 4,
  /// The stored runs a sniper may pick from (reached from the role selection).
  RunsScreen = 5
};
enum class Gadget : int32_t { None = 0, BotPanel = 1, TopPanel = 2, RightPanel = 3 };

/// The name of a screen as the templates spell it ("SelectRoleScreen"); "None" for None.
const char* ToString(GameScreen screen);

class GadgetPanelBot;
class GadgetPanelTop;

/// The base of every screen.
class ScreenBase : public NetworkObject {
 public:
  bool isFirstTimeInitialized = false;

  /// Each showing: firstTimeInit at the first, then SyncWithNetworkData. Screens extend it and
  /// choose their HUD panels there with ScreenManager::ShowGadgets.
  virtual void OnActive();
  /// Each hiding; nothing in the base.
  virtual void OnDeactive() {}
  /// Once, at the first showing; nothing in the base.
  virtual void firstTimeInit() {}
  /// The screen's own back action (for a back button on the screen): the manager's GoBack.
  virtual void OnGoBack();
  /// The back key, pressed while no popup is open (the popup manager asks the current screen).
  /// Nothing in the base: only screens with a way back take it.
  virtual void OnBackKey() {}
};

class ScreenManager : public ls::Component {
 public:
  static inline ls::Ref<ScreenManager> instance;

  /// The screens to go back to, most recent last.
  std::vector<GameScreen> screenStack;
  std::map<GameScreen, ls::Ref<ScreenBase>> SCREENS;
  /// Where screens and HUD panels are placed; set in the scene.
  ls::Ref<ls::SceneObject> ScreenContainer;
  ls::Ref<GadgetPanelTop> gadgetPanelTop;
  ls::Ref<GadgetPanelBot> gadgetPanelBot;
  LS_FIELDS(ScreenManager, ScreenContainer)

  GameScreen CurrentScreen() const { return _currentScreen; }
  void setCurrentScreen(GameScreen s) { _currentScreen = s; }

  /// Shows a screen with back-stack bookkeeping; the screen, or nullptr when nothing new was
  /// shown (the current screen, a step back, or a screen without a template).
  ScreenBase* SetScreen(GameScreen screen);
  void GoBack();
  /// Shows a screen without touching the back stack.
  void setScreenInternal(GameScreen screen);
  /// Loads and registers a screen (hidden); nullptr when its template is missing or has no
  /// ScreenBase.
  ScreenBase* LoadScreen(GameScreen screenName);
  /// The loaded screen; when not loaded yet, loads it with isForceLoad, else nullptr.
  ScreenBase* GetScreen(GameScreen screen, bool isForceLoad);
  void Init();
  /// Destroys every loaded screen, forgets them and empties the back stack.
  void Clear();
  /// Forgets every loaded screen without destroying it.
  void Reset() { SCREENS.clear(); }
  void ClearBackStack() { screenStack.clear(); }
  /// The top of the back stack, or SplashScreen when it is empty.
  GameScreen LastScreen() const;

  static ScreenBase* GetCurrentScreen();
  static bool IsCurrentScreen(GameScreen gameScreen);
  static void PopLastScreen(GameScreen scr);
  /// Shows the HUD panels named in the list and hides the others; panels are made from their
  /// templates at the first call that finds none.
  static void ShowGadgets(const std::vector<Gadget>& listGadget);
  /// A HUD panel from "GUI/Gadget/<objName>" under the screen container, or nullptr.
  static ls::SceneObject* InitNewGadget(std::string_view objName);

  void onCreate() override;

 private:
  GameScreen _currentScreen = GameScreen::None;
};

}  // namespace longshot
