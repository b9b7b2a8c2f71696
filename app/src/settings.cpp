// Server settings: the settings file, the environment and the choice of a base URL.
#include "ls/app/settings.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "ls/core/json.hpp"
#include "ls/core/json_reader.hpp"
#include "ls/core/log.hpp"
#include "ls/ui/popup_system_notify.hpp"

namespace ls::app {

namespace {

// Collects server addresses from a settings file and the environment, and picks the one to use for
// a server type. readServerSettings fills the settings it is given, the file first and the
// environment second, so a valid variable replaces what the file said. Addresses from both pass
// through normaliseBaseURL, and each is stored with the name of its source. baseURLFor then reads
// the shared object from serverSettings, so settings read into another object do not affect it.
constexpr size_t kMaxSettingsBytes = 64 * 1024;
constexpr size_t kMaxUrlBytes = 2048;

// The types whose environment variables are read. A type missing here could still get an address
// from the file, but not from its own variable.
constexpr ServerType kTypes[] = {ServerType::LOCAL, ServerType::VOREL_PRIVATE, ServerType::AMAZON,
                                 ServerType::VOREL_CONNECT_AMAZON};

void setUrl(ServerSettings& s, ServerType type, std::string_view value, const std::string& source,
            std::vector<std::string>& errors) {
  // A rejected value adds an error and leaves an earlier address for the type in place, so a bad
  // variable does not wipe a good file entry.
  if (auto url = normaliseBaseURL(value)) {
    s.urls[type] = *url;
    s.sources[type] = source;
  } else {
    errors.push_back(source + ": \"" + std::string(value.substr(0, 200)) +
                     "\" is not an absolute http or https address");
  }
}

}  // namespace

ServerSettings& serverSettings() {
  static ServerSettings settings;
  return settings;
}

std::optional<std::string> normaliseBaseURL(std::string_view url) {
  if (url.empty() || url.size() > kMaxUrlBytes) return std::nullopt;
  std::string_view rest;
  if (url.rfind("http://", 0) == 0)
    rest = url.substr(7);
  else if (url.rfind("https://", 0) == 0)
    rest = url.substr(8);
  else
    return std::nullopt;
  if (rest.empty() || rest[0] == '/') return std::nullopt;  // no host
  // Blanks, control characters and non-ASCII bytes are refused, and so are '?' and '#': a path
  // appended to the base would otherwise land in the query or fragment.
  for (char c : url)
    if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7f || c == '?' ||
        c == '#')
      return std::nullopt;
  std::string out(url);
  if (out.back() != '/') out += '/';
  return out;
}

std::string baseURLFor(ServerType type, std::string* source) {
  ServerSettings& s = serverSettings();
  if (s.url) {
    if (source) *source = s.urlSource;
    return *s.url;
  }
  if (auto it = s.urls.find(type); it != s.urls.end()) {
    if (source) *source = s.sources[type];
    return it->second;
  }
  if (s.localServer) {
    const LocalServerStatus local = s.localServer();
    if (source) {
      *source = "the local server";
      if (local.state == LocalServerStatus::State::Starting) *source += " (starting)";
      if (local.state == LocalServerStatus::State::Failed) *source += " (" + local.problem + ")";
    }
    return local.state == LocalServerStatus::State::Ready ? local.url : std::string();
  }
  if (source) *source = "nothing (no server)";
  return {};
}

namespace {
/// The settings file as JSON: null when missing; a message and null when it is not an object of
/// at most kMaxSettingsBytes.
ls::json::Json readSettingsFile(const std::string& settingsFile, std::vector<std::string>& errors) {
  std::ifstream in(settingsFile, std::ios::binary);
  if (!in) return {};
  std::string text(kMaxSettingsBytes + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<size_t>(in.gcount()));
  ls::json::Json parsed = text.size() > kMaxSettingsBytes ? ls::json::Json() : ls::json::parse(text);
  if (!parsed.is_object()) {
    errors.push_back(settingsFile + ": not a JSON object of at most 64 KiB; ignored");
    return {};
  }
  return parsed;
}
}  // namespace

std::optional<std::string> readQualitySetting(const std::string& settingsFile,
                                              std::vector<std::string>& errors) {
  // A file that is no JSON object is reported once, by the server settings' reading.
  std::vector<std::string> fileErrors;
  const ls::json::Json json = readSettingsFile(settingsFile, fileErrors);
  if (!json.is_object()) return std::nullopt;
  auto q = json.find("quality");
  if (q == json.end()) return std::nullopt;
  if (q->is_string()) {
    const std::string v = q->get<std::string>();
    if (v == "low" || v == "medium" || v == "high" || v == "auto") return v;
  }
  errors.push_back(settingsFile + ": quality is not low, medium, high or auto");
  return std::nullopt;
}

bool usesLocalServer(ServerType type) {
  const ServerSettings& s = serverSettings();
  return !s.url && !s.urls.contains(type) && s.localServer;
}

void followLocalServer(longshot::GameManager& root) {
  ServerSettings& s = serverSettings();
  if (!s.localServer) return;
  const LocalServerStatus local = s.localServer();
  if (local.state == LocalServerStatus::State::Ready && local.url != root.ServerURL) {
    root.SetServerURL(local.url);
    ls::log::info("game server: the local server at " + local.url);
  }
  if (local.state == LocalServerStatus::State::Failed && local.problem != s.localProblemTold) {
    s.localProblemTold = local.problem;
    ls::log::warning("game server: none; the player is told \"" + local.problem + "\"");
    longshot::PopupSystemNotify::Create(local.problem, longshot::PopupSystemNotify::NotifyColor::Red, 12.f);
  }
}

std::optional<std::string> dataFolderProblem(const std::string& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return ec.message();
  const std::string probe = folder + "/.write-check-" + std::to_string(::getpid());
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return std::string(std::strerror(errno));
  const bool wrote = ::write(fd, "ok\n", 3) == 3;
  const int err = errno;
  ::close(fd);
  ::unlink(probe.c_str());
  if (!wrote) return std::string(std::strerror(err));
  return std::nullopt;
}

std::vector<std::string> readServerSettings(ServerSettings& into, const std::string& settingsFile,
                                            const GetEnv& getEnv) {
  std::vector<std::string> errors;
  // The file.
  if (const ls::json::Json parsed = readSettingsFile(settingsFile, errors); parsed.is_object()) {
    const ls::json::Json* json = &parsed;
    if (auto t = json->find("serverType"); t != json->end()) {
      std::optional<ServerType> type;
      if (t->is_string()) type = longshot::ParseServerType(t->get<std::string>());
      if (t->is_number_integer()) type = longshot::ParseServerType(std::to_string(t->get<int64_t>()));
      if (type)
        into.type = type;
      else
        errors.push_back(settingsFile + ": serverType is not a server type");
    }
    if (auto servers = json->find("servers"); servers != json->end() && servers->is_object()) {
      for (auto& [name, value] : servers->items()) {
        auto type = longshot::ParseServerType(name);
        if (!type || !value.is_string()) {
          errors.push_back(settingsFile + ": servers." + name.substr(0, 40) +
                           " is not a server type with an address");
          continue;
        }
        setUrl(into, *type, value.get<std::string>(), settingsFile, errors);
      }
    }
  }
  // The environment.
  if (const char* t = getEnv("LONGSHOT_SERVER_TYPE"); t && *t) {
    if (auto type = longshot::ParseServerType(t))
      into.type = type;
    else
      errors.push_back("LONGSHOT_SERVER_TYPE: \"" + std::string(t).substr(0, 40) + "\" is not a server type");
  }
  for (ServerType type : kTypes) {
    const std::string var = std::string("LONGSHOT_SERVER_URL_") + longshot::ToString(type);
    if (const char* v = getEnv(var.c_str()); v && *v) setUrl(into, type, v, var, errors);
  }
  if (const char* v = getEnv("LONGSHOT_SERVER_URL"); v && *v) {
    if (auto url = normaliseBaseURL(v)) {
      into.url = *url;
      into.urlSource = "LONGSHOT_SERVER_URL";
    } else {
      errors.push_back("LONGSHOT_SERVER_URL: \"" + std::string(v).substr(0, 200) +
                       "\" is not an absolute http or https address");
    }
  }
  return errors;
}

}  // namespace ls::app
