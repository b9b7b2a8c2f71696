// What a frame costs on a phone-like budget: Mesa's software rasterizer on two threads
// (LP_NUM_THREADS=2) pinned to two cores, 1280 × 720 offscreen. For each quality tier it times
// three pictures of the game as a player sees them:
//   level   a runner battle, two seconds into the run on the joystick (the computer sniper is
//           held back so that the run goes on while it is measured)
//   scope   the sniper's raised scope, aiming still
//   roles   the role selection
// beside two floors drawn in the same process, on the same window and buffers, between them:
//   clear   clearing the buffer and showing it (scaling into the window and swapping)
//   quads   the same plus ten full-screen flat quads (ten layers of overdraw)
// The machine is shared, so every figure is a median over short runs of frames that take
// turns (floors and tiers alternate, their order rotating each round); the ratio to the
// ten-quad floor is taken per round and its median printed. CPU is the whole process's (the
// rasterizer's threads included) per frame.
//
// Sections: options, pinning, GL floors, stages, measurement, report, main.
#include <SDL.h>
#include <epoxy/gl.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ls/app/game_manager.hpp"
#include "ls/battle/ai_sniper.hpp"
#include "ls/battle/battle.hpp"
#include "ls/battle/battle_manager.hpp"
#include "ls/battle/joystick_controler.hpp"
#include "ls/battle/sniper.hpp"
#include "ls/engine/input.hpp"
#include "ls/engine/prefs.hpp"
#include "ls/engine/random.hpp"
#include "ls/engine/scene.hpp"
#include "ls/engine/screen.hpp"
#include "ls/game_view/game_view.hpp"
#include "ls/render/quality.hpp"
#include "ls/render/window.hpp"
#include "ls/ui/ui.hpp"

namespace {

using namespace ls;
using Clock = std::chrono::steady_clock;

// --- options ---------------------------------------------------------------------------------

struct Options {
  int rounds = 5;
  int frames = 20;  // measured frames per turn
  int width = 1280, height = 720;
  std::vector<int> cpus;  // empty: two of the allowed ones, the least busy
  bool pin = true;
  bool passes = false;
  bool layers = false;
  bool automatic = true;
  std::string png;  // prefix of a picture per view and tier
  std::vector<std::string> views = {"level", "scope", "roles"};
  std::vector<render::Quality> tiers = {render::Quality::Low, render::Quality::Medium, render::Quality::High};
};

void usage() {
  std::puts(
      "usage: bench_render [--rounds N] [--frames N] [--size WxH] [--cpus A,B | --no-pin] [--passes]\n"
      "                    [--layers] [--no-auto] [--views level,scope,roles] [--tiers low,medium,high]\n"
      "                    [--png PREFIX]\n"
      "  Times the level (a runner battle), the raised scope and the role selection at each quality\n"
      "  tier beside the clear-and-swap and ten-quad floors, on Mesa's software rasterizer with\n"
      "  LP_NUM_THREADS (default 2) threads pinned to two cores.\n"
      "  --rounds N   rounds of turns (default 5)          --frames N  frames per turn (default 20)\n"
      "  --size WxH   picture size (default 1280x720)      --cpus A,B  the cores to pin to\n"
      "  --no-pin     run on whatever cores the system gives\n"
      "  --passes     also time each pass (shadow, depth, opaque, ...) per view and tier\n"
      "  --layers     also time one full-screen layer of each kind of pixel (flat, textured, blended),\n"
      "               into the window's buffer (with depth) and into one without\n"
      "  --no-auto    leave out the automatic choice (a runner battle from its first frame until the\n"
      "               quality governor settles, up to 20 s)\n"
      "  --png PREFIX writes the last frame of each view and tier to PREFIX_<view>_<tier>.png");
}

[[noreturn]] void refuse(const std::string& message) {
  std::fprintf(stderr, "bench_render: %s (see --help)\n", message.c_str());
  std::exit(2);
}

bool parseInt(std::string_view text, int lo, int hi, int& out) {
  int v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || v < lo || v > hi) return false;
  out = v;
  return true;
}

std::vector<std::string> splitList(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream in(text);
  for (std::string item; std::getline(in, item, ',');) out.push_back(item);
  return out;
}

Options parseOptions(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) refuse(a + " needs a value");
      return argv[++i];
    };
    if (a == "--help" || a == "-h") {
      usage();
      std::exit(0);
    } else if (a == "--rounds") {
      if (!parseInt(next(), 1, 1000, o.rounds)) refuse("--rounds wants 1 to 1000");
    } else if (a == "--frames") {
      if (!parseInt(next(), 1, 10000, o.frames)) refuse("--frames wants 1 to 10000");
    } else if (a == "--size") {
      const std::string v = next();
      const size_t x = v.find('x');
      if (x == std::string::npos || !parseInt(v.substr(0, x), 16, 8192, o.width) ||
          !parseInt(v.substr(x + 1), 16, 8192, o.height))
        refuse("--size wants WxH between 16 and 8192");
    } else if (a == "--cpus") {
      o.cpus.clear();
      for (const std::string& c : splitList(next())) {
        int n = 0;
        if (!parseInt(c, 0, CPU_SETSIZE - 1, n)) refuse("--cpus wants core numbers such as 4,5");
        o.cpus.push_back(n);
      }
      if (o.cpus.empty()) refuse("--cpus wants core numbers such as 4,5");
    } else if (a == "--no-pin") {
      o.pin = false;
    } else if (a == "--passes") {
      o.passes = true;
    } else if (a == "--layers") {
      o.layers = true;
    } else if (a == "--no-auto") {
      o.automatic = false;
    } else if (a == "--png") {
      o.png = next();
    } else if (a == "--views") {
      o.views = splitList(next());
      for (const std::string& v : o.views)
        if (v != "level" && v != "scope" && v != "roles") refuse("--views wants level, scope or roles");
    } else if (a == "--tiers") {
      o.tiers.clear();
      for (const std::string& t : splitList(next())) {
        auto q = render::parseQuality(t);
        if (!q) refuse("--tiers wants low, medium or high");
        o.tiers.push_back(*q);
      }
    } else {
      refuse("unknown argument " + a);
    }
  }
  return o;
}

// --- pinning ---------------------------------------------------------------------------------

/// Busy and total jiffies per core, from /proc/stat.
std::map<int, std::pair<uint64_t, uint64_t>> coreTimes() {
  std::map<int, std::pair<uint64_t, uint64_t>> out;
  std::ifstream in("/proc/stat");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("cpu", 0) != 0 || line.size() < 4 || line[3] < '0' || line[3] > '9') continue;
    std::istringstream f(line.substr(3));
    int id = 0;
    uint64_t v[8] = {};
    f >> id;
    for (uint64_t& x : v) f >> x;
    const uint64_t idle = v[3] + v[4];
    uint64_t total = 0;
    for (uint64_t x : v) total += x;
    out[id] = {total - idle, total};
  }
  return out;
}

/// Pins the process (and the rasterizer threads it starts later) to two cores: the ones asked
/// for, else the two allowed cores that were least busy over a short look.
std::vector<int> pinToCores(std::vector<int> cpus) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  sched_getaffinity(0, sizeof allowed, &allowed);
  if (cpus.empty()) {
    std::vector<int> ids;
    for (int c = 0; c < CPU_SETSIZE; ++c)
      if (CPU_ISSET(c, &allowed)) ids.push_back(c);
    if (ids.size() > 2) {
      auto before = coreTimes();
      usleep(300'000);
      auto after = coreTimes();
      auto busy = [&](int c) {
        const auto& a = after[c];
        const auto& b = before[c];
        const double total = double(a.second - b.second);
        return total > 0 ? double(a.first - b.first) / total : 1.0;
      };
      std::stable_sort(ids.begin(), ids.end(), [&](int a, int b) { return busy(a) < busy(b); });
    }
    ids.resize(std::min<size_t>(2, ids.size()));
    std::sort(ids.begin(), ids.end());
    cpus = ids;
  }
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int c : cpus) CPU_SET(c, &set);
  if (sched_setaffinity(0, sizeof set, &set) != 0) refuse("cannot pin to the cores asked for");
  return cpus;
}

double processCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

/// CPU time of the calling thread (the main thread: the game, GL calls and the rasterizer's
/// vertex work and binning), in ms.
double threadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

double msBetween(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// --- GL floors -------------------------------------------------------------------------------

/// The least a frame can cost here: the window's buffer cleared and shown, and the same with ten
/// full-screen quads of one flat colour each (what ten layers of overdraw cost).
class Floors {
 public:
  bool init(std::string& error) {
    const bool desktop = epoxy_is_desktop_gl();
    const std::string header = desktop ? "#version 330 core\n" : "#version 300 es\nprecision highp float;\n";
    const std::string vs =
        header + "layout(location = 0) in vec2 aPos;\nvoid main() { gl_Position = vec4(aPos, 0.0, 1.0); }\n";
    const std::string fs =
        header + "uniform vec4 uColor;\nout vec4 fragColor;\nvoid main() { fragColor = uColor; }\n";
    auto compile = [&](GLenum kind, const std::string& src) {
      GLuint s = glCreateShader(kind);
      const char* p = src.c_str();
      glShaderSource(s, 1, &p, nullptr);
      glCompileShader(s);
      return s;
    };
    program_ = glCreateProgram();
    GLuint v = compile(GL_VERTEX_SHADER, vs), f = compile(GL_FRAGMENT_SHADER, fs);
    glAttachShader(program_, v);
    glAttachShader(program_, f);
    glLinkProgram(program_);
    glDeleteShader(v);
    glDeleteShader(f);
    GLint ok = 0;
    glGetProgramiv(program_, GL_LINK_STATUS, &ok);
    if (!ok) return error = "the floor's shader does not link", false;
    color_ = glGetUniformLocation(program_, "uColor");
    // A textured variant for the layer costs: the quad's position as texture coordinates.
    const std::string tvs =
        header +
        "layout(location = 0) in vec2 aPos;\nout vec2 vUv;\nvoid main() { vUv = aPos * 2.0; "
        "gl_Position = vec4(aPos, 0.0, 1.0); }\n";
    const std::string tfs =
        header +
        "uniform sampler2D uTex;\nin vec2 vUv;\nout vec4 fragColor;\nvoid main() { fragColor = "
        "texture(uTex, vUv) * vec4(1.0, 1.0, 1.0, 0.6); }\n";
    textured_ = glCreateProgram();
    GLuint tv = compile(GL_VERTEX_SHADER, tvs), tf = compile(GL_FRAGMENT_SHADER, tfs);
    glAttachShader(textured_, tv);
    glAttachShader(textured_, tf);
    glLinkProgram(textured_);
    glDeleteShader(tv);
    glDeleteShader(tf);
    std::vector<uint8_t> px(256 * 256 * 4);
    for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t((i * 2654435761u) >> 24);
    glGenTextures(1, &texture_);
    glBindTexture(GL_TEXTURE_2D, texture_);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 256, 256, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    const float quad[] = {-1, -1, 1, -1, -1, 1, 1, 1};
    glGenVertexArrays(1, &vao_);
    glGenBuffers(1, &vbo_);
    glBindVertexArray(vao_);
    glBindBuffer(GL_ARRAY_BUFFER, vbo_);
    glBufferData(GL_ARRAY_BUFFER, sizeof quad, quad, GL_STATIC_DRAW);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
    glBindVertexArray(0);
    return true;
  }
  ~Floors() {
    if (program_) glDeleteProgram(program_);
    if (textured_) glDeleteProgram(textured_);
    glDeleteTextures(1, &texture_);
    glDeleteBuffers(1, &vbo_);
    glDeleteVertexArrays(1, &vao_);
  }
  /// One frame into the window's buffer, shown; `quads` full-screen layers.
  void frame(render::Display& display, int quads) {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDisable(GL_SCISSOR_TEST);
    glViewport(0, 0, screen::width(), screen::height());
    glClearColor(0.3f, 0.5f, 0.8f, 1);
    glDepthMask(GL_TRUE);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    if (quads > 0) {
      glUseProgram(program_);
      glBindVertexArray(vao_);
      glDisable(GL_DEPTH_TEST);
      glDisable(GL_BLEND);
      for (int i = 0; i < quads; ++i) {
        glUniform4f(color_, 0.1f * float(i), 0.5f, 1.f - 0.1f * float(i), 1);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
      }
      glBindVertexArray(0);
    }
    glFinish();
    SDL_GL_SwapWindow(display.window().native());
    glFinish();
  }

  /// What one full-screen layer of each kind of pixel costs (ms, best of a few frames of ten
  /// layers), into the window's buffer (which has depth) and into one without.
  void layerCosts() {
    struct Kind {
      const char* name;
      bool textured;
      GLint filter;
      bool blend;
    };
    const Kind kinds[] = {{"flat", false, GL_NEAREST, false},
                          {"textured, nearest", true, GL_NEAREST, false},
                          {"textured, bilinear", true, GL_LINEAR, false},
                          {"flat, blended", false, GL_NEAREST, true},
                          {"textured bilinear, blended", true, GL_LINEAR, true}};
    GLuint plain = 0, colour = 0;
    glGenFramebuffers(1, &plain);
    glGenTextures(1, &colour);
    glBindTexture(GL_TEXTURE_2D, colour);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, screen::width(), screen::height(), 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 nullptr);
    glBindFramebuffer(GL_FRAMEBUFFER, plain);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colour, 0);
    std::printf("layer costs (one full-screen layer, ms): %-28s %10s %12s\n", "", "with depth", "without");
    for (const Kind& k : kinds) {
      double best[2] = {1e9, 1e9};
      for (int target = 0; target < 2; ++target) {
        glBindFramebuffer(GL_FRAMEBUFFER, target == 0 ? 0 : plain);
        glDisable(GL_SCISSOR_TEST);
        glDisable(GL_DEPTH_TEST);
        glViewport(0, 0, screen::width(), screen::height());
        glUseProgram(k.textured ? textured_ : program_);
        if (k.textured) {
          glBindTexture(GL_TEXTURE_2D, texture_);
          glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, k.filter);
          glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, k.filter);
          glUniform1i(glGetUniformLocation(textured_, "uTex"), 0);
        } else {
          glUniform4f(color_, 0.4f, 0.5f, 0.6f, 0.6f);
        }
        if (k.blend) {
          glEnable(GL_BLEND);
          glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        } else {
          glDisable(GL_BLEND);
        }
        glBindVertexArray(vao_);
        for (int rep = 0; rep < 8; ++rep) {
          glClear(GL_COLOR_BUFFER_BIT);
          glFinish();
          const auto t0 = Clock::now();
          for (int i = 0; i < 10; ++i) glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
          glFinish();
          if (rep > 1) best[target] = std::min(best[target], msBetween(t0, Clock::now()) / 10);
        }
      }
      std::printf("layer costs (one full-screen layer, ms): %-28s %10.2f %12.2f\n", k.name, best[0], best[1]);
    }
    glDisable(GL_BLEND);
    glBindVertexArray(0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &plain);
    glDeleteTextures(1, &colour);
  }

 private:
  GLuint program_ = 0, textured_ = 0, texture_ = 0, vao_ = 0, vbo_ = 0;
  GLint color_ = -1;
};

// --- stages ----------------------------------------------------------------------------------

/// One of the game's pictures on a runtime of its own, drawn through the game's display.
struct Stage {
  std::filesystem::path data;
  std::unique_ptr<Runtime> runtime;
  std::shared_ptr<ScriptedInput> input = std::make_shared<ScriptedInput>();
  std::unique_ptr<render::Display> display;
  std::unique_ptr<view::Attachment> view;
  Floors floors;
  double drawMs = 0, presentMs = 0;
  /// Set: the tier is the governor's, fed each frame's cost as the game's display feeds it.
  render::QualityGovernor* governor = nullptr;
  Clock::time_point lastShown{};

  bool open(const Options& o, const std::string& which, std::string& error) {
    static int serial = 0;
    data = std::filesystem::temp_directory_path() /
           ("ls-bench-render-" + std::to_string(getpid()) + "-" + std::to_string(serial++));
    std::filesystem::create_directories(data);
    RuntimeOptions ro;
    ro.contentDir = LONGSHOT_CONTENT_DIR;
    ro.dataDir = data.string();
    runtime = std::make_unique<Runtime>(ro);
    view::installModules(*runtime, view::Audio::Null);
    longshot::registerUiComponents();
    longshot::registerAppComponents();
    longshot::registerBattleComponents();
    random::initState(1);
    runtime->setInputSource(input);
    screen::setDeviceSize(o.width, o.height);
    render::WindowOptions w;
    w.width = o.width;
    w.height = o.height;
    w.offscreen = true;
    w.aspect = float(o.width) / float(o.height);
    w.drawIntoWindow = true;  // as a window whose picture fills it draws
    display = render::Display::open(*runtime, w, error);
    if (!display) return false;
    if (!floors.init(error)) return false;
    view = view::attach(display->renderer());
    render::Display* d = display.get();
    runtime->setDrawHook([this, d] {
      const auto t0 = Clock::now();
      if (governor) d->renderer().setQuality(governor->quality());
      d->renderer().setDrawIntoWindow(d->window().canDrawInto(screen::width(), screen::height()));
      d->renderer().render(screen::width(), screen::height());
      const auto t1 = Clock::now();
      d->window().present(d->renderer());
      glFinish();
      const auto t2 = Clock::now();
      drawMs = msBetween(t0, t1);
      presentMs = msBetween(t1, t2);
      if (governor) {
        const double interval = lastShown == Clock::time_point{} ? 0 : msBetween(lastShown, t2);
        governor->frame(msBetween(t0, t2), interval,
                        std::chrono::duration<double>(t2.time_since_epoch()).count());
      }
      lastShown = t2;
    });
    if (which == "roles") return openRoles(error);
    return openBattle(which == "scope", error);
  }
  void frame() { runtime->frame(1.f / 30.f); }
  void frames(int n) {
    for (int i = 0; i < n; ++i) frame();
  }

  bool openRoles(std::string& error) {
    if (!scenes::load("Splash")) return error = "no Splash scene", false;
    for (int i = 0;
         i < 60 && !longshot::ScreenManager::IsCurrentScreen(longshot::GameScreen::SelectRoleScreen); ++i)
      frame();
    if (!longshot::ScreenManager::IsCurrentScreen(longshot::GameScreen::SelectRoleScreen))
      return error = "the role selection did not show", false;
    frames(30);  // the screen's opening tweens
    return true;
  }

  /// A battle as the role selection starts one: Splash, then the level with its screen.
  bool openBattle(bool sniper, std::string& error) {
    auto& game = createObject("Game").addComponent<longshot::GameManager>();
    if (!scenes::load("Splash")) return error = "no Splash scene", false;
    frame();
    game.playMode = sniper ? longshot::PlayerMode::Sniper : longshot::PlayerMode::Runner;
    if (!scenes::load("L1_Envi")) return error = "no L1_Envi scene", false;
    longshot::ScreenManager::instance->SetScreen(sniper ? longshot::GameScreen::SniperScreen
                                                        : longshot::GameScreen::RunnerScreen);
    frame();
    if (scenes::activeName() != "L1_Envi" || !longshot::BattleManager::Instance())
      return error = "the battle did not start", false;
    const Vec2 middle{float(screen::width()) / 2, float(screen::height()) / 2};
    if (sniper) {
      // Two seconds into the battle, as a player would look over the course first, then the
      // scope raised and held still.
      frames(60);
      input->setPointer(true, middle);
      frames(15);
      return true;
    }
    // Held back so that the measured run is not ended by a shot.
    for (longshot::AISniper* s : findComponents<longshot::AISniper>()) s->setEnabled(false);
    longshot::JoystickControler* stick = longshot::JoystickControler::instance();
    if (!stick || !stick->Camera()) return error = "no joystick", false;
    const Vec3 rest = stick->Camera()->worldToScreenPoint(stick->rootTransform->position());
    const Vec2 press{rest.x + 30, rest.y + 20};
    input->setPointer(true, press);
    frame();
    input->setPointer(true, {press.x + 45, press.y + 40});  // up and right, round the start wall
    frames(60);
    return true;
  }

  ~Stage() {
    view.reset();
    display.reset();
    runtime.reset();
    std::error_code ec;
    std::filesystem::remove_all(data, ec);
  }
};

// --- measurement -----------------------------------------------------------------------------

struct Sample {
  double frameMs = 0, cpuMs = 0, mainMs = 0, drawMs = 0, presentMs = 0;
};

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

/// A turn: a floor (quads 0 or 10) or a tier of the stage's picture.
struct Turn {
  std::string name;  // "clear", "quads", or a tier's name
  int quads = -1;    // >= 0: a floor
  render::Quality tier = render::Quality::High;
};

struct Results {
  // By view and turn: every frame, and each round's median.
  std::map<std::string, std::map<std::string, std::vector<Sample>>> frames;
  std::map<std::string, std::map<std::string, std::vector<double>>> roundMedians;
  std::map<std::string, std::map<std::string, render::FrameStats>> lastStats;
};

std::vector<Sample> measureTurn(Stage& s, const Turn& t, int frames) {
  std::vector<Sample> out;
  if (t.quads < 0) {
    s.display->renderer().setQuality(t.tier);
    s.frames(2);  // a tier's first frames compile its shaders and size its buffers
  }
  for (int i = 0; i < frames; ++i) {
    const double c0 = processCpuMs(), m0 = threadCpuMs();
    const auto t0 = Clock::now();
    Sample x;
    if (t.quads >= 0) {
      s.floors.frame(*s.display, t.quads);
    } else {
      s.frame();
      x.drawMs = s.drawMs;
      x.presentMs = s.presentMs;
    }
    x.frameMs = msBetween(t0, Clock::now());
    x.cpuMs = processCpuMs() - c0;
    x.mainMs = threadCpuMs() - m0;
    out.push_back(x);
  }
  return out;
}

// --- report ----------------------------------------------------------------------------------

std::vector<double> field(const std::vector<Sample>& v, double Sample::*f) {
  std::vector<double> out;
  for (const Sample& s : v) out.push_back(s.*f);
  return out;
}

/// What the game's automatic choice settles on for the level on this machine: a runner battle
/// from its first frame with nothing kept, frames unpaced, as many seconds as the governor needs
/// (it stops early once a few windows pass without a drop).
struct AutoChoice {
  render::Quality tier = render::Quality::High;
  int drops = 0;
  double seconds = 0;     // into the battle when the last drop came
  double lastMedian = 0;  // the frame cost of the tier chosen, over its last window
};

bool chooseAutomatically(const Options& o, AutoChoice& out, std::string& error) {
  Stage s;
  if (!s.open(o, "level", error)) return false;
  render::QualityGovernor governor;
  prefs::deleteKey(render::QualityGovernor::kPreference);
  governor.setFrameRate(0);  // unpaced: a frame is late only by its own cost
  governor.automatic(true);
  s.governor = &governor;
  const auto start = Clock::now();
  std::vector<double> costs;
  int drops = 0;
  for (;;) {
    s.frame();
    const double t = msBetween(start, Clock::now()) / 1000;
    costs.push_back(s.drawMs + s.presentMs);
    if (governor.drops() != drops) {
      drops = governor.drops();
      out.seconds = t;
      costs.clear();
    }
    // Settling and three windows without a drop, or twenty seconds.
    if ((t - out.seconds > 7.0 && costs.size() > 60) || t > 20) break;
  }
  out.tier = governor.quality();
  out.drops = governor.drops();
  out.lastMedian = median(costs);
  return true;
}

}  // namespace

// --- main ------------------------------------------------------------------------------------

int main(int argc, char** argv) {
  const Options o = parseOptions(argc, argv);
  // Mesa reads these when the first context is made.
  setenv("LP_NUM_THREADS", "2", 0);
  setenv("SDL_VIDEODRIVER", "offscreen", 0);
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  std::vector<int> cpus;
  if (o.pin) cpus = pinToCores(o.cpus);

  std::vector<Turn> turns = {{"clear", 0}, {"quads", 10}};
  for (render::Quality q : o.tiers) turns.push_back({render::qualityName(q), -1, q});

  AutoChoice choice;
  if (o.automatic) {
    std::string error;
    if (!chooseAutomatically(o, choice, error)) {
      std::fprintf(stderr, "bench_render: the automatic choice: %s\n", error.c_str());
      return 1;
    }
  }

  Results res;
  std::string gl;
  for (int round = 0; round < o.rounds; ++round) {
    for (const std::string& v : o.views) {
      Stage s;
      std::string error;
      if (!s.open(o, v, error)) {
        std::fprintf(stderr, "bench_render: %s: %s\n", v.c_str(), error.c_str());
        return 1;
      }
      gl = s.display->window().glVersion();
      // Each tier once before the clock starts: shaders, shadow buffers, uploads.
      for (render::Quality q : o.tiers) {
        s.display->renderer().setQuality(q);
        s.frames(2);
      }
      // The order rotates each round, so that no turn always follows the same one.
      for (size_t k = 0; k < turns.size(); ++k) {
        const Turn& t = turns[(k + size_t(round)) % turns.size()];
        std::vector<Sample> got = measureTurn(s, t, o.frames);
        auto& all = res.frames[v][t.name];
        all.insert(all.end(), got.begin(), got.end());
        res.roundMedians[v][t.name].push_back(median(field(got, &Sample::frameMs)));
        if (t.quads < 0) {
          res.lastStats[v][t.name] = s.display->renderer().stats();
          if (!o.png.empty() && round + 1 == o.rounds)
            render::writePng(o.png + "_" + v + "_" + t.name + ".png", s.display->renderer().readPixels());
        }
      }
      if (o.layers && round + 1 == o.rounds && v == o.views.front()) s.floors.layerCosts();
      if (o.passes && round + 1 == o.rounds) {
        s.display->renderer().setTimePasses(true);
        for (render::Quality q : o.tiers) {
          s.display->renderer().setQuality(q);
          s.frames(2);
          render::FrameStats sum;
          for (int i = 0; i < o.frames; ++i) {
            s.frame();
            const render::FrameStats& st = s.display->renderer().stats();
            for (int p = 0; p < render::kPassCount; ++p) {
              sum.passMs[p] += st.passMs[p];
              sum.passDraws[p] = st.passDraws[p];
            }
            sum.drawMs += st.drawMs;
          }
          std::printf("passes %-5s %-6s total %5.1f ms:", v.c_str(), render::qualityName(q),
                      sum.drawMs / o.frames);
          for (int p = 0; p < render::kPassCount; ++p)
            if (sum.passDraws[p] > 0 || sum.passMs[p] / o.frames >= 0.05)
              std::printf(" %s %.1f (%d)", render::passName(render::Pass(p)), sum.passMs[p] / o.frames,
                          sum.passDraws[p]);
          std::printf("\n");
        }
        s.display->renderer().setTimePasses(false);
      }
    }
  }

  std::string cores;
  for (int c : cpus) cores += (cores.empty() ? "" : ",") + std::to_string(c);
  std::printf("bench_render: %dx%d, LP_NUM_THREADS=%s, %s, %d rounds of %d frames per turn, %s\n", o.width,
              o.height, std::getenv("LP_NUM_THREADS"),
              o.pin ? ("pinned to cores " + cores).c_str() : "not pinned", o.rounds, o.frames, gl.c_str());
  std::printf("%-6s %-7s %9s %8s %9s %8s %8s %8s %9s %6s %6s %8s\n", "view", "turn", "frame_ms", "p90_ms",
              "x_quads", "cpu_ms", "main_ms", "draw_ms", "present", "draws", "depth", "tris");
  for (const std::string& v : o.views) {
    const auto& quadsRounds = res.roundMedians[v]["quads"];
    for (const Turn& t : turns) {
      const auto& f = res.frames[v][t.name];
      const auto& rounds = res.roundMedians[v][t.name];
      std::vector<double> ratios;
      for (size_t i = 0; i < rounds.size() && i < quadsRounds.size(); ++i)
        if (quadsRounds[i] > 0) ratios.push_back(rounds[i] / quadsRounds[i]);
      const render::FrameStats& st = res.lastStats[v][t.name];
      std::printf("%-6s %-7s %9.2f %8.2f %9.2f %8.2f %8.2f", v.c_str(), t.name.c_str(),
                  median(field(f, &Sample::frameMs)), percentile(field(f, &Sample::frameMs), 0.9),
                  median(ratios), median(field(f, &Sample::cpuMs)), median(field(f, &Sample::mainMs)));
      if (t.quads < 0)
        std::printf(" %8.2f %9.2f %6d %6d %8llu\n", median(field(f, &Sample::drawMs)),
                    median(field(f, &Sample::presentMs)), st.drawCalls, st.depthDrawCalls,
                    static_cast<unsigned long long>(st.triangles));
      else
        std::printf("\n");
    }
  }

  // The goals, from the medians above.
  auto frameMs = [&](const std::string& v, const std::string& t) {
    return median(field(res.frames[v][t], &Sample::frameMs));
  };
  auto cpuMs = [&](const std::string& v, const std::string& t) {
    return median(field(res.frames[v][t], &Sample::cpuMs));
  };
  auto ratio = [&](const std::string& v, const std::string& t) {
    std::vector<double> r;
    const auto& q = res.roundMedians[v]["quads"];
    const auto& x = res.roundMedians[v][t];
    for (size_t i = 0; i < x.size() && i < q.size(); ++i)
      if (q[i] > 0) r.push_back(x[i] / q[i]);
    return median(r);
  };
  auto verdict = [](bool met) { return met ? "met" : "NOT met"; };
  const bool haveLevel = res.frames.count("level") > 0;
  if (o.automatic) {
    const std::string t = render::qualityName(choice.tier);
    std::printf(
        "automatic tier: %s (%d drop%s from high, the last %.1f s into the battle; %.1f ms a frame there)\n",
        t.c_str(), choice.drops, choice.drops == 1 ? "" : "s", choice.seconds, choice.lastMedian);
    if (haveLevel && res.frames["level"].count(t)) {
      const double ms = frameMs("level", t), x = ratio("level", t), cpu = cpuMs("level", t);
      std::printf(
          "goal: the automatic tier draws the level in <= 16 ms: %.1f ms, %s; <= 1.5x the ten-quad floor: "
          "%.2fx, %s; CPU <= 2 x 16 ms: %.1f ms, %s\n",
          ms, verdict(ms <= 16), x, verdict(x <= 1.5), cpu, verdict(cpu <= 32));
    }
  }
  if (haveLevel && res.frames["level"].count("high")) {
    const double ms = frameMs("level", "high");
    std::printf("goal: the high tier draws the level in <= 33 ms: %.1f ms, %s\n", ms, verdict(ms <= 33));
  }
  std::printf("bench_render: timed %zu views at %zu tiers beside 2 floors%s\n", o.views.size(),
              o.tiers.size(), o.automatic ? ", and the automatic choice" : "");
  return 0;
}
