// The battle manager: how each way of ending a battle shows, logs and uploads, in both roles;
// the role set-up at creation; the tick counter; the shot effects.
#include <gtest/gtest.h>

#include <algorithm>

#include "battle_world.hpp"
#include "ls/anim/particles.hpp"
#include "ls/battle/sniper.hpp"
#include "ls/engine/prefs.hpp"
#include "ls/ui/popup_ket_qua.hpp"
#include "ls/uikit/tween.hpp"

namespace {

using namespace battletest;
using longshot::BattleManager;
using longshot::RunnerState;

constexpr float kStay = 0.6f;  // TIME_STAY_FIRE_HIT of these battles

/// One row of the end-of-battle table: how the battle is ended and what must follow.
struct EndRule {
  // Also the source of the generated test name, and compared in the test to pick out the computer
  // sniper's row, so renaming that row means changing both places.
  const char* name;
  PlayerMode role;
  // Called once the battle is set up. It may end the battle itself or just arrange for the running
  // frames to do so.
  std::function<void(BattleWorld&, BattleManager&, longshot::BaseRunner&)> end;
  const char* result;  // text of the result popup
  // Measured from the analytics event, so it is compared only in rows that name one.
  float delay;         // game seconds from the ending event to the result
  const char* event;   // analytics event of the ending, "" for none
  bool uploaded;
};

/// A run text that steers the replayed body straight into the finish 4 units ahead.
std::string runIntoFinish() {
  // The run goes from z = 0.5 to 10.4 in steps of 0.1 per tick, so it reaches the finish line's z
  // = 4 around tick 35 and has plenty of path left beyond it. The idle frame at tick 100 closes
  // the record.
  longshot::ReplayData run;
  for (int tick = 0; tick < 100; ++tick) run.RecRun(tick, longshot::ToRecorded({0, 0, 0.5f + tick * 0.1f}));
  run.RecIdle(100);
  return longshot::ToReplayText(run);
}

// Sets the direction and returns; the battle ends later, when the frames run by the test carry the
// body into the finish.
void runnerCrossesFinish(BattleWorld& w, BattleManager&, longshot::BaseRunner& body) {
  w.steer(body, {0, 0, 1});
}

void computerSniperHits(BattleWorld& w, BattleManager& bm, longshot::BaseRunner& body) {
  // A broad body standing two units in front of the sniper: every aim point lies inside it.
  auto* capsule = body.getComponent<ls::CapsuleCollider>();
  // The capsule now spans y from -1.5 to 2.5 and z from -1.5 to 1.5, while the sniper at z = -2
  // stays outside it. The sniper then fires by itself as the frames run.
  capsule->radius = 1.5f;
  capsule->height = 4.f;
  capsule->center = {0, 0.5f, 0};
  (void)w;
  (void)bm;
}

// Makes the calls of an expired countdown by hand, without a battle screen. The result text
// depends on the role, because the time running out is a win for the sniper and a loss for the
// runner.
void countdownRunsOut(BattleWorld& w, BattleManager& bm, longshot::BaseRunner&) {
  w.frames(10);
  BattleManager::ShowResult(BattleManager::Role() == PlayerMode::Sniper ? "VICTORY" : "DEFEAT");
  bm.GameOver(false);
}

// Plays the consequences of a hit without a shot: the body dies, the battle closes without saving,
// and the last call starts the wait of TIME_STAY_FIRE_HIT before the result.
void playerShotKills(BattleWorld& w, BattleManager& bm, longshot::BaseRunner& body) {
  w.frames(10);
  body.OnDead(0.03f);
  bm.GameOver(false);
  bm.ShowKetQuaRunnerDead();
}

class EndRules : public ::testing::TestWithParam<EndRule> {};

TEST_P(EndRules, ShowLogAndUploadAsTheTableSays) {
  const EndRule& rule = GetParam();
  BattleWorld w;
  const bool sniperRole = rule.role == PlayerMode::Sniper;
  // The run is the download that the Sniper role replays; in the Runner role the body is steered
  // by the test, so there is none.
  w.game(rule.role, sniperRole ? std::optional<std::string>(runIntoFinish()) : std::nullopt);
  longshot::BaseRunner& body = w.body("Runner", {0, 0, 0}, false);
  w.finish({0, 0, 4});
  longshot::AISniper& sniper = w.sniper({0, 1, -2});
  // The callback fills in the fields the manager reads during its role set-up. In the Runner role
  // that set-up switches SniperAI on, so switching the sniper off for the other rows has to come
  // after this call.
  longshot::BattleManager& bm = w.manager([&](BattleManager& m) {
    m.TIME_STAY_FIRE_HIT = kStay;
    m.RunnerPlayer = ls::Ref<ls::SceneObject>(&body.object());
    m.SniperAI = ls::Ref<ls::SceneObject>(&sniper.object());
  });
  // Only the computer sniper's row keeps it in the battle.
  if (std::string(rule.name) != "computer sniper hits") sniper.object().setActive(false);
  rule.end(w, bm, body);

  ASSERT_TRUE(w.runUntil([&] { return !w.results.empty(); }, 20)) << rule.name;
  // One more second of frames gives a second, unwanted result time to turn up before the count is
  // checked.
  w.frames(30);
  ASSERT_EQ(w.results.size(), 1u) << rule.name;
  EXPECT_EQ(w.results[0].what, rule.result) << rule.name;
  // The result popup is open with the text.
  longshot::PopupKetQua* popup = longshot::PopupKetQua::instance.get();
  ASSERT_TRUE(popup) << rule.name;
  ASSERT_TRUE(popup->mainText) << rule.name;
  EXPECT_EQ(popup->mainText->text, rule.result) << rule.name;
  EXPECT_TRUE(bm.gameOver());

  std::vector<std::string> events;
  for (auto& e : w.events) events.push_back(e.what);
  if (*rule.event) {
    // Compares the whole list, so an additional event fails the row as much as a missing one.
    ASSERT_EQ(events, std::vector<std::string>{rule.event}) << rule.name;
    // The result follows the ending event after the delay (within the frame that crosses it).
    const double waited = w.results[0].time - w.events[0].time;
    // Frames last 1/30 s, so for a delay of 0.6 the result must come between 0.6 and about 0.633 s
    // after the event. The 1e-4 absorbs rounding in the summed frame times.
    EXPECT_GE(waited, rule.delay - 1e-4) << rule.name;
    EXPECT_LT(waited, rule.delay + BattleWorld::kDt + 1e-4) << rule.name;
  } else {
    EXPECT_TRUE(events.empty()) << rule.name;
  }

  const auto uploads = w.uploads();
  ASSERT_EQ(uploads.size(), rule.uploaded ? 1u : 0u) << rule.name;
  if (rule.uploaded) {
    ASSERT_TRUE(uploads[0].data && bm.UploadedRun());
    // The manager keeps the text it sent, and the body of the request must be exactly that text.
    EXPECT_EQ(*uploads[0].data, *bm.UploadedRun());
    // Reading the upload back with the replay reader shows that another player's battle could play
    // it.
    auto run = longshot::ReadReplayText(*uploads[0].data);
    ASSERT_TRUE(run.ok() && run.record && !run.record->frames.empty());
    // A finished run ends with the stop recorded at the finish.
    EXPECT_EQ(run.record->frames.back().state, RunnerState::idle);
    // The uploading row has no delay, so the result falls in the same tick as the stop at the
    // finish.
    EXPECT_EQ(run.record->frames.back().tick, w.results[0].tick);
    EXPECT_EQ(w.posts()[0].url, "http://game.test/Server/WebService/main.asmx/SaveDataRunner");
    EXPECT_EQ(w.posts()[0].timeout, 20);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Battle, EndRules,
    ::testing::Values(
        EndRule{"runner reaches the finish", PlayerMode::Runner, runnerCrossesFinish, "VICTORY", 0,
                "win_runner", true},
        EndRule{"computer sniper hits", PlayerMode::Runner, computerSniperHits, "DEFEAT", kStay,
                "lose_runner", false},
        EndRule{"runner's time runs out", PlayerMode::Runner, countdownRunsOut, "DEFEAT", 0, "", false},
        EndRule{"player's shot kills", PlayerMode::Sniper, playerShotKills, "VICTORY", kStay, "", false},
        EndRule{"replayed runner reaches the finish", PlayerMode::Sniper, [](auto&, auto&, auto&) {},
                "DEFEAT", 0, "lose_sniper", false},
        EndRule{"sniper's time runs out", PlayerMode::Sniper, countdownRunsOut, "VICTORY", 0, "", false}),
    [](const auto& info) {
      // GoogleTest accepts only letters, digits and underscores here, so "runner's time runs out"
      // becomes "runner_s_time_runs_out". Two rows must not end up with the same name.
      std::string n = info.param.name;
      std::replace_if(
          n.begin(), n.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
      return n;
    });

// Goes through the four pairs of role and save flag. One of them uploads, the runner with save
// set; the stored UploadedRun must stay empty in the other three.
TEST(BattleManagerEnd, UploadsOnlyAFinishedRunOfTheRunnerRole) {
  for (PlayerMode role : {PlayerMode::Runner, PlayerMode::Sniper})
    for (bool save : {false, true}) {
      BattleWorld w;
      w.game(role, runIntoFinish());
      BattleManager& bm = w.manager();
      w.frames(3);
      bm.GameOver(save);
      w.frames(3);
      const bool want = role == PlayerMode::Runner && save;
      EXPECT_EQ(w.uploads().size(), want ? 1u : 0u) << int(role) << save;
      EXPECT_EQ(bm.UploadedRun().has_value(), want);
    }
}

// Shows that the wait before the result counts game time and not real time.
TEST(BattleManagerEnd, AKillShowsNothingWhileGameTimeStandsStill) {
  BattleWorld w;
  w.game(PlayerMode::Runner);
  BattleManager& bm = w.manager([](BattleManager& m) { m.TIME_STAY_FIRE_HIT = 0.5f; });
  w.frames(2);
  ls::Time::setTimeScale(0);
  bm.GameOver(false);
  bm.ShowKetQuaRunnerDead();
  // Ninety frames are three real seconds, six times the delay, yet no game time passes in them.
  w.frames(90);
  EXPECT_TRUE(w.results.empty());
  // The wait was held and not dropped, so the result comes once time runs again. It is a defeat
  // because the dead runner is the player in this role.
  ls::Time::setTimeScale(1);
  ASSERT_TRUE(w.runUntil([&] { return !w.results.empty(); }, 2));
  EXPECT_EQ(w.results[0].what, "DEFEAT");
}

// --- creation and ticks ----------------------------------------------------------------------

TEST(BattleManagerCreation, SwitchesOnTheObjectsOfTheRole) {
  // Each object starts in the state opposite to the one its role calls for, so the checks fail if
  // the manager leaves it alone. In the Runner role, for example, the camera starts off and must
  // be on afterwards, while the sniper's rig starts on and must go off.
  for (PlayerMode role : {PlayerMode::Runner, PlayerMode::Sniper}) {
    BattleWorld w;
    w.game(role, runIntoFinish());
    auto make = [](const char* name, bool active) {
      ls::SceneObject& o = ls::createObject(name);
      o.setActive(active);
      return ls::Ref<ls::SceneObject>(&o);
    };
    auto camera = make("RunnerCamera", role == PlayerMode::Sniper);
    auto rig = make("SniperPlayer", role == PlayerMode::Runner);
    auto ai = make("SniperAI", role == PlayerMode::Sniper);
    auto decoys = make("AIRunners", role == PlayerMode::Runner);
    longshot::BaseRunner& body = w.body("Runner", {0, 0, 0}, false);
    w.manager([&](BattleManager& m) {
      m.RunnerCamera = camera;
      m.SniperPlayer = rig;
      m.SniperAI = ai;
      m.AIRunners = decoys;
      m.RunnerPlayer = ls::Ref<ls::SceneObject>(&body.object());
    });
    const bool sniper = role == PlayerMode::Sniper;
    EXPECT_EQ(camera->activeSelf(), !sniper);
    EXPECT_EQ(rig->activeSelf(), sniper);
    EXPECT_EQ(ai->activeSelf(), !sniper);
    EXPECT_EQ(decoys->activeSelf(), sniper);
    EXPECT_TRUE(body.object().activeSelf());
    // The body was made without a replay component, so one found here was added by the manager.
    // The body itself stays on in both roles, as it is either steered or replayed.
    EXPECT_EQ(body.getComponent<longshot::RunnerReplay>() != nullptr, sniper);
  }
}

TEST(BattleManagerCreation, GivesTheRunToAReplayAlreadyOnTheBodyWithoutAddingASecond) {
  BattleWorld w;
  const std::string text = runIntoFinish();
  w.game(PlayerMode::Sniper, text);
  longshot::BaseRunner& body = w.body("Runner", {0, 0, 0}, false);
  // Added without a run, so the DATA_REPLAY found below must come from the manager.
  body.object().addComponent<longshot::RunnerReplay>();
  w.manager([&](BattleManager& m) { m.RunnerPlayer = ls::Ref<ls::SceneObject>(&body.object()); });
  auto replays = body.object().getComponents<longshot::RunnerReplay>();
  ASSERT_EQ(replays.size(), 1u);
  ASSERT_TRUE(replays[0]->DATA_REPLAY);
  // Runs are compared through their text form, which covers the whole record in one step.
  EXPECT_EQ(longshot::ToReplayText(*replays[0]->DATA_REPLAY), text);
}

TEST(BattleManagerCreation, AnUnreadableDownloadPlaysTheBundledRunWithANotice) {
  for (const std::optional<std::string>& bad :
       {std::optional<std::string>(), std::optional<std::string>(""),
        std::optional<std::string>("{\"frames\":[]}"), std::optional<std::string>("null"),
        std::optional<std::string>("[[[")}) {
    BattleWorld w;
    w.game(PlayerMode::Sniper, bad);
    longshot::BaseRunner& body = w.body("Runner", {0, 0, 0}, false);
    ls::log::Capture log;
    w.manager([&](BattleManager& m) { m.RunnerPlayer = ls::Ref<ls::SceneObject>(&body.object()); });
    auto* replay = body.getComponent<longshot::RunnerReplay>();
    ASSERT_TRUE(replay && replay->DATA_REPLAY) << bad.value_or("(none)");
    EXPECT_FALSE(replay->DATA_REPLAY->frames.empty()) << bad.value_or("(none)");
    w.frames(2);  // the notice waits for the level's first frame
    EXPECT_TRUE(log.contains("practice run")) << bad.value_or("(none)");
  }
}

TEST(BattleManagerTicks, CountEveryPhysicsStepAlsoAfterTheEnd) {
  BattleWorld w;
  w.game(PlayerMode::Runner);
  BattleManager& bm = w.manager();
  EXPECT_EQ(bm.tickNumber(), 0);
  // 30 frames of 1/30 s make 1 s, and 1 / 0.02 = 50 steps.
  w.frames(30);  // 1 s at 0.02 s per step
  EXPECT_EQ(bm.tickNumber(), 50);
  bm.GameOver(false);
  w.frames(15);
  // Half a second more adds 25 steps although the battle is over. With the time scale at zero no
  // physics steps run, so the count then stays at 75.
  EXPECT_EQ(bm.tickNumber(), 75);
  ls::Time::setTimeScale(0);
  w.frames(15);
  EXPECT_EQ(bm.tickNumber(), 75);
}

TEST(BattleManagerFrames, EmptiesTheLocalRunCacheWhileTheSwitchIsOn) {
  BattleWorld w;
  w.game(PlayerMode::Runner);
  BattleManager& bm = w.manager();
  ls::prefs::setString("RecordRunner", "[{\"frames\":[]}]");
  // Frames with the switch off must leave the stored text alone; otherwise the emptying below
  // would prove nothing about the switch.
  w.frames(2);
  EXPECT_EQ(ls::prefs::getString("RecordRunner"), "[{\"frames\":[]}]");
  bm.clearCacheAnhRunner = true;
  w.frames(1);
  // The key stays in place and holds an empty JSON array.
  EXPECT_EQ(ls::prefs::getString("RecordRunner"), "[]");
}

// --- effects ---------------------------------------------------------------------------------

TEST(BattleManagerEffects, TheBeamFliesFiveUnitsBeyondItsTargetInHalfASecondAndGoes) {
  BattleWorld w;
  w.game(PlayerMode::Runner);
  w.manager();
  BattleManager::ShootTrail({0, 0, 0}, {0, 0, 10});
  ls::SceneObject* beam = ls::findObject("FX_LazerBeam_01");
  ASSERT_TRUE(beam);
  // The Ref turns empty when the object is destroyed, whereas the raw pointer would dangle, so the
  // loop below tests the Ref.
  ls::Ref<ls::SceneObject> ref(beam);
  EXPECT_TRUE(ls::approxEqual(beam->forward(), {0, 0, 1}));
  auto* tween = beam->getComponent<ls::ui::TweenPosition>();
  ASSERT_TRUE(tween);
  // The target is 10 units away and the beam goes 5 further, to z = 15. At 0.5 s that is 30 units
  // a second, or one unit per frame.
  EXPECT_TRUE(ls::approxEqual(tween->to, {0, 0, 15}));
  EXPECT_FLOAT_EQ(tween->duration, 0.5f);
  // Linear on its way (the tween advances from the frame after it started) and gone on arrival.
  float lastZ = 0;
  int frames = 0;
  // The bound of 30 frames, twice the flight time, ends the loop if the beam is never removed.
  while (ref && frames < 30) {
    w.frames(1);
    ++frames;
    if (!ref) break;
    EXPECT_GT(ref->position().z, lastZ);
    lastZ = ref->position().z;
  }
  EXPECT_FALSE(ref);
  EXPECT_EQ(frames, 15);
  // The last position seen is that of frame 14, z = 14, as the beam is gone by the end of frame
  // 15.
  EXPECT_NEAR(lastZ, 15.f * 14 / 15, 1e-3f);
}

TEST(BattleManagerEffects, TheMuzzleFlashBurstsTowardsTheTargetAndGoes) {
  BattleWorld w;
  w.game(PlayerMode::Runner);
  w.manager();
  BattleManager::MuzzleFlash({0, 10, 0}, {0, 10, -50});
  // Found without running a frame, so the flash exists as soon as the call returns.
  ls::Ref<ls::SceneObject> flash(ls::findObject("FX_MuzzleFlash_01"));
  ASSERT_TRUE(flash);
  EXPECT_TRUE(ls::approxEqual(flash->position(), {0, 10, 0}));
  EXPECT_TRUE(ls::approxEqual(flash->forward(), {0, 0, -1}));
  // The particle system needs a frame to emit its burst.
  w.frames(1);
  auto* fire = flash->getComponent<ls::anim::ParticleSystem>();
  ASSERT_TRUE(fire);
  EXPECT_GT(fire->particleCount(), 0u);
  EXPECT_TRUE(w.runUntil([&] { return !flash; }, 1)) << "the flash stays in the scene";
  // A target on the muzzle itself (a degenerate aim) still flashes, facing wherever it was.
  BattleManager::MuzzleFlash({1, 1, 1}, {1, 1, 1});
  EXPECT_TRUE(ls::findObject("FX_MuzzleFlash_01"));
}

TEST(BattleManagerEffects, ImpactsAppearAfterTheirDelaysAndRemoveThemselves) {
  struct Case {
    const char* name;
    float delay;
    // Pointers to members let one loop drive both effects, which differ in object name and delay.
    void (BattleManager::*play)(Vec3);
  } cases[] = {{"FX_Impact_Stone_01", 0.5f, &BattleManager::PlayImpactGround},
               {"FX_BloodSplat_01", 0.05f, &BattleManager::PlayImpactBlood}};
  for (const Case& c : cases) {
    BattleWorld w;
    w.game(PlayerMode::Runner);
    BattleManager& bm = w.manager();
    w.frames(1);
    const double start = ls::Time::time();
    (bm.*c.play)({1, 2, 3});
    // Frames of 0.01 s instead of 1/30 s resolve the short delay: at the usual length 0.05 s would
    // be noticed only at about 0.067 s. The tolerance of 0.011 is one such frame plus rounding.
    ASSERT_TRUE(w.runUntil([&] { return ls::findObject(c.name) != nullptr; }, 2, 1.f / 100)) << c.name;
    EXPECT_NEAR(ls::Time::time() - start, c.delay, 0.011) << c.name;
    ls::Ref<ls::SceneObject> fx(ls::findObject(c.name));
    EXPECT_TRUE(ls::approxEqual(fx->position(), {1, 2, 3}));
    EXPECT_TRUE(w.runUntil([&] { return !fx; }, 5)) << c.name << " stays in the scene";
  }
}

}  // namespace
