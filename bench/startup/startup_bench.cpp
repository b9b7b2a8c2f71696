// Start-up time and memory of the game as a person gets it: each iteration launches the real
// `longshot` program (drawing offscreen on whatever GL the machine has: llvmpipe here) and
// measures from the launch to the line the game prints once the first frame of its first scene
// is shown (loading the program and its libraries included), and the peak resident memory of a
// run of the level.
//
//   StartToInteractive  launch to the first frame of the start scene shown (Splash: the role
//                       selection), wall time; also the game's own figure from main()
//   BattleMemory/runner, /sniper
//                       peak resident set of a battle in each role (`--play`, 300 frames drawn)
// At the end one line compares the figures with the targets (300 ms, 200 MB).
//
// Run: build/bin/bench_startup [--game=PATH] [--start-scene=NAME] [--benchmark_repetitions=N ...]
//   --game          the program to launch (default: the build's longshot; an installed copy works)
//   --start-scene   the first scene to time (default Splash)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ls/testing/child_process.hpp"

namespace {

using Clock = std::chrono::steady_clock;

std::string gGame = LONGSHOT_GAME_PATH;
std::string gStartScene = "Splash";

constexpr double kStartTargetMs = 300;
constexpr double kMemoryTargetMb = 200;
// A launch that shows nothing for this long has failed (a broken build, no GL at all).
constexpr int kLaunchTimeoutMs = 60'000;

struct Launch {
  bool ok = false;
  std::string error;
  double interactiveMs = 0;  // launch to the interactive line, by this program's clock
  double ownMs = 0;          // the game's own figure, from its main()
  double peakRssMb = 0;      // the child's peak resident set, from the kernel
  int status = 0;
};

/// Runs the game with `args`; waits for the interactive line, then for the end of the run, and
/// takes the child's resource use.
Launch launch(const std::vector<std::string>& args) {
  Launch out;
  std::vector<std::string> argv = {gGame};
  argv.insert(argv.end(), args.begin(), args.end());
  ls::testing::ChildProcess game;
  // No display and no sound card are needed: the window's run drawn offscreen, silent audio.
  // The game's log lines go to standard error; they are not what is timed.
  if (!game.start({.args = argv,
                   .env = {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy"},
                   .stderrPath = "/dev/null"})) {
    out.error = game.error();
    return out;
  }
  const char* kInteractive = "interactive after ";
  const auto line = game.waitForLine(kInteractive, std::chrono::milliseconds(kLaunchTimeoutMs));
  if (line) {
    out.interactiveMs = std::chrono::duration<double, std::milli>(line->at - game.startedAt()).count();
    out.ownMs = std::atof(line->text.c_str() + line->text.find(kInteractive) + std::strlen(kInteractive));
  } else if (game.running()) {
    game.kill();
    out.error = "no interactive line within " + std::to_string(kLaunchTimeoutMs / 1000) + " s";
  }
  if (!game.waitForExit(std::chrono::milliseconds(kLaunchTimeoutMs))) {
    game.kill();
    if (out.error.empty()) out.error = "the game did not end";
  }
  out.status = game.status();
  out.peakRssMb = double(game.usage().ru_maxrss) / 1024.0;  // kilobytes on Linux
  if (out.error.empty() && !line) out.error = "the game ended without an interactive line: " + game.log();
  if (out.error.empty() && game.status() != 0)
    out.error = "the game failed (status " + std::to_string(game.status()) + "): " + game.log();
  out.ok = out.error.empty();
  return out;
}

// For the closing line: the mean start-up time, the larger mean peak of the two roles.
double gStartMs = 0, gPeakMb = 0;

void BM_StartToInteractive(benchmark::State& state) {
  double wall = 0, own = 0, rss = 0;
  int64_t n = 0;
  for (auto _ : state) {
    const Launch l = launch({"--offscreen", "--scene", gStartScene, "--frames", "2"});
    if (!l.ok) {
      state.SkipWithError(l.error.c_str());
      return;
    }
    state.SetIterationTime(l.interactiveMs / 1000.0);
    wall += l.interactiveMs;
    own += l.ownMs;
    rss += l.peakRssMb;
    ++n;
  }
  gStartMs = wall / double(n);
  state.counters["game_main_to_interactive_ms"] = own / double(n);
  state.counters["peak_rss_mb"] = rss / double(n);
  state.SetLabel(gStartScene);
}
BENCHMARK(BM_StartToInteractive)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_BattleMemory(benchmark::State& state, const char* role) {
  double rss = 0;
  int64_t n = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    const Launch l = launch({"--offscreen", "--play", role, "--frames", "300", "--fps", "1000"});
    if (!l.ok) {
      state.SkipWithError(l.error.c_str());
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    rss += l.peakRssMb;
    ++n;
  }
  state.counters["peak_rss_mb"] = rss / double(n);
  state.SetLabel(std::string(role) + " battle, 300 frames");
  gPeakMb = std::max(gPeakMb, rss / double(n));
}
BENCHMARK_CAPTURE(BM_BattleMemory, runner, "runner")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_BattleMemory, sniper, "sniper")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

void usage() {
  std::puts(
      "usage: bench_startup [--game=PATH] [--start-scene=NAME] [--battle-scene=NAME] [benchmark flags]\n"
      "  Launches the game offscreen: times launch to its first interactive frame, and takes the\n"
      "  peak resident memory of a run of the level; prints both against the targets.\n"
      "  --game          the program (default " LONGSHOT_GAME_PATH
      ")\n"
      "  --start-scene   the scene whose start is timed (default Splash)\n"
      "  --battle-scene  the scene whose memory is measured (default L1_Envi)\n"
      "  Bad arguments exit with status 2. Google Benchmark's flags follow:");
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> rest{argv[0]};
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](const char* flag) -> const char* {
      const std::string prefix = std::string(flag) + "=";
      return a.rfind(prefix, 0) == 0 ? argv[i] + prefix.size() : nullptr;
    };
    if (a == "--help" || a == "-h") {
      usage();
      rest.push_back(argv[i]);
    } else if (const char* v = value("--game")) {
      gGame = v;
    } else if (const char* v = value("--start-scene")) {
      gStartScene = v;
    } else {
      rest.push_back(argv[i]);
    }
  }
  int n = int(rest.size());
  benchmark::Initialize(&n, rest.data());
  if (benchmark::ReportUnrecognizedArguments(n, rest.data())) return 2;
  if (access(gGame.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "bench_startup: no program at %s (see --help)\n", gGame.c_str());
    return 2;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::string line;
  char part[160];
  if (gStartMs > 0) {
    const std::string what =
        gStartScene == "Splash" ? "the role selection shown" : "the first frame of " + gStartScene;
    std::snprintf(part, sizeof part, "%.0f ms from launch to %s (target %.0f)", gStartMs, what.c_str(),
                  kStartTargetMs);
    line += part;
  }
  if (gPeakMb > 0) {
    std::snprintf(part, sizeof part, "%speak resident memory in a battle %.0f MB (target %.0f)",
                  line.empty() ? "" : "; ", gPeakMb, kMemoryTargetMb);
    line += part;
  }
  if (!line.empty()) std::printf("bench_startup: %s\n", line.c_str());
  return 0;
}
