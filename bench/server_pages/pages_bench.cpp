// The server's own pages on a store of many runs: the latency (median and 99th percentile)
// and rate of each JSON endpoint and of the pages' files, measured by wrk against the real
// longshot-server, and the weight of each page as a browser downloads it (gzip). Prints
// figures; asserts nothing. first_paint.py beside it measures the pages in a browser on the
// same kind of store (it makes the store with --store-only).
//
// The store: --runs runs (default 10,000) of the bundled practice run's path (one point nudged
// per run, so each is a run of its own), stored over the last 30 days with their verdicts, a
// tenth of them uploaded from this machine (the "own" filter), one in fifty refused; and
// --events battle events (default 300,000) and some refusals over the same days.
//
// Usage: bench_server_pages [--runs N] [--events N] [--seconds N] [--connections N]
//                           [--cores SERVER/CLIENT] [--store-only DIR] [--keep]
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "ls/core/json.hpp"
#include "ls/core/json_reader.hpp"
#include "ls/server/event_store.hpp"
#include "ls/server/run_store.hpp"
#include "ls/server/sample_runs.hpp"
#include "ls/testing/child_process.hpp"
#include "ls/testing/raw_connection.hpp"
#include "ls/wire/records.hpp"
#include "ls/wire/replay.hpp"
#include "wrk.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace ls::server;

namespace {

struct Options {
  int runs = 10000;
  int events = 300000;
  int seconds = 5;
  int connections = 16;
  std::string serverCores = "0,1", clientCores = "2,3";
  std::string storeOnly;
  bool keep = false;
};

std::vector<std::string> pinned(const std::string& cores, std::vector<std::string> cmd) {
  if (cores.empty()) return cmd;
  cmd.insert(cmd.begin(), {"taskset", "-c", cores});
  return cmd;
}

// --- the store -----------------------------------------------------------------------------------

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool exec(const std::string& file, const std::string& sql) {
  sqlite3* db = nullptr;
  bool ok = sqlite3_open(file.c_str(), &db) == SQLITE_OK &&
            sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  if (!ok) std::fprintf(stderr, "bench_server_pages: %s\n", sqlite3_errmsg(db));
  sqlite3_close(db);
  return ok;
}

/// Fills a SQLite store at `file` as the header says. False when it could not.
bool makeStore(const std::string& file, const Options& o) {
  const std::string location = "sqlite:" + file;
  auto runs = openRunStore(location);
  std::shared_ptr<EventStore> events = openEventStore(location);
  if (!runs || !events) return false;
  const auto seed =
      longshot::ReadReplayText(readAll(std::string(LONGSHOT_CONTENT_DIR) + "/resources/Runs/SeedRun.json"));
  if (!seed.ok() || !seed.record || seed.record->frames.size() < 3) return false;
  const int32_t lastTick = seed.record->frames.back().tick;
  std::vector<size_t> steering;
  for (size_t k = 0; k < seed.record->frames.size(); ++k)
    if (seed.record->frames[k].runData) steering.push_back(k);
  std::vector<std::future<void>> saved;
  saved.reserve(static_cast<size_t>(o.runs));
  for (int i = 0; i < o.runs; ++i) {
    longshot::ReplayData run = *seed.record;
    // One steering point a few hundredths off: a run of its own, the same way for the eye.
    const size_t n = steering.size();
    run.frames[steering[static_cast<size_t>(i) % n]].runData->ptJS.x +=
        1 + static_cast<int>(static_cast<size_t>(i) / n);
    const std::string text = longshot::ToReplayText(run);
    const bool own = i % 10 == 0;
    const std::string uploader =
        own ? "127.0.0.1" : "10." + std::to_string(i % 200) + ".0." + std::to_string(i % 7);
    const int32_t version = i % 20 == 0 ? longshot::kGameVersion - 1 : longshot::kGameVersion;
    RunUpload up{text, 0, uploader, version, 0, lastTick};
    up.verdict = i % 50 == 7 ? "never-finishes" : "finishes";
    up.verifiedTick = i % 50 == 7 ? -1 : lastTick;
    auto done = std::make_shared<std::promise<void>>();
    saved.push_back(done->get_future());
    runs->saveAsync(up, [done](SaveOutcome, int64_t) { done->set_value(); });
  }
  for (auto& f : saved) f.wait();
  static constexpr const char* kNames[] = {"play_runner", "win_runner",  "lose_runner", "play_sniper",
                                           "win_sniper",  "lose_sniper", "activate_app"};
  for (int done = 0, batch = 0; done < o.events; ++batch) {
    EventBatch b;
    b.gameVersion = batch % 10 == 0 ? longshot::kGameVersion - 1 : longshot::kGameVersion;
    b.uploader = "10.1." + std::to_string(batch % 250) + ".1";
    const std::string session = "bench" + std::to_string(batch);
    for (int k = 0; k < 500 && done < o.events; ++k, ++done)
      b.events.push_back({kNames[(k * 7 + batch) % 7], session, k + 1, 638000000000000000});
    if (events->save(std::move(b)) != SaveOutcome::Stored) return false;
  }
  EventBatch refusals;
  refusals.gameVersion = longshot::kGameVersion;
  refusals.uploader = "10.2.0.1";
  for (int k = 0; k < 3000; ++k)
    refusals.events.push_back({k % 3 ? "refused_impossible_steering" : "refused_malformed", "server:bench",
                               k + 1, 638000000000000000});
  if (events->save(std::move(refusals)) != SaveOutcome::Stored) return false;
  runs.reset();
  events.reset();
  // Spread over the last 30 days, oldest ids first (ids follow the upload time).
  const std::string n = std::to_string(std::max(1, o.runs)), m = std::to_string(std::max(1, o.events + 3000));
  return exec(file, "UPDATE runs SET created_at = created_at - (" + n + " - id) * 2592000 / " + n +
                        "; UPDATE events SET received_at = received_at - (" + m + " - id) * 2592000 / " + m +
                        ";");
}

// --- page weight ---------------------------------------------------------------------------------

/// Milliseconds of one GET on a fresh connection (the first of its kind: what the store read
/// costs before the pages' caches hold anything), or -1 when it failed.
double once(int port, const std::string& path) {
  const auto t0 = std::chrono::steady_clock::now();
  ls::testing::RawConnection c(port);
  c.send("GET " + path + " HTTP/1.1\r\nHost: bench\r\nAccept-Encoding: gzip\r\nConnection: close\r\n\r\n");
  std::string body;
  if (c.response(30s, &body) != 200) return -1;
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

/// Bytes of a GET as sent with gzip taken (the body only), or -1.
long gzipBytes(int port, const std::string& path) {
  ls::testing::RawConnection c(port);
  c.send("GET " + path + " HTTP/1.1\r\nHost: bench\r\nAccept-Encoding: gzip\r\nConnection: close\r\n\r\n");
  std::string body;
  const int status = c.response(10s, &body);
  return status == 200 ? static_cast<long>(body.size()) : -1;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto number = [&](int& into) {
      if (i + 1 >= argc) return false;
      into = std::atoi(argv[++i]);
      return into > 0;
    };
    bool ok = true;
    if (a == "--help") {
      std::printf(
          "usage: bench_server_pages [--runs N] [--events N] [--seconds N] [--connections N]\n"
          "                          [--cores SERVER/CLIENT] [--store-only DIR] [--keep]\n"
          "  --cores A/B       taskset lists for the server and for wrk (default 0,1/2,3; none: -/-)\n"
          "  --store-only DIR  make the store in DIR/runs.sqlite and stop (first_paint.py uses it)\n");
      return 0;
    } else if (a == "--runs") {
      ok = number(o.runs);
    } else if (a == "--events") {
      ok = number(o.events);
    } else if (a == "--seconds") {
      ok = number(o.seconds);
    } else if (a == "--connections") {
      ok = number(o.connections);
    } else if (a == "--cores" && i + 1 < argc) {
      const std::string v = argv[++i];
      const size_t slash = v.find('/');
      ok = slash != std::string::npos;
      if (ok) {
        o.serverCores = v.substr(0, slash) == "-" ? "" : v.substr(0, slash);
        o.clientCores = v.substr(slash + 1) == "-" ? "" : v.substr(slash + 1);
      }
    } else if (a == "--store-only" && i + 1 < argc) {
      o.storeOnly = argv[++i];
    } else if (a == "--keep") {
      o.keep = true;
    } else {
      ok = false;
    }
    if (!ok) {
      std::fprintf(stderr, "bench_server_pages: bad argument %s (see --help)\n", a.c_str());
      return 2;
    }
  }

  const std::string dir =
      o.storeOnly.empty()
          ? (fs::temp_directory_path() / ("ls-bench-pages-" + std::to_string(::getpid()))).string()
          : o.storeOnly;
  fs::create_directories(dir);
  const std::string file = dir + "/runs.sqlite";
  fs::remove(file);
  const auto t0 = std::chrono::steady_clock::now();
  if (!makeStore(file, o)) {
    std::fprintf(stderr, "bench_server_pages: could not make the store in %s\n", dir.c_str());
    return 1;
  }
  std::printf("bench_server_pages: a store of %d runs and %d events in %s (%.1f s, %.1f MB)\n", o.runs,
              o.events, file.c_str(),
              std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(),
              static_cast<double>(fs::file_size(file)) / 1e6);
  if (!o.storeOnly.empty()) return 0;
  if (!ls::bench::haveTool("wrk")) {
    std::printf("bench_server_pages: wrk is missing (bench/server_load/setup.sh installs it)\n");
    return 1;
  }

  ls::testing::ChildProcess server(
      {.args = pinned(o.serverCores,
                      {LONGSHOT_SERVER_EXE, "--port", "0", "--db", "sqlite:" + file, "--threads", "2",
                       "--queries-per-minute", "0", "--request-log", "off", "--verifiers", "1"}),
       .stderrPath = dir + "/server.log"});
  const int port = server.waitForListening(60s);
  if (port <= 0) {
    std::printf("bench_server_pages: the server did not start (see %s/server.log)\n", dir.c_str());
    return 1;
  }
  const std::string base = "http://127.0.0.1:" + std::to_string(port);

  std::printf("\npage weight, gzip as a browser takes it:\n");
  struct Page {
    const char* name;
    std::vector<std::string> files;
  };
  for (const Page& p :
       {Page{"run viewer",
             {"/runs/", "/runs/pages.css", "/runs/level.js", "/runs/runs.js", "/runs/plan.json"}},
        Page{"operator's plots", {"/stats/", "/stats/pages.css", "/stats/plot.js", "/stats/stats.js"}}}) {
    long total = 0;
    std::string parts;
    for (const std::string& f : p.files) {
      const long n = gzipBytes(port, f);
      total += n;
      parts += (parts.empty() ? "" : " + ") + std::to_string(n);
    }
    std::printf("  %-17s %6.1f KB (%s bytes: %s)\n", p.name, static_cast<double>(total) / 1000, parts.c_str(),
                p.files.front().c_str());
  }

  // Each run's reply read from the store (ids drawn at random: the pages' run cache holds a few
  // hundred of the ten thousand).
  const std::string script = dir + "/random_run.lua";
  std::ofstream(script) << "math.randomseed(7)\nrequest = function()\n  return wrk.format(\"GET\", "
                           "\"/runs/api/run?id=\" .. math.random(1, "
                        << o.runs << "))\nend\n";
  struct Endpoint {
    const char* what;
    std::string path, script;
  };
  const std::vector<Endpoint> endpoints = {
      {"runs/ (the page)", "/runs/", ""},
      {"runs/plan.json", "/runs/plan.json", ""},
      {"runs/api/versions", "/runs/api/versions", ""},
      {"runs/api/list (newest 20)", "/runs/api/list", ""},
      {"runs/api/list (deep, before=5000)", "/runs/api/list?before=5000", ""},
      {"runs/api/list?own=1", "/runs/api/list?own=1", ""},
      {"runs/api/list?verdict=refused", "/runs/api/list?verdict=refused", ""},
      {"runs/api/run (random ids)", "/runs/api/run", script},
      {"stats/api/battles?days=30", "/stats/api/battles?days=30", ""},
      {"stats/api/battles?days=92", "/stats/api/battles?days=92", ""},
      {"stats/api/runs?days=30", "/stats/api/runs?days=30", ""},
      {"stats/api/handouts", "/stats/api/handouts", ""},
  };
  std::printf(
      "\nendpoints: the first request alone, then %d connections for %d s each (wrk; server on %s, wrk on "
      "%s):\n",
      o.connections, o.seconds, o.serverCores.empty() ? "any" : o.serverCores.c_str(),
      o.clientCores.empty() ? "any" : o.clientCores.c_str());
  std::printf("  %-36s %8s %10s %9s %9s %8s\n", "endpoint", "first ms", "req/s", "p50 ms", "p99 ms",
              "non-2xx");
  const std::string prefix = o.clientCores.empty() ? "" : "taskset -c " + o.clientCores + " ";
  for (const Endpoint& e : endpoints) {
    const double first = once(port, e.script.empty() ? e.path : e.path + "?id=1");
    const auto f = ls::bench::runWrk(base + e.path, e.script, std::min(2, o.connections), o.seconds, prefix,
                                     o.connections);
    std::printf("  %-36s %8.1f %10.0f %9.2f %9.2f %8ld\n", e.what, first, f.rps, f.p50, f.p99, f.non2xx);
    std::fflush(stdout);
  }
  server.stop(10s, SIGTERM);
  if (!o.keep) fs::remove_all(dir);
  return 0;
}
