// The game executable: a window on a desktop, a headless run without a display, a whole game
// played by a bot (in the window or without one), or an offscreen screenshot. The game starts at "Splash" and
// its role selection; `--play ROLE` starts a battle in that role at once, `--scene L1_Envi`
// shows the level under a free camera.
//
// Around the runtime it sets up what the game root reads: the server settings (the settings
// file, the environment, --server-type and --server), the local development server started on
// first need when no server is configured (in the background), and the analytics sinks (events
// batched to the server, app events to a file in the data folder), flushed before it exits. A
// window destroyed by another program quits as a closed one does; a lost display connection
// saves the events and releases the local server before the process ends.
//
// Sections: options, scene start, battles from the command line, window run, screenshot run,
// headless run, set-up, bot run, main.
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ls/app/analytics_manager.hpp"
#include "ls/app/analytics_sinks.hpp"
#include "ls/app/game_manager.hpp"
#include "ls/app/local_server.hpp"
#include "ls/app/screens.hpp"
#include "ls/app/settings.hpp"
#include "ls/battle/battle.hpp"
#include "ls/bots/game_session.hpp"
#include "ls/client/http.hpp"
#include "ls/core/log.hpp"
#include "ls/engine/camera.hpp"
#include "ls/engine/prefs.hpp"
#include "ls/engine/random.hpp"
#include "ls/engine/resources.hpp"
#include "ls/engine/runtime.hpp"
#include "ls/engine/scene.hpp"
#include "ls/engine/screen.hpp"
#include "ls/game_view/game_view.hpp"
#include "ls/render/debug_draw.hpp"
#include "ls/render/material.hpp"
#include "ls/render/quality.hpp"
#include "ls/render/window.hpp"
#include "ls/ui/ui.hpp"
#include "ls/ui_lists/ui_lists.hpp"
#include "ls/wire/replay.hpp"

namespace {

// --- options ---------------------------------------------------------------------------------

void usage() {
  std::puts(
      "usage: longshot [--headless | --offscreen] [--bot runner|sniper] [--screenshot FILE] [--frames N] "
      "[--scene NAME]\n"
      "                [--size WxH] [--fps N] [--quality TIER] [--debug-overlay] [--content DIR] [--data "
      "DIR]\n"
      "                [--server URL] [--server-type TYPE] [--seed N] [--play runner|sniper [--run "
      "RUN.json] [--no-sniper]]\n"
      "  (default)          a window when a display is present, else the headless run\n"
      "  --headless         run without a window\n"
      "  --offscreen        the window's run drawn offscreen, no display needed (default 10 frames;\n"
      "                     for measuring start-up and memory)\n"
      "  --bot ROLE         play a whole game from Splash as runner or sniper (the role picked on\n"
      "                     the role selection screen, the battle played by a bot), print\n"
      "                     \"result: VICTORY|DEFEAT role=... ticks=... uploaded=yes|no\" and exit;\n"
      "                     in the window its frames run on the real clock at --fps, headless at\n"
      "                     1/30 s\n"
      "  --screenshot FILE  render offscreen and write the last frame as PNG\n"
      "  --frames N         frames to run, 1 to 1000000 (headless and screenshot: default 10,\n"
      "                     stepped at 1/30 s; window: until closed)\n"
      "  --scene NAME       first scene (default: Splash, L1_Envi for a screenshot; ListGallery shows the\n"
      "                     recycling lists)\n"
      "  --size WxH         window or screenshot size in pixels (default 1280x720)\n"
      "  --fps N            target frame rate of the window, 1 to 1000 (default 30)\n"
      "  --quality TIER     low, medium or high; auto measures again (default: the settings file's\n"
      "                     \"quality\", else the tier measured before, else measured in the first\n"
      "                     seconds; a screenshot is drawn at high)\n"
      "  --debug-overlay    start with the debug overlay on (colliders, navigation, rays)\n"
      "  --content DIR      content folder (default: the build's content/)\n"
      "  --data DIR         the user's data folder: preferences, settings.json, analytics, the local\n"
      "                     server's store (default: $XDG_DATA_HOME/longshot or ~/.local/share/longshot)\n"
      "  --server URL       the game server's base URL (else LONGSHOT_SERVER_URL, the settings file, or\n"
      "                     a local longshot-server the game starts and stops itself)\n"
      "  --server-type TYPE LOCAL, VOREL_PRIVATE, AMAZON or VOREL_CONNECT_AMAZON: whose URL to use\n"
      "  --seed N           seeds the game's one random generator (default: 1)\n"
      "  --play ROLE        a battle on the level in that role, runner or sniper (in the window, a\n"
      "                     screenshot or headless); after its result the same role plays again\n"
      "  --run RUN.json     the stored run a sniper hunts (default: the bundled practice run)\n"
      "  --no-sniper        with --play runner: no computer sniper, to learn the way (a finished\n"
      "                     run is not uploaded)\n"
      "  In the window: W/A/S/D/Q/E fly, drag to turn, F1 debug overlay; Escape is the back key (it\n"
      "  closes the top popup, or leaves the runs screen); closing the window quits.\n"
      "  Sniper's \"CHOOSE A RUN\" on the role selection lists the stored runs to pick one to hunt.\n"
      "  Runner: drag from the lower left (the joystick) or hold W/A/S/D or the arrow keys to run.\n"
      "  Sniper: hold the left mouse button to raise the scope, drag to aim, release to fire; the\n"
      "  cursor is locked while aiming (Escape frees it).\n"
      "  Bad arguments exit with status 2.");
}

enum class Bot { None, Runner, Sniper };

struct Options {
  bool headless = false;
  bool offscreen = false;
  Bot bot = Bot::None;
  std::string server;
  std::optional<longshot::GameManager::SERVER_TYPE> serverType;
  uint64_t seed = 1;
  std::string screenshot;
  int frames = 0;  // 0: mode default
  std::string scene;
  int width = 1280, height = 720;
  int fps = 30;
  std::string quality;  // empty: the settings file's, else automatic
  bool overlay = false;
  bool withoutSniper = false;
  std::optional<longshot::PlayerMode> play;
  std::string runFile;
  ls::RuntimeOptions runtime;
};

/// A whole decimal number, the entire text and nothing else.
bool parseSeed(std::string_view text, uint64_t& out) {
  uint64_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return false;
  out = v;
  return true;
}

/// A whole decimal number in [lo, hi], the entire text and nothing else.
bool parseInt(std::string_view text, int lo, int hi, int& out) {
  int v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || v < lo || v > hi) return false;
  out = v;
  return true;
}

bool parseSize(std::string_view text, int& w, int& h) {
  const size_t x = text.find('x');
  return x != std::string_view::npos && parseInt(text.substr(0, x), 16, 8192, w) &&
         parseInt(text.substr(x + 1), 16, 8192, h);
}

constexpr int kMaxFrames = 1'000'000;

/// Bad arguments end the program before anything starts: a message and status 2.
[[noreturn]] void refuse(const std::string& message) {
  std::fprintf(stderr, "longshot: %s (see --help)\n", message.c_str());
  std::exit(2);
}

// --- scene start -----------------------------------------------------------------------------

/// Loads the scene and runs the frame that completes the load; false with a message on failure.
bool startScene(ls::Runtime& runtime, const std::string& scene) {
  if (!ls::scenes::load(scene)) {
    std::fprintf(stderr, "longshot: scene %s not found in %s\n", scene.c_str(),
                 runtime.options().contentDir.c_str());
    return false;
  }
  runtime.frame(1.0f / 30.0f);
  if (ls::scenes::activeName() != scene) {
    std::fprintf(stderr, "longshot: scene %s did not load\n", scene.c_str());
    return false;
  }
  // A view over the course from behind the sniper's post, when the scene brings no camera.
  ls::view::ensureCamera({0, 18, 8}, {0, 0, -90});
  return true;
}

// --- battles from the command line ----------------------------------------------------------

/// The stored run a sniper hunts: the file's text, or the bundled practice run.
std::optional<std::string> huntedRun(const Options& o) {
  if (o.runFile.empty()) {
    auto text = ls::resources::load<ls::TextAsset>("Runs/SeedRun");
    if (!text) {
      std::fprintf(stderr, "longshot: the bundled run Runs/SeedRun is missing\n");
      return std::nullopt;
    }
    return text->text();
  }
  constexpr std::streamoff kMax = 4 << 20;  // a 90-second run is far smaller
  std::ifstream f(o.runFile, std::ios::binary | std::ios::ate);
  const std::streamoff size = f ? std::streamoff(f.tellg()) : -1;
  if (size < 0 || size > kMax) {
    std::fprintf(stderr, "longshot: cannot read %s (or it is larger than 4 MiB)\n", o.runFile.c_str());
    return std::nullopt;
  }
  std::string text(static_cast<size_t>(size), '\0');
  f.seekg(0);
  f.read(text.data(), size);
  auto run = longshot::ReadReplayText(text);
  if (!run.ok() || !run.record || run.record->frames.empty()) {
    std::fprintf(stderr, "longshot: %s is not a run with frames%s%s\n", o.runFile.c_str(),
                 run.ok() ? "" : ": ", run.error.c_str());
    return std::nullopt;
  }
  return text;
}

/// Starts a battle in the chosen role, as the role selection would: the level's load is
/// requested, its battle screen shown and the role set before the level's battle manager reads
/// it. Back on Splash after a result, while no role selection is shown there, it starts again.
class CommandLineBattle final : public ls::Component {
 public:
  longshot::PlayerMode role = longshot::PlayerMode::Runner;
  std::optional<std::string> run;

  /// A battle was started and its level has not loaded yet.
  bool Waiting() const { return waiting_; }

  void Start() {
    longshot::GameManager* game = longshot::GameManager::Instance();
    if (!game || !ls::scenes::load("L1_Envi")) return;
    waiting_ = true;
    const bool sniper = role == longshot::PlayerMode::Sniper;
    if (longshot::ScreenManager* screens = longshot::ScreenManager::instance.get())
      screens->SetScreen(sniper ? longshot::GameScreen::SniperScreen : longshot::GameScreen::RunnerScreen);
    game->playMode = role;
    if (sniper) game->dataRunner = run;
    longshot::AnalyticsManager::LogEvent(sniper ? "play_sniper" : "play_runner");
  }
  void onFrame() override {
    const std::string scene = ls::scenes::activeName();
    if (scene == "L1_Envi") waiting_ = false;
    longshot::ScreenManager* screens = longshot::ScreenManager::instance.get();
    if (!waiting_ && scene == "Splash" && screens &&
        screens->CurrentScreen() != longshot::GameScreen::SelectRoleScreen)
      Start();
  }

 private:
  bool waiting_ = false;
};

/// The game root and the first battle: Splash brings the game's UI, then the level loads.
bool startPlay(ls::Runtime& runtime, const Options& o) {
  std::optional<std::string> run;
  if (*o.play == longshot::PlayerMode::Sniper && !(run = huntedRun(o))) return false;
  ls::SceneObject& root = ls::createObject("Game");
  root.addComponent<longshot::GameManager>().withoutSniper = o.withoutSniper;
  auto& battle = root.addComponent<CommandLineBattle>();
  battle.role = *o.play;
  battle.run = std::move(run);
  if (!startScene(runtime, "Splash")) return false;
  // Without a role selection on Splash the battle has started by itself in that frame.
  if (!battle.Waiting()) battle.Start();
  runtime.frame(1.0f / 30.0f);
  if (ls::scenes::activeName() != "L1_Envi") {
    std::fprintf(stderr, "longshot: the level did not load\n");
    return false;
  }
  return true;
}

const char* roleName(longshot::PlayerMode role) {
  return role == longshot::PlayerMode::Sniper ? "sniper" : "runner";
}

// --- window run ------------------------------------------------------------------------------

using Clock = std::chrono::steady_clock;
/// When main() began: the start of the game's own part of start-up (an outside measure, such as
/// the start-up benchmark's, also counts loading the program and its libraries).
Clock::time_point gStarted;

/// The drawing tier: --quality, else the settings file's "quality", else automatic (from the tier
/// measured in an earlier run, or measured now); returns what was chosen, for the first line.
std::string chooseQuality(ls::render::Display& display, const Options& o) {
  std::string choice = o.quality;
  if (choice.empty()) {
    std::vector<std::string> errors;
    choice = ls::app::readQualitySetting(ls::prefs::dataFolder() + "/settings.json", errors).value_or("");
    for (const std::string& e : errors) ls::log::warning("settings: " + e);
  }
  if (auto q = ls::render::parseQuality(choice)) {
    display.quality().fix(*q);
    return std::string("quality ") + ls::render::qualityName(*q);
  }
  display.quality().automatic(choice == "auto");
  return std::string("quality automatic, from ") + ls::render::qualityName(display.quality().quality());
}

int runWindow(ls::Runtime& runtime, ls::render::Display& display, const Options& o,
              const std::string& scene) {
  const std::string quality = chooseQuality(display, o);
  std::printf("longshot: %s %dx%d, %s, %s\n", o.offscreen ? "offscreen" : "window", o.width, o.height,
              display.window().glVersion().c_str(), quality.c_str());
  if (auto icon = ls::render::Texture::load("Icons/Longshot")) display.window().setIcon(*icon);
  auto view = ls::view::attach(display.renderer());
  if (o.overlay) ls::render::debug::setEnabled(true);
  // The first frame shown after the first scene has loaded (with --play: the level) is the
  // moment the game answers input: one line says when, for people and for the start-up benchmark.
  // From Splash that frame must show the role selection, the first thing a player can press.
  const std::string shownScene = o.play ? "L1_Envi" : scene;
  const bool wantsRoleSelection = !o.play && scene == "Splash";
  bool announced = false;
  ls::render::Display* shown = &display;
  runtime.setDrawHook([&announced, shown, shownScene, wantsRoleSelection] {
    shown->drawNow();
    if (announced || ls::scenes::activeName() != shownScene) return;
    if (wantsRoleSelection &&
        !dynamic_cast<longshot::SelectRoleScreen*>(longshot::ScreenManager::GetCurrentScreen()))
      return;
    announced = true;
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - gStarted).count();
    if (wantsRoleSelection)
      std::printf("longshot: interactive after %.0f ms (the role selection shown)\n", ms);
    else
      std::printf("longshot: interactive after %.0f ms (first frame of scene \"%s\" shown)\n", ms,
                  shownScene.c_str());
    std::fflush(stdout);
  });
  if (o.play) {
    if (!startPlay(runtime, o)) return 1;
  } else {
    if (!startScene(runtime, scene)) return 1;
    // A level opened directly (--scene) has no battle screens: its own camera flies freely.
    if (ls::Camera* cam = ls::Camera::main();
        scene != "Splash" && cam && !cam->getComponent<ls::view::FreeCamera>())
      cam->object().addComponent<ls::view::FreeCamera>();
  }
  runtime.setTargetFrameRate(o.fps);
  runtime.setVsync(false);
  // Escape (a phone's back button) belongs to the popup manager; closing the window quits.
  const int frames = o.frames > 0 ? o.frames : (o.offscreen ? 10 : 0);
  const uint64_t n = runtime.run(uint64_t(frames));
  const char* ended = o.offscreen                    ? "offscreen run ended"
                      : display.window().destroyed() ? "window destroyed by another program"
                                                     : "window closed";
  // How the window kept up at the end: frames shown in the last second, at which tier.
  const std::string pace = std::to_string(ls::render::frameTiming().framesPerSecond()) +
                           " frames in the last second at quality " +
                           ls::render::qualityName(display.quality().quality());
  if (o.play)
    std::printf("longshot: played the %s role; %s after %llu frames (%s)\n", roleName(*o.play), ended,
                static_cast<unsigned long long>(n), pace.c_str());
  else
    std::printf("longshot: %s after %llu frames (%s)\n", ended, static_cast<unsigned long long>(n),
                pace.c_str());
  return 0;
}

// --- screenshot run --------------------------------------------------------------------------

int runScreenshot(ls::Runtime& runtime, const Options& o, const std::string& scene) {
  ls::render::WindowOptions w;
  w.width = o.width;
  w.height = o.height;
  w.offscreen = true;
  w.aspect = float(o.width) / float(o.height);  // the picture fills the size asked for
  std::string error;
  auto display = ls::render::Display::open(runtime, w, error);
  if (!display) {
    std::fprintf(stderr, "longshot: cannot render offscreen: %s\n", error.c_str());
    return 1;
  }
  // The same picture on every machine: high unless asked otherwise.
  display->quality().fix(ls::render::parseQuality(o.quality).value_or(ls::render::Quality::High));
  auto view = ls::view::attach(display->renderer());
  if (o.overlay) ls::render::debug::setEnabled(true);
  if (o.play ? !startPlay(runtime, o) : !startScene(runtime, scene)) return 1;
  const int frames = o.frames > 0 ? o.frames : 10;
  runtime.frames(frames - 1 > 0 ? frames - 1 : 1, 1.0f / 30.0f);
  if (!ls::render::writePng(o.screenshot, display->renderer().readPixels())) return 1;
  if (o.play)
    std::printf("longshot: wrote %s (%dx%d) after %d frames of a %s battle\n", o.screenshot.c_str(), o.width,
                o.height, frames, roleName(*o.play));
  else
    std::printf("longshot: wrote %s (%dx%d) after %d frames of scene \"%s\"\n", o.screenshot.c_str(), o.width,
                o.height, frames, scene.c_str());
  return 0;
}

// --- headless run ----------------------------------------------------------------------------

int runHeadless(ls::Runtime& runtime, const Options& o, const std::string& scene) {
  const int frames = o.frames > 0 ? o.frames : 10;
  if (o.play) {
    if (!startPlay(runtime, o)) return 1;
    runtime.frames(frames, 1.0f / 30.0f);
    std::printf("longshot: ran %d headless frames of a %s battle and exited cleanly\n", frames,
                roleName(*o.play));
    return 0;
  }
  if (!ls::scenes::load(scene)) {
    std::fprintf(stderr, "longshot: scene %s not found in %s\n", scene.c_str(),
                 runtime.options().contentDir.c_str());
    return 1;
  }
  runtime.frames(frames, 1.0f / 30.0f);
  if (ls::scenes::activeName() != scene) {
    std::fprintf(stderr, "longshot: scene %s did not load\n", scene.c_str());
    return 1;
  }
  std::printf("longshot: ran %d headless frames of scene \"%s\" from %s and exited cleanly\n", frames,
              scene.c_str(), runtime.options().contentDir.c_str());
  return 0;
}

// --- set-up ----------------------------------------------------------------------------------

ls::app::LocalServerOptions localServerIn(std::string folder) {
  ls::app::LocalServerOptions o;
  o.folder = std::move(folder);
  return o;
}

/// What the game root and analytics read, made before the first scene and torn down after the
/// last frame: the server settings, the local server and the analytics sinks. Should the
/// display go away, its last words save the events and release the local server.
class Shell {
 public:
  Shell(ls::Runtime& runtime, const Options& o)
      : data_(ls::prefs::dataFolder()), local_(localServerIn(data_ + "/local-server")) {
    if (auto problem = ls::app::dataFolderProblem(data_))
      ls::log::warning("longshot: the data folder " + data_ + " cannot be written (" + *problem +
                       "): preferences, runs and analytics events are not kept");
    ls::app::ServerSettings& settings = ls::app::serverSettings();
    for (const std::string& e : ls::app::readServerSettings(settings, data_ + "/settings.json",
                                                            [](const char* n) { return std::getenv(n); }))
      ls::log::warning("settings: " + e);
    if (o.serverType) settings.type = o.serverType;
    if (!o.server.empty()) {
      settings.url = o.server;
      settings.urlSource = "--server";
    }
    // It starts in the background: the role selection shows at once, and the game root takes
    // its address when it is up. A bot plays at once, with no window to keep answering: it waits.
    const bool wait = o.bot != Bot::None;
    settings.localServer = [this, wait] {
      if (wait) return local_.wait(60);
      local_.start();
      return local_.status();
    };

    const std::string folder = data_ + "/analytics";
    const std::string session = ls::app::newSessionId();
    ls::app::EventUploaderOptions uo;
    uo.folder = folder;
    uo.session = session;
    uo.serverURL = [] {
      const longshot::GameManager* gm = longshot::GameManager::Instance();
      return gm ? gm->ServerURL : std::string();
    };
    uo.fillRequest = [](longshot::RequestBase& r) {
      if (longshot::HTTP* http = longshot::HTTP::Instance()) http->UpdateRequestBaseData(r);
    };
    uploader_ = std::make_shared<ls::app::EventUploader>(std::move(uo));
    ls::app::EventUploader::attach(runtime, uploader_);
    longshot::AnalyticsManager::SetServices(uploader_,
                                            std::make_shared<ls::app::AppEventLog>(folder, session));
    ls::render::setDisplayLostHandler([this] {
      tellLeftovers();  // saves what it can first
      local_.release();
    });
  }
  ~Shell() {
    ls::render::setDisplayLostHandler(nullptr);
    finishAnalytics(3);
    longshot::AnalyticsManager::SetServices(nullptr, nullptr);
    ls::app::serverSettings().localServer = nullptr;
    local_.release();
  }
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  /// Sends what waits (for at most `seconds`) and says once what could not be sent: whether it
  /// waits for the next run or is lost.
  void finishAnalytics(double seconds) {
    if (finished_) return;
    finished_ = true;
    uploader_->flush(seconds);
    tellLeftovers();
  }

 private:
  void tellLeftovers() {
    if (const std::string line = uploader_->leftoverLine(); !line.empty())
      ls::log::warning("longshot: " + line);
  }

  std::string data_;
  ls::app::LocalServer local_;
  std::shared_ptr<ls::app::EventUploader> uploader_;
  bool finished_ = false;
};

// --- bot run ---------------------------------------------------------------------------------

/// A whole game played by a bot: in the window when `display` is given, else headless.
int runBot(ls::Runtime& runtime, const Options& o, Shell& shell, ls::render::Display* display) {
  longshot::GameSessionOptions so;
  so.role = o.bot == Bot::Runner ? longshot::PlayerMode::Runner : longshot::PlayerMode::Sniper;
  // In the window the frames take the real clock's time, as a player's do.
  so.realClock = display != nullptr;
  std::unique_ptr<ls::view::Attachment> view;
  if (display) {
    const std::string quality = chooseQuality(*display, o);
    std::printf("longshot: window %dx%d, %s, %s; a %s bot plays\n", o.width, o.height,
                display->window().glVersion().c_str(), quality.c_str(), roleName(so.role));
    std::fflush(stdout);
    if (auto icon = ls::render::Texture::load("Icons/Longshot")) display->window().setIcon(*icon);
    view = ls::view::attach(display->renderer());
    if (o.overlay) ls::render::debug::setEnabled(true);
    runtime.setTargetFrameRate(o.fps);
    runtime.setVsync(false);
  }
  const longshot::GameSessionOutcome out = longshot::PlayGame(runtime, so);
  // The battle's events go before the line that says it is over.
  shell.finishAnalytics(10);
  if (out.quit) {
    std::printf(
        "longshot: %s before the %s bot's game ended\n",
        display && display->window().destroyed() ? "window destroyed by another program" : "window closed",
        roleName(so.role));
    return 0;
  }
  if (!out.failure.empty()) {
    std::fprintf(stderr, "longshot: the %s game did not complete: %s\n",
                 o.bot == Bot::Runner ? "runner" : "sniper", out.failure.c_str());
    return 1;
  }
  std::printf("result: %s role=%s ticks=%d uploaded=%s\n", out.result.c_str(),
              o.bot == Bot::Runner ? "runner" : "sniper", out.ticks, out.uploaded ? "yes" : "no");
  return 0;
}

}  // namespace

// --- main ------------------------------------------------------------------------------------

int main(int argc, char** argv) {
  gStarted = Clock::now();
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc || argv[i + 1][0] == '\0') refuse(a + " needs a value");
      return argv[++i];
    };
    if (a == "--help" || a == "-h") {
      usage();
      return 0;
    }
    if (a == "--headless") {
      o.headless = true;
    } else if (a == "--offscreen") {
      o.offscreen = true;
    } else if (a == "--bot") {
      const std::string v = next();
      if (v == "runner")
        o.bot = Bot::Runner;
      else if (v == "sniper")
        o.bot = Bot::Sniper;
      else
        refuse("--bot wants runner or sniper, not \"" + v + "\"");
    } else if (a == "--server") {
      const std::string v = next();
      auto url = ls::app::normaliseBaseURL(v);
      if (!url) refuse("--server wants an absolute http or https address, not \"" + v + "\"");
      o.server = *url;
    } else if (a == "--server-type") {
      const std::string v = next();
      o.serverType = longshot::ParseServerType(v);
      if (!o.serverType)
        refuse("--server-type wants LOCAL, VOREL_PRIVATE, AMAZON or VOREL_CONNECT_AMAZON, not \"" + v + "\"");
    } else if (a == "--seed") {
      const std::string v = next();
      if (!parseSeed(v, o.seed)) refuse("--seed wants a whole number from 0 to 2^64-1, not \"" + v + "\"");
    } else if (a == "--data") {
      o.runtime.dataDir = next();
    } else if (a == "--screenshot") {
      o.screenshot = next();
    } else if (a == "--frames") {
      const std::string v = next();
      if (!parseInt(v, 1, kMaxFrames, o.frames))
        refuse("--frames wants a whole number from 1 to " + std::to_string(kMaxFrames) + ", not \"" + v +
               "\"");
    } else if (a == "--scene") {
      o.scene = next();
    } else if (a == "--size") {
      const std::string v = next();
      if (!parseSize(v, o.width, o.height)) refuse("--size wants WxH between 16 and 8192, not \"" + v + "\"");
    } else if (a == "--debug-overlay") {
      o.overlay = true;
    } else if (a == "--fps") {
      const std::string v = next();
      if (!parseInt(v, 1, 1000, o.fps))
        refuse("--fps wants a whole number from 1 to 1000, not \"" + v + "\"");
    } else if (a == "--quality") {
      o.quality = next();
      if (o.quality != "auto" && !ls::render::parseQuality(o.quality))
        refuse("--quality wants low, medium, high or auto, not \"" + o.quality + "\"");
    } else if (a == "--content") {
      o.runtime.contentDir = next();
    } else if (a == "--play") {
      const std::string v = next();
      if (v == "runner")
        o.play = longshot::PlayerMode::Runner;
      else if (v == "sniper")
        o.play = longshot::PlayerMode::Sniper;
      else
        refuse("--play wants runner or sniper, not \"" + v + "\"");
    } else if (a == "--run") {
      o.runFile = next();
    } else if (a == "--no-sniper") {
      o.withoutSniper = true;
    } else {
      refuse("unknown argument " + a);
    }
  }
  if (o.bot != Bot::None && !o.screenshot.empty()) refuse("--bot and --screenshot do not go together");
  if (o.bot != Bot::None && o.play) refuse("--bot picks its role on the role selection: leave out --play");

  if (o.headless && o.offscreen) refuse("--headless and --offscreen exclude each other");
  if (o.offscreen && !o.screenshot.empty())
    refuse("--screenshot already draws offscreen; leave out --offscreen");
  if (o.offscreen && o.bot != Bot::None)
    refuse("--bot plays in the window or headless; leave out --offscreen");
  if (!o.runFile.empty() && o.play != longshot::PlayerMode::Sniper) refuse("--run goes with --play sniper");
  if (o.withoutSniper && o.play != longshot::PlayerMode::Runner)
    refuse("--no-sniper goes with --play runner");
  if (o.play && !o.scene.empty()) refuse("--play starts its own scenes; leave out --scene");

  ls::Runtime runtime(o.runtime);
  const auto install = [&](ls::view::Audio audio) {
    ls::view::installModules(runtime, audio);
    longshot::registerUiComponents();
  };
  const bool wantWindow = !o.headless && o.screenshot.empty() && !o.offscreen;
  std::unique_ptr<ls::render::Display> display;
  if (o.offscreen) {
    // The window's run exactly, on SDL's offscreen driver: the same drawing, no display.
    install(ls::view::Audio::Device);
    ls::screen::setDeviceSize(o.width, o.height);
    ls::render::WindowOptions w;
    w.width = o.width;
    w.height = o.height;
    w.offscreen = true;
    std::string error;
    display = ls::render::Display::open(runtime, w, error);
    if (!display) {
      std::fprintf(stderr, "longshot: cannot draw offscreen: %s\n", error.c_str());
      return 1;
    }
  } else if (wantWindow) {
    if (ls::render::displayAvailable()) {
      install(ls::view::Audio::Device);
      ls::screen::setDeviceSize(o.width, o.height);
      ls::render::WindowOptions w;
      w.width = o.width;
      w.height = o.height;
      std::string error;
      display = ls::render::Display::open(runtime, w, error);
      if (!display) std::fprintf(stderr, "longshot: no window (%s); running headless\n", error.c_str());
    } else {
      std::fprintf(stderr, "longshot: no display found; running headless\n");
      install(ls::view::Audio::Null);
    }
  } else {
    install(ls::view::Audio::Null);
  }

  // The level's battle objects and the game root.
  longshot::registerAppComponents();
  longshot::registerBattleComponents();
  longshot::registerListComponents();
  ls::random::initState(o.seed);
  Shell shell(runtime, o);

  if (display && o.bot != Bot::None) return runBot(runtime, o, shell, display.get());
  if (display) return runWindow(runtime, *display, o, o.scene.empty() ? "Splash" : o.scene);
  if (!o.screenshot.empty()) {
    ls::screen::setDeviceSize(o.width, o.height);
    return runScreenshot(runtime, o, o.scene.empty() ? "L1_Envi" : o.scene);
  }
  if (o.bot != Bot::None) {
    // The bots press where a player's finger would: the screen has the size of the window's.
    ls::screen::setDeviceSize(o.width, o.height);
    return runBot(runtime, o, shell, nullptr);
  }
  return runHeadless(runtime, o, o.scene.empty() ? "Splash" : o.scene);
}
