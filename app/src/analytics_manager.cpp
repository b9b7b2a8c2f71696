#include "ls/app/analytics_manager.hpp"

#include <string>

#include "ls/core/log.hpp"

namespace longshot {

AnalyticsManager* AnalyticsManager::instance() {
  return instance_.get();
}

ls::ui::Signal<std::string_view>& AnalyticsManager::Events() {
  static ls::ui::Signal<std::string_view> events;
  return events;
}

void AnalyticsManager::LogEvent(std::string_view event_name) {
  ls::log::info("analytics event " + std::string(event_name));
  Events().emit(event_name);
}

void AnalyticsManager::onCreate() {
  if (AnalyticsManager* live = instance_.get(); live && live != this) {
    ls::destroy(object());
    return;
  }
  instance_ = ls::Ref<AnalyticsManager>(this);
  ls::keepAcrossScenes(object().root());
}

}  // namespace longshot
