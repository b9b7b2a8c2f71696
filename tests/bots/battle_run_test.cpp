// Whole headless battles on the level: what the sniper hunts is the run the runner ran.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <thread>

#include "ls/battle/ai_runner.hpp"
#include "ls/battle/base_runner.hpp"
#include "ls/battle/battle_manager.hpp"
#include "ls/bots/battle_run.hpp"
#include "ls/core/json_reader.hpp"
#include "ls/engine/camera.hpp"
#include "ls/engine/random.hpp"
#include "ls/engine/scene.hpp"
#include "ls/physics/world.hpp"
#include "ls/server/http_server.hpp"
#include "ls/server/run_store.hpp"
#include "ls/server/sample_runs.hpp"
#include "ls/server/service.hpp"
#include "ls/server/verifier_pool.hpp"
#include "ls/wire/codec.hpp"
#include "ls/wire/records.hpp"

namespace {

using longshot::BattleOptions;
using longshot::BattleOutcome;
using longshot::FrameRate;
using longshot::PlayerMode;

BattleOutcome recordRun(uint64_t seed, FrameRate rate, longshot::RunnerBotRoute route) {
  BattleOptions o;
  o.seed = seed;
  o.rate = rate;
  o.sniper = false;
  o.route = route;
  return longshot::PlayBattle(o);
}

BattleOutcome replayRun(const std::string& text, FrameRate rate, uint64_t seed = 99) {
  BattleOptions o;
  o.role = PlayerMode::Sniper;
  o.seed = seed;
  o.rate = rate;
  o.run = text;
  return longshot::PlayBattle(o);
}

// The runner records at one frame rate, the sniper's device replays at another: the body is at
// the same place at every tick and crosses the finish in the same tick.
TEST(BattleRun, ReplaysMatchTheRecordedRunAtEveryFrameRate) {
  const FrameRate rates[] = {{30, 30}, {60, 60}, {20, 120}};
  for (uint64_t seed : {3u, 4u}) {
    for (const FrameRate& recordRate : rates) {
      const BattleOutcome rec = recordRun(seed, recordRate, longshot::RunnerBotRoute::Covers);
      ASSERT_EQ(rec.result, "VICTORY") << recordRate.text();
      ASSERT_TRUE(rec.uploadedRun);
      for (const FrameRate& replayRate : rates) {
        const BattleOutcome rep = replayRun(*rec.uploadedRun, replayRate);
        EXPECT_EQ(rep.reason, "finish");
        EXPECT_EQ(rep.result, "DEFEAT");  // the sniper let the runner through
        EXPECT_EQ(rep.endTick, rec.endTick) << recordRate.text() << " -> " << replayRate.text();
        EXPECT_LE(longshot::MaxDeviation(rec.trace, rep.trace), 1e-4f)
            << recordRate.text() << " -> " << replayRate.text();
      }
    }
  }
}

// The runner bot's thumb on the runner screen's joystick (pointer drags, a release at each cover)
// records a run that replays as exactly as one recorded through the body's own calls.
TEST(BattleRun, ARunSteeredOnTheJoystickReplaysExactly) {
  for (const FrameRate& recordRate : {FrameRate{30, 30}, FrameRate{20, 120}}) {
    BattleOptions o;
    o.seed = 5;
    o.rate = recordRate;
    o.sniper = false;
    o.route = longshot::RunnerBotRoute::Covers;
    o.joystick = true;
    const BattleOutcome rec = longshot::PlayBattle(o);
    ASSERT_EQ(rec.result, "VICTORY") << recordRate.text();
    ASSERT_TRUE(rec.uploadedRun);
    auto run = longshot::ReadReplayText(*rec.uploadedRun);
    ASSERT_TRUE(run.record);
    size_t stops = 0;
    for (const auto& f : run.record->frames) stops += f.state == longshot::RunnerState::idle;
    EXPECT_GE(stops, 13u);  // a release at every cover, and the finish
    const BattleOutcome rep = replayRun(*rec.uploadedRun, {60, 60});
    EXPECT_EQ(rep.reason, "finish");
    EXPECT_EQ(rep.endTick, rec.endTick) << recordRate.text();
    EXPECT_LE(longshot::MaxDeviation(rec.trace, rep.trace), 1e-4f) << recordRate.text();
  }
}

// The sniper bot presses, drags and releases on the sniper screen: its shot ends the battle as
// the player's would, a kill camera's flight and the result later.
TEST(BattleRun, TheSniperBotHuntsAStoredRunThroughTheSniperScreen) {
  const BattleOutcome rec = recordRun(2, {30, 30}, longshot::RunnerBotRoute::LeastSeen);
  ASSERT_TRUE(rec.uploadedRun);
  BattleOptions o;
  o.role = PlayerMode::Sniper;
  o.seed = 8;
  o.run = rec.uploadedRun;
  o.hunt = true;
  const BattleOutcome r = longshot::PlayBattle(o);
  EXPECT_EQ(r.result, "VICTORY");
  EXPECT_EQ(r.reason, "kill");
  EXPECT_GE(r.huntShots, 1);
  EXPECT_FALSE(r.victim.empty());
  EXPECT_GT(r.endTick, 0);
  EXPECT_FALSE(r.uploadedRun);
}

// The run the game falls back on and the server hands out while it has none of the version must
// still reach the finish on today's level (scripts/record-seed-run.sh records it again), whatever
// the sniper's frame rate.
TEST(BattleRun, TheBundledRunReplaysToTheFinish) {
  std::ifstream file(std::string(LONGSHOT_CONTENT_DIR) + "/resources/Runs/SeedRun.json", std::ios::binary);
  ASSERT_TRUE(file) << "no bundled run";
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  for (FrameRate rate : {FrameRate{30, 30}, FrameRate{20, 120}}) {
    const BattleOutcome r = replayRun(text, rate);
    EXPECT_EQ(r.reason, "finish") << rate.text() << ": the replayed body ended by " << r.reason << " at ("
                                  << r.endAt.x << ", " << r.endAt.z << ")";
    EXPECT_EQ(r.result, "DEFEAT") << rate.text();
  }
}

TEST(BattleRun, TheSameSeedGivesTheSameRunTextByteForByte) {
  for (FrameRate rate : {FrameRate{30, 30}, FrameRate{20, 120}}) {
    const BattleOutcome a = recordRun(11, rate, longshot::RunnerBotRoute::LeastSeen);
    const BattleOutcome b = recordRun(11, rate, longshot::RunnerBotRoute::LeastSeen);
    ASSERT_TRUE(a.uploadedRun && b.uploadedRun);
    EXPECT_EQ(*a.uploadedRun, *b.uploadedRun);
    EXPECT_EQ(longshot::TraceText(a.trace), longshot::TraceText(b.trace));
  }
}

TEST(BattleRun, TheBotWinsSomeAndLosesSomeAgainstTheComputerSniper) {
  // A fair level: over twenty seeds neither side wins nearly always (the bot wins about half).
  // Scenery that moves at the start once cut the bot's wins to one in twenty.
  constexpr int kSeeds = 20;
  int wins = 0, shot = 0;
  for (uint64_t seed = 1; seed <= kSeeds; ++seed) {
    BattleOptions o;
    o.seed = seed;
    const BattleOutcome r = longshot::PlayBattle(o);
    ASSERT_FALSE(r.result.empty()) << seed;
    wins += r.result == "VICTORY";
    shot += r.reason == "shot";
    // After a kill nothing is uploaded; a finished run is.
    EXPECT_EQ(r.uploadedRun.has_value(), r.result == "VICTORY") << seed;
  }
  EXPECT_GE(wins, kSeeds / 4) << wins << " wins of " << kSeeds;
  EXPECT_GE(shot, kSeeds / 4) << shot << " kills of " << kSeeds;
  EXPECT_EQ(wins + shot, kSeeds);
}

TEST(BattleRun, ARunUploadedToTheServerIsTheRunASniperReplays) {
  const auto dir = std::filesystem::temp_directory_path() / ("ls-bots-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  {
    std::shared_ptr<ls::server::RunStore> store =
        ls::server::openRunStore("sqlite:" + (dir / "runs.sqlite").string());
    ASSERT_TRUE(store);
    // The server's own verifiers: the run is re-simulated before it is stored (a build without
    // the programs takes every run of the right form).
    ls::server::ServiceOptions so;
#ifdef LONGSHOT_VERIFY_EXE
    ls::server::VerifierPoolOptions vo;
    vo.command = {LONGSHOT_VERIFY_EXE};
    vo.processes = 1;
    std::string why;
    so.verifier = ls::server::VerifierPool::start(vo, &why);
    ASSERT_TRUE(so.verifier) << why;
#else
    so.verifier = ls::server::acceptingVerifier();
#endif
    auto service = ls::server::Service::create(store, ls::wire::Aes(),
                                               R"({"frames":[{"tick":3,"state":0,"runData":null}]})", so);
    ASSERT_TRUE(service);
    ls::server::HttpOptions options;
    options.port = 0;
    ls::server::HttpServer server(*service, options);
    ASSERT_TRUE(server.bind());
    std::thread serving([&] { server.run(); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!server.running() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));

    BattleOptions o;
    o.seed = 5;
    o.sniper = false;
    o.server = "http://127.0.0.1:" + std::to_string(server.port()) + "/";
    const BattleOutcome rec = longshot::PlayBattle(o);
    ASSERT_TRUE(rec.uploadedRun);
    EXPECT_TRUE(rec.uploadAccepted);
    // What the server hands to the next sniper is the uploaded text, and it replays the run.
    const ls::wire::Aes aes;
    const ls::server::Reply reply = service->call(
        "GetDataRunner", ls::wire::encodeRequestBody(aes, ls::json::toText(longshot::RequestBase{})));
    server.stop();
    serving.join();
    ASSERT_EQ(reply.status, 200);
    auto json = aes.Decrypt(reply.body, true);
    ASSERT_TRUE(json.ok() && json.value && *json.value);
    auto download = ls::json::fromText<longshot::GetDataDataRunnerResponse>(**json.value);
    ASSERT_TRUE(download.record && download.record->data);
    EXPECT_EQ(*download.record->data, *rec.uploadedRun);
    const BattleOutcome rep = replayRun(*download.record->data, {60, 60});
    EXPECT_EQ(rep.endTick, rec.endTick);
    EXPECT_LE(longshot::MaxDeviation(rec.trace, rep.trace), 1e-4f);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace

namespace {

/// The level in a sniper battle whose replayed body stands still at its start.
struct SniperLevel : ::testing::Test {
  ls::RuntimeOptions ro;
  std::unique_ptr<ls::Runtime> rt;
  longshot::BattleManager* bm = nullptr;
  void SetUp() override {
    ro.dataDir =
        (std::filesystem::temp_directory_path() / ("ls-decoys-" + std::to_string(::getpid()))).string();
    rt = std::make_unique<ls::Runtime>(ro);
    longshot::InstallBattleModules(*rt);
    ls::random::initState(3);
    auto& game = ls::createObject("Game").addComponent<longshot::GameManager>();
    game.playMode = PlayerMode::Sniper;
    game.dataRunner = R"({"frames":[{"tick":4400,"state":0,"runData":null}]})";
    ASSERT_TRUE(ls::scenes::load("L1_Envi"));
    rt->frame(0);
    bm = longshot::BattleManager::Instance();
    ASSERT_TRUE(bm);
  }
  void TearDown() override {
    rt.reset();
    std::filesystem::remove_all(ro.dataDir);
  }
};

// A hunt starts with every runner behind cover: the decoys wait at covers along the course (two
// of them with the replayed body behind the start wall) and nothing is in sight of the rifle
// until a rest of at least a second has run out and someone dashes.
TEST_F(SniperLevel, NoRunnerIsInSightOfTheRifleBeforeTheFirstDash) {
  const auto bodies = ls::findComponents<longshot::BaseRunner>();
  ASSERT_EQ(bodies.size(), 8u);
  std::set<std::pair<int, int>> places;
  for (auto* b : bodies)
    places.insert({int(std::lround(b->object().position().x)), int(std::lround(b->object().position().z))});
  EXPECT_EQ(places.size(), bodies.size()) << "two runners share a place";
  for (int f = 0; f < 27; ++f) {
    rt->frame(1.f / 30);
    const ls::Camera* eye = ls::Camera::main();
    ASSERT_TRUE(eye);
    const ls::Vec3 from = eye->object().position();
    for (auto* b : bodies) {
      const ls::Vec3 chest = b->object().position() + ls::Vec3{0, 1, 0};
      auto hit = ls::physics::raycast(from, (chest - from).normalized(), 500.f);
      EXPECT_FALSE(hit && hit->object == &b->object())
          << b->object().name() << " is in sight at frame " << f << ", at " << chest.x << ", " << chest.z;
    }
  }
}

// The level's decoys: each dashes from cover to cover along the rest of the list within a battle.
TEST_F(SniperLevel, EveryDecoyReachesTheLastCoverWithinABattle) {
  {
    const auto decoys = ls::findComponents<longshot::AIRunner>();
    ASSERT_EQ(decoys.size(), 7u);
    const int last = static_cast<int>(bm->covers.size()) - 1;
    for (int f = 0; f < 30 * 85 && !bm->gameOver(); ++f) rt->frame(1.f / 30);
    EXPECT_FALSE(bm->gameOver());
    for (auto* d : decoys) {
      EXPECT_EQ(d->des, last) << d->object().name() << " is stuck before cover " << d->des;
      EXPECT_LT(ls::distance(d->object().position(), bm->covers[size_t(last)]->position()), 3.f)
          << d->object().name();
    }
  }
}

}  // namespace
