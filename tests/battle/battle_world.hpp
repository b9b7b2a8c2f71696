#pragma once
// A small battle field built in code: flat ground tagged "ground" with a navigation mesh, runner
// bodies (agent, capsule, body, animation player with the three clips), the battle manager
// created with the settings a test gives, and recorders for what a battle tells the outside:
// results, analytics events and uploads (through a scripted transport of the request client).
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ls/app/analytics_manager.hpp"
#include "ls/app/game_manager.hpp"
#include "ls/battle/ai_runner.hpp"
#include "ls/battle/ai_sniper.hpp"
#include "ls/battle/base_runner.hpp"
#include "ls/battle/battle.hpp"
#include "ls/battle/battle_manager.hpp"
#include "ls/battle/runner_replay.hpp"
#include "ls/battle/trigger_box.hpp"
#include "ls/client/http.hpp"
#include "ls/core/json_reader.hpp"
#include "ls/engine/random.hpp"
#include "ls/engine/runtime.hpp"
#include "ls/nav/geometry.hpp"
#include "ls/nav/world.hpp"
#include "ls/physics/world.hpp"
#include "ls/testing/runtime_fixture.hpp"
#include "ls/ui/ui.hpp"
#include "ls/uikit/uikit.hpp"

namespace battletest {

using longshot::PlayerMode;
using ls::Vec3;

/// The simulation set-up, then the game root's and the battle's types.
inline ls::testing::FixtureOptions battleSetup() {
  ls::testing::FixtureOptions o;
  o.seed = 1234;
  o.then = [](ls::Runtime&) {
    longshot::registerUiComponents();
    longshot::registerAppComponents();
    longshot::registerBattleComponents();
  };
  return o;
}

/// Records every post and answers none unless told to.
struct ScriptedTransport final : longshot::HttpTransport {
  struct Sent {
    std::string url, body;
    double timeout = 0;
  };
  std::shared_ptr<std::vector<Sent>> posts = std::make_shared<std::vector<Sent>>();
  void Post(std::string url, std::string body, double timeoutSeconds, Done) override {
    posts->push_back({std::move(url), std::move(body), timeoutSeconds});
  }
};

/// What left the battle, with the game time and tick at which it did.
struct Told {
  std::string what;
  double time = 0;
  int32_t tick = 0;
};

/// Steers a body every frame as the joystick does: towards its steering point in a direction.
struct Steer : ls::Component {
  longshot::BaseRunner* body = nullptr;
  Vec3 direction{0, 0, 1};
  bool on = true;
  void onFrame() override {
    if (!on || !body) return;
    body->JoyStickMove(body->SteeringPoint(direction));
  }
};

class BattleWorld {
 public:
  static constexpr float kDt = 1.f / 30;

  /// A `side` x `side` field with its top at y = 0.
  explicit BattleWorld(float side = 60) : rt_(battleSetup()) {
    ls::SceneObject& ground = ls::createObject("Ground");
    ground.setTag("ground");
    ground.setPosition({0, -0.5f, 0});
    auto& geo = ground.addComponent<ls::nav::NavGeometry>();
    geo.size = {side, 1, side};
    ground.addComponent<ls::BoxCollider>().size = {side, 1, side};
    EXPECT_TRUE(ls::nav::world()->rebuildFromScene().ok);

    auto transport = std::make_unique<ScriptedTransport>();
    posts_ = transport->posts;
    longshot::HTTP* http = longshot::HTTP::Instance();
    http->SetTransport(std::move(transport));
    http->BaseURL = "http://game.test/";

    results_ =
        longshot::BattleManager::ResultShown().connect([this](const std::string& t) { told(results, t); });
    events_ = longshot::AnalyticsManager::Events().connect([this](std::string_view e) { told(events, e); });
  }

  ls::Runtime& runtime() { return rt_.runtime(); }

  /// The game root with the role (and downloaded run) of the next battle.
  longshot::GameManager& game(PlayerMode role, std::optional<std::string> run = std::nullopt) {
    if (!game_) {
      game_ = &ls::createObject("Game").addComponent<longshot::GameManager>();
      game_->SetServerURL("http://game.test/");
    }
    game_->playMode = role;
    game_->dataRunner = std::move(run);
    return *game_;
  }

  /// A runner body standing at `at` (inactive objects are created by the manager's role set-up).
  longshot::BaseRunner& body(const std::string& name, Vec3 at, bool active = true) {
    ls::SceneObject& o = ls::createObject(name);
    o.setActive(false);
    o.setPosition(at);
    o.setLayer(11);
    auto& agent = o.addComponent<ls::nav::NavAgent>();
    agent.moveInPhysicsSteps = true;
    agent.speed = 5;
    agent.acceleration = 20;
    agent.angularSpeed = 720;
    auto& capsule = o.addComponent<ls::CapsuleCollider>();
    capsule.radius = 0.35f;
    capsule.height = 2.0f;
    capsule.center = {0, 0.9f, 0};
    ls::createObject("Figure", &o);
    auto& anim = o.addComponent<ls::anim::AnimationPlayer>();
    anim.playAutomatically = false;
    for (const char* clip : {"Default", "Run", "Die"}) {
      ls::anim::Track track{"Figure", ls::anim::TrackProperty::LocalScale, {{0, {1, 1, 1}}}};
      anim.addClip(std::make_shared<ls::anim::AnimationClip>(clip, 1.f, std::string(clip) != "Die",
                                                             std::vector<ls::anim::Track>{track}));
    }
    auto& runner = o.addComponent<longshot::BaseRunner>();
    if (active) o.setActive(true);
    return runner;
  }

  /// A cover point.
  ls::SceneObject& point(const std::string& name, Vec3 at) {
    ls::SceneObject& o = ls::createObject(name);
    o.setPosition(at);
    return o;
  }

  /// A finish volume (a trigger box) of `size` around `at`.
  longshot::TriggerBox& finish(Vec3 at, Vec3 size = {6, 3, 1}) {
    ls::SceneObject& o = ls::createObject("Finish");
    o.setActive(false);
    o.setPosition(at);
    auto& box = o.addComponent<ls::BoxCollider>();
    box.size = size;
    box.center = {0, size.y / 2, 0};
    auto& trigger = o.addComponent<longshot::TriggerBox>();
    o.setActive(true);
    return trigger;
  }

  /// The computer sniper at `at` (inactive until the runner role switches it on).
  longshot::AISniper& sniper(Vec3 at) {
    ls::SceneObject& o = ls::createObject("SniperAI");
    o.setActive(false);
    o.setPosition(at);
    return o.addComponent<longshot::AISniper>();
  }

  /// The battle manager, set up by `configure` before its creation runs.
  longshot::BattleManager& manager(const std::function<void(longshot::BattleManager&)>& configure = {}) {
    ls::SceneObject& o = ls::createObject("BattleManager");
    o.setActive(false);
    auto& bm = o.addComponent<longshot::BattleManager>();
    if (configure) configure(bm);
    o.setActive(true);
    return bm;
  }

  /// A joystick-like steering of `body` towards `direction`.
  Steer& steer(longshot::BaseRunner& target, Vec3 direction) {
    auto& s = ls::createObject("Steer").addComponent<Steer>();
    s.body = &target;
    s.direction = direction;
    return s;
  }

  void frames(int n, float dt = kDt) { rt_->frames(n, dt); }
  /// Runs frames until `done` holds or `seconds` of game time have passed; false on time-out.
  bool runUntil(const std::function<bool()>& done, float seconds, float dt = kDt) {
    for (float t = 0; t < seconds; t += dt) {
      if (done()) return true;
      rt_->frame(dt);
    }
    return done();
  }

  /// Decoded SaveDataRunner bodies posted so far.
  std::vector<longshot::SaveDataRunnerRequest> uploads() const {
    std::vector<longshot::SaveDataRunnerRequest> out;
    const ls::wire::Aes aes;
    for (const auto& p : *posts_) {
      if (p.url.find("SaveDataRunner") == std::string::npos) continue;
      auto json = ls::wire::decodeRequestBody(aes, p.body);
      EXPECT_TRUE(json.ok()) << json.error;
      if (!json.ok()) continue;
      auto r = ls::json::fromText<longshot::SaveDataRunnerRequest>(*json.value);
      EXPECT_TRUE(r.ok() && r.record) << r.error;
      if (r.record) out.push_back(*r.record);
    }
    return out;
  }
  const std::vector<ScriptedTransport::Sent>& posts() const { return *posts_; }

  std::vector<Told> results;
  std::vector<Told> events;

 private:
  void told(std::vector<Told>& into, std::string_view what) {
    const auto* bm = longshot::BattleManager::Instance();
    into.push_back({std::string(what), ls::Time::time(), bm ? bm->tickNumber() : -1});
  }
  ls::testing::RuntimeFixture rt_;
  longshot::GameManager* game_ = nullptr;
  std::shared_ptr<std::vector<ScriptedTransport::Sent>> posts_;
  ls::ui::Subscription results_;
  ls::ui::Subscription events_;
};

}  // namespace battletest
