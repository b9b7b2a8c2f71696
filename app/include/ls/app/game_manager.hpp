#pragma once
// GameManager: the application's root component. It survives scene loads and holds what
// outlives one battle: the role the player chose and the stored run downloaded for a sniper
// battle, read by the level's battle manager when it is created.
//
// Start-up (configuration and localization loading, server choice by type, network-bound UI
// objects) belongs to the game's start-up flow; the root here carries the state the battle and
// the request client read.
#include <optional>
#include <string>

#include "ls/core/fields.hpp"
#include "ls/engine/handle.hpp"
#include "ls/engine/object.hpp"

namespace longshot {

/// The role of the current battle.
enum class PlayerMode : int32_t { Runner = 0, Sniper = 1 };

class GameManager final : public ls::Component {
 public:
  /// Protocol version sent as GameVersion in every request.
  static constexpr int32_t GAME_VERSION = 16;
  /// Client build number.
  static constexpr int32_t ClientVersion = 1120;

  /// Role chosen for the current battle.
  PlayerMode playMode = PlayerMode::Runner;
  /// Replay text of the stored run for the next sniper battle; none until one is downloaded.
  std::optional<std::string> dataRunner;
  /// Base URL of the game server, ending in "/"; empty: no server (requests fail at once).
  std::string ServerURL;
  LS_FIELDS(GameManager, playMode, ServerURL)

  /// The one live root, or nullptr.
  static GameManager* Instance();
  /// Sets the server's base URL here and in the request client.
  void SetServerURL(std::string url);

  /// A second root arriving with a scene load destroys its own object; the first one stays and
  /// hands its server address to the request client.
  void onCreate() override;

 private:
  static inline ls::Ref<GameManager> instance_;
};

/// Registers GameManager and AnalyticsManager for content files.
void registerAppComponents();

}  // namespace longshot
