/*
 * Drives an AnimationPlayer, and a state machine on top of it, through simulated frames and reads
 * the result from the pose of a "Body" child. A call such as play or crossFade only sets things
 * up; the pose changes when a frame runs. The frame right after a start samples time 0 and clip
 * time moves from the next one, so the tests run one extra frame before they count elapsed time.
 * The state machine fixture reuses the player fixture's objects and clips, and its tests check
 * both the state name and what the player does.
 */
#include <gtest/gtest.h>

#include <memory>

#include "ls/anim/anim.hpp"
#include "ls/anim/player.hpp"
#include "ls/anim/state_machine.hpp"
#include "ls/core/log.hpp"
#include "ls/engine/object.hpp"
#include "ls/engine/runtime.hpp"
#include "ls/testing/runtime_fixture.hpp"

namespace {

using ls::Quat;
using ls::Vec3;
using namespace ls::anim;

constexpr float kDt = 0.02f;

// With a single key at time 0 the clip gives the same position at whatever time it is sampled, so
// a change in the body's place can come only from clip choice or blend weight.
std::shared_ptr<AnimationClip> holdAt(const char* name, Vec3 pos, bool loop = true) {
  return std::make_shared<AnimationClip>(
      name, 1.f, loop, std::vector<Track>{{"Body", TrackProperty::LocalPosition, {{0, pos}}}});
}

// A runner-like body: a root with a "Body" child, and the three clips the game asks for.
// "Run" and "Default" hold the body at fixed places so blends read directly; "Die" tips it over
// 90 degrees about X in one second and does not loop.
class PlayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = &ls::createObject("runner");
    body = &ls::createObject("Body", root);
    player = &root->addComponent<AnimationPlayer>();
    // Automatic play is on unless switched off, and it takes effect in the first frame, so it is
    // turned off here before a test runs one.
    player->playAutomatically = false;
    player->addClip(holdAt("Run", {2, 0, 0}));
    player->addClip(holdAt("Default", {0, 0, 0}));
    player->addClip(std::make_shared<AnimationClip>(
        "Die", 1.f, false,
        std::vector<Track>{{"Body", TrackProperty::LocalRotation, {{0, {0, 0, 0}}, {1, {90, 0, 0}}}}}));
  }
  float bodyX() const { return body->localPosition().x; }
  // Total angle from the identity in degrees, without sign or axis. It equals the pitch here
  // because "Die" turns about X alone.
  float bodyPitch() const { return ls::angleBetween(body->localRotation(), Quat::identity()); }

  ls::testing::RuntimeFixture rt;
  ls::SceneObject* root = nullptr;
  ls::SceneObject* body = nullptr;
  AnimationPlayer* player = nullptr;
};

TEST_F(PlayerTest, PlainPlayOfThePlayingClipKeepsItGoing) {
  player->play("Run");
  rt->frame(kDt);  // the frame of the call: time stays 0
  for (int i = 0; i < 10; ++i) {
    player->play("Run");  // as a steering step does every frame
    rt->frame(kDt);
  }
  // If play restarted a clip that is already running, the time would be 0 here instead of 0.2.
  EXPECT_NEAR(player->time("Run"), 10 * kDt, 1e-5f);
  EXPECT_FLOAT_EQ(player->weight("Run"), 1.f);
  EXPECT_FALSE(player->isPlaying("Default"));
}

TEST_F(PlayerTest, PlayingAnotherClipCutsAndAStoppedClipRewinds) {
  player->play("Run");
  rt->frames(5, kDt);
  player->play("Default");
  rt->frame(kDt);
  EXPECT_FLOAT_EQ(bodyX(), 0.f);
  EXPECT_FALSE(player->isPlaying("Run"));
  player->play("Run");
  // "Run" had reached 0.08 s before the cut. The time is read before another frame runs, so the
  // rewind must have happened by the time play returns.
  EXPECT_FLOAT_EQ(player->time("Run"), 0.f);
}

TEST_F(PlayerTest, CrossFadeBlendsLinearlyOverItsTime) {
  player->play("Default");
  rt->frame(kDt);
  ASSERT_FLOAT_EQ(bodyX(), 0.f);
  player->crossFade("Run", 0.1f);
  rt->frame(kDt);  // the fade starts moving from the next frame
  EXPECT_NEAR(bodyX(), 0.f, 1e-5f);
  rt->frames(2, kDt);  // 0.04 s into a 0.1 s fade: weight 0.4 of Run
  EXPECT_NEAR(player->weight("Run"), 0.4f, 1e-4f);
  EXPECT_NEAR(player->weight("Default"), 0.6f, 1e-4f);
  // 0.4 of Run at x = 2 plus 0.6 of Default at x = 0 gives 0.8.
  EXPECT_NEAR(bodyX(), 0.8f, 1e-4f);
  EXPECT_TRUE(player->isPlaying("Default")) << "a clip fading out still plays";
  rt->frames(3, kDt);
  EXPECT_NEAR(bodyX(), 2.f, 1e-4f);
  EXPECT_FALSE(player->isPlaying("Default"));
  EXPECT_TRUE(player->isPlaying("Run"));
}

TEST_F(PlayerTest, CrossFadeFromNothingBlendsFromTheRestPose) {
  body->setLocalPosition({1, 0, 0});
  player->crossFade("Run", 0.2f);
  // Five counted frames are 0.1 s of a 0.2 s fade, so the weight is 0.5. The missing half is
  // filled by the body's own x = 1, which gives 0.5 * 2 + 0.5 * 1 = 1.5.
  rt->frames(1 + 5, kDt);  // the call's frame, then halfway
  EXPECT_NEAR(player->weight("Run"), 0.5f, 1e-4f);
  EXPECT_NEAR(bodyX(), 1.5f, 1e-4f);
}

TEST_F(PlayerTest, DeathClipAtSlowSpeedAdvancesThatMuchPerSecondThenNormally) {
  player->play("Run");
  rt->frame(kDt);
  player->crossFade("Die", 0.1f);
  player->setSpeed("Die", 0.03f);
  rt->frame(kDt);
  // The 0.1 s fade runs in game time, not at the clip's slow speed, so it is long over after this
  // second. "Die" then has full weight and the pitch is 0.03 * 90 = 2.7 degrees.
  rt->frames(50, kDt);  // one second of game time
  EXPECT_NEAR(player->time("Die"), 0.03f, 1e-4f);
  EXPECT_NEAR(bodyPitch(), 0.03f * 90.f, 0.05f);
  EXPECT_TRUE(player->isPlaying("Die"));

  player->setSpeed("Die", 1.f);
  // The clip continues from 0.03 s, so one more second takes it to 1.03, just past its length of
  // 1.
  rt->frames(50, kDt);
  EXPECT_FALSE(player->isPlaying("Die")) << "a clip that does not loop ends";
  EXPECT_NEAR(bodyPitch(), 90.f, 0.05f) << "and holds its last pose";
  rt->frames(5, kDt);
  EXPECT_NEAR(bodyPitch(), 90.f, 0.05f);
  EXPECT_FLOAT_EQ(player->speed("Die"), 1.f);
}

TEST_F(PlayerTest, SpeedFollowsScaledTime) {
  ls::Time::setTimeScale(0.5f);
  player->play("Die");
  rt->frame(kDt);
  rt->frames(10, kDt);
  // Ten frames of 0.02 s at half time scale move the clip 0.1 s, not 0.2.
  EXPECT_NEAR(player->time("Die"), 10 * kDt * 0.5f, 1e-5f);
}

TEST_F(PlayerTest, HalfwayRotationBlendIsASlerp) {
  player->addClip(std::make_shared<AnimationClip>(
      "Turn", 1.f, true, std::vector<Track>{{"Body", TrackProperty::LocalRotation, {{0, {0, 90, 0}}}}}));
  player->addClip(std::make_shared<AnimationClip>(
      "Face", 1.f, true, std::vector<Track>{{"Body", TrackProperty::LocalRotation, {{0, {0, 0, 0}}}}}));
  player->play("Face");
  rt->frame(kDt);
  player->crossFade("Turn", 0.2f);
  rt->frames(1 + 5, kDt);
  EXPECT_TRUE(ls::testing::near(body->localRotation(), Quat::euler(0, 45, 0), 0.6f));
}

TEST_F(PlayerTest, UnknownClipsAreRefusedAndLoggedOnce) {
  ls::log::Capture cap;
  EXPECT_FALSE(player->play("Jump"));
  EXPECT_FALSE(player->crossFade("Jump", 0.1f));
  player->setSpeed("Jump", 2);
  // Three calls name the missing clip but leave a single log line, so the player has to remember
  // which names it has already reported.
  EXPECT_EQ(cap.count("Jump"), 1u);
  EXPECT_FALSE(player->isPlaying("Jump"));
}

TEST_F(PlayerTest, PlayAutomaticallyStartsTheDefaultClip) {
  auto& other = ls::createObject("other");
  ls::createObject("Body", &other);
  auto& p = other.addComponent<AnimationPlayer>();
  p.addClip(holdAt("Idle", {0, 5, 0}));
  // Added second and held at a different height, so the test can tell the default clip from the
  // first one added.
  p.addClip(holdAt("Run", {0, 7, 0}));
  p.defaultClip = "Run";
  rt->frame(kDt);
  EXPECT_TRUE(p.isPlaying("Run"));
  EXPECT_FLOAT_EQ(other.find("Body")->localPosition().y, 7.f);
}

// --- state machine ---------------------------------------------------------------------------

class StateMachineTest : public PlayerTest {
 protected:
  void SetUp() override {
    // The base set-up must come first: it creates the root that the machine is added to and the
    // clips that the states name.
    PlayerTest::SetUp();
    machine = &root->addComponent<AnimationStateMachine>();
    // A state gives its own name, the clip it plays and that clip's speed. The first one listed is
    // current after the first frame.
    machine->states = {{"Idle", "Default", 1.f}, {"Run", "Run", 1.5f}, {"Dead", "Die", 1.f}};
    machine->transitions = {
        {"*", "Dead", "dead", Condition::True, 0, 0.1f},
        {"Idle", "Run", "speed", Condition::Greater, 0.1f, 0.1f},
        {"Run", "Idle", "speed", Condition::Less, 0.1f, 0.1f},
    };
  }
  AnimationStateMachine* machine = nullptr;
};

TEST_F(StateMachineTest, FloatThresholdsMoveBetweenStates) {
  rt->frame(kDt);
  EXPECT_EQ(machine->currentState(), "Idle");
  EXPECT_TRUE(player->isPlaying("Default"));
  machine->setFloat("speed", 3.5f);
  rt->frame(kDt);
  EXPECT_EQ(machine->currentState(), "Run");
  EXPECT_FLOAT_EQ(player->speed("Run"), 1.5f);
  rt->frames(10, kDt);
  EXPECT_NEAR(bodyX(), 2.f, 1e-4f);
  machine->setFloat("speed", 0.05f);
  rt->frames(10, kDt);
  EXPECT_EQ(machine->currentState(), "Idle");
  EXPECT_NEAR(bodyX(), 0.f, 1e-4f);
}

TEST_F(StateMachineTest, AnyStateTransitionsAndUnsetParameters) {
  rt->frame(kDt);
  EXPECT_FLOAT_EQ(machine->getFloat("never"), 0.f);
  EXPECT_FALSE(machine->getBool("dead"));
  machine->setBool("dead", true);
  machine->setFloat("speed", 5);  // the first matching transition in order wins
  // Both parameters were set before this one frame, so the "*" row and the Idle to Run row match
  // together. With the rows swapped the state here would be "Run".
  rt->frame(kDt);
  EXPECT_EQ(machine->currentState(), "Dead");
  rt->frames(5, kDt);
  EXPECT_EQ(machine->currentState(), "Dead") << "a transition into the current state is not taken";
}

}  // namespace
