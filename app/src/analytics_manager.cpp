#include "ls/app/analytics_manager.hpp"

#include <string>

#include "ls/core/log.hpp"

namespace longshot {

namespace {
struct Services {
  std::shared_ptr<AnalyticsService> analytics;
  std::shared_ptr<SocialService> social;
};
Services& services() {
  static Services s;
  return s;
}
}  // namespace

AnalyticsManager* AnalyticsManager::instance() {
  return instance_.get();
}

void AnalyticsManager::SetServices(std::shared_ptr<AnalyticsService> analytics,
                                   std::shared_ptr<SocialService> social) {
  services() = {std::move(analytics), std::move(social)};
}

AnalyticsService* AnalyticsManager::Analytics() {
  return services().analytics.get();
}
SocialService* AnalyticsManager::Social() {
  return services().social.get();
}

ls::ui::Signal<std::string_view>& AnalyticsManager::Events() {
  static ls::ui::Signal<std::string_view> events;
  return events;
}

void AnalyticsManager::LogEvent(std::string_view event_name) {
  ls::log::info("analytics event " + std::string(event_name));
  // Copies: a service may be replaced while it works.
  const Services s = services();
  if (s.analytics) s.analytics->LogEvent(event_name);
  if (s.social) s.social->LogAppEvent(event_name);
  Events().emit(event_name);
}

void AnalyticsManager::onCreate() {
  if (AnalyticsManager* live = instance_.get(); live && live != this) {
    // Deactivated too, so that it never reaches its first frame before it is gone.
    object().setActive(false);
    ls::destroy(object());
    return;
  }
  instance_ = ls::Ref<AnalyticsManager>(this);
  ls::keepAcrossScenes(object().root());
}

void AnalyticsManager::onStart() {
  if (instance_.get() != this) return;
  const Services s = services();
  if (s.analytics) {
    // The completion may come on the service's own thread: it only logs or fetches the
    // default instance, and holds the service so that it outlives a late answer.
    std::weak_ptr<AnalyticsService> service = s.analytics;
    s.analytics->CheckAndFixDependenciesAsync([service](int status) {
      if (status == 0) {
        if (auto a = service.lock()) a->DefaultInstance();
      } else {
        ls::log::error("Could not resolve all analytics dependencies: " + std::to_string(status));
      }
    });
  }
  if (s.social) {
    if (s.social->IsInitialized())
      s.social->ActivateApp();
    else
      s.social->Init();
  }
}

}  // namespace longshot
