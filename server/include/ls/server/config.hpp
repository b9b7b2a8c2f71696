#pragma once
// Settings of longshot-server from command-line flags and environment variables. Every
// flag --some-name has the variable LONGSHOT_SERVER_SOME_NAME; a flag wins over its variable.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ls/server/http_server.hpp"
#include "ls/server/pages.hpp"
#include "ls/server/run_store.hpp"
#include "ls/server/service.hpp"
#include "ls/wire/codec.hpp"

namespace ls::server {

struct ServerConfig {
  HttpOptions http;
  ServiceOptions service;
  StoreOptions store;
  /// The run viewer and the operator's plots.
  PagesOptions pages;
  /// The verifier processes; an empty command runs defaultVerifierProgram().
  VerifierPoolOptions verify;
  /// Store location for openRunStore.
  std::string db;
  /// Cipher key (also the IV). Never logged.
  wire::Key key = wire::defaultKey();
  std::string seedRunPath;
  /// The browser build's page, served at <base>/play/ (nothing is served there when the
  /// folder is missing).
  std::string playDir;
  /// A folder of lock files (ls/core/lock_files.hpp): when set, the server stops by itself once
  /// no live process holds one of them (a server a game started for itself). Empty: never.
  std::string stopWhenUnlocked;
};

struct ParsedConfig {
  std::optional<ServerConfig> config;  // empty on error or --help
  bool help = false;
  /// --help-markdown: print the option table of docs/OPERATORS.md.
  bool helpMarkdown = false;
  /// --check-config: check everything, serve nothing.
  bool checkConfig = false;
  std::string error;
};

using GetEnv = std::function<const char*(const char*)>;

/// `args` excludes the program name. `contentDir` is the content folder the defaults of
/// --config-dir and --seed-run are taken from.
ParsedConfig parseServerConfig(const std::vector<std::string_view>& args, const GetEnv& getEnv,
                               std::string_view contentDir);

/// The --help text.
std::string serverUsage();

/// The options as a Markdown table (flag, variable, default, what), as docs/OPERATORS.md shows
/// them; its defaults are read from a default configuration.
std::string serverOptionsMarkdown();

/// The names among `names` (of environment variables) that start with LONGSHOT_SERVER_ but
/// name no option: most likely a misspelt setting that would otherwise be ignored unseen.
std::vector<std::string> unknownServerVariables(const std::vector<std::string_view>& names);

}  // namespace ls::server
