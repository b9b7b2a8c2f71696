// Runtime core costs: frame dispatch per component callback, copying a 50-object template,
// and a frame with 1,000 live routines.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "bench_main.hpp"
#include "ls/engine/content.hpp"
#include "ls/engine/resources.hpp"
#include "ls/engine/routine.hpp"
#include "ls/engine/runtime.hpp"

namespace {

// Supplies the frame callback that the dispatch benchmark counts, and later the one component that
// all the routines are started on.
struct Ticker : ls::Component {
  int n = 0;
  void onFrame() override { ++n; }
};

struct Idle : ls::Component {
  float value = 1;
  LS_FIELDS(Idle, value)
};

// The process id keeps runs going at the same time apart, and `what` keeps the benchmarks of one
// process apart. Callers remove the directory themselves.
std::filesystem::path tempDir(const char* what) {
  auto p =
      std::filesystem::temp_directory_path() / ("ls-bench-" + std::string(what) + std::to_string(::getpid()));
  std::filesystem::create_directories(p);
  return p;
}

void BM_FrameDispatchPerCallback(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  auto dir = tempDir("dispatch");
  ls::RuntimeOptions o;
  o.dataDir = dir.string();
  ls::Runtime rt(o);
  for (int i = 0; i < n; ++i) ls::createObject("t").addComponent<Ticker>();
  // Runs before timing starts, so whatever the first frame after creation costs stays out of the
  // result.
  rt.frame(0.f);
  for (auto _ : state) rt.frame(0.f);  // time scale irrelevant: dt 0 runs no physics step
  state.SetItemsProcessed(state.iterations() * n);
  // An inverted rate is elapsed seconds divided by callbacks: a 50 µs frame over 10,000 tickers
  // gives 5e-9, which the console prints as 5n.
  state.counters["ns_per_callback"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * n, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_FrameDispatchPerCallback)->Arg(10000);

void BM_Copy50ObjectTemplate(benchmark::State& state) {
  auto dir = tempDir("template");
  std::filesystem::create_directories(dir / "resources");
  {
    // A root with 7 branches of 7 leaves: 50 objects, each with a described component.
    std::ofstream f(dir / "resources" / "Big.tpl.json");
    f << R"({"object":{"name":"Root","components":[{"type":"Idle"}],"children":[)";
    for (int b = 0; b < 7; ++b) {
      f << (b ? "," : "") << R"({"name":"B)" << b
        << R"(","components":[{"type":"Idle","fields":{"value":2}}],"children":[)";
      // Six leaves under each branch make the total: 1 root + 7 branches + 7 x 6 leaves = 50.
      for (int l = 0; l < 6; ++l)
        f << (l ? "," : "") << R"({"name":"L)" << l
          << R"(","position":[1,2,3],"components":[{"type":"Idle"}]})";
      f << "]}";
    }
    // Leaving the block closes the stream, so the whole file is on disk before the template is
    // loaded.
    f << "]}}";
  }
  ls::RuntimeOptions o;
  o.dataDir = dir.string();
  o.contentDir = dir.string();
  ls::Runtime rt(o);
  // The name must match the "type" strings written into the template.
  ls::registerComponent<Idle>("Idle");
  auto tpl = ls::resources::load<ls::Template>("Big");
  if (!tpl) {
    state.SkipWithError("template did not load");
    return;
  }
  int made = 0;
  for (auto _ : state) {
    ls::SceneObject& copy = ls::instantiate(tpl->root());
    benchmark::DoNotOptimize(&copy);
    ls::destroy(copy);
    // Destruction is deferred to a frame, so every 256th copy runs one with the clock stopped;
    // otherwise destroyed copies would pile up.
    if (++made % 256 == 0) {
      state.PauseTiming();
      rt.frame(0.f);
      state.ResumeTiming();
    }
  }
  // A fixed figure, not a count: keep it in step with the loop bounds above.
  state.counters["objects"] = 50;
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_Copy50ObjectTemplate)->Unit(benchmark::kMicrosecond);

// Asks for another frame at every step and so never finishes, which keeps the number of live
// routines constant.
struct Forever : ls::Routine {
  ls::Wait step() override { return ls::Wait::nextFrame(); }
};

void BM_FrameWith1000Routines(benchmark::State& state) {
  auto dir = tempDir("routines");
  ls::RuntimeOptions o;
  o.dataDir = dir.string();
  ls::Runtime rt(o);
  auto& owner = ls::createObject("owner").addComponent<Ticker>();
  for (int i = 0; i < 1000; ++i) ls::startRoutine(owner, std::make_unique<Forever>());
  rt.frame(0.f);
  // One iteration covers all 1,000 routines plus the owner's own callback.
  for (auto _ : state) rt.frame(1.f / 30.f);
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_FrameWith1000Routines)->Unit(benchmark::kMicrosecond);

}  // namespace

LONGSHOT_BENCHMARK_MAIN()
