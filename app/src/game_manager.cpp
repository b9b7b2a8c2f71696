#include "ls/app/game_manager.hpp"

#include "ls/app/analytics_manager.hpp"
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
}

void registerAppComponents() {
  ls::registerComponent<GameManager>("GameManager");
  ls::registerComponent<AnalyticsManager>("AnalyticsManager");
}

}  // namespace longshot
