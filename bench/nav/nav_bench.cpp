// Navigation costs on the real level: loading the level with its mesh, reading the mesh from
// its bake against building it, one path query, one nearest-point query, and one frame of ten
// agents running between covers.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench_main.hpp"
#include "ls/app/game_manager.hpp"
#include "ls/battle/battle.hpp"
#include "ls/engine/content.hpp"
#include "ls/engine/runtime.hpp"
#include "ls/engine/scene.hpp"
#include "ls/nav/agent.hpp"
#include "ls/nav/world.hpp"
#include "ls/sim/sim.hpp"

namespace {

/// A runtime with the level loaded, shared by all benchmarks.
struct LevelFixture {
  std::unique_ptr<ls::Runtime> rt;
  ls::nav::NavWorld* world = nullptr;
  std::vector<ls::Vec3> covers;
  ls::Vec3 start, finish;

  LevelFixture() {
    ls::RuntimeOptions o;
    o.contentDir = LONGSHOT_CONTENT_DIR;
    o.dataDir = (std::filesystem::temp_directory_path() / "ls-navbench").string();
    rt = std::make_unique<ls::Runtime>(o);
    world = &ls::sim::install(*rt).nav;
    longshot::registerAppComponents();
    longshot::registerBattleComponents();
    ls::scenes::load("L1_Envi");
    rt->frame(1.f / 30);
    for (int i = 0; i < 100; ++i) {
      std::string n = std::to_string(i);
      ls::SceneObject* c = ls::findObject("Cover_" + (n.size() < 2 ? "0" + n : n));
      if (!c) break;
      covers.push_back(c->position());
    }
    start = ls::findObject("RunnerStart")->position();
    finish = ls::findObject("Finish")->position();
    finish.y = 0;
  }
  static LevelFixture& get() {
    static LevelFixture f;
    return f;
  }
};

void BM_BuildLevelMesh(benchmark::State& state) {
  auto& f = LevelFixture::get();
  ls::nav::NavBuildReport rep;
  for (auto _ : state) {
    rep = f.world->rebuildFromScene();
    benchmark::DoNotOptimize(rep.ok);
  }
  state.counters["polygons"] = rep.polygons;
  state.counters["grid_cells"] = double(rep.gridWidth) * rep.gridHeight;
  if (!rep.ok) state.SkipWithError(rep.error.c_str());
}
BENCHMARK(BM_BuildLevelMesh)->Unit(benchmark::kMillisecond)->Iterations(10);

// What a scene load spends on navigation with a current bake: collecting and hashing the
// geometry, reading and checking the file, opening the mesh (goal: well under the build).
void BM_LoadLevelMeshFromBake(benchmark::State& state) {
  auto& f = LevelFixture::get();
  ls::nav::NavBuildReport rep;
  for (auto _ : state) {
    rep = f.world->loadSceneMesh();
    benchmark::DoNotOptimize(rep.ok);
  }
  state.counters["polygons"] = rep.polygons;
  if (!rep.baked) state.SkipWithError(("the level's bake was not used: " + rep.error).c_str());
}
BENCHMARK(BM_LoadLevelMeshFromBake)->Unit(benchmark::kMillisecond);

void BM_PathStartToFinish(benchmark::State& state) {
  auto& f = LevelFixture::get();
  float length = 0;
  for (auto _ : state) {
    auto p = f.world->findPath(f.start, f.finish);
    length = p.length();
    benchmark::DoNotOptimize(length);
  }
  state.counters["path_length"] = length;
}
BENCHMARK(BM_PathStartToFinish)->Unit(benchmark::kMicrosecond);

void BM_SamplePosition(benchmark::State& state) {
  auto& f = LevelFixture::get();
  size_t i = 0;
  for (auto _ : state) {
    auto hit = f.world->samplePosition(f.covers[i++ % f.covers.size()] + ls::Vec3{0.3f, 0.5f, 0.2f}, 1.f);
    benchmark::DoNotOptimize(hit);
  }
}
BENCHMARK(BM_SamplePosition)->Unit(benchmark::kMicrosecond);

// Ten agents dashing between covers; each iteration is the navigation module's share of one
// frame (every agent steps once).
void BM_FrameOfTenAgents(benchmark::State& state) {
  auto& f = LevelFixture::get();
  std::vector<ls::nav::NavAgent*> agents;
  std::vector<size_t> next;
  for (int i = 0; i < 10; ++i) {
    ls::SceneObject& o = ls::createObject("BenchAgent");
    o.setPosition(f.covers[size_t(i) % f.covers.size()]);
    auto& a = o.addComponent<ls::nav::NavAgent>();
    a.speed = 5;
    agents.push_back(&a);
    next.push_back((size_t(i) + 3) % f.covers.size());
  }
  f.rt->frame(1.f / 30);
  int replans = 0;
  for (auto _ : state) {
    for (size_t i = 0; i < agents.size(); ++i)
      if (!agents[i]->hasPath()) {
        agents[i]->setDestination(f.covers[next[i]]);
        next[i] = (next[i] + 5) % f.covers.size();
        ++replans;
      }
    f.world->frame(1.f / 30);
  }
  state.counters["replans"] = replans;
  for (auto* a : agents) ls::destroy(a->object());
  f.rt->frame(1.f / 30);
}
BENCHMARK(BM_FrameOfTenAgents)->Unit(benchmark::kMicrosecond);

// The whole load of the level as the game does it: the old scene's objects go, the level's are
// read, its mesh comes from the bake before the creation hooks, colliders enter the collision
// world; then the frame that completes the load (goal: at most 10 ms).
void BM_LoadLevelWithNavigation(benchmark::State& state) {
  auto& f = LevelFixture::get();
  for (auto _ : state) {
    ls::scenes::load("L1_Envi");
    f.rt->frame(1.f / 30);
  }
  state.counters["baked"] = f.world->lastBuild().baked ? 1 : 0;
  if (!f.world->hasMesh()) state.SkipWithError("the level has no mesh");
}
BENCHMARK(BM_LoadLevelWithNavigation)->Unit(benchmark::kMillisecond);

}  // namespace

LONGSHOT_BENCHMARK_MAIN()
