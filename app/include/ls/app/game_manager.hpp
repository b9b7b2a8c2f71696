#pragma once
// GameManager: the application's root component, placed in the first scene and kept across
// scene loads. It holds what outlives one battle: the chosen role (playMode), the stored run
// downloaded for a sniper battle (dataRunner), the network-bound UI objects that refresh when
// player data arrives, and the server day.
//
// At creation (a second root arriving with a reloaded scene destroys its own object instead):
// becomes Instance and survives scene loads, wires the request client's player-data callback to
// SyncNetWorkObject (creating the client), sets light maps non-directional and the frame rate to
// 30, and chooses ServerURL from ServerType through the server settings (settings.hpp).
// Before its first frame: logs "Load Resources from local", loads "Config/Role" and runs the
// configuration manager, merges the localization table "GoogleDrive/KxLocalization/Localization",
// logs "Load Resources Finish", marks the configuration ready and shows the GUI's FPS display.
// Every frame: follows the local server's address when it is the server in use (it starts in
// the background), lets the run outbox send what waits, and follows the server day once it is
// known and a player is signed in.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ls/core/fields.hpp"
#include "ls/engine/handle.hpp"
#include "ls/engine/object.hpp"
#include "ls/engine/resources.hpp"
#include "ls/ui/network_object.hpp"
#include "ls/wire/records.hpp"

namespace ls::app {
class RunOutbox;
}

namespace longshot {

/// The role of the current battle.
enum class PlayerMode : int32_t { Runner = 0, Sniper = 1 };

class GameManager final : public ls::Component, public NetworkObjectRegistry {
 public:
  /// Which game server to use; each one's base URL is a setting (LOCAL: the development server
  /// on this machine; any value past AMAZON selects the private host's second port).
  enum class SERVER_TYPE : int32_t { LOCAL = 0, VOREL_PRIVATE = 1, AMAZON = 2, VOREL_CONNECT_AMAZON = 3 };

  /// Client build number.
  static constexpr int32_t ClientVersion = 1120;
  /// Protocol version sent as GameVersion in every request.
  static constexpr int32_t GAME_VERSION = kGameVersion;

  /// Role chosen for the current battle.
  PlayerMode playMode = PlayerMode::Runner;
  /// Runner battles without the computer sniper, to learn the way at ease: nothing shoots, and
  /// a run that reaches the finish is not uploaded (no sniper could hunt what nobody shot at).
  bool withoutSniper = false;
  /// Declared; nothing reads it.
  static inline std::optional<std::string> language;
  SERVER_TYPE ServerType = SERVER_TYPE::VOREL_PRIVATE;
  /// Network-bound UI objects refreshed by SyncNetWorkObject.
  std::vector<ls::Ref<NetworkObject>> netWorkObjects;
  /// Replay text of the stored run for the next sniper battle; none until one is downloaded.
  std::optional<std::string> dataRunner;
  /// Declared for a sign-in; unused.
  int32_t requestLoginServerID = 0;
  /// Base URL of the game server, ending in "/"; empty: no server (requests fail at once).
  std::string ServerURL;
  bool IsConfigReady = false;
  /// Declared; unused.
  bool IsFirstTimeRunApp = false;
  /// Day of the year (1 to 366) of the server clock at the last check; -1 until known.
  int32_t LastDay = -1;
  LS_FIELDS(GameManager, playMode, ServerType)

  /// The one live root, or nullptr.
  static GameManager* Instance();

  /// "v1.12.0" and "1.12.0".
  static std::string GetClientVersionString();
  static std::string GetBundleVersionString();
  /// True when the device reports that the internet is not reachable.
  bool IsDisconnected() const;

  /// The text resource `path` + `configFileName` ("Config/" when `path` is none), or nullptr.
  static std::shared_ptr<ls::TextAsset> ReadConfigTextAsset(
      std::string_view configFileName, std::optional<std::string_view> path = std::nullopt);
  void LoadAllConfig();
  void LoadAllLocalization();
  void LoadingConfigFinish();
  /// Merges "GoogleDrive/KxLocalization/<fileName>" into the localization table; a missing
  /// resource is skipped silently.
  static void ResourceLoadLocalization(std::string_view fileName);
  /// Replaces the localization table with "GoogleDrive/KxLocalization/Localization".
  void LoadlLocalization_Local();

  void AddNewNetWorkObject(NetworkObject& _networkObject) override;
  /// Walks the list from the last entry to the first: gone objects are dropped, the others
  /// refresh.
  void SyncNetWorkObject();

  /// Won runs on their way to the server (ls/app/run_outbox.hpp), in "<data folder>/outbox";
  /// the root sends what waits from its first frame on and whenever the server answers.
  ls::app::RunOutbox& Outbox();

  void ProcessQualitySetting();
  /// Sets ServerURL (here and in the request client).
  void SetServerURL(std::string url);

  // Empty hooks: the sign-in and the day change do nothing in this game.
  void Login(std::string_view /*userName*/) {}
  void RetryLogin() {}
  void ResetNewDayInCurrentSession() {}
  void OnApplicationPause(bool /*paused*/) {}

  void onCreate() override;
  void onStart() override;
  void onFrame() override;

 private:
  static inline ls::Ref<GameManager> instance_;
  std::shared_ptr<ls::app::RunOutbox> outbox_;
  /// ServerURL comes from the local server, which may come up (or move) after creation.
  bool followsLocalServer_ = false;
};

/// The name of a server type ("LOCAL"), and back (names or numbers; any number past AMAZON
/// reads as VOREL_CONNECT_AMAZON).
const char* ToString(GameManager::SERVER_TYPE type);
std::optional<GameManager::SERVER_TYPE> ParseServerType(std::string_view text);

/// Registers the game root, analytics, the splash and role selection screens and their button
/// methods for content files.
void registerAppComponents();

}  // namespace longshot
