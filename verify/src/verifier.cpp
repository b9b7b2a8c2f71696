// The run verifier: checks before the battle, the battle itself, and the pipe loop.
//
// Sections: limits, the step probe, Impl (set-up, one battle, the checks), serve.
#include "ls/verify/verifier.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>

#include "ls/app/analytics_manager.hpp"
#include "ls/app/game_manager.hpp"
#include "ls/battle/base_runner.hpp"
#include "ls/battle/battle.hpp"
#include "ls/battle/battle_manager.hpp"
#include "ls/battle/battle_screens.hpp"
#include "ls/battle/runner_replay.hpp"
#include "ls/core/log.hpp"
#include "ls/engine/random.hpp"
#include "ls/engine/runtime.hpp"
#include "ls/engine/scene.hpp"
#include "ls/sim/sim.hpp"
#include "ls/ui/ui.hpp"
#include "ls/wire/records.hpp"
#include "ls/wire/replay.hpp"

namespace ls::verify {

using longshot::BaseRunner;
using longshot::BattleManager;
using longshot::ReplayData;
using longshot::RunnerState;
using wire::Verdict;
using wire::VerdictCode;

// --- limits ----------------------------------------------------------------------------------

namespace {
constexpr const char* kLevel = "L1_Envi";
/// Every battle draws from the same sequence: what the level draws at its start never depends
/// on the run before.
constexpr uint64_t kSeed = 1;
/// Where the preferences file would be: under a file, so that nothing can ever be written there.
constexpr const char* kNoDataFolder = "/dev/null/longshot-verify";

Verdict refused(VerdictCode code, int32_t atTick = -1, std::string detail = {}) {
  Verdict v;
  v.code = code;
  v.atTick = atTick;
  v.detail = std::move(detail);
  return v;
}
}  // namespace

int32_t lastFinishTick() {
  const RuntimeOptions defaults;
  return static_cast<int32_t>(
      std::floor((longshot::BattleCountdown::kLimit + defaults.maximumDeltaTime) / defaults.fixedDeltaTime));
}

// --- the step probe --------------------------------------------------------------------------

namespace {

/// Runs after every other module in each physics step: the body has moved and the step's
/// trigger events are delivered. The frame stamped with this tick is played in the next step
/// from where the body stands now, so its steering point is checked here.
struct StepProbe final : RuntimeModule {
  const ReplayData* run = nullptr;
  /// Frame index by tick (ticks are known to rise when the battle starts).
  std::map<int32_t, size_t> byTick;
  Verdict* refusal = nullptr;
  bool refusedNow = false;

  void check(int32_t tick) {
    if (!run || refusedNow) return;
    const auto it = byTick.find(tick);
    if (it == byTick.end()) return;
    const ReplayData::Frame& f = run->frames[it->second];
    if (f.state != RunnerState::run || !f.runData) return;
    BattleManager* bm = BattleManager::Instance();
    SceneObject* body = bm ? bm->RunnerPlayer.get() : nullptr;
    if (!body) return;
    const Vec3 point = longshot::ToWorld(f.runData->ptJS);
    const float out = distance(point, body->position());
    if (std::fabs(out - BaseRunner::kSteerAhead) <= kSteerTolerance) return;
    char detail[160];
    std::snprintf(detail, sizeof detail,
                  "steering point %.2f units from the body at (%.2f, %.2f, %.2f), not %.0f",
                  static_cast<double>(out), static_cast<double>(body->position().x),
                  static_cast<double>(body->position().y), static_cast<double>(body->position().z),
                  static_cast<double>(BaseRunner::kSteerAhead));
    *refusal = refused(VerdictCode::ImpossibleSteering, tick, detail);
    refusedNow = true;
  }

  void physicsStep(float) override {
    if (BattleManager* bm = BattleManager::Instance()) check(bm->tickNumber());
  }
};

}  // namespace

// --- Impl ------------------------------------------------------------------------------------

struct Verifier::Impl {
  VerifierOptions options;
  std::unique_ptr<Runtime> runtime;
  std::shared_ptr<StepProbe> probe;
  Ref<longshot::GameManager> game;
  std::string why;
  int32_t limit = lastFinishTick();

  explicit Impl(const VerifierOptions& o) : options(o) {
    RuntimeOptions ro;
    ro.contentDir = o.contentDir;
    ro.dataDir = kNoDataFolder;
    ro.keepSceneFiles = true;
    runtime = std::make_unique<Runtime>(ro);
    sim::SimOptions so;
    so.audio = sim::Audio::Silent;
    sim::install(*runtime, so);
    longshot::registerUiComponents();
    longshot::registerAppComponents();
    longshot::registerBattleComponents();
    probe = std::make_shared<StepProbe>();
    runtime->addModule(probe);

    SceneObject& root = createObject("Game");
    auto& gm = root.addComponent<longshot::GameManager>();
    gm.playMode = longshot::PlayerMode::Sniper;
    gm.SetServerURL("");
    game = Ref<longshot::GameManager>(&gm);
    runtime->frame(0);

    // A battle that walks the body to the finish from the start (a run of one stop: the replay
    // walks off to the end zone after its last frame) loads every template, clip and popup a
    // battle uses, so that no run after it reads a file.
    ReplayData warmUp;
    warmUp.RecIdle(0);
    int32_t finishTick = -1;
    if (!play(warmUp, longshot::ToReplayText(warmUp), nullptr, limit * 2, finishTick)) return;
    if (finishTick < 0) why = "the level's finish cannot be reached by its end zone's walk";
  }

  /// Loads the level with `run` replaying on the body and plays it until the body has entered
  /// the finish, the probe refused a frame, or the tick passed `lastTick`. False (and why) when
  /// the level cannot be loaded.
  bool play(const ReplayData& run, std::string text, Verdict* refusal, int32_t lastTick,
            int32_t& finishTick) {
    longshot::GameManager* gm = game.get();
    if (!gm) {
      why = "the game root is gone";
      return false;
    }
    random::initState(kSeed);
    Time::setTimeScale(1.f);
    gm->playMode = longshot::PlayerMode::Sniper;
    gm->dataRunner = std::move(text);

    finishTick = -1;
    auto finished = longshot::AnalyticsManager::Events().connect([&](std::string_view e) {
      if (e == "lose_sniper" && finishTick < 0)
        if (BattleManager* bm = BattleManager::Instance()) finishTick = bm->tickNumber();
    });
    if (!scenes::load(kLevel)) {
      why = std::string("the level ") + kLevel + " cannot be loaded";
      return false;
    }
    runtime->frame(0);
    BattleManager* bm = BattleManager::Instance();
    if (!bm || !bm->RunnerPlayer) {
      why = std::string("the level ") + kLevel + " has no battle manager or runner body";
      return false;
    }
    // Nobody shoots, and the decoys change nothing about the replayed body: they stay out.
    if (SceneObject* decoys = bm->AIRunners.get()) decoys->setActive(false);
    if (SceneObject* rig = bm->SniperPlayer.get()) rig->setActive(false);

    Verdict unused;
    probe->run = refusal ? &run : nullptr;
    probe->byTick.clear();
    if (refusal)
      for (size_t i = 0; i < run.frames.size(); ++i) probe->byTick.emplace(run.frames[i].tick, i);
    probe->refusal = refusal ? refusal : &unused;
    probe->refusedNow = false;
    // A frame of tick 0 steers in the first step, from where the body stands at the start.
    probe->check(0);
    while (finishTick < 0 && !probe->refusedNow && bm->tickNumber() <= lastTick) {
      runtime->frame(options.frameSeconds);
      bm = BattleManager::Instance();
      if (!bm) break;
    }
    probe->run = nullptr;
    return true;
  }

  Verdict verify(int32_t gameVersion, std::string_view text) {
    if (gameVersion != longshot::kGameVersion)
      return refused(VerdictCode::UnknownVersion, -1,
                     "game version " + std::to_string(gameVersion) + "; this level is version " +
                         std::to_string(longshot::kGameVersion));
    if (text.size() > wire::kMaxVerifyRunBytes)
      return refused(VerdictCode::Unreadable, -1, std::to_string(text.size()) + " bytes");
    auto read = longshot::ReadReplayText(text);
    if (!read.ok()) return refused(VerdictCode::Unreadable, -1, read.error);
    if (!read.record) return refused(VerdictCode::Unreadable, -1, "null");
    const ReplayData& run = *read.record;
    if (run.frames.empty()) return refused(VerdictCode::Unreadable, -1, "no frames");
    // At most one frame a tick, from tick 0 to the last one a battle can finish on.
    if (run.frames.size() > static_cast<size_t>(limit) + 1)
      return refused(VerdictCode::TooManyFrames, -1,
                     std::to_string(run.frames.size()) + " frames; a battle has " +
                         std::to_string(limit + 1) + " ticks");
    int32_t previous = -1;
    for (const ReplayData::Frame& f : run.frames) {
      if (f.tick <= previous)
        return refused(VerdictCode::TicksOutOfOrder, f.tick, "after tick " + std::to_string(previous));
      previous = f.tick;
    }
    if (run.frames.back().tick > limit)
      return refused(VerdictCode::FinishesLate, run.frames.back().tick,
                     "the last tick a battle can finish on is " + std::to_string(limit));
    for (const ReplayData::Frame& f : run.frames) {
      const bool steers = f.state == RunnerState::run;
      if ((steers && !f.runData) || (!steers && f.runData) ||
          (f.state != RunnerState::run && f.state != RunnerState::idle))
        return refused(VerdictCode::ImpossibleSteering, f.tick, "a frame the game never records");
    }

    Verdict out;
    int32_t finishTick = -1;
    const int32_t last = run.frames.back().tick;
    if (!play(run, std::string(text), &out, last, finishTick))
      return refused(VerdictCode::Unreadable, -1, why);
    if (probe->refusedNow) return out;
    if (finishTick < 0 || finishTick > last) {
      Verdict v = refused(VerdictCode::NeverFinishes, last);
      v.finishTick = -1;
      return v;
    }
    if (finishTick < last) {
      Verdict v =
          refused(VerdictCode::PastFinish, finishTick, "the last frame is at tick " + std::to_string(last));
      v.finishTick = finishTick;
      return v;
    }
    if (run.frames.back().state != RunnerState::idle)
      return refused(VerdictCode::NeverFinishes, last, "the last frame is no stop");
    Verdict v;
    v.code = VerdictCode::Finishes;
    v.finishTick = finishTick;
    return v;
  }
};

Verifier::Verifier(const VerifierOptions& options) : impl_(std::make_unique<Impl>(options)) {}
Verifier::~Verifier() = default;

bool Verifier::ready() const {
  return impl_->why.empty();
}
const std::string& Verifier::why() const {
  return impl_->why;
}
int32_t Verifier::gameVersion() const {
  return longshot::kGameVersion;
}

wire::Verdict Verifier::verify(int32_t gameVersion, std::string_view runText) {
  LS_ASSERT(ready(), "Verifier::verify needs a verifier whose level loaded");
  return impl_->verify(gameVersion, runText);
}

// --- serve -----------------------------------------------------------------------------------

namespace {

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

Served serve(Verifier& verifier, int in, int out) {
  Served served;
  auto fail = [&](std::string why) {
    served.status = 1;
    served.error = std::move(why);
    return served;
  };
  if (!writeAll(out, wire::encodeHello(verifier.gameVersion())))
    return fail("the hello could not be written");
  wire::FrameReader reader(wire::kMaxRequestBody);
  std::string chunk;
  for (;;) {
    while (auto body = reader.next()) {
      std::string why;
      auto request = wire::decodeRequest(*body, why);
      if (!request) return fail(why);
      wire::VerifyAnswer answer;
      answer.id = request->id;
      answer.verdict = verifier.verify(request->gameVersion, request->run);
      ++served.runs;
      served.accepted += answer.verdict.accepted() ? 1 : 0;
      if (!writeAll(out, wire::encodeAnswer(answer))) return fail("the answer could not be written");
    }
    if (reader.failed()) return fail(reader.error());
    // No further than the frame under way: the next request is read once this one is answered.
    chunk.resize(std::min<size_t>(reader.wanted(), 1 << 16));
    const ssize_t n = ::read(in, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(std::string("reading requests failed: ") + std::strerror(errno));
    if (n == 0) return served;
    reader.feed({chunk.data(), static_cast<size_t>(n)});
  }
}

}  // namespace ls::verify
