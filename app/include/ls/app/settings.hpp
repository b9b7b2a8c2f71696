#pragma once
// Where the game server is: the base URL of each server type is a setting. They come from, in
// rising order of precedence:
//   the settings file   <data folder>/settings.json:
//                         {"serverType": "LOCAL", "servers": {"LOCAL": "http://127.0.0.1:8080/", ...}}
//   the environment     LONGSHOT_SERVER_TYPE, LONGSHOT_SERVER_URL_<TYPE> (e.g. ..._URL_AMAZON),
//                       and LONGSHOT_SERVER_URL for the chosen type
//   the command line    the game's --server-type TYPE and --server URL (the chosen type)
// A type without a URL uses the local development server, which the game starts (or finds
// running) in the background on first use; see local_server.hpp. The game root follows its
// address once it is up. Without that either, there is no server and every request fails as a
// transport error.
//
// A base URL is absolute, http or https, and ends in "/" (one is added when missing).
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ls/app/game_manager.hpp"
#include "ls/app/local_server.hpp"

namespace ls::app {

using ServerType = longshot::GameManager::SERVER_TYPE;

struct ServerSettings {
  /// Overrides the game root's ServerType field when set.
  std::optional<ServerType> type;
  /// Configured base URLs by type.
  std::map<ServerType, std::string> urls;
  /// Where each configured value came from (the settings file, a variable's name, ...).
  std::map<ServerType, std::string> sources;
  /// The base URL of whichever type is chosen (LONGSHOT_SERVER_URL, --server); wins over urls.
  std::optional<std::string> url;
  std::string urlSource;
  /// How the local development server stands; the first call starts finding or starting it in
  /// the background. Never blocks (the game's window stays responsive meanwhile).
  std::function<LocalServerStatus()> localServer;
  /// The local server's problem the player was last told of (one notice per problem).
  std::string localProblemTold;
};

/// The process's server settings (read by the game root at its creation).
ServerSettings& serverSettings();

/// The base URL for `type`: the configured one, else the local server's, else "" (also while the
/// local server is still starting). `source`, when given, says which it was.
std::string baseURLFor(ServerType type, std::string* source = nullptr);

/// True when `type` has no configured URL and the local server stands in for it.
bool usesLocalServer(ServerType type);

/// For a game root whose server is the local one, every frame: takes the local server's address
/// once it is up (or after another was started), and tells the player once, in a notice, when
/// none can be had (an unwritable data folder, a missing program).
void followLocalServer(longshot::GameManager& root);

/// Whether the game can keep files in `folder` (made when missing): nothing when it can, else
/// why not ("Permission denied", "Read-only file system").
std::optional<std::string> dataFolderProblem(const std::string& folder);

/// An absolute http(s) address ending in "/", or nothing.
std::optional<std::string> normaliseBaseURL(std::string_view url);

/// The drawing quality the settings file names ({"quality": "low" | "medium" | "high" | "auto"}),
/// or nothing when it names none (a missing or unreadable file is fine: readServerSettings
/// reports that); a value of another kind is one message in `errors` and counts as none.
std::optional<std::string> readQualitySetting(const std::string& settingsFile,
                                              std::vector<std::string>& errors);

using GetEnv = std::function<const char*(const char*)>;
/// Reads the settings file (a missing one is fine) and the environment into `into`, keeping
/// what the file or variables do not name. Returns one message per value it ignored.
std::vector<std::string> readServerSettings(ServerSettings& into, const std::string& settingsFile,
                                            const GetEnv& getEnv);

}  // namespace ls::app
