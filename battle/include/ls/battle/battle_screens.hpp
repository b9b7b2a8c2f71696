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

class RunnerScreen final : public ScreenBase {
 public:
  ls::Ref<ls::ui::Label> lbTime;
  /// Seconds left in the battle.
  float timeConLai = BattleCountdown::kLimit;
  LS_FIELDS(RunnerScreen, lbTime)

  void OnActive() override;
  void onFrame() override;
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
};

}  // namespace longshot
