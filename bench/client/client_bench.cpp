// The request client over loopback against the real game server (in this process, on a
// SQLite store in a temporary folder):
//   Upload200KB       end-to-end latency of one 200 KB run upload, from SendRequest to the success
//                     handler on the main thread: encode, transfer, the server's decode, check and
//                     durable commit, the reply, its decode. Counters p50_ms and p99_ms (goal: p99
//                     under 10 ms). /0 keeps the store on disk, /1 on /dev/shm: the difference is the
//                     commit's fsync.
//   MainThreadFrame   the client's cost on the main thread per frame while 8 requests are in flight:
//     /stalled        8 requests the server never answers (a frame that has nothing to complete)
//     /busy           8 downloads kept in flight against the real server: each frame completes what
//                     arrived (decode, handler) and sends a new one in its place
//                     (goal: under 20 µs a frame).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "bench_main.hpp"
#include "ls/client/http.hpp"
#include "ls/core/json.hpp"
#include "ls/core/log.hpp"
#include "ls/engine/runtime.hpp"
#include "ls/server/http_server.hpp"
#include "ls/server/run_store.hpp"
#include "ls/server/sample_runs.hpp"
#include "ls/server/service.hpp"

namespace {

using Clock = std::chrono::steady_clock;

/// The game server on loopback, on a fresh SQLite store in `root` (a disk's folder, or /dev/shm
/// where a commit's fsync costs nothing).
struct LoopbackServer {
  explicit LoopbackServer(const std::filesystem::path& root = std::filesystem::temp_directory_path())
      : dir(root / ("ls-bench-client-" + std::to_string(::getpid()))) {
    start();
  }
  std::filesystem::path dir;
  std::shared_ptr<ls::server::RunStore> store;
  std::unique_ptr<ls::server::Service> service;
  std::unique_ptr<ls::server::HttpServer> http;
  std::thread serving;

  void start() {
    std::filesystem::create_directories(dir);
    store = ls::server::openRunStore("sqlite:" + (dir / "runs.sqlite").string());
    ls::server::ServiceOptions o;
    o.uploadRate.perMinute = 0;  // a benchmark uploads faster than a player
    o.verifier = ls::server::acceptingVerifier();
    service = ls::server::Service::create(store, ls::wire::Aes(), ls::server::sampleRun(1), o);
    ls::server::HttpOptions h;
    h.port = 0;
    http = std::make_unique<ls::server::HttpServer>(*service, h);
    http->bind();
    serving = std::thread([this] { http->run(); });
    while (!http->running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~LoopbackServer() {
    http->stop();
    serving.join();
    http.reset();
    service.reset();
    store.reset();
    std::filesystem::remove_all(dir);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(http->port()) + "/"; }
};

/// A runtime holding the request client on the real transport.
struct ClientRuntime {
  ls::RuntimeOptions options() {
    ls::RuntimeOptions o;
    o.dataDir =
        (std::filesystem::temp_directory_path() / ("ls-bench-client-data-" + std::to_string(::getpid())))
            .string();
    return o;
  }
  ls::Runtime rt{options()};
  longshot::HTTP* http = longshot::HTTP::Instance();
  ~ClientRuntime() { std::filesystem::remove_all(rt.options().dataDir); }
};

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(p * static_cast<double>(v.size() - 1))];
}

void Upload200KB(benchmark::State& state) {
  ls::log::setSink([](ls::log::Level, std::string_view) {});  // one line per request otherwise
  const bool disk = state.range(0) == 0;
  if (!disk && !std::filesystem::is_directory("/dev/shm")) {
    state.SkipWithError("no /dev/shm");
    return;
  }
  LoopbackServer server(disk ? std::filesystem::temp_directory_path() : std::filesystem::path("/dev/shm"));
  ClientRuntime client;
  client.http->BaseURL = server.url();
  std::vector<double> ms;
  int seed = 0;
  for (auto _ : state) {
    state.PauseTiming();
    longshot::SaveDataRunnerRequest request;
    client.http->UpdateRequestBaseData(request);
    request.data = ls::server::sampleRunOfSize(200 * 1024, ++seed);  // a new run: a real commit each time
    const std::string json = ls::json::toText(request);
    bool done = false;
    state.ResumeTiming();
    const auto start = Clock::now();
    client.http->SendRequest(
        "SaveDataRunner", json, [&](const std::string&) { done = true; }, nullptr, false, "", false);
    while (!done) client.http->DrainCompletions();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  state.counters["p50_ms"] = percentile(ms, 0.5);
  state.counters["p99_ms"] = percentile(ms, 0.99);
  state.counters["bytes"] = 200 * 1024;
  ls::log::setSink({});
}
// /0: the store on the temporary folder's disk (each commit waits for its fsync); /1: on /dev/shm.
BENCHMARK(Upload200KB)->Arg(0)->Arg(1)->Iterations(300)->Unit(benchmark::kMillisecond)->UseRealTime();

/// Accepts connections and never answers.
struct SilentServer {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int port = 0;
  SilentServer() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 64);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~SilentServer() { ::close(fd); }
};

void MainThreadFrameStalled(benchmark::State& state) {
  SilentServer silent;
  ClientRuntime client;
  client.http->BaseURL = "http://127.0.0.1:" + std::to_string(silent.port) + "/";
  client.http->requestTimeOut = 600;
  for (int i = 0; i < 8; ++i)
    client.http->SendRequest("GetDataRunner", std::string("{}"), nullptr, nullptr, false, "", false);
  for (auto _ : state) client.http->DrainCompletions();
  state.counters["in_flight"] = static_cast<double>(client.http->RequestsInFlight());
}
BENCHMARK(MainThreadFrameStalled)->Name("MainThreadFrame/stalled")->Unit(benchmark::kMicrosecond);

void MainThreadFrameBusy(benchmark::State& state) {
  ls::log::setSink([](ls::log::Level, std::string_view) {});
  LoopbackServer server;
  ClientRuntime client;
  client.http->BaseURL = server.url();
  longshot::RequestBase request;
  client.http->UpdateRequestBaseData(request);
  const std::string json = ls::json::toText(request);
  int64_t completed = 0;
  std::function<void()> send = [&] {
    client.http->SendRequest(
        "GetDataRunner", json,
        [&](const std::string&) {
          ++completed;
          send();  // keeps 8 in flight
        },
        nullptr, false, "", false);
  };
  for (int i = 0; i < 8; ++i) send();
  for (auto _ : state) {
    // A frame's worth of waiting is not the client's time.
    state.PauseTiming();
    std::this_thread::sleep_for(std::chrono::microseconds(300));
    state.ResumeTiming();
    client.http->DrainCompletions();
  }
  state.counters["completions_per_frame"] =
      static_cast<double>(completed) / static_cast<double>(state.iterations());
  state.counters["in_flight"] = static_cast<double>(client.http->RequestsInFlight());
  ls::log::setSink({});
}
BENCHMARK(MainThreadFrameBusy)->Name("MainThreadFrame/busy")->Iterations(3000)->Unit(benchmark::kMicrosecond);

}  // namespace

LONGSHOT_BENCHMARK_MAIN()
