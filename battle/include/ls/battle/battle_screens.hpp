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
#include "ls/uikit/sprite.hpp"

namespace longshot {

class AISniper;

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

/// The runner's battle screen. Beside the countdown and the joystick it shows what a runner
/// needs to read the level and the sniper:
///   the route cue       an arrow turned towards the way to the finish (the level's RouteCue)
///                       and the distance left along it ("FINISH 182 m")
///   the warning         while the computer sniper aims at the runner: a badge beside the top
///                       of the view with how far its aim has come, a glint over the sniper's
///                       post and a sound when it starts; while it holds a shot it owes (the
///                       runner hid before it fired) the badge says that it fires the moment it
///                       sees the runner again; while it reloads after a shot the badge turns
///                       green with the reload's time left: the moment to run
///   shots               a red flash when one hits, "MISSED" when one misses
///   the control hint    in the first `hintBattles` runner battles: how to run and what the
///                       glint means, until the runner has run `hintUntilRun` units
/// What the screen shows is also told in Shown, which is all a bot that plays from the screen
/// may know.
class RunnerScreen final : public ScreenBase {
 public:
  ls::Ref<ls::ui::Label> lbTime;
  ls::Ref<ls::SceneObject> cue;
  ls::Ref<ls::SceneObject> cueArrow;
  ls::Ref<ls::ui::Label> lbCue;
  ls::Ref<ls::SceneObject> warning;
  ls::Ref<ls::ui::Sprite> warningChip;
  ls::Ref<ls::ui::Sprite> warningIcon;
  ls::Ref<ls::ui::Label> lbWarning;
  ls::Ref<ls::ui::Sprite> warningBar;
  /// A HUD marker (UIFollowWorldObject) that the screen points at the computer sniper.
  ls::Ref<ls::SceneObject> glint;
  ls::Ref<ls::ui::Sprite> glintSprite;
  ls::Ref<ls::ui::Sprite> hitFlash;
  ls::Ref<ls::ui::Label> lbShot;
  ls::Ref<ls::SceneObject> hint;
  /// How many of the first runner battles show the control hint.
  int hintBattles = 3;
  /// The hint goes once the runner is this far from where it started (units).
  float hintUntilRun = 25.f;
  LS_FIELDS(RunnerScreen, lbTime, cue, cueArrow, lbCue, warning, warningChip, warningIcon, lbWarning, warningBar,
            glint, glintSprite,
            hitFlash, lbShot, hint, hintBattles, hintUntilRun)

  /// Seconds left in the battle.
  float timeConLai = BattleCountdown::kLimit;

  /// What the screen shows in this frame.
  struct Shown {
    /// The route cue: its arrow's angle on screen (degrees clockwise from straight up) and the
    /// distance it gives.
    bool cue = false;
    float cueDegrees = 0;
    int cueMetres = 0;
    /// The sniper's warning: its aim so far (0..1), and whether it holds a shot it owes.
    bool warning = false;
    bool holding = false;
    float aimProgress = 0;
    /// The sniper reloads after a shot: the share of the reload still to come (1 to 0).
    bool reloading = false;
    float reloadLeft = 0;
    /// The glint over the sniper's post, in screen pixels (x right, y up), when it is in view.
    bool glint = false;
    ls::Vec2 glintAt;
    /// A shot in the last moment: it hit (the flash), it missed ("MISSED").
    bool hitFlash = false;
    bool missed = false;
    bool hint = false;
  };
  const Shown& shown() const { return shown_; }

  void OnActive() override;
  void OnDeactive() override;
  void onFrame() override;
  void OnBackKey() override { BattleLeave::Ask(); }
  /// The screen's LEAVE button.
  void OnLeave() { BattleLeave::Ask(); }

 private:
  void ShowCue();
  void ShowWarning();
  void ShowShots();
  void ShowHint();
  void OnShot(const AISniper& sniper);

  Shown shown_;
  int shotsSeen_ = 0;
  bool wasAiming_ = false;
  float flash_ = 0;   // seconds of the hit flash left
  float missed_ = 0;  // seconds of "MISSED" left
  bool hintOn_ = false;
  bool hintStartKnown_ = false;
  ls::Vec3 hintStart_;
};

class SniperScreen final : public ScreenBase {
 public:
  /// The guidance label, shown and hidden by the sniper rig; its text is screen content.
  ls::Ref<ls::ui::Label> textHuongDan;
  /// The scope's crosshair, shown and hidden by the sniper rig.
  ls::Ref<ls::SceneObject> crossHair;
  float timeConLai = BattleCountdown::kLimit;
  ls::Ref<ls::ui::Label> lbTime;
  /// What a miss shows at the crosshair ("MISS"), for a moment.
  ls::Ref<ls::ui::Label> lbMiss;
  /// How far the view turns for a pointer's travel, at any zoom: 1 moves the crosshair over the
  /// picture by as many pixels as the pointer moved.
  float aimGain = 1.f;
  LS_FIELDS(SniperScreen, textHuongDan, crossHair, lbTime, lbMiss, aimGain)

  /// Sets the screen's touch pads so that a pointer's pixel turns the view by `aimGain` of a
  /// pixel of the picture seen through a camera of `fieldOfView` degrees (vertical).
  void ScaleAim(float fieldOfView);
  /// Shows "MISS" at the crosshair for a moment.
  void ShowMiss();

  void OnActive() override;
  void onFrame() override;
  /// Lowers a raised scope (no shot); otherwise asks to leave.
  void OnBackKey() override;
  void OnLeave() { BattleLeave::Ask(); }

 private:
  float missLeft_ = 0;
};

}  // namespace longshot
