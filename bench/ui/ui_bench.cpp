// Popup costs on the game's own templates, headless (no drawing): one popup opened and closed
// (its template copied, placed, answered and destroyed at the end of the frame), and a frame with
// three popups open over the role selection's UI (goal: under 50 µs a frame).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "bench_main.hpp"
#include "ls/engine/input.hpp"
#include "ls/engine/resources.hpp"
#include "ls/engine/runtime.hpp"
#include "ls/engine/screen.hpp"
#include "ls/sim/sim.hpp"
#include "ls/ui/ui.hpp"
#include "ls/uikit/localization.hpp"

namespace {

using namespace longshot;

/// A runtime on the game's content with the GUI root and a popup root, as a scene has them.
struct Game {
  std::filesystem::path dir;
  std::unique_ptr<ls::Runtime> rt;
  std::shared_ptr<ls::ScriptedInput> input = std::make_shared<ls::ScriptedInput>();

  Game() {
    dir = std::filesystem::temp_directory_path() / ("ls-bench-ui-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    ls::RuntimeOptions o;
    o.dataDir = dir.string();
    o.contentDir = LONGSHOT_CONTENT_DIR;
    rt = std::make_unique<ls::Runtime>(o);
    ls::sim::install(*rt);
    registerUiComponents();
    rt->setInputSource(input);
    ls::screen::setDeviceSize(1920, 1080);
    ls::ui::localization::loadResource("GoogleDrive/KxLocalization/Localization", false);
    for (const char* t : {"GUI/GUI", "GUI/PopupRoot"})
      ls::instantiate(ls::resources::load<ls::Template>(t)->root());
    input->setPointer(false, {960, 540});  // over the popups: hit tests find their colliders
    rt->frame(1.f / 30);
  }
  ~Game() {
    rt.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

void BM_PopupOpenAndClose(benchmark::State& state) {
  Game g;
  for (auto _ : state) {
    PopupConfirm::Create("The server took too long to answer. Please try again.", {}, "");
    PopupConfirm::instance->ButtonOK();
    g.rt->frame(1.f / 30);  // the closed popup is destroyed at the end of the frame
  }
}
BENCHMARK(BM_PopupOpenAndClose)->Unit(benchmark::kMicrosecond);

void BM_FrameWithThreePopups(benchmark::State& state) {
  Game g;
  PopupKetQua::Create("VICTORY");
  PopupYesNo::Create("Leave the battle and return to the role selection?");
  PopupNetworkLoading::Create("Loading...", 0);
  g.rt->frames(15, 1.f / 30);  // past the opening tweens
  for (auto _ : state) g.rt->frame(1.f / 30);
}
BENCHMARK(BM_FrameWithThreePopups)->Unit(benchmark::kMicrosecond);

}  // namespace

LONGSHOT_BENCHMARK_MAIN()
