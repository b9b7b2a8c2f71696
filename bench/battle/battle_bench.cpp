// One battle frame on the level at 30 fps with ten runners: the replayed body and nine decoys
// resting and dashing between covers (navigation agents moving in physics steps), the replay,
// the finish trigger watching them and the computer sniper looking and shooting (switched on
// beside the replay, which no role does, to have every per-step behaviour in one frame).
// Goal: at most 0.1 ms a frame on one core. A battle that ends (a kill, the finish) is started
// again outside the timing.
//
// Whole battles through the real input path, the game's UI included: a runner battle the
// runner bot steers on the joystick with pointer drags, and a sniper battle the sniper bot hunts
// through the sniper screen (each iteration one battle, set-up and level load included).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>

#include "bench_main.hpp"
#include "ls/battle/ai_runner.hpp"
#include "ls/battle/base_runner.hpp"
#include "ls/battle/battle_manager.hpp"
#include "ls/bots/battle_run.hpp"
#include "ls/engine/random.hpp"
#include "ls/engine/resources.hpp"
#include "ls/engine/scene.hpp"

namespace {

/// A sniper battle on the level replaying the bundled run, with ten bodies and the sniper on.
void startBattle(ls::Runtime& rt) {
  auto run = ls::resources::load<ls::TextAsset>("Runs/SeedRun");
  longshot::GameManager* game = longshot::GameManager::Instance();
  game->playMode = longshot::PlayerMode::Sniper;
  game->dataRunner = run ? std::optional<std::string>(run->text()) : std::nullopt;
  ls::scenes::load("L1_Envi");
  rt.frame(0);
  longshot::BattleManager* bm = longshot::BattleManager::Instance();
  auto tpl = ls::resources::load<ls::Template>("Prefabs/Runner");
  for (int i = 0; i < 2; ++i) {
    ls::SceneObject& decoy =
        ls::instantiate(tpl->root(), {-12.f + 24.f * i, 0, -222}, {}, bm->AIRunners.get());
    decoy.addComponent<longshot::AIRunner>();
  }
  bm->SniperAI->setActive(true);
}

void BM_BattleFrameWithTenRunners(benchmark::State& state) {
  ls::RuntimeOptions o;
  o.contentDir = LONGSHOT_CONTENT_DIR;
  o.dataDir = (std::filesystem::temp_directory_path() / "ls-battlebench").string();
  auto rt = std::make_unique<ls::Runtime>(o);
  longshot::InstallBattleModules(*rt);
  ls::random::initState(42);
  ls::createObject("Game").addComponent<longshot::GameManager>();
  startBattle(*rt);
  int restarts = 0;
  for (auto _ : state) {
    rt->frame(1.f / 30);
    if (longshot::BattleManager::Instance()->gameOver()) {
      state.PauseTiming();
      startBattle(*rt);
      ++restarts;
      state.ResumeTiming();
    }
  }
  state.counters["battles"] = restarts + 1;
  state.counters["runners"] = static_cast<double>(ls::findComponents<longshot::BaseRunner>().size());
}
BENCHMARK(BM_BattleFrameWithTenRunners)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

void BM_RunnerBattleOnTheJoystick(benchmark::State& state) {
  int64_t frames = 0;
  for (auto _ : state) {
    longshot::BattleOptions o;
    o.seed = 7;
    o.sniper = false;
    o.route = longshot::RunnerBotRoute::Covers;
    o.joystick = true;
    o.contentDir = LONGSHOT_CONTENT_DIR;
    const longshot::BattleOutcome r = longshot::PlayBattle(o);
    frames += r.frames;
    if (r.result != "VICTORY") state.SkipWithError("the run did not finish");
  }
  state.counters["frames_per_battle"] = double(frames) / double(state.iterations());
}
BENCHMARK(BM_RunnerBattleOnTheJoystick)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_SniperHunt(benchmark::State& state) {
  auto text = std::make_shared<std::string>();
  {
    longshot::BattleOptions o;
    o.seed = 3;
    o.sniper = false;
    o.contentDir = LONGSHOT_CONTENT_DIR;
    if (auto run = longshot::PlayBattle(o).uploadedRun) *text = *run;
  }
  int64_t frames = 0;
  for (auto _ : state) {
    longshot::BattleOptions o;
    o.role = longshot::PlayerMode::Sniper;
    o.seed = 11;
    o.run = *text;
    o.hunt = true;
    o.contentDir = LONGSHOT_CONTENT_DIR;
    const longshot::BattleOutcome r = longshot::PlayBattle(o);
    frames += r.frames;
    if (r.result.empty()) state.SkipWithError("the hunt did not end");
  }
  state.counters["frames_per_battle"] = double(frames) / double(state.iterations());
}
BENCHMARK(BM_SniperHunt)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

LONGSHOT_BENCHMARK_MAIN()
