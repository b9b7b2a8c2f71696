// A spawn and despawn cycle of a pooled effect (a root with a pool hook and a frame hook, a
// particle child and a trail child), after warm-up. Goal: no allocation per cycle, under 1 µs.
// The "allocs/cycle" counter counts operator new calls inside the timed cycles. For
// comparison, the same effect copied from its template and destroyed.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "bench_main.hpp"
#include "ls/anim/anim.hpp"
#include "ls/anim/particles.hpp"
#include "ls/engine/runtime.hpp"
#include "ls/pool/pool_manager.hpp"
#include "ls/pool/scene_object_pool_extensions.hpp"
#include "ls/testing/alloc_probe.hpp"

namespace {

using namespace ls;

class EffectTimer final : public Component, public longshot::IPoolObject {
 public:
  float remaining = 0;
  void OnSpawn() override { remaining = 2.f; }
  void OnDespawn() override { remaining = 0.f; }
  void onFrame() override { remaining -= Time::deltaTime(); }
};

struct World {
  std::filesystem::path dir;
  std::unique_ptr<Runtime> rt;
  SceneObject* prefab = nullptr;

  World() {
    dir = std::filesystem::temp_directory_path() / ("ls-bench-pool-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    RuntimeOptions o;
    o.dataDir = dir.string();
    rt = std::make_unique<Runtime>(o);
    anim::registerComponents();
    longshot::registerPoolComponents();
    prefab = &createObject("FX_Impact");
    prefab->setActive(false);
    prefab->addComponent<EffectTimer>();
    createObject("Dust", prefab).addComponent<anim::ParticleSystem>();
    createObject("Trail", prefab).addComponent<anim::TrailRenderer>();
    createObject("Pools").addComponent<longshot::PoolManager>();
    longshot::PoolManager::AddPool(longshot::Pool(prefab, 8));
  }
  ~World() {
    rt.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

void BM_PoolSpawnDespawnCycle(benchmark::State& state) {
  World w;
  const Vec3 at{1, 2, 3};
  // Warm-up: the scratch lists, the dispatch lists and the start queue reach their sizes.
  for (int i = 0; i < 4096; ++i)
    longshot::SceneObjectPoolExtensions::Despawn(longshot::SceneObjectPoolExtensions::Spawn(*w.prefab, at));
  w.rt->frame(1.f / 30.f);
  uint64_t allocations = 0, cycles = 0;
  int sinceFrame = 0;
  for (auto _ : state) {
    const uint64_t before = ls::testing::allocationCount();
    SceneObject* o = longshot::SceneObjectPoolExtensions::Spawn(*w.prefab, at);
    longshot::SceneObjectPoolExtensions::Despawn(o);
    allocations += ls::testing::allocationCount() - before;
    ++cycles;
    benchmark::DoNotOptimize(o);
    // A game runs frames in between; the frame compacts the dispatch lists the cycles grow.
    if (++sinceFrame == 4096) {
      state.PauseTiming();
      w.rt->frame(1.f / 30.f);
      sinceFrame = 0;
      state.ResumeTiming();
    }
  }
  state.counters["allocs/cycle"] = cycles ? double(allocations) / double(cycles) : 0.0;
}
BENCHMARK(BM_PoolSpawnDespawnCycle);

/// The same effect copied and destroyed instead, as an unpooled effect lives (destruction is
/// deferred, so a frame runs every 64 copies to carry it out; the frames are timed too).
void BM_InstantiateDestroyCycle(benchmark::State& state) {
  World w;
  const Vec3 at{1, 2, 3};
  uint64_t allocations = 0, cycles = 0;
  int sinceFrame = 0;
  for (auto _ : state) {
    const uint64_t before = ls::testing::allocationCount();
    SceneObject& o = instantiate(*w.prefab, at, Quat::identity());
    o.setActive(true);
    destroy(o);
    if (++sinceFrame == 64) {
      w.rt->frame(1.f / 30.f);
      sinceFrame = 0;
    }
    allocations += ls::testing::allocationCount() - before;
    ++cycles;
  }
  state.counters["allocs/cycle"] = cycles ? double(allocations) / double(cycles) : 0.0;
}
BENCHMARK(BM_InstantiateDestroyCycle);

}  // namespace

LONGSHOT_BENCHMARK_MAIN()
