#pragma once
// A whole game as a player goes through it: the start scene "Splash", the role picked on the
// role selection screen by a pointer press and release on its button, the battle played by a
// bot, the result popup's button back to the role selection.
//
// The runtime must hold the game's set-up (InstallBattleModules) and, for the network, the
// server settings the game root reads at its creation. Without a window frames are stepped by
// hand at a fixed frame time; while a request is on its way they are paced in real time, since
// the network is. In a window (realClock) every frame takes its time from the real clock and is
// paced to the runtime's target frame rate, as the window's own loop does, and the window's input
// source keeps being read (its events, its close) while the bot's pointer stands in for the player's.
// The bots play through the battle screens' controls: the runner bot drags the joystick, the
// sniper bot presses and drags the touch pad on the downloaded run and its decoys. Without the
// battle screens (a build that leaves them out) the runner bot makes the joystick's calls, nobody
// shoots, and the 90-second limit is applied here as their countdown would.
#include <cstdint>
#include <string>

#include "ls/app/game_manager.hpp"
#include "ls/engine/runtime.hpp"

namespace longshot {

struct GameSessionOptions {
  PlayerMode role = PlayerMode::Runner;
  /// Seconds of one frame (without realClock).
  float frameTime = 1.f / 30.f;
  /// Frame times from the real clock, paced to the runtime's target frame rate.
  bool realClock = false;
  /// Game seconds of the battle's time limit.
  float timeLimit = 90;
  /// Real seconds a request (the download, the upload) may take before the session gives up.
  double networkSeconds = 30;
};

struct GameSessionOutcome {
  /// "VICTORY" or "DEFEAT"; empty when no battle ended (see failure).
  std::string result;
  PlayerMode role = PlayerMode::Runner;
  /// The battle's tick when its result was shown.
  int32_t ticks = 0;
  /// Runner role: the finished run reached the server and was accepted.
  bool uploaded = false;
  /// Sniper role: the run came from the server (not the bundled practice run).
  bool downloaded = false;
  /// Back on the role selection screen after the result popup's button (not after a failed
  /// upload, whose retry offer stays above the result).
  bool backToRoleSelection = false;
  /// The runtime was asked to quit (the window closed) before the session completed.
  bool quit = false;
  /// Why the session did not complete; empty when it did.
  std::string failure;
  int64_t frames = 0;
};

GameSessionOutcome PlayGame(ls::Runtime& runtime, const GameSessionOptions& options);

}  // namespace longshot
