#pragma once
// The battle screens of the two roles, "GUI/Screens/RunnerScreen" and "GUI/Screens/SniperScreen".
//
// Both show the countdown of the battle's 90-second limit: every frame of a live battle
// (a battle manager exists and its battle is not over) the time left goes down by the frame's
// game time and the label reads "Close after: <whole seconds, truncated towards zero>s". When
// the time left falls below 0 the result opens in that same frame, "VICTORY" for the sniper and
// "DEFEAT" for the runner (the limit counts against the runner in both roles), and the battle
// ends without an upload. Each showing starts the count again at 90 and hides both HUD panels.
//
// RunnerScreen also holds the joystick; SniperScreen holds the scope's crosshair and the
// guidance label, which the sniper rig shows and hides, and the touch pad that aims.
//
// The way out of a battle under way: the back key and the screen's LEAVE button ask "Leave the
// battle?" (BattleLeave) while the battle stands still (time scale 0); LEAVE ends it as lost
// with nothing uploaded and shows the role selection, STAY and the back key go on where it
// stood. On the sniper screen the back key first lowers a raised scope without firing; the
// next press asks.
#include "ls/core/fields.hpp"
#include "ls/engine/handle.hpp"
#include "ls/ui/screen_manager.hpp"
#include "ls/uikit/label.hpp"

namespace longshot {

/// What the countdown of both battle screens does in one frame.
class BattleCountdown {
 public:
  static constexpr float kLimit = 90.f;
  /// "Close after: 89s" for 89.99 s left; "Close after: 0s" for -0.006 s.
  static std::string Text(float timeConLai);
  /// One frame: lowers `timeConLai`, writes the label and ends the battle once it is below 0.
  static void Tick(float& timeConLai, const ls::Ref<ls::ui::Label>& lbTime);
};

/// The question that leaves a battle.
class BattleLeave {
 public:
  /// Asks "Leave the battle?" while the battle stands still; nothing once it is over or while
  /// the question is open.
  static void Ask();
  /// Whether the question is open.
  static bool Asking();
};

class RunnerScreen final : public ScreenBase {
 public:
  ls::Ref<ls::ui::Label> lbTime;
  /// Seconds left in the battle.
  float timeConLai = BattleCountdown::kLimit;
  LS_FIELDS(RunnerScreen, lbTime)

  void OnActive() override;
  void onFrame() override;
  void OnBackKey() override { BattleLeave::Ask(); }
  /// The screen's LEAVE button.
  void OnLeave() { BattleLeave::Ask(); }
};

class SniperScreen final : public ScreenBase {
 public:
  /// The guidance label, shown and hidden by the sniper rig; its text is screen content.
  ls::Ref<ls::ui::Label> textHuongDan;
  /// The scope's crosshair, shown and hidden by the sniper rig.
  ls::Ref<ls::SceneObject> crossHair;
  float timeConLai = BattleCountdown::kLimit;
  ls::Ref<ls::ui::Label> lbTime;
  LS_FIELDS(SniperScreen, textHuongDan, crossHair, lbTime)

  void OnActive() override;
  void onFrame() override;
  /// Lowers a raised scope (no shot); otherwise asks to leave.
  void OnBackKey() override;
  void OnLeave() { BattleLeave::Ask(); }
};

}  // namespace longshot
