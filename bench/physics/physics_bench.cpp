// Collision world costs on a level-sized scene: a 200 x 200 unit ground mesh of 20,000
// triangles with bumps, 60 box covers, 4 trigger boxes and 10 capsule bodies.
//   BM_PhysicsStep    one physics step (sync of moved bodies, trigger pairs, events) with all
//                     10 bodies moved before it, as navigation agents move them every frame
//   BM_RaycastLevel   one ray cast from a sniper's post to a point on the level (500 units max)
//   BM_RaycastAll     the same, every hit along the ray
//   BM_SyncIdle       the per-query check of a world where nothing moved
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <vector>

#include "bench_main.hpp"
#include "ls/engine/runtime.hpp"
#include "ls/physics/world.hpp"
#include "ls/sim/sim.hpp"

namespace {

struct Counter : ls::Component {
  int events = 0;
  void onTriggerEnter(ls::Collider&) override { ++events; }
  void onTriggerExit(ls::Collider&) override { ++events; }
};

struct Level {
  std::filesystem::path dir;
  std::unique_ptr<ls::Runtime> rt;
  ls::physics::PhysicsWorld* world = nullptr;
  std::vector<ls::SceneObject*> bodies;
  Counter* counter = nullptr;

  Level() {
    dir = std::filesystem::temp_directory_path() / ("ls-bench-physics-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    ls::RuntimeOptions o;
    o.dataDir = dir.string();
    rt = std::make_unique<ls::Runtime>(o);
    world = &ls::sim::install(*rt).physics;

    // Ground: 100 x 100 cells of 2 units, gently bumped.
    const int n = 100;
    std::vector<ls::Vec3> v;
    std::vector<int32_t> idx;
    for (int z = 0; z <= n; ++z)
      for (int x = 0; x <= n; ++x)
        v.push_back({x * 2.f - 100.f, 0.3f * std::sin(x * 0.7f) * std::cos(z * 0.5f), z * 2.f - 100.f});
    for (int z = 0; z < n; ++z)
      for (int x = 0; x < n; ++x) {
        const int a = z * (n + 1) + x, b = a + 1, c = a + n + 1, d = c + 1;
        idx.insert(idx.end(), {a, c, b, b, c, d});
      }
    ls::SceneObject& ground = ls::createObject("Ground");
    ground.setTag("ground");
    ground.addComponent<ls::MeshCollider>().setMesh(std::move(v), std::move(idx));

    for (int i = 0; i < 60; ++i) {
      ls::SceneObject& cover = ls::createObject("Cover");
      cover.setPosition({std::fmod(i * 37.f, 180.f) - 90.f, 1.f, std::fmod(i * 53.f, 180.f) - 90.f});
      cover.setEulerAngles({0, i * 17.f, 0});
      cover.addComponent<ls::BoxCollider>().size = {3, 2, 1};
    }
    for (int i = 0; i < 4; ++i) {
      ls::SceneObject& zone = ls::createObject("Zone");
      zone.setLayer(ls::layers::kIgnoreRaycast);
      zone.setPosition({-60.f + i * 40.f, 1.f, 0});
      auto& box = zone.addComponent<ls::BoxCollider>();
      box.size = {8, 4, 8};
      box.isTrigger = true;
      counter = &zone.addComponent<Counter>();
    }
    for (int i = 0; i < 10; ++i) {
      ls::SceneObject& body = ls::createObject("Runner");
      auto& cap = body.addComponent<ls::CapsuleCollider>();
      cap.center = {0, 1, 0};
      cap.radius = 0.4f;
      cap.height = 1.8f;
      body.addComponent<Counter>();
      bodies.push_back(&body);
    }
    place(0);
    rt->frame(ls::Time::fixedDeltaTime());
  }
  ~Level() {
    rt.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  /// Bodies run along the row of trigger zones, in and out of them.
  void place(int tick) {
    for (size_t i = 0; i < bodies.size(); ++i) {
      const float t = tick * 0.02f * 3.f + static_cast<float>(i) * 13.f;
      bodies[i]->setPosition({std::fmod(t, 160.f) - 80.f, 0.f, static_cast<float>(i) - 5.f});
    }
  }
};

void BM_PhysicsStep(benchmark::State& state) {
  Level level;
  int tick = 1;
  for (auto _ : state) {
    level.place(tick++);
    level.world->physicsStep(0.02f);
  }
  state.counters["overlaps"] = static_cast<double>(level.world->overlapCount());
  state.counters["colliders"] = static_cast<double>(level.world->colliderCount());
}
BENCHMARK(BM_PhysicsStep)->Unit(benchmark::kMicrosecond);

void BM_RaycastLevel(benchmark::State& state) {
  Level level;
  const ls::Vec3 post{0, 30, -120};
  int i = 0, hits = 0;
  for (auto _ : state) {
    const ls::Vec3 aim{std::fmod(i * 7.3f, 180.f) - 90.f, 0.5f, std::fmod(i * 11.9f, 180.f) - 90.f};
    ++i;
    auto hit = level.world->raycast(post, aim - post, 500.f);
    hits += hit ? 1 : 0;
    benchmark::DoNotOptimize(hit);
  }
  state.counters["hit_rate"] = i ? static_cast<double>(hits) / i : 0;
}
BENCHMARK(BM_RaycastLevel)->Unit(benchmark::kMicrosecond);

void BM_RaycastAll(benchmark::State& state) {
  Level level;
  const ls::Vec3 post{0, 30, -120};
  int i = 0;
  for (auto _ : state) {
    const ls::Vec3 aim{std::fmod(i * 7.3f, 180.f) - 90.f, 0.5f, std::fmod(i * 11.9f, 180.f) - 90.f};
    ++i;
    auto hits = level.world->raycastAll(post, aim - post, 500.f, ls::LayerMask::everything());
    benchmark::DoNotOptimize(hits);
  }
}
BENCHMARK(BM_RaycastAll)->Unit(benchmark::kMicrosecond);

void BM_SyncIdle(benchmark::State& state) {
  Level level;
  for (auto _ : state) level.world->syncTransforms();
}
BENCHMARK(BM_SyncIdle)->Unit(benchmark::kMicrosecond);

}  // namespace

LONGSHOT_BENCHMARK_MAIN()
