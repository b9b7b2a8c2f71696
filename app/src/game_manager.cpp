#include "ls/app/game_manager.hpp"

#include "ls/app/analytics_manager.hpp"
#include "ls/client/http.hpp"
#include "ls/engine/content.hpp"

namespace longshot {

GameManager* GameManager::Instance() {
  return instance_.get();
}

void GameManager::onCreate() {
  if (GameManager* live = instance_.get(); live && live != this) {
    ls::destroy(object());
    return;
  }
  instance_ = ls::Ref<GameManager>(this);
  ls::keepAcrossScenes(object().root());
  SetServerURL(ServerURL);
}

void GameManager::SetServerURL(std::string url) {
  ServerURL = std::move(url);
  if (HTTP* http = HTTP::Instance()) http->BaseURL = ServerURL;
}

void registerAppComponents() {
  ls::registerComponent<GameManager>("GameManager");
  ls::registerComponent<AnalyticsManager>("AnalyticsManager");
}

}  // namespace longshot
