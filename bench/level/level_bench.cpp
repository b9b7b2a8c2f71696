// A whole frame of the runtime on the real level: ten runner bodies (capsule colliders moved by
// navigation agents) crossing the course between covers, the finish trigger watching them, and
// each frame one shot-like ray cast and one path query — what a battle frame asks of physics
// and navigation together (goal: under 0.5 ms).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench_main.hpp"
#include "ls/app/game_manager.hpp"
#include "ls/battle/battle.hpp"
#include "ls/engine/runtime.hpp"
#include "ls/engine/scene.hpp"
#include "ls/nav/agent.hpp"
#include "ls/nav/world.hpp"
#include "ls/physics/collider.hpp"
#include "ls/physics/world.hpp"
#include "ls/sim/sim.hpp"

namespace {

struct Runner : ls::Component {
  std::vector<ls::Vec3>* covers = nullptr;
  size_t next = 0;
  ls::nav::NavAgent* agent = nullptr;
  int enters = 0;
  void onStart() override {
    agent = getComponent<ls::nav::NavAgent>();
    agent->setDestination((*covers)[next]);
  }
  void onFrame() override {
    if (agent->hasPath() && agent->remainingDistance() > 0.7f) return;
    next = (next + 1) % covers->size();
    agent->setDestination((*covers)[next]);
  }
  void onTriggerEnter(ls::Collider&) override { ++enters; }
};

void BM_BattleFrameOnTheLevel(benchmark::State& state) {
  ls::RuntimeOptions o;
  o.contentDir = LONGSHOT_CONTENT_DIR;
  o.dataDir = (std::filesystem::temp_directory_path() / "ls-levelbench").string();
  auto rt = std::make_unique<ls::Runtime>(o);
  auto modules = ls::sim::install(*rt);
  auto& nav = modules.nav;
  auto& physics = modules.physics;
  longshot::registerAppComponents();
  longshot::registerBattleComponents();
  ls::scenes::load("L1_Envi");
  rt->frame(1.f / 30);
  std::vector<ls::Vec3> covers;
  for (int i = 0; i < 100; ++i) {
    std::string n = std::to_string(i);
    ls::SceneObject* c = ls::findObject("Cover_" + (n.size() < 2 ? "0" + n : n));
    if (!c) break;
    covers.push_back(c->position());
  }
  ls::SceneObject* startObj = ls::findObject("RunnerStart");
  ls::SceneObject* finishObj = ls::findObject("Finish");
  if (covers.empty() || !startObj || !finishObj) {
    state.SkipWithError("the level lacks covers, a start or a finish");
    return;
  }
  const ls::Vec3 start = startObj->position();
  covers.push_back(finishObj->position());
  for (int i = 0; i < 10; ++i) {
    auto& body = ls::createObject("Runner" + std::to_string(i));
    body.setPosition(start + ls::Vec3{float(i % 5) - 2.f, 0, float(i / 5)});
    auto& capsule = body.addComponent<ls::CapsuleCollider>();
    capsule.radius = 0.4f;
    capsule.height = 1.8f;
    capsule.center = {0, 0.9f, 0};
    auto& agent = body.addComponent<ls::nav::NavAgent>();
    agent.speed = 5.f;
    agent.warp(body.position());
    auto& r = body.addComponent<Runner>();
    r.covers = &covers;
    r.next = static_cast<size_t>(i) % covers.size();
  }
  rt->frames(3, 1.f / 30);
  const ls::Vec3 post =
      ls::findObject("SniperPost") ? ls::findObject("SniperPost")->position() : ls::Vec3{0, 10, 0};
  int hits = 0;
  for (auto _ : state) {
    rt->frame(1.f / 30);  // one or two physics steps with triggers, ten agents
    auto hit = physics.raycast(post, (start - post).normalized(), 500.f);
    hits += hit ? 1 : 0;
    auto path = nav.findPath(start, covers.back());
    benchmark::DoNotOptimize(path);
  }
  state.counters["ray_hits"] = hits;
}
BENCHMARK(BM_BattleFrameOnTheLevel)->Unit(benchmark::kMicrosecond);

}  // namespace

LONGSHOT_BENCHMARK_MAIN()
