// One frame of the level with ten runners and a full HUD at 1280x720, offscreen on whatever GL
// the machine has (llvmpipe here), and the frame's breakdown: simulation (everything before the
// draw: scripts, physics, navigation, UI layout), UI (collecting the panels' quads), draw (all
// cameras until the GPU has finished) and present (scaling into the window and swapping).
//
// Two views, each with the sun's shadows off, as blobs and as a shadow map (the argument):
//   LevelFrame  the runner's camera behind the start, 55 degrees
//   ScopeFrame  the sniper's raised scope: 5 degrees from the post onto the first field
// and PlainFrame, the level as it was drawn before it had a look: flat colours, no sky, no
// shadows (the same scene and HUD), for comparison.
//
// Run: SDL_VIDEODRIVER=offscreen build/bin/bench_render [--benchmark_min_time=2]
#include <benchmark/benchmark.h>

#include "ls/app/game_manager.hpp"
#include "ls/battle/battle.hpp"

#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_main.hpp"
#include "ls/anim/particles.hpp"
#include "ls/engine/layers.hpp"
#include "ls/engine/scene.hpp"
#include "ls/engine/screen.hpp"
#include "ls/game_view/game_view.hpp"
#include "ls/nav/agent.hpp"
#include "ls/render/components.hpp"
#include "ls/render/window.hpp"
#include "ls/uikit/label.hpp"
#include "ls/uikit/layout.hpp"
#include "ls/uikit/sprite.hpp"
#include "ls/uikit/uikit.hpp"

namespace {

using namespace ls;
using Clock = std::chrono::steady_clock;

double ms(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

/// CPU time of the whole process (every thread: llvmpipe rasterizes on its own threads), in ms.
/// On a shared machine this is the steadier measure of what a frame costs.
double processCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

SceneObject& uiObject(const std::string& name, SceneObject& parent, Vec3 local) {
  SceneObject& o = createObject(name, &parent);
  o.setLayer(layers::kUI);
  o.setLocalPosition(local);
  return o;
}

void addSprite(SceneObject& panel, const std::string& name, Vec3 at, Vec2 size, Color c) {
  auto& s = uiObject(name, panel, at).addComponent<ui::Sprite>();
  s.width = size.x;
  s.height = size.y;
  s.color = c;
}

void addLabel(SceneObject& panel, const std::string& name, Vec3 at, const std::string& text, int size) {
  auto& l = uiObject(name, panel, at).addComponent<ui::Label>();
  l.text = text;
  l.fontSize = size;
  l.effect = ui::LabelEffect::Shadow;
}

/// A HUD like the battle screens': a top bar with timer and counters, a joystick, fire and scope
/// buttons, a crosshair and a guidance text, on two panels.
void buildHud() {
  ui::createUiCamera("UICamera", layers::kUI);
  SceneObject& root = createObject("UIRoot");
  root.setLayer(layers::kUI);
  root.addComponent<ui::UiRoot>();
  SceneObject& hud = uiObject("HUD", root, {});
  hud.addComponent<ui::Panel>();
  addSprite(hud, "TopBar", {0, 500, 0}, {1920, 80}, {0, 0, 0, 0.5f});
  addLabel(hud, "Timer", {0, 500, 0}, "01:30", 56);
  addLabel(hud, "Runners", {-700, 500, 0}, "Runners 10", 36);
  addLabel(hud, "Ammo", {700, 500, 0}, "[ffcc00]Ammo[-] 5/5", 36);
  addSprite(hud, "JoyBase", {-700, -320, 0}, {300, 300}, {1, 1, 1, 0.3f});
  addSprite(hud, "JoyKnob", {-680, -300, 0}, {120, 120}, {1, 1, 1, 0.7f});
  for (int i = 0; i < 4; ++i)
    addSprite(hud, "Cross" + std::to_string(i), {0, 0, 0}, i % 2 ? Vec2{4, 60} : Vec2{60, 4},
              {1, 0.2f, 0.2f, 1});
  SceneObject& buttons = uiObject("Buttons", root, {});
  auto& bp = buttons.addComponent<ui::Panel>();
  bp.depth = 1;
  const char* names[] = {"FIRE", "SCOPE", "RELOAD", "PAUSE"};
  for (int i = 0; i < 4; ++i) {
    const Vec3 at{750.f - float(i % 2) * 220.f, -380.f + float(i / 2) * 200.f, 0};
    addSprite(buttons, std::string("Button") + names[i], at, {180, 120}, {0.2f, 0.5f, 0.9f, 0.9f});
    addLabel(buttons, std::string("Text") + names[i], at, names[i], 32);
  }
  addLabel(hud, "Guide", {0, -480, 0}, "Hold to raise the scope, drag to aim, release to fire", 30);
}

/// Ten runners: a capsule body with a head on the runner layer, walking the course on the
/// navigation mesh, with dust at their feet.
void addRunners() {
  const int runnerLayer = layers::nameToLayer("Runner");
  auto body = std::make_shared<render::Material>(Color{0.85f, 0.3f, 0.2f, 1});
  auto head = std::make_shared<render::Material>(Color{0.95f, 0.8f, 0.65f, 1});
  for (int i = 0; i < 10; ++i) {
    SceneObject& r = createObject("Runner" + std::to_string(i));
    r.setLayer(runnerLayer < 0 ? 0 : runnerLayer);
    r.setPosition({float(i % 5) * 2.f - 4.f, 1.f, -56.f + float(i / 5) * 4.f});
    auto& mr = r.addComponent<MeshRenderer>();
    mr.shape = render::PrimitiveShape::Capsule;
    mr.size = {0.8f, 1.8f, 0.8f};
    mr.sharedMaterials = {body};
    SceneObject& h = createObject("Head", &r);
    h.setLocalPosition({0, 1.1f, 0});
    auto& hr = h.addComponent<MeshRenderer>();
    hr.shape = render::PrimitiveShape::Sphere;
    hr.size = {0.5f, 0.5f, 0.5f};
    hr.sharedMaterials = {head};
    auto& agent = r.addComponent<nav::NavAgent>();
    agent.baseOffset = 0.9f;
    agent.setDestination({float(i % 5) * 3.f - 6.f, 0, -200.f});
    auto& dust = r.addComponent<anim::ParticleSystem>();
    dust.emissionRate = 20;
    dust.startLifetime = 0.8f;
    dust.startSize = 0.4f;
    dust.startSpeed = 1;
    dust.startColor = {0.7f, 0.6f, 0.45f, 0.6f};
  }
}

struct Scene {
  std::unique_ptr<Runtime> runtime;
  std::unique_ptr<render::Display> display;
  std::unique_ptr<view::Attachment> view;
  double drawMs = 0, presentMs = 0;

  bool open(std::string& error) {
    runtime = std::make_unique<Runtime>();
    view::installModules(*runtime, view::Audio::Null);
    longshot::registerAppComponents();
    longshot::registerBattleComponents();
    screen::setDeviceSize(1280, 720);
    render::WindowOptions w;
    w.offscreen = true;
    display = render::Display::open(*runtime, w, error);
    if (!display) return false;
    display->renderer().setFinishEachFrame(true);
    view = view::attach(display->renderer());
    if (!scenes::load("L1_Envi")) return error = "no L1_Envi", false;
    runtime->frame(1.f / 30.f);
    view::ensureCamera({0, 18, 8}, {0, 0, -90});
    addRunners();
    buildHud();
    render::Display* d = display.get();
    runtime->setDrawHook([this, d] {
      const auto t0 = Clock::now();
      d->renderer().render(screen::width(), screen::height());
      const auto t1 = Clock::now();
      d->window().present(d->renderer());
      drawMs = ms(t0, t1);
      presentMs = ms(t1, Clock::now());
    });
    runtime->frames(5, 1.f / 30.f);  // warm-up: uploads, glyph atlases, agents under way
    return true;
  }
  void setShadows(render::ShadowMode mode) {
    for (Light* l : findComponents<Light>()) l->shadows = mode;
  }
  /// The sniper's raised scope: the post's height, 5 degrees, onto the field 150 units away.
  void useScope() {
    Camera* cam = Camera::main();
    cam->object().setPosition({0, 13.5f, -1});
    cam->object().lookAt({0, 0.9f, -150});
    cam->fieldOfView = 5;
  }
  /// Flat colours, no sky, no shadows: the level before it was dressed.
  void usePlainLook() {
    setShadows(render::ShadowMode::None);
    for (Sky* sky : findComponents<Sky>()) sky->setEnabled(false);
    for (MeshRenderer* mr : findComponents<MeshRenderer>())
      for (auto& m : mr->sharedMaterials)
        if (m && !m->texture.empty()) {
          auto plain = m->copy();
          plain->texture.clear();
          plain->specular = 0;
          m = plain;
        }
  }
  ~Scene() {
    view.reset();
    display.reset();
    runtime.reset();
  }
};

enum class View { Level, Scope, Plain };

void runFrames(benchmark::State& state, View which) {
  Scene s;
  std::string error;
  if (!s.open(error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  if (which == View::Plain)
    s.usePlainLook();
  else
    s.setShadows(render::ShadowMode(state.range(0)));
  if (which == View::Scope) s.useScope();
  s.runtime->frames(3, 1.f / 30.f);  // the shadow map's first uploads
  double total = 0, draw = 0, present = 0, ui = 0;
  int64_t frames = 0;
  const double cpu0 = processCpuMs();
  for (auto _ : state) {
    const auto t0 = Clock::now();
    s.runtime->frame(1.f / 30.f);
    total += ms(t0, Clock::now());
    draw += s.drawMs;
    present += s.presentMs;
    ui += s.view->ui->lastMilliseconds();
    ++frames;
  }
  const double cpu = processCpuMs() - cpu0;
  const auto& st = s.display->renderer().stats();
  const double n = double(frames);
  state.counters["frame_ms"] = total / n;
  state.counters["process_cpu_ms"] = cpu / n;
  state.counters["simulation_ms"] = (total - draw - present) / n;
  state.counters["ui_collect_ms"] = ui / n;
  state.counters["draw_ms"] = draw / n;
  state.counters["present_ms"] = present / n;
  state.counters["draw_calls"] = st.drawCalls;
  state.counters["depth_draw_calls"] = st.depthDrawCalls;
  state.counters["triangles"] = double(st.triangles);
  state.counters["meshes"] = st.meshesDrawn;
  state.counters["culled"] = st.meshesCulled;
  state.counters["shadow_casters"] = st.shadowCasters;
  state.counters["blobs"] = st.blobs;
  state.SetLabel(s.display->window().glVersion());
  // For a look at the measured picture: LS_RENDER_BENCH_PNG=/tmp/bench (a name per view is added)
  if (const char* out = std::getenv("LS_RENDER_BENCH_PNG")) {
    const char* names[] = {"level", "scope", "plain"};
    const std::string file = std::string(out) + "_" + names[int(which)] +
                             (which == View::Plain ? "" : "_shadows" + std::to_string(state.range(0))) +
                             ".png";
    render::writePng(file, s.display->renderer().readPixels());
  }
}

void BM_LevelFrame1280x720(benchmark::State& state) {
  runFrames(state, View::Level);
}
void BM_ScopeFrame1280x720(benchmark::State& state) {
  runFrames(state, View::Scope);
}
void BM_PlainFrame1280x720(benchmark::State& state) {
  runFrames(state, View::Plain);
}
BENCHMARK(BM_PlainFrame1280x720)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_LevelFrame1280x720)
    ->ArgName("shadows")
    ->DenseRange(0, 2)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);
BENCHMARK(BM_ScopeFrame1280x720)
    ->ArgName("shadows")
    ->DenseRange(0, 2)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

}  // namespace

LONGSHOT_BENCHMARK_MAIN()
