// The game executable: a window on a desktop, a headless run without a display, a whole game
// played by bots without a window, or an offscreen screenshot. The game starts at "Splash" and
// its role selection; `--scene L1_Envi` shows the level under a free camera instead.
//
// Around the runtime it sets up what the game root reads: the server settings (the settings
// file, the environment, --server-type and --server), the local development server started on
// first need when no server is configured, and the analytics sinks (events batched to the
// server, app events to a file in the data folder), flushed before it exits.
//
// Sections: options, scene start, window run, screenshot run, headless run, bot run, set-up,
// main.
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ls/app/analytics_manager.hpp"
#include "ls/app/analytics_sinks.hpp"
#include "ls/app/game_manager.hpp"
#include "ls/app/local_server.hpp"
#include "ls/app/settings.hpp"
#include "ls/battle/battle.hpp"
#include "ls/bots/game_session.hpp"
#include "ls/client/http.hpp"
#include "ls/core/log.hpp"
#include "ls/engine/camera.hpp"
#include "ls/engine/prefs.hpp"
#include "ls/engine/random.hpp"
#include "ls/engine/runtime.hpp"
#include "ls/engine/scene.hpp"
#include "ls/engine/screen.hpp"
#include "ls/game_view/game_view.hpp"
#include "ls/render/debug_draw.hpp"
#include "ls/render/window.hpp"
#include "ls/ui/ui.hpp"

namespace {

// --- options ---------------------------------------------------------------------------------

void usage() {
  std::puts(
      "usage: longshot [--headless [--bot runner|sniper]] [--screenshot FILE] [--frames N] [--scene NAME]\n"
      "                [--size WxH] [--fps N] [--debug-overlay] [--content DIR] [--data DIR]\n"
      "                [--server URL] [--server-type TYPE] [--seed N]\n"
      "  (default)          a window when a display is present, else the headless run\n"
      "  --headless         run without a window\n"
      "  --bot ROLE         with --headless: play a whole game from Splash as runner or sniper (the\n"
      "                     role picked on the role selection screen, the battle played by a bot)\n"
      "                     and print \"result: VICTORY|DEFEAT role=... ticks=... uploaded=yes|no\"\n"
      "  --screenshot FILE  render offscreen and write the last frame as PNG\n"
      "  --frames N         frames to run, 1 to 1000000 (headless and screenshot: default 10,\n"
      "                     stepped at 1/30 s; window: until closed)\n"
      "  --scene NAME       first scene (default: Splash, L1_Envi for a screenshot)\n"
      "  --size WxH         window or screenshot size in pixels (default 1280x720)\n"
      "  --fps N            target frame rate of the window, 1 to 1000 (default 30)\n"
      "  --debug-overlay    start with the debug overlay on (colliders, navigation, rays)\n"
      "  --content DIR      content folder (default: the build's content/)\n"
      "  --data DIR         the user's data folder: preferences, settings.json, analytics, the local\n"
      "                     server's store (default: $XDG_DATA_HOME/longshot or ~/.local/share/longshot)\n"
      "  --server URL       the game server's base URL (else LONGSHOT_SERVER_URL, the settings file, or\n"
      "                     a local longshot-server the game starts and stops itself)\n"
      "  --server-type TYPE LOCAL, VOREL_PRIVATE, AMAZON or VOREL_CONNECT_AMAZON: whose URL to use\n"
      "  --seed N           seeds the game's one random generator (default: 1)\n"
      "  In the window: W/A/S/D/Q/E fly, drag to turn, F1 debug overlay; Escape is the back key (it\n"
      "  closes the top popup); closing the window quits.\n"
      "  Bad arguments exit with status 2.");
}

enum class Bot { None, Runner, Sniper };

struct Options {
  bool headless = false;
  Bot bot = Bot::None;
  std::string server;
  std::optional<longshot::GameManager::SERVER_TYPE> serverType;
  uint64_t seed = 1;
  std::string screenshot;
  int frames = 0;  // 0: mode default
  std::string scene;
  int width = 1280, height = 720;
  int fps = 30;
  bool overlay = false;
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

// --- window run ------------------------------------------------------------------------------

int runWindow(ls::Runtime& runtime, ls::render::Display& display, const Options& o,
              const std::string& scene) {
  std::printf("longshot: window %dx%d, %s\n", o.width, o.height, display.window().glVersion().c_str());
  auto view = ls::view::attach(display.renderer());
  if (o.overlay) ls::render::debug::setEnabled(true);
  if (!startScene(runtime, scene)) return 1;
  // A level opened directly (--scene) has no battle screens: its own camera flies freely.
  if (ls::Camera* cam = ls::Camera::main();
      scene != "Splash" && cam && !cam->getComponent<ls::view::FreeCamera>())
    cam->object().addComponent<ls::view::FreeCamera>();
  runtime.setTargetFrameRate(o.fps);
  runtime.setVsync(false);
  // Escape (a phone's back button) belongs to the popup manager; closing the window quits.
  const uint64_t n = runtime.run(uint64_t(o.frames > 0 ? o.frames : 0));
  std::printf("longshot: window closed after %llu frames\n", static_cast<unsigned long long>(n));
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
  auto view = ls::view::attach(display->renderer());
  if (o.overlay) ls::render::debug::setEnabled(true);
  if (!startScene(runtime, scene)) return 1;
  const int frames = o.frames > 0 ? o.frames : 10;
  runtime.frames(frames - 1 > 0 ? frames - 1 : 1, 1.0f / 30.0f);
  if (!ls::render::writePng(o.screenshot, display->renderer().readPixels())) return 1;
  std::printf("longshot: wrote %s (%dx%d) after %d frames of scene \"%s\"\n", o.screenshot.c_str(), o.width,
              o.height, frames, scene.c_str());
  return 0;
}

// --- headless run ----------------------------------------------------------------------------

int runHeadless(ls::Runtime& runtime, const Options& o, const std::string& scene) {
  const int frames = o.frames > 0 ? o.frames : 10;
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
  std::printf("longshot: ran %d headless frames of scene \"%s\" and exited cleanly\n", frames, scene.c_str());
  return 0;
}

// --- bot run ---------------------------------------------------------------------------------

int runBot(ls::Runtime& runtime, const Options& o, ls::app::EventUploader& uploader) {
  longshot::GameSessionOptions so;
  so.role = o.bot == Bot::Runner ? longshot::PlayerMode::Runner : longshot::PlayerMode::Sniper;
  const longshot::GameSessionOutcome out = longshot::PlayHeadlessGame(runtime, so);
  // The battle's events go before the line that says it is over.
  if (!uploader.flush(10))
    ls::log::warning("longshot: " + std::to_string(uploader.pending()) +
                     " analytics events wait for the next run");
  if (!out.failure.empty()) {
    std::fprintf(stderr, "longshot: the %s game did not complete: %s\n",
                 o.bot == Bot::Runner ? "runner" : "sniper", out.failure.c_str());
    return 1;
  }
  std::printf("result: %s role=%s ticks=%d uploaded=%s\n", out.result.c_str(),
              o.bot == Bot::Runner ? "runner" : "sniper", out.ticks, out.uploaded ? "yes" : "no");
  return 0;
}

// --- set-up ----------------------------------------------------------------------------------

ls::app::LocalServerOptions localServerIn(std::string folder) {
  ls::app::LocalServerOptions o;
  o.folder = std::move(folder);
  return o;
}

/// What the game root and analytics read, made before the first scene and torn down after the
/// last frame: the server settings, the local server and the analytics sinks.
class Shell {
 public:
  Shell(ls::Runtime& runtime, const Options& o)
      : data_(ls::prefs::dataFolder()), local_(localServerIn(data_ + "/local-server")) {
    ls::app::ServerSettings& settings = ls::app::serverSettings();
    for (const std::string& e : ls::app::readServerSettings(settings, data_ + "/settings.json",
                                                            [](const char* n) { return std::getenv(n); }))
      ls::log::warning("settings: " + e);
    if (o.serverType) settings.type = o.serverType;
    if (!o.server.empty()) {
      settings.url = o.server;
      settings.urlSource = "--server";
    }
    settings.localServer = [this] { return local_.ensure(); };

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
  }
  ~Shell() {
    uploader_->flush(3);
    longshot::AnalyticsManager::SetServices(nullptr, nullptr);
    ls::app::serverSettings().localServer = nullptr;
    local_.release();
  }
  ls::app::EventUploader& uploader() { return *uploader_; }

 private:
  std::string data_;
  ls::app::LocalServer local_;
  std::shared_ptr<ls::app::EventUploader> uploader_;
};

}  // namespace

// --- main ------------------------------------------------------------------------------------

int main(int argc, char** argv) {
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
    } else if (a == "--content") {
      o.runtime.contentDir = next();
    } else {
      refuse("unknown argument " + a);
    }
  }
  if (o.bot != Bot::None && !o.headless) refuse("--bot plays without a window: add --headless");
  if (o.bot != Bot::None && !o.screenshot.empty()) refuse("--bot and --screenshot do not go together");

  ls::Runtime runtime(o.runtime);
  const auto install = [&](ls::view::Audio audio) {
    ls::view::installModules(runtime, audio);
    longshot::registerUiComponents();
  };
  const bool wantWindow = !o.headless && o.screenshot.empty();
  std::unique_ptr<ls::render::Display> display;
  if (wantWindow) {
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
  ls::random::initState(o.seed);
  Shell shell(runtime, o);

  if (display) return runWindow(runtime, *display, o, o.scene.empty() ? "Splash" : o.scene);
  if (!o.screenshot.empty()) {
    ls::screen::setDeviceSize(o.width, o.height);
    return runScreenshot(runtime, o, o.scene.empty() ? "L1_Envi" : o.scene);
  }
  if (o.bot != Bot::None) return runBot(runtime, o, shell.uploader());
  return runHeadless(runtime, o, o.scene.empty() ? "Splash" : o.scene);
}
