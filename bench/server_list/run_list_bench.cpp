// The run list on a SQLite store of 1,000 and 100,000 runs: one ListRuns page of 25 through the
// service (decode, the store's read, own marks, encode), from the newest and from deep in the
// store, for the version most runs were recorded on and for one that holds a hundredth of them;
// and one GetRun of a chosen run, not yet in the reply cache. The goal is a page whose cost does
// not grow with the store.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "ls/core/json.hpp"
#include "ls/core/log.hpp"
#include "ls/server/run_store.hpp"
#include "ls/server/sample_runs.hpp"
#include "ls/server/service.hpp"
#include "ls/wire/records.hpp"

namespace {

using namespace ls::server;
constexpr int32_t kCommon = 20, kRare = 21;

/// A store of `runs` runs, one in a hundred of version kRare, kept for the whole program.
struct Store {
  std::filesystem::path dir;
  std::shared_ptr<RunStore> store;
  std::unique_ptr<Service> service;
  int64_t newest = 0;

  explicit Store(int runs) {
    dir = std::filesystem::temp_directory_path() /
          ("ls-bench-runlist-" + std::to_string(::getpid()) + "-" + std::to_string(runs));
    std::filesystem::remove_all(dir);
    store = openRunStore("sqlite:" + (dir / "runs.sqlite").string());
    std::mutex m;
    std::condition_variable cv;
    int done = 0;
    for (int i = 0; i < runs; ++i) {
      const std::string run = sampleRun(i, 6);
      const std::string uploader = "10.0." + std::to_string(i % 200) + ".1";
      store->saveAsync(
          shownUpload(RunUpload{run, 0, uploader, i % 100 == 0 ? kRare : kCommon, 0, 300 + i % 4000}),
          [&](SaveOutcome, int64_t) {
            std::lock_guard lock(m);
            ++done;
            cv.notify_all();
          });
    }
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return done == runs; });
    lock.unlock();
    ServiceOptions o;
    o.queryRate.perMinute = 0;
    o.refreshMs = 0;
    o.replyCacheBytes = 0;  // every GetRun reads the store
    o.verifier = acceptingVerifier();
    service = Service::create(store, ls::wire::Aes(), sampleRun(7, 3), o);
    newest = store->list(kCommon, 0, 1).value->front().id;
  }
  ~Store() {
    service.reset();
    store.reset();
    std::filesystem::remove_all(dir);
  }
};

Store& storeOf(int runs) {
  static std::map<int, std::unique_ptr<Store>> stores;
  auto& s = stores[runs];
  if (!s) s = std::make_unique<Store>(runs);
  return *s;
}

std::string body(const auto& request) {
  return ls::wire::encodeRequestBody(ls::wire::Aes(), ls::json::toText(request));
}

/// Args: runs in the store, the version (kCommon or kRare), and 0 for the newest page or 1 for
/// one from the middle of the store.
void BM_ListRunsPage(benchmark::State& state) {
  Store& s = storeOf(int(state.range(0)));
  longshot::ListRunsRequest q;
  q.GameVersion = int32_t(state.range(1));
  q.PageSize = 25;
  q.BeforeID = state.range(2) ? s.newest / 2 : 0;
  const std::string form = body(q);
  size_t runs = 0;
  for (auto _ : state) {
    Reply r = s.service->call("ListRuns", form, CallContext{"10.0.3.1"});
    runs += r.body.size();
    benchmark::DoNotOptimize(r);
  }
  state.counters["reply_bytes"] = double(runs) / double(state.iterations());
}
BENCHMARK(BM_ListRunsPage)
    ->ArgsProduct({{1000, 100000}, {kCommon, kRare}, {0, 1}})
    ->ArgNames({"runs", "version", "deep"})
    ->Unit(benchmark::kMicrosecond);

/// A chosen run fetched by id, each time another one (the reply cache never holds it).
void BM_GetRunUncached(benchmark::State& state) {
  Store& s = storeOf(int(state.range(0)));
  int64_t id = s.newest;
  for (auto _ : state) {
    longshot::GetRunRequest q;
    q.GameVersion = kCommon;
    q.ID = id;
    const std::string form = body(q);
    Reply r = s.service->call("GetRun", form, CallContext{"10.0.3.1"});
    benchmark::DoNotOptimize(r);
    if (--id < 2) id = s.newest;
    if (id % 100 == 1) --id;  // runs of the rare version are refused, not read
  }
}
BENCHMARK(BM_GetRunUncached)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  ls::log::setSink([](ls::log::Level, std::string_view) {});
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
