// Whole battles on the level: set-up, the frame loop, the trace and the outcome.
#include "ls/bots/battle_run.hpp"
#include "ls/core/float_text.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "ls/app/analytics_manager.hpp"
#include "ls/battle/ai_sniper.hpp"
#include "ls/battle/base_runner.hpp"
#include "ls/battle/battle.hpp"
#include "ls/battle/battle_manager.hpp"
#include "ls/bots/runner_bot.hpp"
#include "ls/bots/sniper_bot.hpp"
#include "ls/client/http.hpp"
#include "ls/engine/input.hpp"
#include "ls/engine/random.hpp"
#include "ls/engine/resources.hpp"
#include "ls/engine/runtime.hpp"
#include "ls/engine/scene.hpp"
#include "ls/engine/screen.hpp"
#include "ls/nav/world.hpp"
#include "ls/physics/world.hpp"
#include "ls/sim/sim.hpp"
#include "ls/ui/ui.hpp"
#include "ls/uikit/controls.hpp"
#include "ls/util/game_debug.hpp"

namespace longshot {

namespace {

/// Where the body stood after each physics step; added after the modules that move it.
struct TickProbe final : ls::RuntimeModule {
  // Both pointers lead into the BattleOutcome of PlayBattle and must be set before the first
  // physics step: physicsStep uses them without a null check.
  std::vector<TickSample>* out = nullptr;
  BattleOutcome* outcome = nullptr;
  // The sniper's state after the last step counted, kept so that a shot is counted once however
  // many steps its Fire state lasts.
  SniperState last = SniperState::None;
  void physicsStep(float) override {
    BattleManager* bm = BattleManager::Instance();
    if (!bm) return;
    if (const AISniper* sniper = bm->SniperAI ? bm->SniperAI->getComponent<AISniper>() : nullptr;
        sniper && sniper->isActiveAndEnabled() && !bm->gameOver()) {
      outcome->stepsInSight += sniper->enemy ? 1 : 0;
      // Adds one only on the step that enters Fire: the states Fire, Fire, Fire after another
      // state make one shot, not three.
      outcome->shots += sniper->state == SniperState::Fire && last != SniperState::Fire;
      last = sniper->state;
    }
    ls::SceneObject* body = bm->RunnerPlayer.get();
    // A step without an active body leaves no sample, so ticks in the trace can have gaps and an
    // index into it is not a tick.
    if (!body || !body->activeInHierarchy()) return;
    const BaseRunner* runner = body->getComponent<BaseRunner>();
    bool seen = false;
    if (ls::SceneObject* post = bm->SniperAI.get()) {
      const ls::Vec3 from = post->position();
      // The body counts as seen only when it is the first thing the ray hits; scenery in between,
      // or a body beyond kRange, gives false.
      if (auto hit = ls::physics::raycast(from, (body->position() - from).normalized(), AISniper::kRange))
        seen = hit->object == body;
    }
    out->push_back({bm->tickNumber(), body->position(), runner ? runner->m_state : RunnerState::idle, seen});
  }
};

/// A data folder of its own, so that a tool never writes the player's preferences.
struct ScratchFolder {
  std::filesystem::path path;
  ScratchFolder() {
    static int counter = 0;
    // The process id keeps tools running side by side apart, the counter keeps battles within one
    // process apart.
    path = std::filesystem::temp_directory_path() /
           ("longshot-sim-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::create_directories(path);
  }
  ~ScratchFolder() {
    // The error_code overload reports a failed removal without throwing, which a destructor must
    // not do.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

}  // namespace

void InstallBattleModules(ls::Runtime& rt) {
  ls::sim::install(rt);
  registerUiComponents();
  registerAppComponents();
  registerBattleComponents();
}

std::string FrameRate::text() const {
  char buf[64];
  if (fixed())
    std::snprintf(buf, sizeof buf, "%g fps", lo);
  else
    std::snprintf(buf, sizeof buf, "%g-%g fps", lo, hi);
  return buf;
}

BattleOutcome PlayBattle(const BattleOptions& o) {
  BattleOutcome out;
  ScratchFolder scratch;
  ls::RuntimeOptions ro;
  ro.contentDir = o.contentDir;
  ro.dataDir = scratch.path.string();
  {
    ls::Runtime rt(ro);
    InstallBattleModules(rt);
    auto probe = std::make_shared<TickProbe>();
    probe->out = &out.trace;
    probe->outcome = &out;
    rt.addModule(probe);
    ls::random::initState(o.seed);

    ls::SceneObject& root = ls::createObject("Game");
    GameManager& game = root.addComponent<GameManager>();
    game.playMode = o.role;
    game.dataRunner = o.run;
    game.SetServerURL(o.server);
    bool uploadDone = o.server.empty();
    HTTP::Instance()->OnCompleted = [&](const std::string& name, ERROR_CODE code) {
      if (name != "SaveDataRunner") return;
      uploadDone = true;
      out.uploadAccepted = code == ERROR_CODE::OK;
    };

    // The real input path: the game's UI, the role's battle screen and a scripted pointer.
    const bool screens =
        (o.role == PlayerMode::Runner && o.joystick) || (o.role == PlayerMode::Sniper && o.hunt);
    std::shared_ptr<ls::ScriptedInput> pointer;
    if (screens) {
      ls::screen::setDeviceSize(1280, 720);
      pointer = std::make_shared<ls::ScriptedInput>();
      rt.setInputSource(pointer);
      auto gui = ls::resources::load<ls::Template>("GUI/GUI");
      if (!gui) return out;
      ls::instantiate(gui->root());
      rt.frame(0);
      if (!ScreenManager::instance) return out;
    }

    int32_t overTick = -1;
    auto noteEnd = [&](const char* reason) {
      if (!out.reason.empty()) return;
      out.reason = reason;
      BattleManager* bm = BattleManager::Instance();
      out.endTick = bm ? bm->tickNumber() : -1;
      if (std::string_view(reason) == "kill") out.endTick = overTick;
      if (bm && bm->RunnerPlayer) out.endAt = bm->RunnerPlayer->position();
    };
    int32_t resultTick = -1;
    auto results = BattleManager::ResultShown().connect([&](const std::string& text) {
      if (!out.result.empty()) return;
      out.result = text;
      if (BattleManager* bm = BattleManager::Instance()) resultTick = bm->tickNumber();
    });
    auto events = AnalyticsManager::Events().connect([&](std::string_view e) {
      if (e == "win_runner" || e == "lose_sniper") noteEnd("finish");
      if (e == "lose_runner") noteEnd("shot");
      if (e == "win_sniper") noteEnd("kill");
    });

    // The level loads in a frame of no time, so the role set-up is complete before any step. As
    // the role selection does, the battle screen is shown in the frame that asks for the level.
    if (!ls::scenes::load("L1_Envi")) return out;
    if (screens)
      ScreenManager::instance->SetScreen(o.role == PlayerMode::Runner ? GameScreen::RunnerScreen
                                                                      : GameScreen::SniperScreen);
    rt.frame(0);
    BattleManager* bm = BattleManager::Instance();
    if (!bm) return out;
    SniperBot* hunter = nullptr;
    if (o.role == PlayerMode::Runner) {
      if (!o.sniper && bm->SniperAI) bm->SniperAI->setActive(false);
      auto& bot = ls::createObject("RunnerBot").addComponent<RunnerBot>();
      bot.route = o.route == RunnerBotRoute::Covers ? RunnerBot::Route::Covers : RunnerBot::Route::LeastSeen;
      if (o.joystick) {
        bot.input = RunnerBot::Input::Joystick;
        bot.pointer = pointer;
      }
    } else if (o.hunt) {
      hunter = &ls::createObject("SniperBot").addComponent<SniperBot>();
      hunter->pointer = pointer;
      for (ls::ui::TouchPad* pad : ls::findComponents<ls::ui::TouchPad>())
        hunter->touchpadSensitivity = pad->sensitivity;
    }

    auto frameTime = [&] {
      return o.rate.fixed() ? 1.f / o.rate.lo : 1.f / ls::random::range(o.rate.lo, o.rate.hi);
    };
    // A frame longer than the runtime's longest step advances game time by that step only.
    const float shortestGameFrame = std::min(1.f / o.rate.hi, ro.maximumDeltaTime);
    const int64_t maxFrames = static_cast<int64_t>((o.timeLimit + 10) / shortestGameFrame) + 100;
    while (out.frames < maxFrames) {
      rt.frame(frameTime());
      ++out.frames;
      if (bm->gameOver() && overTick < 0) overTick = bm->tickNumber();
      if (!screens && !bm->gameOver() && ls::Time::time() >= o.timeLimit) {
        // The battle screens' countdown: the time limit counts against the runner.
        noteEnd("time");
        BattleManager::ShowResult(o.role == PlayerMode::Sniper ? "VICTORY" : "DEFEAT");
        bm->GameOver(false);
      }
      if (bm->gameOver() && !out.result.empty()) break;
    }
    if (!out.result.empty() && out.reason.empty()) {
      // Only the screen's countdown ends a battle without telling why.
      noteEnd("time");
      out.endTick = resultTick;
    }
    if (hunter) {
      out.huntShots = hunter->Shots();
      if (out.reason == "kill") {
        const BaseRunner* replayed =
            bm->RunnerPlayer ? bm->RunnerPlayer->getComponent<BaseRunner>() : nullptr;
        out.victim = replayed && replayed->GetState() == RunnerState::dead ? "replayed" : "decoy";
      }
    }
    out.gameSeconds = ls::Time::time();
    out.uploadedRun = bm->UploadedRun();
    if (!out.uploadedRun) uploadDone = true;
    // An upload travels in real time: keep the frames coming until it has completed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(HTTP::REQUEST_TIME_OUT + 5);
    while (!uploadDone && std::chrono::steady_clock::now() < deadline) {
      rt.frame(1.f / 30);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  return out;
}

std::optional<std::string> DownloadRun(const std::string& server, std::string* error) {
  ScratchFolder scratch;
  ls::RuntimeOptions ro;
  ro.dataDir = scratch.path.string();
  ls::Runtime rt(ro);
  InstallBattleModules(rt);
  ls::SceneObject& root = ls::createObject("Game");
  root.addComponent<GameManager>().SetServerURL(server);
  HTTP* http = HTTP::Instance();
  bool done = false;
  std::optional<std::string> run;
  std::string why;
  RequestBase request;
  http->UpdateRequestBaseData(request);
  http->SendRequest(
      "GetDataRunner", ls::json::toText(request),
      [&](const std::string& reply) {
        done = true;
        auto r = ls::json::fromText<GetDataDataRunnerResponse>(reply);
        if (r.ok() && r.record && r.record->data && !r.record->data->empty())
          run = *r.record->data;
        else
          why = "the reply holds no run";
      },
      [&](ERROR_CODE code, const std::optional<std::string>& message, const std::string&) {
        done = true;
        why = ToString(code) + (message && !message->empty() ? ": " + *message : "");
        return true;
      },
      false, "", false);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(HTTP::REQUEST_TIME_OUT + 5);
  while (!done && std::chrono::steady_clock::now() < deadline) {
    rt.frame(1.f / 30);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (!done) why = "no reply from " + server;
  if (!run && error) *error = why;
  return run;
}

std::string TraceText(const std::vector<TickSample>& trace) {
  std::string text;
  text.reserve(trace.size() * 40);
  // Every coordinate in full (the shortest text that reads back as the same float), so two
  // traces are the same text exactly when the bodies stood at the same places, on any machine.
  for (const TickSample& s : trace) {
    text += std::to_string(s.tick);
    for (float c : {s.at.x, s.at.y, s.at.z}) {
      text += ',';
      text += ls::text::formatFloat(c);
    }
    text += ',';
    text += std::to_string(static_cast<int>(s.state));
    text += '\n';
  }
  return text;
}

// Walks both traces once in step, so each must be in ascending tick order. With ticks 1, 2, 4 in a
// and 2, 3, 4 in b, only 2 and 4 are compared. Traces with no tick in common give 0, just as equal
// ones do.
float MaxDeviation(const std::vector<TickSample>& a, const std::vector<TickSample>& b) {
  float worst = 0;
  size_t j = 0;
  for (const TickSample& s : a) {
    while (j < b.size() && b[j].tick < s.tick) ++j;
    if (j < b.size() && b[j].tick == s.tick) worst = std::max(worst, ls::distance(s.at, b[j].at));
  }
  return worst;
}

}  // namespace longshot
