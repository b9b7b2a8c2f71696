#pragma once
// AnalyticsManager: named game events ("play_runner", "win_runner", ...) with no parameters and
// no value, reported to two services: an analytics service and a social-network service's
// app-event logger. Both are interfaces here; the game installs its own sinks
// (analytics_sinks.hpp), and without them an event is one line of the runtime log.
//
// LogEvent (main thread) hands the event to the analytics service, then to the social service,
// at once, whether or not the analytics service's dependency check has completed; it never
// fails outward and never shows anything.
//
// Before its first frame the manager starts the analytics service's dependency check (its
// completion may arrive on a worker thread: status 0 fetches the default instance, anything
// else is one error line) and, without waiting, reports an app activation to the social
// service when it is initialised, or initialises it.
//
// Sections: services, AnalyticsParameter, AnalyticsManager.
#include <any>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "ls/engine/handle.hpp"
#include "ls/engine/object.hpp"
#include "ls/uikit/callbacks.hpp"

namespace longshot {

// --- services --------------------------------------------------------------------------------

/// The analytics service as the manager calls it.
class AnalyticsService {
 public:
  virtual ~AnalyticsService() = default;
  /// Checks that what the service needs on the device is there (repairing what it can) and
  /// reports a status, 0 for all resolved, to `done`, possibly on another thread.
  virtual void CheckAndFixDependenciesAsync(std::function<void(int status)> done) = 0;
  /// Fetches the service's default application instance, which initialises it. Safe to call
  /// from the thread the check completed on.
  virtual void DefaultInstance() = 0;
  /// An event without parameters (main thread).
  virtual void LogEvent(std::string_view name) = 0;
};

/// The social-network service's app-event logger as the manager calls it (main thread).
class SocialService {
 public:
  virtual ~SocialService() = default;
  virtual bool IsInitialized() const = 0;
  virtual void Init() = 0;
  virtual void ActivateApp() = 0;
  /// An app event without value and without parameters.
  virtual void LogAppEvent(std::string_view name) = 0;
};

// --- AnalyticsParameter ----------------------------------------------------------------------

/// A name and value pair for event parameters; no event of the game carries one.
struct AnalyticsParameter {
  std::string Name;
  std::any Value;
  AnalyticsParameter(std::string name, std::any data) : Name(std::move(name)), Value(std::move(data)) {}
};

// --- AnalyticsManager ------------------------------------------------------------------------

class AnalyticsManager final : public ls::Component {
 public:
  /// The live manager, or nullptr (LogEvent works without one).
  static AnalyticsManager* instance();

  /// Sends `event_name` to both services. Main thread.
  static void LogEvent(std::string_view event_name);

  /// The services events go to (either may be empty); set before the first scene.
  static void SetServices(std::shared_ptr<AnalyticsService> analytics, std::shared_ptr<SocialService> social);
  static AnalyticsService* Analytics();
  static SocialService* Social();

  /// Every logged event, in order (tools and tests listen).
  static ls::ui::Signal<std::string_view>& Events();

  /// A second manager arriving with a scene load destroys its own object.
  void onCreate() override;
  void onStart() override;

 private:
  static inline ls::Ref<AnalyticsManager> instance_;
};

}  // namespace longshot
