// One uploaded run verified by the headless battle, on one core: a 60-second run of the runner
// bot (the cover route, with its stops), recorded once before the timing. Each iteration is one
// whole verdict: the checks, the level loaded afresh, the battle played to the finish.
// Goal: at most 30 ms a run (2,000 times real time). Memory: the process's resident size with
// the verifier loaded, what one run adds to its peak, and the allocations a run makes.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <fstream>
#include <memory>
#include <string>

#include "bench_main.hpp"
#include "ls/bots/battle_run.hpp"
#include "ls/core/log.hpp"
#include "ls/testing/alloc_probe.hpp"
#include "ls/util/game_debug.hpp"
#include "ls/verify/verifier.hpp"
#include "ls/wire/records.hpp"

namespace {

/// Resident and peak resident size of this process, in MiB.
double residentMiB() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * 4096.0 / (1 << 20);
}
double peakMiB() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

void BM_VerifyA60SecondRun(benchmark::State& state) {
  longshot::GameDebug::SetEnabled(false);
  const ls::log::Sink previous = ls::log::setSink([](ls::log::Level, std::string_view) {});
  longshot::BattleOptions o;
  o.seed = 1;
  o.sniper = false;
  o.route = longshot::RunnerBotRoute::Covers;
  o.contentDir = LONGSHOT_CONTENT_DIR;
  const longshot::BattleOutcome recorded = longshot::PlayBattle(o);
  if (!recorded.uploadedRun) {
    state.SkipWithError("the bot's run did not finish");
    return;
  }
  const double before = residentMiB();
  ls::verify::VerifierOptions vo;
  vo.contentDir = LONGSHOT_CONTENT_DIR;
  auto verifier = std::make_unique<ls::verify::Verifier>(vo);
  if (!verifier->ready()) {
    state.SkipWithError(verifier->why().c_str());
    return;
  }
  const double loaded = residentMiB();
  const double peakBefore = peakMiB();
  const uint64_t allocationsBefore = ls::testing::allocationCount();
  int64_t runs = 0;
  ls::wire::Verdict v;
  for (auto _ : state) {
    v = verifier->verify(longshot::kGameVersion, *recorded.uploadedRun);
    ++runs;
  }
  if (!v.accepted()) state.SkipWithError(ls::wire::describe(v).c_str());
  const double seconds = v.finishTick * 0.02;
  state.counters["run_s"] = seconds;
  state.counters["x_real_time"] =
      benchmark::Counter(seconds * static_cast<double>(runs), benchmark::Counter::kIsRate);
  state.counters["verifier_MiB"] = loaded - before;
  state.counters["resident_MiB"] = residentMiB();
  state.counters["peak_growth_MiB"] = peakMiB() - peakBefore;
  state.counters["allocs_per_run"] =
      static_cast<double>(ls::testing::allocationCount() - allocationsBefore) / static_cast<double>(runs);
  verifier.reset();
  ls::log::setSink(previous);
}
BENCHMARK(BM_VerifyA60SecondRun)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace

LONGSHOT_BENCHMARK_MAIN();
