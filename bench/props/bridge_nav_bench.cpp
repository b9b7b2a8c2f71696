// What it would cost to follow the moving bridge with the navigation mesh: a rebuild of the
// whole level's mesh, against a rebuild of only the tile around the bridge (its footprint grown
// by 4, 8 or 16 units on every side: 12x24 to 36x48 units), both with the level's settings.
// The level keeps the bridge always walkable instead; these figures are why.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "bench_main.hpp"
#include "ls/battle/battle.hpp"
#include "ls/engine/object.hpp"
#include "ls/engine/runtime.hpp"
#include "ls/engine/scene.hpp"
#include "ls/nav/geometry.hpp"
#include "ls/nav/world.hpp"
#include "ls/sim/sim.hpp"

namespace {

using namespace ls;

struct Level {
  std::unique_ptr<Runtime> rt;
  nav::NavWorld* nav = nullptr;
  Level() {
    RuntimeOptions o;
    o.contentDir = LONGSHOT_CONTENT_DIR;
    o.dataDir = (std::filesystem::temp_directory_path() / "ls-bench-props").string();
    rt = std::make_unique<Runtime>(o);
    nav = &sim::install(*rt).nav;
    longshot::registerBattleComponents();
    scenes::load("L1_Envi");
    rt->frame(1.f / 30);
  }
};

/// The level's navigation boxes cut to the tile around the bridge (its footprint grown by
/// `margin` on every side), in world space, as a tiled mesh would rebuild one tile: only what
/// lies inside the tile is voxelised.
nav::NavBuildGeometry tileAround(Vec3 centre, Vec3 half, float margin) {
  nav::NavBuildGeometry g;
  const Vec3 lo{centre.x - half.x - margin, -1e6f, centre.z - half.z - margin};
  const Vec3 hi{centre.x + half.x + margin, 1e6f, centre.z + half.z + margin};
  for (auto* shape : findComponents<nav::NavGeometry>()) {
    if (shape->kind != nav::NavShape::box) continue;
    // The boxes near the bridge are not rotated: their world box is their placement.
    const Vec3 c = shape->object().transformPoint(shape->center);
    const Vec3 s = shape->object().lossyScale();
    const Vec3 e{std::abs(shape->size.x * s.x) / 2, std::abs(shape->size.y * s.y) / 2,
                 std::abs(shape->size.z * s.z) / 2};
    const Vec3 a{std::max(c.x - e.x, lo.x), c.y - e.y, std::max(c.z - e.z, lo.z)};
    const Vec3 b{std::min(c.x + e.x, hi.x), c.y + e.y, std::min(c.z + e.z, hi.z)};
    if (a.x >= b.x || a.z >= b.z) continue;
    g.addBox(Mat4::identity(), (a + b) * 0.5f, b - a, shape->walkable ? 0 : nav::NavBuildGeometry::kObstacle);
  }
  return g;
}

void BM_WholeLevelNavRebuild(benchmark::State& state) {
  Level level;
  for (auto _ : state) {
    auto report = level.nav->rebuildFromScene();
    if (!report.ok) state.SkipWithError(report.error.c_str());
    benchmark::DoNotOptimize(report.polygons);
  }
}
BENCHMARK(BM_WholeLevelNavRebuild)->Unit(benchmark::kMillisecond);

void BM_BridgeNeighbourhoodNavRebuild(benchmark::State& state) {
  Level level;
  SceneObject* bridge = findObject("Bridge");
  if (!bridge) {
    for (auto* shape : findComponents<nav::NavGeometry>())
      if (shape->object().name() == "Bridge") bridge = &shape->object();
  }
  if (!bridge) {
    state.SkipWithError("the level has no bridge");
    return;
  }
  const float margin = float(state.range(0));
  const nav::NavBuildGeometry g = tileAround(bridge->position(), {2, 0, 8}, margin);
  const nav::NavBuildSettings settings = level.nav->settings();
  nav::NavWorld scratch;
  for (auto _ : state) {
    auto report = scratch.build(g, settings);
    if (!report.ok) state.SkipWithError(report.error.c_str());
    benchmark::DoNotOptimize(report.polygons);
  }
  state.counters["triangles"] = double(g.triangleCount());
}
BENCHMARK(BM_BridgeNeighbourhoodNavRebuild)->Arg(4)->Arg(8)->Arg(16)->Unit(benchmark::kMillisecond);

}  // namespace

LONGSHOT_BENCHMARK_MAIN()
