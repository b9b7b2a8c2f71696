// Collection pools against plain allocation, and the claim-with-capacity cost as the pool
// grows (it should stay flat: at most 8 free lists are examined). Also the cost of starting a
// delayed action and of letting it run.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bench_main.hpp"
#include "ls/engine/object.hpp"
#include "ls/engine/runtime.hpp"
#include "ls/util/collection_pool.hpp"
#include "ls/util/utils.hpp"

namespace {

struct Cell {
  int a = 0;
  float b = 0;
};

void BM_NewVectorWithCapacity(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<Cell> v;
    v.reserve(64);
    v.push_back({});
    benchmark::DoNotOptimize(v.data());
  }
}
BENCHMARK(BM_NewVectorWithCapacity);

void BM_ListPoolClaimRelease(benchmark::State& state) {
  using Pool = longshot::ListPool<Cell>;
  Pool::Clear();
  Pool::Warmup(static_cast<int>(state.range(0)), 64);
  for (auto _ : state) {
    auto v = Pool::Claim(64);
    v.push_back({});
    benchmark::DoNotOptimize(v.data());
    Pool::Release(v);
  }
  state.counters["pool"] = Pool::GetSize();
}
BENCHMARK(BM_ListPoolClaimRelease)->Arg(1)->Arg(64)->Arg(4096);

// Worst case for the search: every free list is too small, so 8 are examined and one grows.
void BM_ListPoolClaimAllTooSmall(benchmark::State& state) {
  struct Small {
    int x;
  };
  using Pool = longshot::ListPool<Small>;
  Pool::Clear();
  Pool::Warmup(static_cast<int>(state.range(0)), 4);
  int wanted = 8;
  for (auto _ : state) {
    auto v = Pool::Claim(wanted);
    benchmark::DoNotOptimize(v.data());
    // Hand back a list of the old small capacity so the pool keeps its shape.
    std::vector<Small> small;
    small.reserve(4);
    Pool::Release(small);
  }
  state.counters["pool"] = Pool::GetSize();
}
BENCHMARK(BM_ListPoolClaimAllTooSmall)->Arg(8)->Arg(1024)->Arg(65536);

void BM_NewArray(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<Cell> a(256);
    benchmark::DoNotOptimize(a.data());
  }
}
BENCHMARK(BM_NewArray);

void BM_ArrayPoolClaimRelease(benchmark::State& state) {
  using Pool = longshot::ArrayPool<Cell>;
  auto first = Pool::Claim(256);
  Pool::Release(first);
  for (auto _ : state) {
    auto a = Pool::Claim(200);
    benchmark::DoNotOptimize(a.data());
    Pool::Release(a);
  }
}
BENCHMARK(BM_ArrayPoolClaimRelease);

struct Owner : ls::Component {};

// Starts N frame-delayed actions and runs the frame that fires them.
void BM_DelayedActionsPerFrame(benchmark::State& state) {
  ls::RuntimeOptions o;
  o.dataDir = "/tmp/ls-util-bench";
  ls::Runtime rt(o);
  auto& owner = ls::createObject("owner").addComponent<Owner>();
  const int n = static_cast<int>(state.range(0));
  int runs = 0;
  for (auto _ : state) {
    for (int k = 0; k < n; ++k)
      longshot::Utils::DoActionWaitFrame(
          owner, [&runs] { ++runs; }, 1);
    rt.frame(1.f / 30.f);
  }
  benchmark::DoNotOptimize(runs);
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_DelayedActionsPerFrame)->Arg(10)->Arg(1000);

}  // namespace

LONGSHOT_BENCHMARK_MAIN()
