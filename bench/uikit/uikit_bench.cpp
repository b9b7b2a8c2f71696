// UI toolkit costs per frame: 500 widgets with colliders in 20 panels (layout and pointer
// dispatch, no drawing), 200 running tweens, and both together (goal: under 0.3 ms a frame).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "bench_main.hpp"
#include "ls/engine/camera.hpp"
#include "ls/engine/input.hpp"
#include "ls/engine/runtime.hpp"
#include "ls/engine/screen.hpp"
#include "ls/sim/sim.hpp"
#include "ls/uikit/events.hpp"
#include "ls/uikit/label.hpp"
#include "ls/uikit/layout.hpp"
#include "ls/uikit/sprite.hpp"
#include "ls/uikit/tween.hpp"
#include "ls/uikit/uikit.hpp"

namespace {

using namespace ls;

/// A runtime with a UI camera and root; `widgets` widgets (a tenth of them labels) spread over
/// `panels` panels, every one with a collider; `tweens` looping position tweens.
struct Scene {
  std::filesystem::path dir;
  std::unique_ptr<Runtime> rt;
  std::shared_ptr<ScriptedInput> input = std::make_shared<ScriptedInput>();

  Scene(int panels, int widgets, int tweens) {
    // The process id keeps programs running side by side apart. Scenes of one process share the
    // path, so one must be destroyed before the next is built, as happens with a single local
    // Scene per benchmark.
    dir = std::filesystem::temp_directory_path() / ("ls-bench-uikit-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    RuntimeOptions o;
    o.dataDir = dir.string();
    rt = std::make_unique<Runtime>(o);
    sim::install(*rt);
    rt->setInputSource(input);
    screen::setDeviceSize(1920, 1080);
    SceneObject& camObj = createObject("UICamera");
    camObj.setPosition({0, 0, -10});
    Camera& cam = camObj.addComponent<Camera>();
    cam.orthographic = true;
    cam.cullingMask = LayerMask::layer(layers::kUI);
    camObj.addComponent<ui::UiCamera>();
    SceneObject& root = createObject("UIRoot");
    root.setLayer(layers::kUI);
    root.addComponent<ui::UiRoot>();
    std::vector<SceneObject*> panelObjs;
    for (int p = 0; p < panels; ++p) {
      SceneObject& po = createObject("Panel" + std::to_string(p), &root);
      po.setLayer(layers::kUI);
      po.addComponent<ui::Panel>().depth = p;
      // With 20 panels, numbers 0, 4, 8, 12 and 16 clip, so the load mixes clipped and unclipped
      // panels.
      if (p % 4 == 0) {
        po.getComponent<ui::Panel>()->clipping = ui::Clipping::Soft;
        po.getComponent<ui::Panel>()->baseClipRegion = {0, 0, 1600, 900};
      }
      panelObjs.push_back(&po);
    }
    // Widgets need at least one panel because of the modulo. Labels are the multiples of 10, so
    // with 20 panels they all land in panels 0 and 10.
    for (int i = 0; i < widgets; ++i) {
      SceneObject& w = createObject("W" + std::to_string(i), panelObjs[static_cast<size_t>(i % panels)]);
      w.setLayer(layers::kUI);
      // Fixed strides scatter the widgets the same way in each run, x from -900 to 899 and y from
      // -500 to 499: widget 50 sits at (-850, 150).
      w.setLocalPosition(
          {static_cast<float>((i * 37) % 1800 - 900), static_cast<float>((i * 53) % 1000 - 500), 0});
      if (i % 10 == 0) {
        auto& l = w.addComponent<ui::Label>();
        l.setText("Label " + std::to_string(i));
        l.depth = i % 7;
      } else {
        auto& s = w.addComponent<ui::Sprite>();
        s.width = 80;
        s.height = 40;
        s.depth = i % 7;
      }
      w.addComponent<ui::UiCollider>();
    }
    for (int t = 0; t < tweens; ++t) {
      SceneObject& o = createObject("T" + std::to_string(t), &root);
      auto& tw = o.addComponent<ui::TweenPosition>();
      tw.from = {0, 0, 0};
      tw.to = {100, static_cast<float>(t), 0};
      // 200 tweens last from 1 s to 2.99 s, so they drift out of step, and ping-pong keeps them
      // running however many frames are measured.
      tw.duration = 1.f + 0.01f * t;
      tw.style = ui::TweenStyle::PingPong;
    }
    // One frame before the timed loop keeps first-frame work out of the figures.
    rt->frame(1.f / 60.f);
  }
  ~Scene() {
    // The runtime uses the directory, so it goes first; left to member destruction, it would
    // outlive the removal below.
    rt.reset();
    std::filesystem::remove_all(dir);
  }
  /// One frame with the pointer moving, pressed and released on a cycle so that hover, press,
  /// drag and click paths all run.
  void step(int i) {
    const float x = static_cast<float>((i * 13) % 1920), y = static_cast<float>((i * 7) % 1080);
    // Of every 20 steps the first 8 are pressed: the pointer goes down at step 0, moves 13 by 7
    // pixels a step while held, and is released at step 8.
    input->setPointer(i % 20 < 8, {x, y});
    rt->frame(1.f / 60.f);
  }
};

void BM_Frame500Widgets20Panels(benchmark::State& state) {
  Scene s(20, 500, 0);
  int i = 0;
  for (auto _ : state) s.step(i++);
}
BENCHMARK(BM_Frame500Widgets20Panels)->Unit(benchmark::kMicrosecond);

void BM_DispatchOnly500Widgets(benchmark::State& state) {
  Scene s(20, 500, 0);
  // No frame runs inside the loop, so each pass makes the same query at the screen's centre on an
  // unchanged scene.
  for (auto _ : state) benchmark::DoNotOptimize(ui::UiCamera::hitAt({960, 540}));
}
BENCHMARK(BM_DispatchOnly500Widgets)->Unit(benchmark::kMicrosecond);

void BM_Frame200Tweens(benchmark::State& state) {
  Scene s(1, 0, 200);
  int i = 0;
  for (auto _ : state) s.step(i++);
}
BENCHMARK(BM_Frame200Tweens)->Unit(benchmark::kMicrosecond);

void BM_FrameWidgetsAndTweensTogether(benchmark::State& state) {
  Scene s(20, 500, 200);
  int i = 0;
  for (auto _ : state) s.step(i++);
}
BENCHMARK(BM_FrameWidgetsAndTweensTogether)->Unit(benchmark::kMicrosecond);

void BM_EmptyRuntimeFrame(benchmark::State& state) {
  // The baseline for the other frame benchmarks: the same pointer steps with one empty panel and
  // no tweens.
  Scene s(1, 0, 0);
  int i = 0;
  for (auto _ : state) s.step(i++);
}
BENCHMARK(BM_EmptyRuntimeFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

LONGSHOT_BENCHMARK_MAIN()
