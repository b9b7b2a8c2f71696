#pragma once
// The screens around a battle that the application shell owns: the splash screen with its
// login button, and the role selection.
//
// SelectRoleScreen (template "GUI/Screens/SelectRoleScreen"; its buttons call these):
//   OnActive          the base activation, then the HUD panels BotPanel and TopPanel
//   OnSelectRunner    loads "L1_Envi" (the load completes after this frame), switches to the
//                     runner screen, sets the role Runner, logs "play_runner"; the role is
//                     set before the level's battle manager reads it
//   OnSelectSnipper   posts "GetDataRunner" (a bare request record) with the loading popup
//                     "Loading..." and retry; on success keeps the reply's run in
//                     GameManager.dataRunner, loads "L1_Envi", switches to the sniper screen,
//                     sets the role Sniper, logs "play_sniper". Until then nothing changes.
//                     When it fails, the failure popup offers TRY AGAIN, the bundled PRACTICE
//                     RUN and BACK (to this screen).
//   OnShowRuns        switches to the runs screen, where a sniper picks a stored run instead
//                     (ls/app/runs_screen.hpp)
//   OnReward, OnAchiement, OnQuest   the white notice "This feature comming soon" for 4 s
//   back key          the first screen has nowhere to go back to: it asks whether to quit the
//                     game (QUIT quits, STAY and the back key stay)
#include <string>

#include "ls/core/fields.hpp"
#include "ls/ui/screen_manager.hpp"

namespace longshot {

class SplashScreen : public ScreenBase {
 public:
  /// Declared; unused.
  std::string mUserName;

  /// Shows no HUD panel.
  void StartLogin();
  /// Switches to the role selection.
  void OnBtnLogin();
};

class SelectRoleScreen : public ScreenBase {
 public:
  /// The level both roles play.
  static constexpr const char* kLevelScene = "L1_Envi";
  static constexpr const char* kComingSoon = "This feature comming soon";

  void OnActive() override;
  void OnBackKey() override;
  void OnSelectRunner();
  void OnSelectSnipper();
  void OnShowRuns();
  void OnReward();
  void OnAchiement();
  void OnQuest();
};

/// Registers the splash, role selection and runs screens and the methods their templates' buttons
/// name.
void registerAppScreens();

}  // namespace longshot
