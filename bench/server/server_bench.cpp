// Server benchmark: prints figures, asserts nothing.
//
// Sections: helpers, durable uploads on SQLite (store only), HTTP under load (wrk) beside
// nginx, main.
//
//  1. Durable uploads per second straight into the SQLite store: 1 and 64 concurrent
//     uploaders, group commit with synchronous=FULL.
//  2. With 64 connections on loopback (wrk, 4 threads): GetDataRunner handing out a 200 KB
//     run, SaveDataRunner storing distinct runs, and nginx with 4 workers serving a static
//     body of the same size as the GetDataRunner reply, all in the same run so the figures
//     compare as ratios.
//
// wrk and nginx are Debian packages used only here (apt-get install wrk nginx); without
// them part 2 is skipped with a message. Usage: bench_server [seconds-per-http-run]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ls/core/json.hpp"
#include "ls/core/log.hpp"
#include "ls/server/http_server.hpp"
#include "ls/server/run_store.hpp"
#include "ls/server/sample_runs.hpp"
#include "ls/server/service.hpp"
#include "ls/testing/child_process.hpp"
#include "ls/wire/records.hpp"
#include "ls/wire/replay.hpp"
#include "wrk.hpp"

namespace fs = std::filesystem;
using namespace ls::server;
using namespace ls::bench;

namespace {

// --- helpers ---------------------------------------------------------------------------------

/// A port that was free a moment ago (the kernel's pick for port 0).
int freePort() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  close(s);
  return port;
}

void printWrk(const char* name, const WrkFigures& f) {
  std::printf("  %-34s %10.0f req/s   p50 %7.3f ms   p99 %7.3f ms%s\n", name, f.rps, f.p50, f.p99,
              f.non2xx ? ("   non-2xx " + std::to_string(f.non2xx)).c_str() : "");
}

// --- durable uploads on SQLite -----------------------------------------------------------------

double durableUploads(const std::string& dir, int uploaders, size_t runBytes, double seconds) {
  const std::string path =
      dir + "/uploads-" + std::to_string(uploaders) + "-" + std::to_string(runBytes) + ".sqlite";
  auto store = openRunStore(path);
  if (!store) return 0;
  // Distinct runs made cheaply from one template (the first point's x varies), so that the
  // figure measures storing rather than writing JSON.
  const std::string base = sampleRunOfSize(runBytes);
  const size_t cut = base.find("\"x\":") + 4;
  const size_t rest = base.find(',', cut);
  auto variant = [&](int n) { return base.substr(0, cut) + std::to_string(n % 99999) + base.substr(rest); };
  std::atomic<int> next{0}, stored{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  const auto start = std::chrono::steady_clock::now();
  for (int t = 0; t < uploaders; ++t) {
    threads.emplace_back([&] {
      while (!stop) {
        const int n = next++;
        // x is bounded, so the tick of the stop frame takes the rest of the counter.
        std::string run = variant(n);
        run.replace(run.rfind("4500"), 4, std::to_string(n / 99999 % 10 + 4500));
        if (store->save(run, 1) == SaveOutcome::Stored) ++stored;
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  for (auto& t : threads) t.join();
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return stored / elapsed;
}

// --- HTTP under load ---------------------------------------------------------------------------

class Nginx {
 public:
  Nginx(const std::string& dir, int port, const std::string& body) : dir_(dir) {
    fs::create_directories(dir + "/www");
    std::ofstream(dir + "/www/run.txt", std::ios::binary) << body;
    std::ofstream(dir + "/nginx.conf") << "worker_processes 4;\ndaemon off;\npid " << dir << "/nginx.pid;\n"
                                       << "error_log " << dir << "/error.log;\n"
                                       << "events { worker_connections 1024; }\n"
                                       << "http { access_log off; sendfile on; tcp_nodelay on;\n"
                                       << "  client_body_temp_path " << dir << "/body;\n"
                                       << "  proxy_temp_path " << dir << "/proxy;\n"
                                       << "  fastcgi_temp_path " << dir << "/fcgi;\n"
                                       << "  uwsgi_temp_path " << dir << "/uwsgi;\n"
                                       << "  scgi_temp_path " << dir << "/scgi;\n"
                                       << "  keepalive_requests 100000;\n"
                                       << "  server { listen 127.0.0.1:" << port << "; root " << dir
                                       << "/www; default_type text/plain; } }\n";
    nginx_.start({.args = {"nginx", "-c", dir + "/nginx.conf", "-p", dir}});
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  // SIGQUIT: nginx's graceful stop (its workers finish and are waited for).
  ~Nginx() { nginx_.stop(ls::testing::Seconds(10), SIGQUIT); }
  bool started() const { return nginx_.pid() > 0; }

 private:
  std::string dir_;
  ls::testing::ChildProcess nginx_;
};

void httpUnderLoad(const std::string& dir, int seconds) {
  if (!haveTool("wrk") || !haveTool("nginx")) {
    std::printf("\nHTTP figures skipped: install the Debian packages wrk and nginx to get them.\n");
    return;
  }
  ls::log::setSink([](ls::log::Level, std::string_view) {});  // one line per request would dominate
  std::shared_ptr<RunStore> store = openRunStore(dir + "/http.sqlite");
  if (!store) return;
  const std::string bigRun = sampleRunOfSize(200 * 1024, 7);
  // Of the clients' version: a run of any other version is never handed to them.
  store->save(shownUpload(RunUpload{bigRun, 1, {}, longshot::kGameVersion}));
  ServiceOptions serviceOptions;
  serviceOptions.uploadRate.perMinute = 0;  // every upload comes from one address here
  serviceOptions.verifier = acceptingVerifier();
  auto service = Service::create(store, ls::wire::Aes(), sampleRun(1, 3), serviceOptions);
  HttpOptions o;
  o.port = 0;
  HttpServer server(*service, o);
  if (!server.bind()) return;
  std::thread serving([&] { server.run(); });
  while (!server.running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const std::string base =
      "http://127.0.0.1:" + std::to_string(server.port()) + "/Server/WebService/main.asmx/";

  // GetDataRunner: every request the same small body; the reply carries the 200 KB run.
  longshot::RequestBase get;
  get.GID = 2;
  const std::string getBody = ls::wire::encodeRequestBody(ls::wire::Aes(), ls::json::toText(get));
  const Reply sample = service->call("GetDataRunner", getBody);
  {
    std::ofstream lua(dir + "/get.lua");
    lua << "wrk.method = \"POST\"\nwrk.body = " << luaQuote(getBody)
        << "\nwrk.headers[\"Content-Type\"] = \"application/x-www-form-urlencoded\"\n";
  }
  // SaveDataRunner: distinct small runs, each wrk thread walking its own share of them.
  constexpr int kBodies = 100000;
  {
    std::ofstream lua(dir + "/save.lua");
    lua << "local bodies = {\n";
    for (int i = 0; i < kBodies; ++i) lua << luaQuote(saveBody(sampleRun(1000 + i, 4), i % 100 + 3)) << ",\n";
    lua << "}\nlocal threads = 0\n"
           "function setup(thread) thread:set(\"first\", threads) threads = threads + 1 end\n"
           "function init(args) n = first end\n"
           "function request()\n"
           "  n = n + 4\n"
           "  local b = bodies[(n % #bodies) + 1]\n"
           "  return wrk.format(\"POST\", nil, {[\"Content-Type\"] = \"application/x-www-form-urlencoded\"}, "
           "b)\n"
           "end\n";
  }

  std::printf("\nHTTP, 64 connections on loopback (wrk -t4 -c64 -d%ds), reply of GetDataRunner %zu bytes\n",
              seconds, sample.body.size());
  const WrkFigures g = runWrk(base + "GetDataRunner", dir + "/get.lua", 4, seconds);
  printWrk("GetDataRunner (200 KB run)", g);
  const int64_t before = store->count();
  const WrkFigures s = runWrk(base + "SaveDataRunner", dir + "/save.lua", 4, seconds);
  const int64_t storedRuns = store->count() - before;
  printWrk("SaveDataRunner (small runs)", s);
  std::printf(
      "  %-34s %10.0f runs/s durably stored (%lld new of %d distinct bodies; repeats are duplicates)\n",
      "  of which new runs", storedRuns / double(seconds), static_cast<long long>(storedRuns), kBodies);

  const int port = freePort();
  Nginx nginx(dir + "/nginx", port, sample.body);
  if (nginx.started()) {
    const WrkFigures n = runWrk("http://127.0.0.1:" + std::to_string(port) + "/run.txt", "", 4, seconds);
    printWrk("nginx, 4 workers, same-size body", n);
    if (n.ok && n.rps > 0) {
      std::printf("  GetDataRunner / nginx rate: %.2f (goal >= 0.5); GetDataRunner p99 %.2f ms (goal < 5)\n",
                  g.rps / n.rps, g.p99);
    }
  } else {
    std::printf("  nginx did not start\n");
  }
  server.stop();
  serving.join();
  ls::log::setSink({});
}

}  // namespace

// --- main ------------------------------------------------------------------------------------

static bool parseSeconds(const char* text, int& out) {
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || v < 1 || v > 600) return false;
  out = static_cast<int>(v);
  return true;
}

int main(int argc, char** argv) {
  int seconds = 5;
  if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::puts(
        "usage: bench_server [SECONDS]\n"
        "  Durable uploads into SQLite, then GetDataRunner and SaveDataRunner under wrk beside\n"
        "  nginx serving a static body of the same size (skipped without wrk and nginx).\n"
        "  SECONDS: length of each wrk run, 1 to 600 (default 5). Bad arguments exit with status 2.");
    return 0;
  }
  if (argc > 2 || (argc == 2 && !parseSeconds(argv[1], seconds))) {
    std::fprintf(stderr,
                 "bench_server: wants at most one argument, the seconds of each wrk run (1 to 600)\n");
    return 2;
  }
  std::string tmpl = (fs::temp_directory_path() / "ls-server-bench.XXXXXX").string();
  const std::string dir = mkdtemp(tmpl.data());
  // nginx workers drop to an unprivileged user that must read the static body.
  fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec);
  std::printf("machine: %u hardware threads\n", std::thread::hardware_concurrency());

  std::printf("\nDurable uploads into SQLite (WAL, synchronous=FULL, group commit), per second\n");
  for (size_t bytes : {size_t(2 * 1024), size_t(100 * 1024)}) {
    for (int uploaders : {1, 64}) {
      const double rate = durableUploads(dir, uploaders, bytes, 2.0);
      std::printf("  %3d uploader(s), %3zu KB runs: %8.0f uploads/s%s\n", uploaders, bytes / 1024, rate,
                  uploaders == 64 ? "   (goal >= 1,000)" : "");
    }
  }

  httpUnderLoad(dir, seconds);
  std::error_code ec;
  fs::remove_all(dir, ec);
  std::printf("bench_server: measured durable uploads%s\n",
              haveTool("wrk") && haveTool("nginx") ? " and HTTP under load beside nginx" : " (HTTP skipped)");
  return 0;
}
