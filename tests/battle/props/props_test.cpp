// Level props: the bridge's timeline and positions, the follow camera, the pulse timer, hiding
// on touch, the time-scale slider and the two test behaviours, each on its own timing.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "ls/anim/anim.hpp"
#include "ls/anim/timeline.hpp"
#include "ls/battle/props/camera_movement.hpp"
#include "ls/battle/props/disable_on_touch.hpp"
#include "ls/battle/props/ping_pong_timer.hpp"
#include "ls/battle/props/play_timeline.hpp"
#include "ls/battle/props/props.hpp"
#include "ls/battle/props/show_in_role.hpp"
#include "ls/battle/props/test_behaviours.hpp"
#include "ls/battle/props/time_scale_slider.hpp"
#include "ls/engine/input.hpp"
#include "ls/engine/random.hpp"
#include "ls/engine/resources.hpp"
#include "ls/engine/runtime.hpp"
#include "ls/engine/scene.hpp"
#include "ls/nav/world.hpp"
#include "ls/physics/collider.hpp"
#include "ls/testing/runtime_fixture.hpp"
#include "ls/uikit/callbacks.hpp"
#include "ls/uikit/uikit.hpp"

namespace longshot {
namespace {

using ls::SceneObject;
using ls::Vec3;
// Every frame count below converts to game time through this step: 30 frames are one second.
constexpr float kFrame = 1.f / 30.f;

// The fixture runs the engine on the props test content with a scripted pointer. Members
// initialise in declaration order, so `input` and `rt` both exist when the constructor body joins
// them, and `rt` is destroyed before `input`.
class PropsTest : public ::testing::Test {
 public:
  PropsTest() { rt->setInputSource(input); }
  void frames(int n, float dt = kFrame) { rt->frames(n, dt); }

  std::shared_ptr<ls::ScriptedInput> input = std::make_shared<ls::ScriptedInput>();
  ls::testing::RuntimeFixture rt{{.contentDir = std::string(LONGSHOT_TEST_DATA_DIR) + "/props",
                                  .then = [](ls::Runtime&) { registerPropComponents(); }}};
};

// The player and `PlayTimeline` sit on the rig, while the object they move is its child, which the
// clip's track finds by the name "Bridge".
TEST_F(PropsTest, PlayTimelineMovesTheBridgeAndDrivesItsTimeline) {
  SceneObject& rig = ls::createObject("BridgeRig");
  SceneObject& bridge = ls::createObject("Bridge", &rig);
  auto& player = rig.addComponent<ls::anim::TimelinePlayer>();
  auto clip = std::make_shared<ls::anim::AnimationClip>(
      "Lower", 2.f, false,
      std::vector<ls::anim::Track>{
          {"Bridge", ls::anim::TrackProperty::LocalPosition, {{0, {0, 6, 0}}, {2, {0, 0, 0}}}}});
  player.timeline.clip = clip;
  player.wrapMode = ls::anim::TimelineWrap::None;
  auto& props = rig.addComponent<PlayTimeline>();
  props.bridge = ls::Ref<SceneObject>(&bridge);
  props.openPos = {16, 6, -139};
  props.closePos = {16, -0.05f, -139};
  // `director` is not assigned by the test. The component finds the player on its own object, and
  // one frame is enough for it to have done so.
  frames(1);
  ASSERT_EQ(props.director.get(), &player);

  props.SetOpenBridge();
  EXPECT_EQ(bridge.position(), props.openPos);
  props.SetCloseBridge();
  EXPECT_EQ(bridge.position(), props.closePos);

  // Bound as content binds them: named entries of a callback list.
  ls::ui::CallbackList list;
  list.add(ls::ui::Callback::named(&rig, "PlayTimeline", "playAnim"));
  list.execute();
  EXPECT_TRUE(player.isPlaying());
  // With the keys at y 6 and y 0, 31 frames are 1.03 s and a straight descent gives 6 - 3 * 1.03 =
  // 2.9, inside the 0.15 allowed around 3. The 40 frames after that pass the two-second end.
  frames(31);  // one second of a two-second descent
  EXPECT_NEAR(bridge.localPosition().y, 3.f, 0.15f);
  frames(40);
  EXPECT_NEAR(bridge.localPosition().y, 0.f, 1e-4f);
  EXPECT_FALSE(player.isPlaying());
  list.set(ls::ui::Callback::named(&rig, "PlayTimeline", "stopAnim"));
  // The clip has already run out, so it is started again. Otherwise the player would be stopped
  // before `stopAnim` ran and the check would prove nothing.
  player.play();
  list.execute();
  EXPECT_FALSE(player.isPlaying());

  // Without a player or a bridge nothing happens, and nothing breaks.
  SceneObject& bare = ls::createObject("Bare");
  auto& lone = bare.addComponent<PlayTimeline>();
  frames(1);
  lone.playAnim();
  lone.stopAnim();
  lone.SetOpenBridge();
}

TEST_F(PropsTest, CameraMovementKeepsItsStartOffsetFromTheFollowedObject) {
  SceneObject& runner = ls::createObject("Runner");
  runner.setPosition({3, 0, -20});
  SceneObject& cam = ls::createObject("Camera");
  cam.setPosition({0, 10, -8});
  auto& follow = cam.addComponent<CameraMovement>();
  // The offset is taken as the component is added, before any frame, and it is the camera's own
  // position, not its distance from the runner. The camera must therefore be placed before
  // `addComponent`.
  EXPECT_EQ(follow.relCameraPos, (Vec3{0, 10, -8}));
  frames(1);
  EXPECT_EQ(cam.position(), (Vec3{0, 10, -8}));  // nothing followed: the origin plus the offset
  follow.Init(&runner);
  // For the second place, (-4, 2, -60) plus the offset (0, 10, -8) puts the camera at (-4, 12,
  // -68).
  for (Vec3 at : {Vec3{3, 0, -20}, Vec3{-4, 2, -60}}) {
    runner.setPosition(at);
    frames(1);
    EXPECT_EQ(cam.position(), at + Vec3(0, 10, -8));
  }
  // Destroying the followed object must not leave the camera hanging on to it: it falls back to
  // the origin plus the offset, as before `Init`.
  ls::destroy(runner);
  frames(2);
  EXPECT_EQ(cam.position(), (Vec3{0, 10, -8}));
}

// A rock between the followed body and where the camera would stand: the camera comes in along
// the line to just in front of it (and goes back out once the way is clear); a body is no rock.
TEST_F(PropsTest, CameraMovementAvoidingGeometryComesInFrontOfARockNeverIntoIt) {
  SceneObject& runner = ls::createObject("Runner");
  runner.setPosition({0, 0, 0});
  SceneObject& cam = ls::createObject("Camera");
  cam.setPosition({0, 5, -9});
  auto& follow = cam.addComponent<CameraMovement>();
  follow.avoidGeometry = true;
  follow.Init(&runner);
  SceneObject& rock = ls::createObject("Rock");
  rock.setPosition({0, 3, -5});
  rock.addComponent<ls::BoxCollider>().size = {4, 4, 2};
  frames(2);
  const Vec3 focus{0, follow.focusHeight, 0};
  const Vec3 at = cam.position();
  // On the line from the body's head height to the wanted place, in front of the rock's face.
  EXPECT_NEAR(ls::distance(focus, at) + ls::distance(at, Vec3{0, 5, -9}), ls::distance(focus, {0, 5, -9}), 1e-3f);
  EXPECT_GT(at.z, -4.f);
  EXPECT_LT(ls::distance(focus, at), ls::distance(focus, {0, 5, -9}));
  rock.setPosition({0, 3, 40});
  frames(2);
  EXPECT_EQ(cam.position(), (Vec3{0, 5, -9}));
  // Without the setting the camera keeps its offset whatever stands there.
  rock.setPosition({0, 3, -5});
  follow.avoidGeometry = false;
  frames(2);
  EXPECT_EQ(cam.position(), (Vec3{0, 5, -9}));
}

// An object of one role's battle (the runner's beacon, the cover markers) goes at creation in the
// other's; without a game root the battle is a runner's.
TEST_F(PropsTest, ShowInRoleKeepsAnObjectInItsRolesBattleOnly) {
  SceneObject& beacon = ls::createObject("Beacon");
  beacon.setActive(false);
  beacon.addComponent<ShowInRole>().role = PlayerMode::Runner;
  SceneObject& sniperOnly = ls::createObject("SniperOnly");
  sniperOnly.setActive(false);
  sniperOnly.addComponent<ShowInRole>().role = PlayerMode::Sniper;
  beacon.setActive(true);
  sniperOnly.setActive(true);
  frames(1);
  EXPECT_TRUE(beacon.activeSelf());
  EXPECT_FALSE(sniperOnly.activeSelf());
}

// The cycle is four seconds on and three off, so the nominal edges are at 4, 7, 11, 14 and 18
// seconds. The sample at 18.0 s still expects the tween on, as a switch may come a little after
// its edge.
TEST_F(PropsTest, PingPongTimerRunsTheTweenFourSecondsOfEverySeven) {
  SceneObject& o = ls::createObject("Pulse");
  auto& tween = o.addComponent<ls::ui::TweenScale>();
  tween.style = ls::ui::TweenStyle::PingPong;
  o.addComponent<PingPongTimer>();
  // (seconds of game time, tween on): at 30 frames a second.
  struct Case {
    float at;
    bool on;
  };
  float now = 0;
  for (const Case& c :
       {Case{0.5f, true}, Case{3.9f, true}, Case{4.1f, false}, Case{6.9f, false}, Case{7.1f, true},
        Case{10.9f, true}, Case{11.2f, false}, Case{14.2f, true}, Case{18.0f, true}, Case{18.3f, false}}) {
    // Only the frames since the last sample are run: from 0.5 s to 3.9 s that is 102. `now` then
    // adds the time really simulated, so rounding to whole frames does not build up over the
    // cases.
    const int n = static_cast<int>(std::lround((c.at - now) / kFrame));
    frames(n);
    now += float(n) * kFrame;
    EXPECT_EQ(tween.enabled(), c.on) << "at " << now << " s";
  }
}

// A delay of n frames hides the object on frame n + 1 after the release frame: with 2, it is still
// active for two more frames and gone on the third.
TEST_F(PropsTest, DisableOnTouchHidesAfterTheDelayOrWhenIdle) {
  struct Case {
    int delayInFrame;
    int hiddenOnFrameAfterRelease;
  };
  for (const Case& c : {Case{0, 1}, Case{2, 3}, Case{5, 6}}) {
    SCOPED_TRACE(c.delayInFrame);
    SceneObject& o = ls::createObject("Hint");
    o.addComponent<DisableOnTouch>().DelayInFrame = c.delayInFrame;
    frames(3);
    // Press and release each get a frame of their own, so that the component can see both states
    // of the pointer.
    input->setPointer(true, {10, 10});
    frames(1);
    input->setPointer(false, {10, 10});
    frames(1);  // the release frame
    EXPECT_TRUE(o.activeSelf());
    int after = 0;
    // The cap of 20 ends the loop if the object never hides, and the comparison below then fails
    // instead of the test hanging.
    while (o.activeSelf() && after < 20) {
      frames(1);
      ++after;
    }
    EXPECT_EQ(after, c.hiddenOnFrameAfterRelease);
    ls::destroy(o);
  }
  // No touch at all: it hides about two seconds after it was enabled.
  SceneObject& idle = ls::createObject("Idle");
  auto& hide = idle.addComponent<DisableOnTouch>();
  int n = 0;
  while (idle.activeSelf() && n < 200) {
    frames(1);
    ++n;
  }
  // 60 to 62 frames are 2.0 to 2.07 seconds, which leaves room for the frame on which the limit is
  // passed.
  EXPECT_GE(n, 60);
  EXPECT_LE(n, 62);
  // Enabled again: counting goes on from its last reset.
  idle.setActive(true);
  EXPECT_FALSE(hide.isTouched);
  EXPECT_EQ(hide.delayFrameCount, 0);
}

// The slider's 0 to 1 maps linearly onto 0.5 to 5, so the middle gives 0.5 + 0.5 * 4.5 = 2.75. The
// first frame applies the slider's starting value and fills both labels.
TEST_F(PropsTest, TimeScaleSliderMapsItsValueAndRestoresOneWhenDestroyed) {
  SceneObject& o = ls::createObject("Speed");
  auto& slider = o.addComponent<ls::ui::Slider>();
  slider.value = 0.5f;
  auto& minLb = ls::createObject("Min", &o).addComponent<ls::ui::Label>();
  auto& maxLb = ls::createObject("Max", &o).addComponent<ls::ui::Label>();
  auto& speed = o.addComponent<TimeScaleSlider>();
  speed.slider = ls::Ref<ls::ui::Slider>(&slider);
  speed.minLb = ls::Ref<ls::ui::Label>(&minLb);
  speed.maxLb = ls::Ref<ls::ui::Label>(&maxLb);
  frames(1);
  EXPECT_FLOAT_EQ(ls::Time::timeScale(), 2.75f);
  EXPECT_EQ(minLb.text, "0.5x");
  EXPECT_EQ(maxLb.text, "5x");
  EXPECT_FLOAT_EQ(speed.FromRate(0.f), 0.5f);
  EXPECT_FLOAT_EQ(speed.FromRate(1.f), 5.f);
  // Nothing here connects the slider to `onChange`, so the new value reaches the time scale only
  // when the list is executed by hand.
  slider.setValue(1.f, false);
  ls::ui::CallbackList onChange;
  onChange.add(ls::ui::Callback::named(&o, "TimeScaleSlider", "UpdateTimeScale"));
  onChange.execute();
  EXPECT_FLOAT_EQ(ls::Time::timeScale(), 5.f);
  speed.ResetTimeScale();
  EXPECT_FLOAT_EQ(ls::Time::timeScale(), 1.f);
  // The scale goes back to 5 first. After `ResetTimeScale` it was already 1, and the scene change
  // would have had nothing to restore.
  speed.UpdateTimeScale();
  ASSERT_TRUE(ls::scenes::load("Empty"));
  frames(1);
  EXPECT_FLOAT_EQ(ls::Time::timeScale(), 1.f);  // leaving the scene restores it
}

TEST_F(PropsTest, TestRunnerWandersToEntriesOtherThanTheFirstEveryTenSeconds) {
  ls::nav::NavBuildGeometry ground;
  ground.addBox(ls::Mat4::identity(), {0, -0.5f, 0}, {40, 1, 40}, 0);
  ASSERT_TRUE(ls::nav::world()->build(ground, {}).ok);
  // A fixed seed makes the picks the same on every run.
  ls::random::initState(7);
  SceneObject& walker = ls::createObject("Walker");
  walker.addComponent<ls::nav::NavAgent>().speed = 20.f;
  // The state machine is on a child, and the component has to find it there by itself, just as it
  // finds the agent on its own object.
  auto& sm = ls::createObject("Body", &walker).addComponent<ls::anim::AnimationStateMachine>();
  auto& wander = walker.addComponent<testRunner>();
  const Vec3 points[] = {{0, 0, 0}, {10, 0, 0}, {0, 0, 10}};
  for (Vec3 p : points) {
    SceneObject& mark = ls::createObject("Point");
    mark.setPosition(p);
    wander.pathList.emplace_back(&mark);
  }
  frames(1);
  ASSERT_NE(wander.agent.get(), nullptr);
  ASSERT_EQ(wander.anim.get(), &sm);
  // With the frame above this makes 291 frames, or 9.7 seconds.
  frames(29 * 10);  // under ten seconds: no pick yet
  EXPECT_FALSE(wander.agent->hasPath());
  int picks = 0, frame = 0;
  float lastTime = wander.time;
  bool fed = false;
  // 2400 frames are 80 seconds, ample for six picks ten seconds apart. If picks stop coming, the
  // loop ends and the count below fails.
  while (picks < 6 && frame < 30 * 80) {
    // The agent moves after every frame hook: the machine hears the speed it had coming in.
    const float before = wander.agent->currentSpeed();
    frames(1);
    ++frame;
    EXPECT_FLOAT_EQ(sm.getFloat("speed"), before);
    fed = fed || before > 1.f;
    // `time` changes only when a new entry is picked, so a change marks a pick and the difference
    // is the interval. Two frames of slack cover a pick that waits for the frame passing the
    // limit.
    if (wander.time != lastTime) {
      EXPECT_NEAR(wander.time - lastTime, testRunner::kRepickSeconds, 2 * kFrame);
      lastTime = wander.time;
      ++picks;
      const Vec3 d = wander.agent->destination();
      // Either of the two later entries will do, but the origin, entry 0, is ten units from both
      // and would fail.
      EXPECT_TRUE((d - points[1]).magnitude() < 0.5f || (d - points[2]).magnitude() < 0.5f)
          << d.x << " " << d.z;
    }
  }
  // Without this, a walker that never moved would pass the speed comparison with 0 against 0 on
  // every frame.
  EXPECT_TRUE(fed);
  EXPECT_EQ(picks, 6);
  // With one entry there is nothing to pick (entry 0 never is).
  wander.pathList.resize(1);
  // The path of the last pick is dropped first, so a path found after `AutoRun` could only come
  // from that call.
  wander.agent->resetPath();
  wander.AutoRun();
  EXPECT_FALSE(wander.agent->hasPath());
}

TEST_F(PropsTest, TestRandomPointDropsASphereOnItsRadiusEveryThreeSeconds) {
  SceneObject& marker = ls::createObject("Marker");
  marker.setPosition({5, 1, 2});
  auto& drop = marker.addComponent<testRandomPoint>();
  drop.radius = 2.f;
  // The interval has to be exceeded, not just reached: 90 frames make three seconds and drop
  // nothing, and two more bring the first sphere.
  frames(90);  // three seconds: not yet above them
  EXPECT_EQ(ls::findObject("Sphere"), nullptr);
  frames(2);
  auto spheres = [] {
    int n = 0;
    // Each comparison adds 0 or 1, so `n` is the number of objects with exactly that name.
    ls::forEachObject(false, [&](SceneObject& o) { n += o.name() == "Sphere"; });
    return n;
  };
  ASSERT_EQ(spheres(), 1);
  SceneObject* s = ls::findObject("Sphere");
  EXPECT_NEAR((s->position() - marker.position()).magnitude(), 2.f, 1e-4f);
  EXPECT_EQ(s->localScale(), Vec3::one() * 0.2f);
  frames(91);
  EXPECT_EQ(spheres(), 2);
  const Vec3 p = drop.GetRandomPoint({1, 1, 1});
  // The argument is subtracted from a random offset of length `radius`. Adding (1, 1, 1) back
  // leaves that offset, whose length is 2.
  EXPECT_NEAR((p + Vec3{1, 1, 1}).magnitude(), 2.f, 1e-4f);
}

}  // namespace
}  // namespace longshot

namespace longshot {
namespace {

// This one runs on the default content, without the props directory or any registered prop
// components. The root's name matters because the drop test searches for its spheres by it.
TEST(TestBehaviourContent, TheSphereMarkerLoadsWithoutARenderer) {
  ls::testing::RuntimeFixture rt;
  auto sphere = ls::resources::load<ls::Template>("Sphere");
  ASSERT_TRUE(sphere);
  EXPECT_EQ(sphere->root().name(), "Sphere");
}

}  // namespace
}  // namespace longshot
