#pragma once
// AnalyticsManager: named game events ("play_runner", "win_runner", ...) with no parameters and
// no value. LogEvent hands every event to each connected service at once, without waiting, and
// never fails outward. The analytics and social-network services connect here; without them an
// event is one line of the runtime log, and tools and tests listen to the same signal.
#include <string>
#include <string_view>

#include "ls/engine/handle.hpp"
#include "ls/engine/object.hpp"
#include "ls/uikit/callbacks.hpp"

namespace longshot {

class AnalyticsManager final : public ls::Component {
 public:
  /// The live manager, or nullptr (LogEvent works without one).
  static AnalyticsManager* instance();

  /// Sends `event_name` to every service. Main thread.
  static void LogEvent(std::string_view event_name);

  /// Every logged event, in order (services, tools, tests).
  static ls::ui::Signal<std::string_view>& Events();

  /// A second manager arriving with a scene load destroys its own object.
  void onCreate() override;

 private:
  static inline ls::Ref<AnalyticsManager> instance_;
};

}  // namespace longshot
