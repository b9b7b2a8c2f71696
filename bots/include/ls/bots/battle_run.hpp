#pragma once
// Whole headless battles on the level "L1_Envi", for longshot-sim, tests and benchmarks.
//
// PlayBattle makes a runtime with the simulation modules, a game root with the role (and, for a
// sniper battle, the run text to replay), loads the level and steps it frame by frame at the
// requested frame rate until the battle has ended and its result is shown (and an upload has
// completed). In the runner role the runner bot plays; in the sniper role nobody shoots unless
// the sniper bot hunts.
//
// Bots either call the battle's operations directly (the runner bot's steering calls; no screens:
// the battle screens' 90-second limit is then applied here, as their countdown would), or go
// through the real input path: the game's UI on a 1280 × 720 screen, the role's battle screen
// shown as the role selection shows it, and scripted pointer input (the runner bot dragging the
// joystick, the sniper bot pressing and dragging the touch pad); the screen's countdown then ends
// a battle that runs out of time.
//
// The trace holds the body's place after every physics step: sample N is where the body stood
// once step N (tick N) had moved it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ls/app/game_manager.hpp"
#include "ls/engine/math.hpp"
#include "ls/engine/runtime.hpp"
#include "ls/wire/replay.hpp"

namespace longshot {

enum class RunnerBotRoute { Covers, LeastSeen };

/// Frame times: a fixed rate (lo == hi) or, per frame, a rate drawn uniformly in [lo, hi].
struct FrameRate {
  float lo = 30;
  float hi = 30;
  bool fixed() const { return lo == hi; }
  std::string text() const;
};

struct BattleOptions {
  PlayerMode role = PlayerMode::Runner;
  uint64_t seed = 1;
  /// Replay text of a sniper battle (what GameManager.dataRunner holds).
  std::optional<std::string> run;
  FrameRate rate;
  /// Runner role: the computer sniper takes part.
  bool sniper = true;
  /// Runner role: the bot's route (its cover list with stops, or the least-seen way).
  RunnerBotRoute route = RunnerBotRoute::LeastSeen;
  /// Runner role: the runner bot steers with pointer drags on the runner screen's joystick.
  bool joystick = false;
  /// Sniper role: the sniper bot hunts through the sniper screen.
  bool hunt = false;
  /// Base URL of a game server for the upload; empty: no server.
  std::string server;
  /// Game seconds after which the battle screens' countdown ends the battle.
  float timeLimit = 90;
  /// Content folder; empty: the build's content.
  std::string contentDir;
};

struct TickSample {
  int32_t tick = 0;
  ls::Vec3 at;
  RunnerState state = RunnerState::idle;
  /// The computer sniper's sight line from its post reaches the body (whether or not it plays).
  bool inSight = false;
};

struct BattleOutcome {
  /// "VICTORY" or "DEFEAT"; empty when the battle did not end.
  std::string result;
  /// What ended it: "finish", "shot" (the computer sniper's kill), "kill" (the sniper bot's) or
  /// "time".
  std::string reason;
  /// Tick of the ending event (of a kill: of the shot), and where the player's (or replayed) body
  /// stood then.
  int32_t endTick = -1;
  ls::Vec3 endAt;
  /// The uploaded replay text (a finished runner battle).
  std::optional<std::string> uploadedRun;
  /// The upload reached the server and was accepted.
  bool uploadAccepted = false;
  std::vector<TickSample> trace;
  /// Runner role: shots of the computer sniper, and physics steps in which it saw the runner.
  int shots = 0;
  int stepsInSight = 0;
  /// Sniper role with the hunt: the sniper bot's shots, and whom its kill hit ("replayed" body or
  /// a "decoy"; empty without a kill).
  int huntShots = 0;
  std::string victim;
  int64_t frames = 0;
  double gameSeconds = 0;
};

BattleOutcome PlayBattle(const BattleOptions& options);

/// The run a game server hands a sniper: "GetDataRunner" through the request client, as the
/// role selection's SNIPER asks for it (on a runtime of its own, so not while another runs).
/// Empty, with `error` set, when the request failed or the reply holds no run.
std::optional<std::string> DownloadRun(const std::string& server, std::string* error);

/// Installs on `runtime` the simulation set-up (collision, navigation, animation, null audio, the
/// UI toolkit) and the component types of the game UI, the game root and the battle.
void InstallBattleModules(ls::Runtime& runtime);

/// One line per sample: "tick,x,y,z,state", the coordinates as the shortest text that reads
/// back as the same float.
std::string TraceText(const std::vector<TickSample>& trace);

/// The largest distance between two traces at the same tick, over the ticks both hold.
float MaxDeviation(const std::vector<TickSample>& a, const std::vector<TickSample>& b);

}  // namespace longshot
