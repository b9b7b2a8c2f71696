#pragma once
// Sniper: the player's rifle rig in the sniper role; the rig's camera is the level's main camera.
//
// Press and hold to raise the scope (Prepare: the camera's position tween slides it to the
// eyepiece; at its end Aim: crosshair on, rifle model off, field of view 5°), drag to aim (the
// look controller turns the rig and the camera from the touch pad's axes; the rig's local pitch
// and yaw are then clamped to its limits), release to fire (Fire). A release before the scope is
// up fires nothing. A shot is a ray from the camera along its view: a runner body hit dies in
// slow motion, the battle ends and the kill camera (bulletLastHit) flies towards the victim,
// after which the "VICTORY" result follows; a miss shows its trail (and dust on the ground) and
// costs the reload: TIME_STAY_FIRE_NOHIT in Fire, then 1 s in Reload, back to None.
//
// A press while a popup is open, or one on a button of the screen, is not the rifle's: it
// neither raises the scope nor fires.
//
// Each frame (while the battle lasts) it also shows the sniper screen's guidance label after 3 s
// without a raised scope, and its first idle frame. On a desktop the left mouse button is the
// finger; the look controller locks the cursor at the first aim, and from then on its lock is
// refreshed every frame of the battle: Escape unlocks it, a release locks it again.
//
//   state     pointer down           pointer up                 frames
//   None      Prepare, scope rises   -                          rifle model shown
//   Prepare   -                      None, FinishFire, no shot  scope tween's end: Aim
//   Aim       -                      Fire: the shot             held: look step, clamp
//   Fire      -                      -                          timeCyc < 0: Reload, FinishFire
//   Reload    -                      -                          timeCyc < 0: None, "Default"
// Clips used by name: "Reload", "Default".
#include "ls/anim/player.hpp"
#include "ls/battle/sniper_state.hpp"
#include "ls/core/fields.hpp"
#include "ls/engine/camera.hpp"
#include "ls/engine/handle.hpp"
#include "ls/engine/layers.hpp"
#include "ls/engine/look.hpp"
#include "ls/engine/object.hpp"

namespace longshot {

class BaseRunner;
class SniperScreen;

class Sniper final : public ls::Component {
 public:
  /// The rifle's clips; found among the rig and its children at creation.
  ls::Ref<ls::anim::AnimationPlayer> animationPlayer;
  ls::FirstPersonLook lookControl;
  float MouseSentitive = 0.005f;
  /// Limits of the rig's local pitch and yaw, degrees.
  float minRotX = 0;
  float maxRotX = 35;
  float minRotY = -15;
  float maxRotY = 10;
  /// The camera's local position at full scope.
  ls::Vec3 PosOnCrosshair{0.1072f, -0.073f, 0.573f};
  float speedCamRotate = 5.0f;
  SniperState state = SniperState::None;
  ls::LayerMask layerMask;
  /// Seconds left in Fire or Reload.
  float timeCyc = 0;
  /// The rifle model seen when not scoped.
  ls::Ref<ls::SceneObject> gun;
  /// Seconds in Fire before the reload.
  float TIME_STAY_FIRE_NOHIT = 0.3f;
  /// The kill-camera bullet (with its own camera); inactive until a kill.
  ls::Ref<ls::SceneObject> bulletLastHit;
  /// The scope camera rig, switched off at a kill.
  ls::Ref<ls::SceneObject> shootCamera;
  /// How far short of the victim the kill camera stops, units.
  float DistanceDienCamLastHit = 5.0f;
  /// Seconds of the kill camera's flight.
  float TimeCamLastHit = 1.5f;
  /// The bullet model, hidden when the flight ends.
  ls::Ref<ls::SceneObject> vienDan;
  LS_FIELDS(Sniper, MouseSentitive, minRotX, maxRotX, minRotY, maxRotY, PosOnCrosshair, speedCamRotate,
            layerMask, gun, TIME_STAY_FIRE_NOHIT, bulletLastHit, shootCamera, DistanceDienCamLastHit,
            TimeCamLastHit, vienDan)

  /// Seconds until the guidance label shows.
  float timeShowHuongDan = 0;

  /// The look step: the look controller turns rig and camera (nothing at time scale 0).
  void RotateView();
  /// Back from the scope: crosshair off, field of view 35°, rifle model on, camera at the rig.
  void FinishFire();
  /// The back key while the scope rises or is up: back from the scope without a shot (the
  /// release that follows fires nothing). False, and nothing done, in any other state.
  bool LowerScope();
  /// Where the kill camera flies towards and looks at: the victim's middle, or the point the
  /// shot hit when something stands between `from` and that middle.
  static ls::Vec3 KillCameraAim(const BaseRunner& victim, ls::Vec3 hitPoint, ls::Vec3 from);
  /// Maps an angle of 0..360 to -180..180, as a local Euler angle is clamped.
  static float SignedAngle(float degrees) { return degrees > 180.f ? degrees - 360.f : degrees; }

  void onCreate() override;
  void onStart() override;
  void onFrame() override;

 private:
  void RaiseScope();
  void Fire();
  void Kill(BaseRunner& hitbox, ls::Vec3 hitPoint);
  void ClampRig();
  void Recoil();
  SniperScreen* Screen() const;
  /// Whether the pointer is over a button of the UI (the screen's LEAVE).
  static bool OverScreenButton();
  void ShowCrossHair(bool show) const;

  /// The look controller has taken the cursor (the first look step).
  bool cursorTaken_ = false;
};

}  // namespace longshot
