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
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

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

/// Runs the game with `args` and its output on a pipe; waits for the interactive line, then for
/// the end of the run, and takes the child's resource use.
Launch launch(const std::vector<std::string>& args) {
  Launch out;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    out.error = std::string("pipe: ") + std::strerror(errno);
    return out;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  // The game's log lines go to standard error; they are not what is timed.
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  argv.push_back(gGame.data());
  std::vector<std::string> copy = args;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  // No display and no sound card are needed: the window's run drawn offscreen, silent audio.
  setenv("SDL_VIDEODRIVER", "offscreen", 1);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  pid_t pid = 0;
  const auto start = Clock::now();
  const int rc = posix_spawn(&pid, gGame.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    out.error = "cannot start " + gGame + ": " + std::strerror(rc);
    return out;
  }
  std::string text;
  bool seen = false;
  char buf[4096];
  for (;;) {
    pollfd p{fds[0], POLLIN, 0};
    const int waitMs =
        kLaunchTimeoutMs - int(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (waitMs <= 0 || poll(&p, 1, waitMs) <= 0) {
      kill(pid, SIGKILL);
      out.error = "no interactive line within " + std::to_string(kLaunchTimeoutMs / 1000) + " s";
      break;
    }
    const ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, size_t(n));
    const size_t at = text.find("interactive after ");
    if (!seen && at != std::string::npos && text.find('\n', at) != std::string::npos) {
      seen = true;
      out.interactiveMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      out.ownMs = std::atof(text.c_str() + at + std::strlen("interactive after "));
    }
  }
  close(fds[0]);
  int status = 0;
  rusage use{};
  wait4(pid, &status, 0, &use);
  out.status = status;
  out.peakRssMb = double(use.ru_maxrss) / 1024.0;  // kilobytes on Linux
  if (out.error.empty() && !seen) out.error = "the game ended without an interactive line: " + text;
  if (out.error.empty() && !(WIFEXITED(status) && WEXITSTATUS(status) == 0))
    out.error = "the game failed (status " + std::to_string(status) + "): " + text;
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
