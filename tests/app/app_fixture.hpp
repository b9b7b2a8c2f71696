#pragma once
// Fixture of the application shell's suites: a runtime on the game's content with the game UI,
// the shell and the battle registered, the localization table emptied, scripted input on a
// 1280 × 720 screen (or another size), and no server settings (tests set what they need; the
// next test starts from none again); a transport whose posts the test answers.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "ls/app/game_manager.hpp"
#include "ls/app/settings.hpp"
#include "ls/battle/battle.hpp"
#include "ls/client/transport.hpp"
#include "ls/engine/input.hpp"
#include "ls/engine/screen.hpp"
#include "ls/testing/runtime_fixture.hpp"
#include "ls/ui/ui.hpp"
#include "ls/uikit/events.hpp"
#include "ls/uikit/localization.hpp"
#include "ls/wire/codec.hpp"

namespace longshot::test {

/// A transport that keeps each post until the test answers it.
struct HeldTransport final : HttpTransport {
  struct Sent {
    std::string url, body;
    Done done;
    /// The posted request's JSON.
    std::string json() const {
      auto j = ls::wire::decodeRequestBody(ls::wire::Aes(), body);
      return j.ok() ? *j.value : std::string("<undecodable>");
    }
    /// The function name: the URL's last part.
    std::string function() const { return url.substr(url.rfind('/') + 1); }
  };
  std::shared_ptr<std::deque<Sent>> posts = std::make_shared<std::deque<Sent>>();
  void Post(std::string url, std::string body, double, Done done) override {
    posts->push_back({std::move(url), std::move(body), std::move(done)});
  }
};

/// A finished transfer with the encoded reply `json`.
inline TransportResult encodedReply(const std::string& json, long status = 200) {
  TransportResult r;
  r.outcome = TransportOutcome::Finished;
  r.status = status;
  r.body = ls::wire::Aes().Encrypt(json, true);
  return r;
}

inline void installShell(ls::Runtime&) {
  registerUiComponents();
  registerAppComponents();
  registerBattleComponents();
}

/// The shell's runtime with scripted input on a screen of `width` × `height` (the screenshot
/// tests add drawing through `install`).
class ShellStage {
 public:
  explicit ShellStage(int width = 1280, int height = 720,
                      std::function<void(ls::Runtime&)> install = installShell)
      : rt_(ls::testing::FixtureOptions{.contentDir = LONGSHOT_CONTENT_DIR, .then = std::move(install)}) {
    ls::app::serverSettings() = {};
    ls::ui::localization::clear();
    input_ = std::make_shared<ls::ScriptedInput>();
    rt_->setInputSource(input_);
    ls::screen::setDeviceSize(width, height);
  }
  ~ShellStage() { ls::app::serverSettings() = {}; }
  ShellStage(const ShellStage&) = delete;
  ShellStage& operator=(const ShellStage&) = delete;

  void frame(float dt = 1.f / 30.f) { rt_->frame(dt); }
  void frames(int n, float dt = 1.f / 30.f) { rt_->frames(n, dt); }

  /// A press and a release on a UI object, through the UI camera that takes its layer's events.
  void click(const ls::SceneObject& target) {
    ls::Camera* cam = nullptr;
    for (ls::ui::UiCamera* u : ls::ui::UiCamera::all())
      if (!cam && u->eventMask.contains(target.layer())) cam = u->camera();
    ASSERT_TRUE(cam) << "no UI camera takes the events of " << target.name();
    const ls::Vec3 p = cam->worldToScreenPoint(target.position());
    input_->setPointer(true, {p.x, p.y});
    frame();
    input_->setPointer(false, {p.x, p.y});
    frame();
  }

  ls::testing::RuntimeFixture rt_;
  std::shared_ptr<ls::ScriptedInput> input_;
};

class ShellTest : public ::testing::Test, public ShellStage {};

}  // namespace longshot::test
