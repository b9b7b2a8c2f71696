// Uploads per second of the real longshot-server with its default verifier pool, beside the same
// server whose stand-in verifier accepts every run at once (uploads as they were before
// verification), in the same run, on the same cores; and the memory of the pool. Prints
// figures; asserts nothing.
//
// The runs are real: runs of the runner bot (the cover route, sniper off), each also sent shifted
// later by whole ticks (a runner who waited at the start: a distinct run that still verifies), so
// that every upload is a new run that the server verifies and commits. The server runs on the
// server cores (taskset; its pool defaults to one verifier per core), the clients here on the
// client cores, each a kept-alive connection posting one upload after another.
//
// A disk that limits is one whose commits are slower than the verifiers: --through runs the server
// through a program of the caller's (for instance one that puts it in a cgroup whose disk writes
// are throttled).
//
// Usage: bench_verify_uploads [--seconds N] [--cores SERVER/CLIENT] [--connections N,N...]
//                             [--through PROGRAM] [--keep]
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ls/bots/battle_run.hpp"
#include "ls/core/log.hpp"
#include "ls/testing/child_process.hpp"
#include "ls/testing/raw_connection.hpp"
#include "ls/util/game_debug.hpp"
#include "ls/wire/codec.hpp"
#include "ls/wire/records.hpp"
#include "ls/wire/replay.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

int gSeconds = 6;
std::string gServerCores = "0,1", gClientCores = "2,3,4,5";
std::vector<int> gConnections = {1, 4, 16};
bool gKeep = false;
std::string gThrough;

// --- runs ---------------------------------------------------------------------------------------

/// Encoded upload bodies of distinct real runs.
std::vector<std::string> uploadBodies(size_t wanted) {
  longshot::GameDebug::SetEnabled(false);
  const ls::log::Sink previous = ls::log::setSink([](ls::log::Level, std::string_view) {});
  std::vector<longshot::ReplayData> runs;
  for (uint64_t seed = 1; seed <= 16; ++seed) {
    longshot::BattleOptions o;
    o.seed = seed;
    o.sniper = false;
    o.route = longshot::RunnerBotRoute::Covers;
    o.contentDir = LONGSHOT_CONTENT_DIR;
    const longshot::BattleOutcome r = longshot::PlayBattle(o);
    if (r.uploadedRun) runs.push_back(*longshot::ReadReplayText(*r.uploadedRun).record);
  }
  ls::log::setSink(previous);
  std::vector<std::string> bodies;
  const ls::wire::Aes aes;
  // A battle can finish by tick 4516: the runs of the cover route end near 3050.
  for (int shift = 0; bodies.size() < wanted && shift < 1400; ++shift)
    for (const longshot::ReplayData& base : runs) {
      longshot::ReplayData run = base;
      for (auto& f : run.frames) f.tick += shift;
      longshot::SaveDataRunnerRequest req;
      req.data = longshot::ToReplayText(run);
      bodies.push_back(ls::wire::encodeRequestBody(aes, ls::json::toText(req)));
    }
  return bodies;
}

// --- the server -------------------------------------------------------------------------------

std::vector<int> childrenOf(int pid) {
  std::vector<int> out;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream in(task.path() / "children");
    for (int child; in >> child;) out.push_back(child);
  }
  return out;
}

/// Resident and proportional (shared pages divided among their users) size of a process, in MiB.
std::pair<double, double> memoryOf(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  double rss = 0, pss = 0;
  for (std::string key; in >> key;) {
    double kb = 0;
    if (key == "Rss:" && in >> kb) rss = kb / 1024;
    if (key == "Pss:" && in >> kb) pss = kb / 1024;
  }
  return {rss, pss};
}

struct Figures {
  double perSecond = 0;
  uint64_t ok = 0, busy = 0, other = 0;
  double p50 = 0, p99 = 0;
  int verifiers = 0;
  double poolRss = 0, poolPss = 0, serverRss = 0;
};

Figures measure(const std::string& verifier, const std::vector<std::string>& bodies, size_t& next,
                int connections, const std::string& dir) {
  Figures f;
  const std::string db = "sqlite:" + dir + "/runs.sqlite";
  std::vector<std::string> cmd = {"taskset",
                                  "-c",
                                  gServerCores,
                                  LONGSHOT_SERVER_EXE,
                                  "--port",
                                  "0",
                                  "--db",
                                  db,
                                  "--verifier",
                                  verifier,
                                  "--upload-per-minute",
                                  "0",
                                  "--network-share",
                                  "0",
                                  "--request-log",
                                  "off",
                                  "--counters-interval-s",
                                  "0"};
  if (!gThrough.empty()) cmd.insert(cmd.begin(), gThrough);
  ls::testing::ChildProcess server({.args = cmd, .stderrPath = dir + "/server.log"});
  const int port = server.waitForListening();
  if (port <= 0) {
    std::fprintf(stderr, "bench_verify_uploads: the server did not start; see %s/server.log\n", dir.c_str());
    return f;
  }
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> ok{0}, busy{0}, other{0};
  std::vector<std::vector<double>> latencies(static_cast<size_t>(connections));
  std::atomic<size_t> cursor{next};
  auto client = [&](int i) {
    // A connection is closed after its --keep-alive-max requests: the next one opens.
    auto c = std::make_unique<ls::testing::RawConnection>(port);
    while (!stop) {
      const size_t at = cursor++;
      if (at >= bodies.size()) break;
      const std::string& body = bodies[at];
      const auto t0 = Clock::now();
      int status = 0;
      for (int attempt = 0; attempt < 2 && status == 0; ++attempt) {
        if (attempt > 0 || !c->connected()) c = std::make_unique<ls::testing::RawConnection>(port);
        if (c->send("POST /Server/WebService/main.asmx/SaveDataRunner HTTP/1.1\r\nHost: x\r\n"
                    "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\n\r\n" + body))
          status = c->response(std::chrono::seconds(30));
      }
      latencies[static_cast<size_t>(i)].push_back(
          std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      (status == 200 ? ok : status == 503 ? busy : other) += 1;
      if (status == 0) break;
    }
  };
  // Warm: a few uploads on one connection first, so that every verifier has run once.
  {
    ls::testing::RawConnection c(port);
    for (int i = 0; i < 8 && cursor < bodies.size(); ++i) {
      const std::string& body = bodies[cursor++];
      c.send(
          "POST /Server/WebService/main.asmx/SaveDataRunner HTTP/1.1\r\nHost: x\r\n"
          "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
          std::to_string(body.size()) + "\r\n\r\n" + body);
      c.response(std::chrono::seconds(30));
    }
  }
  const auto t0 = Clock::now();
  std::vector<std::thread> threads;
  for (int i = 0; i < connections; ++i) threads.emplace_back(client, i);
  std::this_thread::sleep_for(std::chrono::seconds(gSeconds));
  // The pool's memory while it works.
  for (int pid : childrenOf(server.pid())) {
    const auto [rss, pss] = memoryOf(pid);
    f.poolRss += rss;
    f.poolPss += pss;
    ++f.verifiers;
  }
  f.serverRss = memoryOf(server.pid()).first;
  stop = true;
  for (auto& t : threads) t.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  server.stop();
  next = cursor;
  f.ok = ok;
  f.busy = busy;
  f.other = other;
  f.perSecond = static_cast<double>(ok) / seconds;
  std::vector<double> all;
  for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
  std::sort(all.begin(), all.end());
  if (!all.empty()) {
    f.p50 = all[all.size() / 2];
    f.p99 = all[std::min(all.size() - 1, all.size() * 99 / 100)];
  }
  return f;
}

bool pinSelf(const std::string& cores) {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::stringstream in(cores);
  for (std::string part; std::getline(in, part, ',');) {
    const auto dash = part.find('-');
    const int lo = std::atoi(part.c_str()),
              hi = dash == std::string::npos ? lo : std::atoi(part.c_str() + dash + 1);
    for (int c = lo; c <= hi; ++c) CPU_SET(c, &set);
  }
  return sched_setaffinity(0, sizeof set, &set) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::puts(
          "usage: bench_verify_uploads [--seconds N] [--cores SERVER/CLIENT] [--connections N,N...]\n"
          "                            [--through PROGRAM] [--keep]\n"
          "  Uploads per second of the real server with its default verifier pool beside the same server\n"
          "  with a stand-in verifier that accepts at once, and the pool's memory. Real runs of the bot.\n"
          "  --seconds N      time per figure (default 6)\n"
          "  --cores A/B      taskset lists for the server and the clients (default 0,1/2,3,4,5)\n"
          "  --connections L  client connections, a comma list (default 1,4,16)\n"
          "  --through P      start the server through program P (its command line follows), such as a\n"
          "                   script that puts it in a cgroup with a throttled disk\n"
          "  --keep           keep the stores and logs");
      return 0;
    }
    if (a == "--seconds" && i + 1 < argc) {
      gSeconds = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--cores" && i + 1 < argc) {
      const std::string v = argv[++i];
      const auto slash = v.find('/');
      if (slash == std::string::npos) {
        std::fprintf(stderr, "bench_verify_uploads: --cores expects SERVER/CLIENT, such as 0,1/2,3\n");
        return 2;
      }
      gServerCores = v.substr(0, slash);
      gClientCores = v.substr(slash + 1);
    } else if (a == "--connections" && i + 1 < argc) {
      gConnections.clear();
      std::stringstream in(argv[++i]);
      for (std::string n; std::getline(in, n, ',');)
        gConnections.push_back(std::max(1, std::atoi(n.c_str())));
    } else if (a == "--through" && i + 1 < argc) {
      gThrough = argv[++i];
    } else if (a == "--keep") {
      gKeep = true;
    } else {
      std::fprintf(stderr, "bench_verify_uploads: unknown argument %s (see --help)\n", a.c_str());
      return 2;
    }
  }
  pinSelf(gClientCores);
  const fs::path dir = fs::temp_directory_path() / ("ls-verify-uploads-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::printf("bench_verify_uploads: recording the runs...\n");
  std::fflush(stdout);
  const std::vector<std::string> bodies = uploadBodies(20000);
  std::printf(
      "  %zu distinct uploads of real runs (%zu KB each on average); server on cores [%s], clients on [%s], "
      "%d s a figure\n",
      bodies.size(), bodies.empty() ? 0 : bodies.front().size() / 1024, gServerCores.c_str(),
      gClientCores.c_str(), gSeconds);
  size_t next = 0;
  int figures = 0;
  for (int connections : gConnections) {
    for (const bool verified : {true, false}) {
      const std::string where =
          (dir / ((verified ? "verified-" : "unverified-") + std::to_string(connections))).string();
      fs::create_directories(where);
      const Figures f =
          measure(verified ? LONGSHOT_VERIFY_EXE : LONGSHOT_FAKE_VERIFIER, bodies, next, connections, where);
      std::printf(
          "  %-10s %2d connections: %7.1f uploads/s stored (%llu ok, %llu busy, %llu other), p50 %.1f ms, "
          "p99 "
          "%.1f ms; %d verifiers, pool RSS %.0f MiB (PSS %.0f MiB), server RSS %.0f MiB\n",
          verified ? "verified" : "unverified", connections, f.perSecond,
          static_cast<unsigned long long>(f.ok), static_cast<unsigned long long>(f.busy),
          static_cast<unsigned long long>(f.other), f.p50, f.p99, f.verifiers, f.poolRss, f.poolPss,
          f.serverRss);
      std::fflush(stdout);
      ++figures;
      if (next >= bodies.size()) {
        std::printf("  (the runs ran out: use fewer --seconds)\n");
        break;
      }
    }
  }
  if (!gKeep) fs::remove_all(dir);
  std::printf("bench_verify_uploads: %d figures\n", figures);
  return 0;
}
