#pragma once
// BattleManager: the one component of the level that every battle behaviour consults. At
// creation it switches on the scene objects of the chosen role and, in the sniper role, hands
// the downloaded run to the replayed body. It counts physics steps (the tick on which recording
// and playback align), holds the cover list and the current run's record, owns the end of the
// battle (gameOver, the upload of a finished run) and plays the shot effects.
//
// Order within one physics step (the same in every battle):
//   1. run playback (RunnerReplay) applies the frame stamped with the steps completed so far,
//   2. the computer sniper (AISniper) looks and shoots,
//   3. tickNumber goes up by one,
//   4. the runtime modules step, in the order they were installed: the collision world with its
//      trigger events, then the agents that move in physics steps.
// A frame recorded after step N carries tick N and is played back in step N + 1, before the
// body moves, exactly as the recorded body moved in step N + 1; the finish's stop, recorded
// from a trigger event of step N + 1, carries tick N + 1.
//
// Sections: outcome signal, BattleManager (scene settings, state, end of battle, effects).
#include <optional>
#include <string>
#include <vector>

#include "ls/app/game_manager.hpp"
#include "ls/core/fields.hpp"
#include "ls/engine/handle.hpp"
#include "ls/engine/object.hpp"
#include "ls/ui/popup_ket_qua.hpp"
#include "ls/uikit/callbacks.hpp"
#include "ls/wire/replay.hpp"

namespace longshot {

class RunnerReplay;
class AISniper;

/// How a battle ended, as its result tells it.
enum class BattleEnd { None, Finish, Shot, TimeUp, HitRunner, HitDecoy, Left };

/// What the result teaches: how and when the battle ended, the way the player's (or the
/// replayed) body went and where it ended.
struct BattleReport {
  BattleEnd end = BattleEnd::None;
  /// Game seconds from the battle's start to its end.
  float seconds = 0;
  /// The body's places, one each half second of the battle, and where it stood at the end.
  std::vector<ls::Vec3> route;
  /// Where it ended: the body at the finish or where it was shot; in the sniper role the body
  /// that was hit.
  ls::Vec3 endAt;
  /// Where the player's (or replayed) body stood at the end.
  ls::Vec3 bodyAt;
};

class BattleManager final : public ls::Component {
 public:
  // --- scene settings ---
  /// Seconds of game time between a kill and the result popup.
  float TIME_STAY_FIRE_HIT = 1.0f;
  /// Cover points in the order computer runners visit them.
  std::vector<ls::Ref<ls::SceneObject>> covers;
  /// Developer switch: while set, every frame empties the local run cache ("RecordRunner").
  bool clearCacheAnhRunner = false;
  ls::Ref<ls::SceneObject> RunnerCamera;  // the runner role's follow camera
  ls::Ref<ls::SceneObject> RunnerPlayer;  // the body the player steers or that replays a run
  ls::Ref<ls::SceneObject> SniperPlayer;  // the player's sniper rig
  ls::Ref<ls::SceneObject> SniperAI;      // the computer sniper
  /// The computer runners (decoys): active in the sniper role only, so that in the runner role
  /// the computer sniper's targets and victims can only be the player's body.
  ls::Ref<ls::SceneObject> AIRunners;
  LS_FIELDS(BattleManager, TIME_STAY_FIRE_HIT, covers, clearCacheAnhRunner, RunnerCamera, RunnerPlayer,
            SniperPlayer, SniperAI, AIRunners)

  /// The record of the run being played (appended to only in the runner role).
  ReplayData replayData;

  /// The battle manager of the loaded level, or nullptr.
  static BattleManager* Instance();
  /// The chosen role (GameManager.playMode; Runner when there is no game root).
  static PlayerMode Role();

  bool gameOver() const { return gameOver_; }
  /// Physics steps since creation; keeps counting after the end.
  int32_t tickNumber() const { return tickNumber_; }
  /// True while steering and stops go into replayData (the runner role, until the end).
  bool Recording() const { return Role() == PlayerMode::Runner && !gameOver_; }

  /// Ends the battle: the player's (or replayed) body stops where it is, unrecorded, and takes no
  /// more steering; in the runner role with `saveAnhRunner` the run is uploaded through the
  /// game root's run outbox (kept on disk until the server takes it), and the line under the
  /// result says how the upload went.
  void GameOver(bool saveAnhRunner);
  /// The player leaves a battle under way: it ends as lost ("lose_runner" or "lose_sniper"),
  /// nothing is uploaded, and the role selection shows again. Nothing once the battle is over.
  void LeaveBattle();
  /// The laser beam of a shot: from `from` to 5 units beyond `tar` in 0.5 s, then removed.
  static void ShootTrail(ls::Vec3 from, ls::Vec3 tar);
  /// A burst of fire at a rifle's muzzle `from`, thrown towards `tar`, gone within half a second.
  static void MuzzleFlash(ls::Vec3 from, ls::Vec3 tar);
  /// Dust at `hitpoint` after 0.5 s of game time.
  void PlayImpactGround(ls::Vec3 hitpoint);
  /// Blood at `hitpoint` after 0.05 s of game time.
  void PlayImpactBlood(ls::Vec3 hitpoint);
  /// The result after a kill, TIME_STAY_FIRE_HIT seconds of game time from now: "VICTORY" in
  /// the sniper role, "DEFEAT" otherwise.
  void ShowKetQuaRunnerDead();

  /// Notes how the battle ends (the first note counts), where: the body that finished or fell,
  /// or the one the player's shot hit. Every ending notes itself before its result opens.
  void NoteEnd(BattleEnd end, ls::Vec3 at);
  const BattleReport& Report() const { return report_; }
  /// The result's lines, stars and plan for the report as it stands.
  ResultView ReportView() const;

  /// The replay text handed to the upload, once a finished run was uploaded.
  const std::optional<std::string>& UploadedRun() const { return uploadedRun_; }
  /// Every result the battle opens ("VICTORY" / "DEFEAT"), as the result popup gets it.
  static ls::ui::Signal<const std::string&>& ResultShown();
  /// Opens the result popup (PopupKetQua) with `text`: the one place the battle opens it.
  static void ShowResult(const std::string& text);
  /// A white notice line for 4 seconds (PopupSystemNotify): the one place the battle shows one.
  static void ShowNotice(const std::string& text);

  // Per-step behaviours run by the manager in the order above (they enlist while enabled).
  static void Enlist(RunnerReplay& replay);
  static void Enlist(AISniper& sniper);
  static void Delist(const ls::Component& behaviour);

  void onCreate() override;
  void onPhysicsStep() override;
  void onFrame() override;

 private:
  void StartSniperRole();
  void StartRunnerRole();
  ReplayData DownloadedRun();

  bool gameOver_ = false;
  int32_t tickNumber_ = 0;
  float startedAt_ = 0;
  BattleReport report_;
  std::optional<std::string> uploadedRun_;
  static inline ls::Ref<BattleManager> instance_;
};

}  // namespace longshot
