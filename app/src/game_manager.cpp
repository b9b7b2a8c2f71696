// The game root: creation, start-up loading, network-bound objects, the server day.
#include "ls/app/game_manager.hpp"

#include <algorithm>
#include <charconv>

#include "ls/app/analytics_manager.hpp"
#include "ls/app/config_manager.hpp"
#include "ls/app/run_outbox.hpp"
#include "ls/app/screens.hpp"
#include "ls/app/settings.hpp"
#include "ls/client/http.hpp"
#include "ls/client/time_utils.hpp"
#include "ls/core/log.hpp"
#include "ls/engine/content.hpp"
#include "ls/engine/prefs.hpp"
#include "ls/engine/runtime.hpp"
#include "ls/engine/screen.hpp"
#include "ls/ui/gui_manager.hpp"
#include "ls/uikit/controls.hpp"
#include "ls/uikit/localization.hpp"
#include "ls/util/game_debug.hpp"

namespace longshot {

namespace {
constexpr const char* kLocalizationFolder = "GoogleDrive/KxLocalization/";
}

const char* ToString(GameManager::SERVER_TYPE type) {
  switch (type) {
    case GameManager::SERVER_TYPE::LOCAL:
      return "LOCAL";
    case GameManager::SERVER_TYPE::VOREL_PRIVATE:
      return "VOREL_PRIVATE";
    case GameManager::SERVER_TYPE::AMAZON:
      return "AMAZON";
    // Shares the final return, so a value outside the enum also gets this name.
    case GameManager::SERVER_TYPE::VOREL_CONNECT_AMAZON:
      break;
  }
  return "VOREL_CONNECT_AMAZON";
}

// Exact, case-sensitive names are tried first, then a whole non-negative number: "AMAZON" matches
// by name, while "2x", "-1" and empty text give nullopt.
std::optional<GameManager::SERVER_TYPE> ParseServerType(std::string_view text) {
  using T = GameManager::SERVER_TYPE;
  for (T t : {T::LOCAL, T::VOREL_PRIVATE, T::AMAZON, T::VOREL_CONNECT_AMAZON})
    if (text == ToString(t)) return t;
  int32_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || v < 0) return std::nullopt;
  // Numbers 0 to 2 are cast directly; every larger one, such as 7, becomes VOREL_CONNECT_AMAZON.
  return v <= 2 ? static_cast<T>(v) : T::VOREL_CONNECT_AMAZON;
}

GameManager* GameManager::Instance() {
  return instance_.get();
}

std::string GameManager::GetClientVersionString() {
  return "v1.12.0";
}

std::string GameManager::GetBundleVersionString() {
  return "1.12.0";
}

bool GameManager::IsDisconnected() const {
  return ls::application::internetReachability() == ls::Reachability::NotReachable;
}

// --- creation --------------------------------------------------------------------------------

void GameManager::onCreate() {
  if (GameManager* live = instance_.get(); live && live != this) {
    // Deactivated too, so that it never reaches its first frame before it is gone.
    object().setActive(false);
    ls::destroy(object());
    return;
  }
  instance_ = ls::Ref<GameManager>(this);
  ls::keepAcrossScenes(object().root());
  NetworkObjectRegistry::setCurrent(this);

  const ls::Ref<GameManager> self(this);
  if (HTTP* http = HTTP::Instance()) {
    http->UserInfo.CallSyncObjectNetwork = [self] {
      if (GameManager* gm = self.get()) gm->SyncNetWorkObject();
    };
    http->ConfigVersionSource = [] { return ConfigManager::instance().ConfigsversionCode; };
    // A server that answers anything can take the runs that wait.
    http->ServerAnswered.connect(*this, [self] {
      if (GameManager* gm = self.get()) gm->Outbox().Wake();
    });
    // The day is first known when the server's clock first arrives.
    http->OnServerClockUpdated = [self] {
      GameManager* gm = self.get();
      HTTP* h = HTTP::Instance();
      if (gm && h && gm->LastDay < 0) gm->LastDay = TimeUtils::DayOfYear(h->ServerTime());
    };
  }
  ls::render_settings::setLightmapMode(ls::LightmapMode::NonDirectional);
  ProcessQualitySetting();

  const ls::app::ServerType type = ls::app::serverSettings().type.value_or(ServerType);
  std::string source;
  SetServerURL(ls::app::baseURLFor(type, &source));
  followsLocalServer_ = ls::app::usesLocalServer(type);
  if (HTTP* http = HTTP::Instance(); http && followsLocalServer_) {
    // A request sent while the game's own server starts waits for its address.
    http->AddressComing = [] {
      const ls::app::ServerSettings& s = ls::app::serverSettings();
      if (!s.localServer) return false;
      const auto state = s.localServer().state;
      return state == ls::app::LocalServerStatus::State::Starting ||
             state == ls::app::LocalServerStatus::State::Idle;
    };
  }
  ls::log::info(std::string("game server ") + ToString(type) + ": " +
                (ServerURL.empty() ? std::string("none") : ServerURL) + " (from " + source + ")");
}

ls::app::RunOutbox& GameManager::Outbox() {
  if (!outbox_) {
    ls::app::RunOutboxOptions o;
    o.folder = ls::prefs::dataFolder() + "/outbox";
    outbox_ = std::make_shared<ls::app::RunOutbox>(std::move(o));
  }
  return *outbox_;
}

void GameManager::SetServerURL(std::string url) {
  ServerURL = std::move(url);
  if (HTTP* http = HTTP::Instance()) http->SetBaseURL(ServerURL);
}

void GameManager::ProcessQualitySetting() {
  ls::application::setTargetFrameRate(30);
}

// --- start-up loading ------------------------------------------------------------------------

void GameManager::onStart() {
  if (instance_.get() != this) return;
  GameDebug::Log("Load Resources from local");
  LoadAllConfig();
  LoadAllLocalization();
  LoadingConfigFinish();
}

std::shared_ptr<ls::TextAsset> GameManager::ReadConfigTextAsset(std::string_view configFileName,
                                                                std::optional<std::string_view> path) {
  // Without a path the folder is "Config/", so "Role" loads "Config/Role". A given path is
  // prepended as it is and needs its own trailing slash.
  const std::string full = std::string(path.value_or("Config/")) + std::string(configFileName);
  return ls::resources::load<ls::TextAsset>(full);
}

void GameManager::LoadAllConfig() {
  const std::string path = "Config/Role";
  std::shared_ptr<ls::TextAsset> text = ReadConfigTextAsset("Role");
  ConfigManager::instance().ReadAllConfig();
  IsConfigReady = true;
  // The handle is let go before the unload, so this method no longer holds the asset when its path
  // is released.
  text.reset();
  ls::resources::unload(path);
}

void GameManager::ResourceLoadLocalization(std::string_view fileName) {
  const std::string path = kLocalizationFolder + std::string(fileName);
  // A missing asset is skipped without a message; only text that fails to load as localization is
  // logged. The handle ends with this block, before the unload, which runs in either case.
  if (auto text = ls::resources::load<ls::TextAsset>(path)) {
    const auto loaded = ls::ui::localization::load(text->text(), true);
    if (!loaded.ok) ls::log::warning("localization " + path + ": " + loaded.error);
  }
  ls::resources::unload(path);
}

void GameManager::LoadAllLocalization() {
  ResourceLoadLocalization("Localization");
}

void GameManager::LoadlLocalization_Local() {
  ls::log::info("Load Localization.csv Resources from local");
  const std::string path = std::string(kLocalizationFolder) + "Localization";
  if (auto text = ls::resources::load<ls::TextAsset>(path)) {
    // Differs from ResourceLoadLocalization in passing false as the second argument here.
    const auto loaded = ls::ui::localization::load(text->text(), false);
    if (!loaded.ok) ls::log::warning("localization " + path + ": " + loaded.error);
  }
  ls::resources::unload(path);
}

void GameManager::LoadingConfigFinish() {
  GameDebug::Log("Load Resources Finish");
  IsConfigReady = true;
  // Both the GUI manager and its counter may be absent; start-up then finishes without showing the
  // counter.
  if (GUIManager* gui = GUIManager::Instance.get())
    if (ls::SceneObject* fps = gui->FPSCounter.get()) fps->setActive(true);
}

// --- network-bound objects -------------------------------------------------------------------

void GameManager::AddNewNetWorkObject(NetworkObject& _networkObject) {
  // Registering the same object twice is harmless: entries are compared by address, so each object
  // is synced once per pass. Entries whose object is gone read as null and never match.
  for (const auto& r : netWorkObjects)
    if (r.get() == &_networkObject) return;
  netWorkObjects.emplace_back(&_networkObject);
}

void GameManager::SyncNetWorkObject() {
  // Walks backwards so that erasing a dead entry shifts only entries already visited: with three
  // entries and the middle one dead, the last moves to index 1 and the walk goes on at 0. An
  // object added during a sync lands past the walk and waits for the next call.
  for (size_t i = netWorkObjects.size(); i-- > 0;) {
    NetworkObject* o = netWorkObjects[i].get();
    if (!o) {
      netWorkObjects.erase(netWorkObjects.begin() + static_cast<std::ptrdiff_t>(i));
      continue;
    }
    o->SyncWithNetworkData();
  }
}

// --- the server day --------------------------------------------------------------------------

void GameManager::onFrame() {
  if (instance_.get() != this) return;
  // The local server comes up (or is started again) in the background: follow its address.
  if (followsLocalServer_) ls::app::followLocalServer(*this);
  Outbox().Pump();
  if (LastDay < 0) return;
  HTTP* http = HTTP::Instance();
  if (!http || !http->UserInfo.GamerData) return;
  const int32_t day = TimeUtils::DayOfYear(http->ServerTime());
  if (day != LastDay) LastDay = day;
}

// --- registration ----------------------------------------------------------------------------

void registerAppComponents() {
  ls::registerComponent<GameManager>("GameManager");
  ls::registerComponent<AnalyticsManager>("AnalyticsManager");
  registerAppScreens();
}

}  // namespace longshot
