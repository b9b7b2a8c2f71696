// The game executable: a window on a desktop, a headless run without a display, or an offscreen
// screenshot. Until the game flow exists the window shows the level under a free camera.
//
// Sections: options, scene start, window run, screenshot run, headless run, main.
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "ls/app/game_manager.hpp"
#include "ls/battle/battle.hpp"
#include "ls/engine/camera.hpp"
#include "ls/engine/runtime.hpp"
#include "ls/engine/scene.hpp"
#include "ls/engine/screen.hpp"
#include "ls/game_view/game_view.hpp"
#include "ls/render/debug_draw.hpp"
#include "ls/render/window.hpp"
#include "ls/ui/ui.hpp"
#include "ls/ui_lists/ui_lists.hpp"

namespace {

// --- options ---------------------------------------------------------------------------------

void usage() {
  std::puts(
      "usage: longshot [--headless] [--screenshot FILE] [--frames N] [--scene NAME] [--size WxH]\n"
      "                [--fps N] [--debug-overlay] [--content DIR]\n"
      "  (default)          a window when a display is present, else the headless run\n"
      "  --headless         run without a window\n"
      "  --screenshot FILE  render offscreen and write the last frame as PNG\n"
      "  --frames N         frames to run, 1 to 1000000 (headless and screenshot: default 10,\n"
      "                     stepped at 1/30 s; window: until closed)\n"
      "  --scene NAME       first scene (default: L1_Envi in a window or a screenshot, Splash headless;\n"
      "                     ListGallery shows the recycling lists)\n"
      "  --size WxH         window or screenshot size in pixels (default 1280x720)\n"
      "  --fps N            target frame rate of the window, 1 to 1000 (default 30)\n"
      "  --debug-overlay    start with the debug overlay on (colliders, navigation, rays)\n"
      "  --content DIR      content folder (default: the build's content/)\n"
      "  In the window: W/A/S/D/Q/E fly, drag to turn, F1 debug overlay; Escape is the back key (it\n"
      "  closes the top popup); closing the window quits.\n"
      "  Bad arguments exit with status 2.");
}

struct Options {
  bool headless = false;
  std::string screenshot;
  int frames = 0;  // 0: mode default
  std::string scene;
  int width = 1280, height = 720;
  int fps = 30;
  bool overlay = false;
  ls::RuntimeOptions runtime;
};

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
  // Until the game's screens exist, the level's own camera (the runner's) flies freely too.
  if (ls::Camera* cam = ls::Camera::main(); cam && !cam->getComponent<ls::view::FreeCamera>())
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
  longshot::registerListComponents();

  if (display) return runWindow(runtime, *display, o, o.scene.empty() ? "L1_Envi" : o.scene);
  if (!o.screenshot.empty()) {
    ls::screen::setDeviceSize(o.width, o.height);
    return runScreenshot(runtime, o, o.scene.empty() ? "L1_Envi" : o.scene);
  }
  return runHeadless(runtime, o, o.scene.empty() ? "Splash" : o.scene);
}
