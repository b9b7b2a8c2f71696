// Scrolling a recycling list: the list's work for one frame of scrolling (a clip move, the swap
// check and the swaps it calls for), a whole runtime frame while the list scrolls, and one swap
// with its fill. Each runs with 1,000 and 100,000 rows: the goal is a cost that does not grow
// with the rows, under 20 µs for the list's work in a frame.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <any>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench_main.hpp"
#include "ls/engine/camera.hpp"
#include "ls/engine/input.hpp"
#include "ls/engine/runtime.hpp"
#include "ls/engine/screen.hpp"
#include "ls/sim/sim.hpp"
#include "ls/ui_lists/ui_lists.hpp"
#include "ls/uikit/events.hpp"
#include "ls/uikit/label.hpp"
#include "ls/uikit/layout.hpp"
#include "ls/uikit/scroll.hpp"
#include "ls/uikit/sprite.hpp"
#include "ls/uikit/uikit.hpp"

namespace {

using namespace ls;
using longshot::WrapList;
using longshot::WrapListEntry;

/// A vertical list 800 units high with rows 110 apart (25 items): each item a sprite, a label
/// with the row's text and a collider, as a screen's list would have them.
struct ListScene {
  std::filesystem::path dir;
  std::unique_ptr<Runtime> rt;
  ui::ScrollView* view = nullptr;
  WrapList* list = nullptr;
  float direction = 1;

  explicit ListScene(int rows) {
    dir = std::filesystem::temp_directory_path() / ("ls-bench-lists-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    RuntimeOptions o;
    o.dataDir = dir.string();
    rt = std::make_unique<Runtime>(o);
    sim::install(*rt);
    rt->setInputSource(std::make_shared<ScriptedInput>());
    screen::setDeviceSize(1920, 1080);
    ui::createUiCamera("UICamera", layers::kUI, 1.f, false).object().addComponent<ui::UiCamera>();
    SceneObject& root = createObject("UIRoot");
    root.setLayer(layers::kUI);
    root.addComponent<ui::UiRoot>();
    SceneObject& vo = createObject("View", &root);
    vo.setLayer(layers::kUI);
    auto& panel = vo.addComponent<ui::Panel>();
    panel.clipping = ui::Clipping::Soft;
    panel.baseClipRegion = {0, 0, 600, 800};
    view = &vo.addComponent<ui::ScrollView>();
    view->movement = ui::Movement::Vertical;
    SceneObject& sample = createObject("Row", &vo);
    sample.setLayer(layers::kUI);
    sample.setActive(false);
    auto& bg = sample.addComponent<ui::Sprite>();
    bg.width = 580;
    bg.height = 100;
    sample.addComponent<ui::UiCollider>();
    SceneObject& text = createObject("Text", &sample);
    text.setLayer(layers::kUI);
    text.addComponent<ui::Label>().depth = 1;
    list = &vo.addComponent<WrapList>();
    list->scrollView = view;
    list->sampleItem = sample.addComponent<longshot::WrapListItem>();
    std::vector<WrapListEntry> data;
    data.reserve(size_t(rows));
    for (int i = 0; i < rows; ++i) data.emplace_back(i);
    list->Create(
        data,
        [](SceneObject& item, const WrapListEntry& e) {
          item.child(0).getComponent<ui::Label>()->text = "Run " + std::to_string(std::any_cast<int>(e));
        },
        {}, false);
    rt->frame(1.f / 60.f);
  }
  ~ListScene() {
    rt.reset();
    std::filesystem::remove_all(dir);
  }
  /// Scrolls by 37 units (a quick fling's pace at 60 frames a second), turning round at the ends.
  void scroll() {
    const int s = list->mStartItemGUI_Idx;
    if (s + list->mMaxItemCount >= int(list->mListData->size()) - 1) direction = -1;
    if (s == 0 && direction < 0 && view->object().localPosition().y < 1000) direction = 1;
    view->setCurrentMomentum({0, direction * 0.01f, 0});
    view->moveRelative({0, 37 * direction, 0});
  }
};

void BM_ListWorkPerScrollFrame(benchmark::State& state) {
  ListScene s(int(state.range(0)));
  int swapsBefore = s.list->mStartItemGUI_Idx;
  int64_t swaps = 0;
  for (auto _ : state) {
    s.scroll();
    swaps += std::abs(s.list->mStartItemGUI_Idx - swapsBefore);
    swapsBefore = s.list->mStartItemGUI_Idx;
  }
  state.counters["swaps/frame"] = benchmark::Counter(double(swaps) / double(state.iterations()));
}
BENCHMARK(BM_ListWorkPerScrollFrame)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

void BM_RuntimeFrameWhileScrolling(benchmark::State& state) {
  ListScene s(int(state.range(0)));
  for (auto _ : state) {
    s.scroll();
    s.rt->frame(1.f / 60.f);
  }
}
BENCHMARK(BM_RuntimeFrameWhileScrolling)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

void BM_OneSwapWithItsFill(benchmark::State& state) {
  ListScene s(int(state.range(0)));
  bool down = true;
  for (auto _ : state) {
    if (down)
      s.list->SwapDragListDown();
    else
      s.list->SwapDragListUp();
    down = !down;
  }
}
BENCHMARK(BM_OneSwapWithItsFill)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

}  // namespace

LONGSHOT_BENCHMARK_MAIN()
