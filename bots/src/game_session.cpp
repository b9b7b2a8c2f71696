// A whole game: the role selection through the pointer, the battle with a bot, the result
// popup's button back to the role selection; headless at a fixed frame time, or in a window on
// the real clock.
#include "ls/bots/game_session.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "ls/app/screens.hpp"
#include "ls/battle/base_runner.hpp"
#include "ls/battle/battle_manager.hpp"
#include "ls/bots/runner_bot.hpp"
#include "ls/bots/sniper_bot.hpp"
#include "ls/client/http.hpp"
#include "ls/engine/camera.hpp"
#include "ls/engine/input.hpp"
#include "ls/engine/scene.hpp"
#include "ls/ui/popup_confirm.hpp"
#include "ls/ui/popup_ket_qua.hpp"
#include "ls/ui/screen_manager.hpp"
#include "ls/uikit/controls.hpp"
#include "ls/uikit/events.hpp"
#include "ls/wire/replay.hpp"

namespace longshot {

namespace {

using Clock = std::chrono::steady_clock;

/// The bot's pointer in place of the player's. The source it replaces (a window's) is still read
/// every frame and its input dropped: its events keep flowing and a closed window still quits.
class BotInput final : public ls::InputSource {
 public:
  BotInput(std::shared_ptr<ls::InputSource> under, std::shared_ptr<ls::ScriptedInput> bot)
      : under_(std::move(under)), bot_(std::move(bot)) {}
  void poll(ls::InputFrame& frame) override {
    if (under_) {
      ls::InputFrame dropped;
      under_->poll(dropped);
    }
    bot_->poll(frame);
  }

 private:
  std::shared_ptr<ls::InputSource> under_;
  std::shared_ptr<ls::ScriptedInput> bot_;
};

class Session {
 public:
  Session(ls::Runtime& rt, const GameSessionOptions& o, GameSessionOutcome& out)
      : rt_(rt), o_(o), out_(out), under_(rt.sharedInputSource()) {
    input_ = std::make_shared<ls::ScriptedInput>();
    rt_.setInputSource(std::make_shared<BotInput>(under_, input_));
  }
  ~Session() { rt_.setInputSource(under_); }

  void frame() {
    if (!o_.realClock) {
      rt_.frame(o_.frameTime);
      ++out_.frames;
      return;
    }
    // As the window's loop: the time since the last frame began, then a wait for the next one.
    const auto start = Clock::now();
    const float dt = out_.frames == 0 ? 1.f / 60.f : std::chrono::duration<float>(start - last_).count();
    last_ = start;
    rt_.frame(dt);
    ++out_.frames;
    if (const int fps = rt_.targetFrameRate(); fps > 0 && !rt_.vsync())
      std::this_thread::sleep_until(
          start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / fps)));
  }
  /// Frames until `done`, at most `frames` of them (fewer when the game is asked to quit).
  bool frames(const std::function<bool()>& done, int frames) {
    for (int i = 0; i < frames && !done() && !rt_.quitRequested(); ++i) frame();
    return done();
  }
  /// The game was asked to quit (its window closed): the session ends there.
  bool quitting() {
    if (!rt_.quitRequested()) return false;
    out_.quit = true;
    return !fail("the game was asked to quit");
  }
  /// Frames paced in real time until `done`, for at most the network's seconds.
  bool paced(const std::function<bool()>& done) {
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(o_.networkSeconds));
    while (!done()) {
      if (Clock::now() > deadline || rt_.quitRequested()) return false;
      frame();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
  /// A press and a release on `target` where the UI camera that takes its layer's events shows it
  /// (a level's 3D camera may draw every layer, so the one that draws it is not asked).
  bool click(const ls::SceneObject& target) {
    ls::Camera* cam = nullptr;
    for (ls::ui::UiCamera* u : ls::ui::UiCamera::all())
      if (!cam && u->eventMask.contains(target.layer())) cam = u->camera();
    if (!cam) return false;
    const ls::Vec3 p = cam->worldToScreenPoint(target.position());
    input_->setPointer(true, {p.x, p.y});
    frame();
    input_->setPointer(false, {p.x, p.y});
    frame();
    return true;
  }
  bool fail(std::string why) {
    out_.failure = std::move(why);
    return false;
  }

  bool run() {
    if (!ls::scenes::load("Splash")) return fail("no scene Splash");
    // The role selection comes up by itself once the start scene has loaded.
    if (!frames([] { return ScreenManager::IsCurrentScreen(GameScreen::SelectRoleScreen); }, 30))
      return !quitting() && fail("the role selection did not show");
    frames([] { return false; }, 10);  // what a player's eye needs to find the button
    if (quitting() || !pickRole()) return false;
    if (!playBattle()) return false;
    return backToRoleSelection();
  }

  bool pickRole() {
    ScreenManager* m = ScreenManager::instance.get();
    ScreenBase* screen = m ? m->GetScreen(GameScreen::SelectRoleScreen, false) : nullptr;
    const ls::SceneObject* button =
        screen ? screen->object().find(out_.role == PlayerMode::Runner ? "Runner/Play" : "Sniper/Play")
               : nullptr;
    if (!button) return fail("the role selection has no play button for the role");
    if (!click(*button)) return fail("no camera shows the role selection");
    // A runner battle loads at once; a sniper battle once its run has been downloaded.
    if (!paced([] { return BattleManager::Instance() != nullptr; }))
      return !quitting() && fail(out_.role == PlayerMode::Sniper ? "no stored run could be downloaded"
                                                                 : "the level did not load");
    if (GameManager* gm = GameManager::Instance(); gm && gm->playMode != out_.role)
      return fail("the level loaded in the other role");
    return true;
  }

  static std::string shownResult() {
    PopupKetQua* p = PopupKetQua::instance.get();
    return p && p->mainText ? p->mainText->text : std::string();
  }

  bool playBattle() {
    BattleManager* bm = BattleManager::Instance();
    // The bots play through the battle screens' own controls where the screens exist: the
    // runner drags the joystick, the sniper presses and drags the touch pad.
    const bool screens =
        ls::detail::findType(out_.role == PlayerMode::Runner ? "RunnerScreen" : "SniperScreen");
    if (out_.role == PlayerMode::Runner) {
      auto& bot = ls::createObject("RunnerBot").addComponent<RunnerBot>();
      bot.route = RunnerBot::Route::LeastSeen;
      if (screens) {
        bot.input = RunnerBot::Input::Joystick;
        bot.pointer = input_;
      }
    } else {
      if (const GameManager* gm = GameManager::Instance(); gm && gm->dataRunner) {
        const auto run = ReadReplayText(*gm->dataRunner);
        out_.downloaded = run.ok() && run.record && !run.record->frames.empty();
      }
      if (screens) {
        auto& hunter = ls::createObject("SniperBot").addComponent<SniperBot>();
        hunter.pointer = input_;
        for (ls::ui::TouchPad* pad : ls::findComponents<ls::ui::TouchPad>())
          hunter.touchpadSensitivity = pad->sensitivity;
      }
    }
    // The battle screens' countdown, when they are not part of the game.
    const bool countdownHere = !screens;
    const double start = ls::Time::time();
    // A battle that never ends is given up after its time limit and a margin: counted in frames
    // at a fixed frame time, on the clock in real time.
    const int maxFrames = static_cast<int>((o_.timeLimit + 15) / o_.frameTime);
    const double realStart = ls::Time::unscaledTime();
    auto withinLimit = [&](int frame) {
      return o_.realClock ? ls::Time::unscaledTime() - realStart < o_.timeLimit + 15 : frame < maxFrames;
    };
    const ls::Ref<BattleManager> battle(bm);
    // The tick of the event that ended the battle: the result opens from inside a physics step,
    // and a frame may run another step after it.
    std::optional<int32_t> endTick;
    auto shown = BattleManager::ResultShown().connect([&](const std::string&) {
      if (!endTick && battle) endTick = battle->tickNumber();
    });
    for (int i = 0; withinLimit(i) && shownResult().empty() && !rt_.quitRequested(); ++i) {
      frame();
      if (!battle) return fail("the level went before the battle ended");
      if (countdownHere && !battle->gameOver() && ls::Time::time() - start >= o_.timeLimit) {
        battle->NoteEnd(BattleEnd::TimeUp,
                        battle->RunnerPlayer ? battle->RunnerPlayer->position() : ls::Vec3{});
        BattleManager::ShowResult(out_.role == PlayerMode::Sniper ? "VICTORY" : "DEFEAT");
        battle->GameOver(false);
      }
    }
    out_.result = shownResult();
    if (out_.result.empty()) return !quitting() && fail("the battle did not end");
    out_.ticks = endTick.value_or(battle->tickNumber());
    if (battle->UploadedRun() && !paced([this] { return uploadDone_; }))
      return !quitting() && fail("the upload did not complete");
    return true;
  }

  bool backToRoleSelection() {
    frames([] { return false; }, 30);  // the result popup opens with a short pop-in
    // A failed upload leaves its retry offer above the result: its only button sends the run
    // again, so a player stays there until the server answers. The session ends there too.
    if (PopupConfirm::instance) return true;
    PopupKetQua* p = PopupKetQua::instance.get();
    const ls::SceneObject* button = p ? p->object().find("Card/ButtonOK") : nullptr;
    if (quitting()) return false;
    if (!button || !click(*button)) return fail("the result popup has no button to press");
    out_.backToRoleSelection = frames(
        [] {
          return ls::scenes::activeName() == "Splash" &&
                 ScreenManager::IsCurrentScreen(GameScreen::SelectRoleScreen);
        },
        30);
    if (!out_.backToRoleSelection)
      return !quitting() && fail("the result popup did not lead back to the role selection");
    return true;
  }

  void watchUploads() {
    HTTP* http = HTTP::Instance();
    if (!http) return;
    http->OnCompleted = [this](const std::string& name, ERROR_CODE code) {
      if (name != "SaveDataRunner") return;
      uploadDone_ = true;
      out_.uploaded = code == ERROR_CODE::OK;
    };
  }

 private:
  ls::Runtime& rt_;
  const GameSessionOptions& o_;
  GameSessionOutcome& out_;
  /// The runtime's input source before the session (a window's), read on and given back.
  std::shared_ptr<ls::InputSource> under_;
  std::shared_ptr<ls::ScriptedInput> input_;
  Clock::time_point last_;
  bool uploadDone_ = false;
};

}  // namespace

GameSessionOutcome PlayGame(ls::Runtime& runtime, const GameSessionOptions& options) {
  GameSessionOutcome out;
  out.role = options.role;
  Session session(runtime, options, out);
  session.watchUploads();
  session.run();
  if (HTTP* http = HTTP::Instance()) http->OnCompleted = nullptr;
  return out;
}

}  // namespace longshot
