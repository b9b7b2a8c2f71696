/*
 * Checks the engine's conventions with small worked scenes: rotations, parenting, handles, the
 * clock, the camera, looking around and input. Apart from the pure math, each test makes a runtime
 * first, because objects, time, screen and input are reached through free functions that take no
 * runtime. Input tests set a scripted source, run a frame and only then read the state, since a
 * scripted change shows up with the next frame.
 */
#include <gtest/gtest.h>

#include "ls/engine/camera.hpp"
#include "ls/engine/input.hpp"
#include "ls/engine/look.hpp"
#include "ls/engine/screen.hpp"
#include "ls/testing/runtime_fixture.hpp"

namespace {

using ls::Quat;
using ls::Vec3;
// The engine on its own: no module is installed.
using TestRuntime = ls::testing::RuntimeFixture;
constexpr auto kBare = ls::testing::Setup::bare;

TEST(Math, EulerAnglesFollowTheYawPitchRollConvention) {
  // A yaw of +90 turns forward into +X; a positive pitch looks down.
  EXPECT_TRUE(ls::testing::near(Quat::euler(0, 90, 0) * Vec3::forward(), Vec3::right()));
  // Forward pitched by 30 degrees is about (0, -0.5, 0.87).
  Vec3 down = Quat::euler(30, 0, 0) * Vec3::forward();
  EXPECT_LT(down.y, 0);
  struct Case {
    Vec3 in, out;
  };
  // Angles read back from a quaternion lie within one turn from 0, so -10 returns as 350 and 370
  // as 10.
  const Case cases[] = {{{10, 20, 30}, {10, 20, 30}},
                        {{-10, 0, 0}, {350, 0, 0}},
                        {{0, 370, 0}, {0, 10, 0}},
                        {{45, 135, 0}, {45, 135, 0}}};
  for (const auto& c : cases) {
    Vec3 e = Quat::euler(c.in).eulerAngles();
    EXPECT_TRUE(ls::testing::near(e, c.out, 1e-2f));
  }
  EXPECT_TRUE(ls::testing::near(Quat::lookRotation({1, 0, 1}) * Vec3::forward(), Vec3{1, 0, 1}.normalized()));
  EXPECT_TRUE(ls::testing::near(ls::slerp(Vec3::forward(), Vec3::right(), 0.5f), Vec3{1, 0, 1}.normalized()));
}

TEST(Transform, ReparentingKeepsOrResetsWorldPlacement) {
  TestRuntime rt(kBare);
  auto& parent = ls::createObject("parent");
  parent.setPosition({10, 0, 0});
  parent.setRotation(Quat::euler(0, 90, 0));
  parent.setLocalScale({2, 2, 2});
  auto& child = ls::createObject("child");
  child.setPosition({10, 0, 5});
  child.setParent(&parent, true);
  EXPECT_TRUE(ls::testing::near(child.position(), {10, 0, 5}));
  // The world offset from the parent is (0, 0, 5). The parent's yaw of 90 points its +X along
  // world -Z, so that is -5 along its x, and its scale of 2 halves it to -2.5.
  EXPECT_TRUE(ls::testing::near(child.localPosition(), {-2.5f, 0, 0}));
  EXPECT_TRUE(ls::testing::near(parent.transformPoint({1, 0, 0}), {10, 0, -2}));
  auto& other = ls::createObject("other");
  other.setLocalPosition({1, 0, 0});
  // Without keeping the world placement the local values stay, and the object jumps from (1, 0, 0)
  // to (10, 0, -2).
  other.setParent(&parent, false);
  EXPECT_TRUE(ls::testing::near(other.localPosition(), {1, 0, 0}));
  EXPECT_TRUE(ls::testing::near(other.position(), {10, 0, -2}));
  // The target differs from the object's world position in z only, so the world forward must be +Z
  // although the parent is turned.
  other.lookAt({10, 0, 100});
  EXPECT_TRUE(ls::testing::near(other.forward(), Vec3::forward()));
  EXPECT_EQ(parent.find("child"), &child);
  EXPECT_EQ(child.siblingIndex(), 0);
  EXPECT_EQ(other.siblingIndex(), 1);
}

TEST(Handles, StaleHandlesNeverResolveToANewObjectInTheSameSlot) {
  TestRuntime rt(kBare);
  auto& a = ls::createObject("a");
  ls::Ref<ls::SceneObject> old(&a);
  ls::destroy(a);
  // A frame passes so that the destruction is complete and the slot can be free before b is made.
  rt->frame(0.02f);
  auto& b = ls::createObject("b");  // likely reuses the slot
  EXPECT_FALSE(old);
  // This must hold even when b gets the same slot, so a handle needs more than the slot to
  // identify its object.
  EXPECT_NE(old.get(), &b);
  EXPECT_EQ(old, ls::Ref<ls::SceneObject>());
}

TEST(Clock, PhysicsStepsFollowScaledTimeAndReportTheirLength) {
  TestRuntime rt(kBare);
  struct Counter : ls::Component {
    int steps = 0;
    float stepDt = 0;
    float frameDt = 0;
    void onPhysicsStep() override {
      ++steps;
      // Within a physics step deltaTime() is the length of the step, not of the frame around it.
      stepDt = ls::Time::deltaTime();
    }
    void onFrame() override { frameDt = ls::Time::deltaTime(); }
  };
  auto& c = ls::createObject("c").addComponent<Counter>();
  rt->frames(30, 1.f / 30.f);  // one second
  // One second in steps of 0.02 s is 50 steps.
  EXPECT_EQ(c.steps, 50);
  EXPECT_FLOAT_EQ(c.stepDt, 0.02f);
  EXPECT_NEAR(c.frameDt, 1.f / 30.f, 1e-6);
  ls::Time::setTimeScale(0.5f);
  rt->frames(30, 1.f / 30.f);
  // At half speed the second holds 0.5 s of game time: 25 more steps.
  EXPECT_EQ(c.steps, 75);
  ls::Time::setTimeScale(0);
  rt->frames(30, 1.f / 30.f);
  // At scale 0 no step runs, but frames go on with a delta of 0 and still count: 3 x 30 = 90.
  EXPECT_EQ(c.steps, 75);
  EXPECT_FLOAT_EQ(c.frameDt, 0.f);
  EXPECT_EQ(ls::Time::frameCount(), 90u);
}

TEST(Camera, ConversionsRoundTripAndRaysLeaveThroughTheScreenPoint) {
  TestRuntime rt(kBare);
  // Screen points are in pixels, so the size is set before the conversions.
  ls::screen::setDeviceSize(1280, 720);
  auto& o = ls::createObject("cam");
  o.setTag("MainCamera");
  o.setPosition({0, 10, -10});
  o.setRotation(Quat::euler(30, 0, 0));
  auto& cam = o.addComponent<ls::Camera>();
  EXPECT_EQ(ls::Camera::main(), &cam);
  Vec3 world{3, 0, 5};
  Vec3 vp = cam.worldToViewportPoint(world);
  // z is the depth in front of the camera; the way back to the world needs it.
  EXPECT_GT(vp.z, 0);
  EXPECT_TRUE(ls::testing::near(cam.viewportToWorldPoint(vp), world, 1e-3f));
  Vec3 sp = cam.worldToScreenPoint(world);
  // A screen point without depth fixes only a direction, so directions are compared and not
  // points.
  ls::Ray r = cam.screenPointToRay({sp.x, sp.y});
  Vec3 toWorld = (world - r.origin).normalized();
  EXPECT_TRUE(ls::testing::near(r.direction, toWorld, 1e-3f));
  // The offset (0, 0, -10) along the view direction (0, -0.5, 0.87) gives a depth of about -8.7.
  EXPECT_LT(cam.worldToViewportPoint({0, 10, -20}).z, 0);  // behind
  Vec3 centre = cam.viewportToWorldPoint({0.5f, 0.5f, 2});
  EXPECT_TRUE(ls::testing::near(centre, o.position() + o.forward() * 2, 1e-4f));
}

TEST(LookController, AddsTouchpadAxesToTheTargetsAndClampsPitch) {
  TestRuntime rt(kBare);
  auto input = std::make_shared<ls::ScriptedInput>();
  rt->setInputSource(input);
  auto& body = ls::createObject("body");
  auto& cam = ls::createObject("cam", &body);
  ls::FirstPersonLook look;
  look.init(body, cam);
  input->setAxis("TouchpadX", 5);
  input->setAxis("TouchpadY", -10);
  rt->frame(0.02f);
  look.lookRotation(body, cam);
  // An axis of 5 turns the body by 10 degrees, and -10 pitches the camera by +20: a factor of 2,
  // with y inverted.
  EXPECT_NEAR(body.localEulerAngles().y, 10, 1e-3);
  EXPECT_NEAR(cam.localEulerAngles().x, 20, 1e-3);
  // Each call adds the same axes again, even without a new frame; unclamped, the pitch would reach
  // 20 + 10 x 20 = 220.
  for (int i = 0; i < 10; ++i) look.lookRotation(body, cam);
  EXPECT_NEAR(cam.localEulerAngles().x, 90, 1e-2);
  EXPECT_EQ(ls::application::cursorLock(), ls::CursorLock::Locked);
  look.releaseCursorLock();
  EXPECT_EQ(ls::application::cursorLock(), ls::CursorLock::None);
  EXPECT_TRUE(ls::application::cursorVisible());
}

TEST(Input, ScriptedPointerGivesDownAndUpOnTheirFramesOnly) {
  TestRuntime rt(kBare);
  auto input = std::make_shared<ls::ScriptedInput>();
  rt->setInputSource(input);
  input->setPointer(true, {100, 200});
  rt->frame(0.02f);
  EXPECT_TRUE(ls::input::pointerDown());
  EXPECT_TRUE(ls::input::pointerHeld());
  rt->frame(0.02f);
  // Still pressed, but down belongs only to the frame of the change.
  EXPECT_FALSE(ls::input::pointerDown());
  input->setPointer(false, {100, 200});
  rt->frame(0.02f);
  EXPECT_TRUE(ls::input::pointerUp());
  input->pressKey(ls::Key::Escape);
  rt->frame(0.02f);
  // Escape and Back read as the same key.
  EXPECT_TRUE(ls::input::keyDown(ls::Key::Back));
  rt->frame(0.02f);
  // A scripted key press lasts one frame and needs no release.
  EXPECT_FALSE(ls::input::keyDown(ls::Key::Escape));
}

}  // namespace
