/*
 * Runs timelines, particle systems and trails for a known number of fixed frames and compares the
 * outcome with hand-worked numbers. The three fixtures share one pattern: a RuntimeFixture, an
 * object with the component under test, and settings chosen to keep the arithmetic simple.
 * Timelines and particle systems start on play, and the first frame after it adds no time, so n
 * frames amount to n - 1 steps of 0.1 s. A trail needs no play call and lays a point in its first
 * frame.
 */
#include <gtest/gtest.h>

#include <memory>

#include "ls/anim/anim.hpp"
#include "ls/anim/particles.hpp"
#include "ls/anim/timeline.hpp"
#include "ls/engine/object.hpp"
#include "ls/engine/random.hpp"
#include "ls/engine/runtime.hpp"
#include "ls/testing/runtime_fixture.hpp"

namespace {

using ls::Vec3;
using namespace ls::anim;

constexpr float kDt = 0.1f;

// --- timeline --------------------------------------------------------------------------------

class TimelineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = &ls::createObject("level");
    bridge = &ls::createObject("Bridge", root);
    tl = &root->addComponent<TimelinePlayer>();
    // The bridge rises 10 units in one second, so its height is ten times the timeline's time, and
    // one frame is worth one unit.
    tl->timeline.clip = std::make_shared<AnimationClip>(
        "Open", 1.f, false,
        std::vector<Track>{{"Bridge", TrackProperty::LocalPosition, {{0, {0, 0, 0}}, {1, {0, 10, 0}}}}});
  }
  float bridgeY() const { return bridge->localPosition().y; }

  ls::testing::RuntimeFixture rt;
  ls::SceneObject* root = nullptr;
  ls::SceneObject* bridge = nullptr;
  TimelinePlayer* tl = nullptr;
};

TEST_F(TimelineTest, PlayAdvancesAndStopRewindsWithoutMovingNodes) {
  EXPECT_EQ(tl->state(), PlayState::Stopped);
  EXPECT_DOUBLE_EQ(tl->duration(), 1.0);
  tl->play();
  rt->frame(kDt);
  rt->frames(3, kDt);
  EXPECT_EQ(tl->state(), PlayState::Playing);
  EXPECT_NEAR(tl->time(), 0.3, 1e-5);
  EXPECT_NEAR(bridgeY(), 3.f, 1e-4f);
  tl->stop();
  rt->frames(3, kDt);
  EXPECT_EQ(tl->state(), PlayState::Stopped);
  EXPECT_DOUBLE_EQ(tl->time(), 0.0);
  // Stop sets the time back to 0 but does not sample the clip there, so the bridge stays at the
  // height of 0.3 s until play and a frame apply the start pose.
  EXPECT_NEAR(bridgeY(), 3.f, 1e-4f);
  tl->play();
  rt->frame(kDt);
  EXPECT_NEAR(bridgeY(), 0.f, 1e-4f) << "play after stop starts from the beginning";
}

TEST_F(TimelineTest, PauseHoldsAndPlayResumes) {
  tl->play();
  rt->frames(3, kDt);
  tl->pause();
  rt->frames(5, kDt);
  EXPECT_EQ(tl->state(), PlayState::Paused);
  EXPECT_NEAR(tl->time(), 0.2, 1e-5);
  tl->play();
  rt->frames(3, kDt);
  // The frame after a resume adds no time, just like the frame after a start: 0.2 plus two steps
  // of 0.1 gives 0.4.
  EXPECT_NEAR(tl->time(), 0.4, 1e-5);
}

TEST_F(TimelineTest, WrapModesAtTheEnd) {
  struct Case {
    TimelineWrap wrap;
    PlayState state;
    double time;
    float y;
  } cases[] = {
      {TimelineWrap::Hold, PlayState::Playing, 1.0, 10.f},
      {TimelineWrap::Loop, PlayState::Playing, 0.2, 2.f},
      {TimelineWrap::None, PlayState::Stopped, 0.0, 10.f},
  };
  for (const Case& c : cases) {
    // Needed between rows, because the Hold and Loop rows leave the timeline playing and the next
    // row must begin at 0.
    tl->stop();
    tl->wrapMode = c.wrap;
    tl->play();
    rt->frame(kDt);
    // This takes the timeline to 1.2 s, past its one-second clip. Hold clamps to 1.0 and still
    // counts as playing, Loop wraps to 0.2, and None applies the final pose before it stops and
    // rewinds, hence time 0 with the bridge at 10.
    rt->frames(12, kDt);
    EXPECT_EQ(tl->state(), c.state) << int(c.wrap);
    EXPECT_NEAR(tl->time(), c.time, 1e-4) << int(c.wrap);
    EXPECT_NEAR(bridgeY(), c.y, 1e-3f) << int(c.wrap);
  }
}

// --- particles -------------------------------------------------------------------------------

class ParticleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fx = &ls::createObject("fx");
    ps = &fx->addComponent<ParticleSystem>();
    ps->playOnAwake = false;
    ps->emissionRate = 10;
    ps->startLifetime = 0.5f;
    ps->startSpeed = 2;
    // A zero angle removes the random spread, so particles fly straight along the object's forward
    // axis, z, and their path can be computed.
    ps->coneAngle = 0;
  }
  ls::testing::RuntimeFixture rt;
  ls::SceneObject* fx = nullptr;
  ParticleSystem* ps = nullptr;
};

TEST_F(ParticleTest, EmitsAtItsRateAndParticlesDieAtTheirLifetime) {
  ps->play();
  EXPECT_TRUE(ps->isPlaying());
  rt->frame(kDt);
  rt->frames(3, kDt);  // 0.3 s at 10/s
  EXPECT_EQ(ps->particleCount(), 3u);
  // Ten particles have been born by now and the five older ones have reached the 0.5 s lifetime.
  rt->frames(7, kDt);  // one second: only the last half-second's particles live
  EXPECT_EQ(ps->particleCount(), 5u);
  // Straight forward at startSpeed: the oldest has flown 2 units/s for its age.
  const Particle& oldest = ps->particles().front();
  EXPECT_NEAR(oldest.position.z, oldest.age * 2.f, 1e-3f);
  EXPECT_NEAR(oldest.position.x, 0.f, 1e-4f);
}

TEST_F(ParticleTest, StopLetsParticlesFinishAndClearRemovesThem) {
  ps->play();
  rt->frames(5, kDt);
  ps->stop();
  EXPECT_FALSE(ps->isPlaying());
  EXPECT_TRUE(ps->isAlive());
  const size_t n = ps->particleCount();
  // No particle is older than 0.4 s when the system stops, and 0.2 s later the earliest ones have
  // passed 0.5 s while later ones may still live.
  rt->frames(2, kDt);
  EXPECT_LT(ps->particleCount(), n) << "no new particles after stop";
  // One second is twice the lifetime, so whatever was left is gone. isAlive turns false here,
  // whereas isPlaying did so at the stop call.
  rt->frames(10, kDt);
  EXPECT_FALSE(ps->isAlive());

  ps->play();
  rt->frames(5, kDt);
  ASSERT_TRUE(ps->isAlive());
  ps->clear();
  EXPECT_EQ(ps->particleCount(), 0u);
  EXPECT_TRUE(ps->isPlaying()) << "clear keeps a playing system playing";
  ps->stop(true);
  EXPECT_EQ(ps->particleCount(), 0u);
}

TEST_F(ParticleTest, NonLoopingSystemEndsAfterItsDurationAndLastParticle) {
  ps->looping = false;
  ps->duration = 0.3f;
  ps->burstCount = 4;
  ps->play();
  // The burst is emitted inside play, before a frame has run.
  EXPECT_EQ(ps->particleCount(), 4u);
  rt->frame(kDt);
  rt->frames(3, kDt);
  EXPECT_FALSE(ps->isEmitting());
  // A system that runs out of duration keeps counting as playing while particles live, unlike one
  // that was stopped by a call.
  EXPECT_TRUE(ps->isPlaying());
  // The last particles are born at about 0.3 s and die by about 0.8 s; these frames reach 0.9 s.
  rt->frames(6, kDt);
  EXPECT_FALSE(ps->isAlive());
  EXPECT_FALSE(ps->isPlaying());
}

TEST_F(ParticleTest, GravityColourAndSizeOverLifetimeAndTheParticleCap) {
  ps->gravityModifier = 1;
  ps->startSpeed = 0;
  ps->endSize = 0.f;
  ps->endColor = ls::Color{1, 1, 1, 0};
  // One step at this rate asks for 100 million particles, so only the cap can hold the count at
  // 50.
  ps->emissionRate = 1e9f;
  ps->maxParticles = 50;
  ps->play();
  rt->frame(kDt);
  rt->frame(kDt);
  EXPECT_EQ(ps->particleCount(), 50u);
  // New particles still have their start values, so one more step is needed for gravity and the
  // fades to show. With a start speed of 0, the downward velocity comes from gravity alone.
  rt->frame(kDt);
  const Particle& p = ps->particles().front();
  EXPECT_LT(p.position.y, 0.f);
  EXPECT_LT(p.velocity.y, 0.f);
  EXPECT_LT(p.size, 1.f);
  EXPECT_LT(p.color.a, 1.f);
}

TEST_F(ParticleTest, TheSameSeedGivesTheSameParticlesWithoutDrawingFromTheRuntimesGenerator) {
  ps->coneAngle = 30;
  // Both systems keep their default seed. This one also keeps the default rate and lifetime, so
  // the count check needs those defaults to give as many particles over 0.3 s as the fixture's
  // settings.
  auto& other = ls::createObject("fx2").addComponent<ParticleSystem>();
  other.playOnAwake = false;
  other.coneAngle = 30;
  other.startSpeed = ps->startSpeed;
  ls::random::initState(5);
  ps->play();
  other.play();
  rt->frames(4, kDt);
  ASSERT_EQ(ps->particleCount(), other.particleCount());
  for (size_t i = 0; i < ps->particleCount(); ++i)
    EXPECT_EQ(ps->particles()[i].velocity, other.particles()[i].velocity) << i;
  // The first draw after initState(5) must equal the first draw of a fresh generator seeded with
  // 5; a single draw made by either system would shift it.
  EXPECT_EQ(ls::random::value(), ls::random::Generator(5).value()) << "effects leave the game's draws alone";
}

// --- trails ----------------------------------------------------------------------------------

class TrailTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bullet = &ls::createObject("bullet");
    trail = &bullet->addComponent<TrailRenderer>();
    trail->time = 0.3f;
  }
  void moveFrames(int n) {
    for (int i = 0; i < n; ++i) {
      // The move comes before the frame, so the point laid in that frame is already at the new
      // place.
      bullet->translate({1, 0, 0});
      rt->frame(kDt);
    }
  }
  ls::testing::RuntimeFixture rt;
  ls::SceneObject* bullet = nullptr;
  TrailRenderer* trail = nullptr;
};

TEST_F(TrailTest, KeepsRecentPositionsForItsTimeWithWidthsByAge) {
  moveFrames(10);
  auto pts = trail->points();
  // Positions 7, 8, 9 and 10 remain, oldest first; the point at x = 6 is 0.4 s old and has
  // expired.
  ASSERT_EQ(pts.size(), 4u);  // ages 0.0 .. 0.3
  EXPECT_NEAR(pts.back().position.x, 10.f, 1e-4f);
  EXPECT_NEAR(pts.front().position.x, 7.f, 1e-4f);
  EXPECT_FLOAT_EQ(pts.back().width, trail->startWidth);
  EXPECT_LT(pts.front().width, pts.back().width);
}

TEST_F(TrailTest, StopClearAndTheRendererFlag) {
  moveFrames(3);
  trail->stop();
  EXPECT_FALSE(trail->isPlaying());
  // Half a second exceeds the trail's 0.3 s, so the three points laid earlier have time to expire.
  moveFrames(5);
  EXPECT_EQ(trail->pointCount(), 0u) << "old points expire, no new ones are laid";

  trail->play();
  moveFrames(2);
  bullet->setPosition({100, 0, 0});  // a pooled effect respawned elsewhere
  trail->clear();
  rt->frame(kDt);
  auto pts = trail->points();
  ASSERT_EQ(pts.size(), 1u);
  EXPECT_NEAR(pts[0].position.x, 100.f, 1e-4f) << "no streak from the previous place";

  trail->setEnabled(false);
  trail->clear();
  moveFrames(3);
  EXPECT_EQ(trail->pointCount(), 0u);
  trail->setEnabled(true);
  moveFrames(1);
  // Only the frame after re-enabling lays a point; the three moves made while disabled are not
  // filled in.
  EXPECT_EQ(trail->pointCount(), 1u);
}

}  // namespace
