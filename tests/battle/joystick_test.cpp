// The runner's joystick driven by scripted pointer drags and steering keys: the drag threshold
// and radius, steering relative to the main camera, one recorded steering step per drawn frame,
// the stop on release, and keys that steer (and record) exactly as a drag does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "battle_world.hpp"
#include "ls/battle/joystick_controler.hpp"
#include "ls/engine/camera.hpp"
#include "ls/engine/input.hpp"
#include "ls/engine/layers.hpp"
#include "ls/engine/screen.hpp"
#include "ls/uikit/events.hpp"
#include "ls/uikit/layout.hpp"

namespace {

using namespace battletest;
using longshot::BaseRunner;
using longshot::BattleManager;
using longshot::JoystickControler;
using longshot::ReplayData;
using longshot::RunnerState;
using State = JoystickControler::State_e;
using ls::Vec2;
using ls::testing::near;

/// A runner battle on flat ground with the joystick on a 1920 × 1080 screen: the UI camera sees
/// 2 world units over the screen's height, so 540 pixels make one UI world unit (the radius
/// 0.15 is 81 pixels, the threshold 0.03 is 16.2 pixels).
struct JoystickRig {
  static constexpr float kPixelsPerUnit = 540.f;

  JoystickRig() {
    ls::screen::setDeviceSize(1920, 1080);
    w.runtime().setInputSource(input);
    w.game(PlayerMode::Runner);
    ls::SceneObject& camObject = ls::createObject("Main Camera");
    camObject.setTag("MainCamera");
    camObject.setPosition({0, 6, -10});
    mainCamera = &camObject.addComponent<ls::Camera>();
    mainCamera->cullingMask = ls::LayerMask::layer(0);
    body = &w.body("Runner", {0, 0, 0});
    bm = &w.manager([&](BattleManager& m) { m.RunnerPlayer = ls::Ref<ls::SceneObject>(&body->object()); });
    body->getComponent<ls::nav::NavAgent>()->warp({0, 0, 0});

    ls::Camera& ui = ls::ui::createUiCamera("UI Camera", ls::layers::kUI);
    ui.object().addComponent<ls::ui::UiCamera>();
    ls::SceneObject& root = ls::createObject("UI Root");
    root.setLayer(ls::layers::kUI);
    root.addComponent<ls::ui::UiRoot>();
    ls::SceneObject& pad = ls::createObject("Joystick", &root);
    pad.setActive(false);
    pad.setLayer(ls::layers::kUI);
    pad.setLocalPosition({-600, -250, 0});
    base = &ls::createObject("Base", &pad);
    knob = &ls::createObject("Knob", &pad);
    ls::SceneObject& area = ls::createObject("Area", &pad);
    for (ls::SceneObject* o : {base, knob, &area}) o->setLayer(ls::layers::kUI);
    auto& collider = area.addComponent<ls::ui::UiCollider>();
    collider.autoSize = false;
    collider.size = {700, 500};
    area.addComponent<ls::ui::EventListener>();
    area.addComponent<longshot::JoystickButton>();
    stick = &pad.addComponent<JoystickControler>();
    stick->rootTransform = ls::Ref<ls::SceneObject>(base);
    stick->moveStickTransform = ls::Ref<ls::SceneObject>(knob);
    stick->AreaCollidor = ls::Ref<ls::ui::UiCollider>(&collider);
    pad.setActive(true);
    w.frames(1);  // starts the UI (the area's press now reaches the joystick)
    rest = ui.worldToScreenPoint(base->position());
  }

  /// One drawn frame with the pointer held at `offset` pixels from where the base rests.
  void hold(Vec2 offset) {
    input->setPointer(true, {rest.x + offset.x, rest.y + offset.y});
    w.frames(1);
  }
  void release() {
    input->setPointer(false, {rest.x, rest.y});
    w.frames(1);
  }
  /// Press where the base rests, then hold the finger at `offset`: the touch becomes a drag.
  void startDrag(Vec2 offset) {
    hold({0, 0});
    hold(offset);
  }
  float knobDistance() const { return ls::distance(knob->position(), base->position()); }
  size_t runFrames() const {
    size_t n = 0;
    for (const auto& f : bm->replayData.frames) n += f.state == RunnerState::run;
    return n;
  }
  ls::Vec3 velocity() const { return body->getComponent<ls::nav::NavAgent>()->velocity(); }

  BattleWorld w;
  std::shared_ptr<ls::ScriptedInput> input = std::make_shared<ls::ScriptedInput>();
  ls::Camera* mainCamera = nullptr;
  BaseRunner* body = nullptr;
  BattleManager* bm = nullptr;
  JoystickControler* stick = nullptr;
  ls::SceneObject* base = nullptr;
  ls::SceneObject* knob = nullptr;
  ls::Vec3 rest;
};

class JoystickField : public ::testing::Test, public JoystickRig {};

TEST_F(JoystickField, APressPutsTheBaseUnderTheFingerAndSwitchesTheAreaOff) {
  const ls::Vec3 before = base->position();
  hold({40, -30});
  EXPECT_EQ(stick->State(), State::Down);
  EXPECT_TRUE(near(base->position(), before + ls::Vec3{40, -30, 0} / kPixelsPerUnit, 1e-4f));
  EXPECT_FLOAT_EQ(base->position().z, before.z);  // the UI's own plane, not the camera's
  EXPECT_FALSE(stick->AreaCollidor->enabled());
  release();
  w.frames(1);
  EXPECT_EQ(stick->State(), State::None);
  EXPECT_TRUE(stick->AreaCollidor->enabled());
  EXPECT_TRUE(near(base->position(), before, 1e-5f));
}

TEST_F(JoystickField, AFingerBecomesADragBeyondTheThresholdAndTheKnobStaysWithinTheRadius) {
  struct Case {
    float pixels;  // straight up from the press
    State state;
    float knob;  // UI world units from the base
  };
  const Case cases[] = {
      {10, State::Down, 10 / kPixelsPerUnit},  // within the 16.2-pixel threshold
      {20, State::Drag, 20 / kPixelsPerUnit},
      {270, State::Drag, 0.15f},  // 0.5 units out: held at the radius
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pixels);
    startDrag({0, c.pixels});
    EXPECT_EQ(stick->State(), c.state);
    hold({0, c.pixels});  // a drag steers from its next frame on
    EXPECT_NEAR(knobDistance(), c.knob, 1e-4f);
    const ls::Vec3 dir = (knob->position() - base->position()).normalized();
    EXPECT_TRUE(near(dir, ls::Vec3{0, 1, 0}, 1e-4f));
    EXPECT_EQ(body->m_state, c.state == State::Drag ? RunnerState::run : RunnerState::idle);
    release();
    w.frames(2);
  }
}

TEST_F(JoystickField, SteeringFollowsTheMainCamerasYaw) {
  struct Case {
    float yaw;
    Vec2 push;
    ls::Vec3 runs;
  };
  const Case cases[] = {
      {0, {0, 100}, {0, 0, 1}},   {0, {100, 0}, {1, 0, 0}},    {90, {0, 100}, {1, 0, 0}},
      {90, {100, 0}, {0, 0, -1}}, {180, {0, 100}, {0, 0, -1}}, {-45, {0, 100}, {-0.7071f, 0, 0.7071f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "yaw " << c.yaw << " push " << c.push.x << "," << c.push.y);
    mainCamera->object().setEulerAngles({20, c.yaw, 0});
    startDrag(c.push);
    hold(c.push);
    // The point is recorded in hundredths, but far out: within a tenth of a degree.
    EXPECT_TRUE(near(velocity().normalized(), c.runs, 2e-3f));
    EXPECT_NEAR(velocity().magnitude(), body->speed, 1e-3f);  // all or nothing: full speed
    release();
    w.frames(2);
  }
}

TEST_F(JoystickField, EveryDrawnFrameOfADragRecordsOneSteeringStepAFixedDistanceAhead) {
  startDrag({0, 100});
  const size_t before = runFrames();
  EXPECT_EQ(before, 0u);  // the press and the frame that found the drag steer nothing
  for (int i = 0; i < 12; ++i) {
    hold({0, 100});
    const ls::Vec3 at = body->object().position();  // where it steered from (agents move in steps)
    ASSERT_EQ(runFrames(), static_cast<size_t>(i + 1));
    const auto& f = bm->replayData.frames.back();
    ASSERT_TRUE(f.runData);
    EXPECT_EQ(f.tick, bm->tickNumber());
    // However long the frame, and the first one after the press too.
    EXPECT_NEAR(ls::distance(longshot::ToWorld(f.runData->ptJS), at), BaseRunner::kSteerAhead, 0.02f);
  }
}

/// A second's drag straight up at `fps`: how far the body ran, and how far off the straight line.
struct Dragged {
  float along = 0;
  float across = 0;
};
Dragged dragFor(float fps, float yaw) {
  JoystickRig f;
  f.mainCamera->object().setEulerAngles({20, yaw, 0});
  f.w.frames(1);
  const float dt = 1.f / fps;
  f.hold({0, 0});
  f.hold({0, 100});
  f.input->setPointer(true, {f.rest.x, f.rest.y + 100});
  const ls::Vec3 from = f.body->object().position();
  const double start = ls::Time::time();
  while (ls::Time::time() < start + 1.0 - 1e-4) f.w.frames(1, dt);
  const ls::Vec3 ran = f.body->object().position() - from;
  const ls::Vec3 way = ls::Quat::euler(0, yaw, 0) * ls::Vec3{0, 0, 1};
  return {ls::dot(ran, way), ls::distance(ran, way * ls::dot(ran, way))};
}

TEST(JoystickFrameRates, TheBodyRunsAtItsSpeedAlongTheStickAtAnyFrameRate) {
  // The point a frame's run ahead fell to the record's hundredths: at 1000 fps it was the body's
  // own place and the body stood; at 30 fps a skewed heading. 33° keeps the way off the axes.
  for (float fps : {1.f, 30.f, 240.f, 1000.f}) {
    SCOPED_TRACE(testing::Message() << fps << " fps");
    const Dragged d = dragFor(fps, 33.f);
    // A second of running, give or take a frame (a frame's game time is at most a third of a
    // second) and a physics step.
    const float frame = std::min(1.f / fps, 1.f / 3);
    EXPECT_NEAR(d.along, 5.f, 5.f * (frame + 0.02f) + 1e-3f);
    EXPECT_LT(d.across, 0.01f);
  }
}

TEST_F(JoystickField, ReleasingStopsTheRunnerInTheNextFrameAndRecordsOneStop) {
  startDrag({0, 100});
  for (int i = 0; i < 5; ++i) hold({0, 100});
  ASSERT_EQ(body->m_state, RunnerState::run);
  const size_t frames = bm->replayData.frames.size();
  release();
  EXPECT_EQ(stick->State(), State::Up);
  EXPECT_EQ(bm->replayData.frames.size(), frames);
  w.frames(1);
  EXPECT_EQ(stick->State(), State::None);
  EXPECT_EQ(body->m_state, RunnerState::idle);
  EXPECT_EQ(velocity().magnitude(), 0.f);
  ASSERT_EQ(bm->replayData.frames.size(), frames + 1);
  EXPECT_EQ(bm->replayData.frames.back().state, RunnerState::idle);
  EXPECT_FALSE(bm->replayData.frames.back().runData);
}

TEST_F(JoystickField, ATapSnapsTheRunnerOntoTheMeshAndRecordsOnlyAStop) {
  const auto onMesh = ls::nav::world()->samplePosition({0.4f, 0, 0.3f}, 1.f);
  ASSERT_TRUE(onMesh);
  body->object().setPosition({0.4f, 0.8f, 0.3f});  // knocked off the mesh
  hold({0, 0});
  hold({3, 2});
  EXPECT_TRUE(near(body->object().position(), onMesh->position, 0.02f));
  release();
  w.frames(1);
  ASSERT_EQ(bm->replayData.frames.size(), 1u);
  EXPECT_EQ(bm->replayData.frames[0].state, RunnerState::idle);
}

TEST_F(JoystickField, ATapShorterThanAFrameEndsTheTouch) {
  ls::InputFrame tap;
  tap.pointerPosition = {rest.x, rest.y};
  tap.pointerPressed = tap.pointerReleased = true;  // down and up within one frame
  input->queue(tap);
  input->setPointer(false, {rest.x, rest.y});
  w.frames(1);
  EXPECT_EQ(stick->State(), State::Down);
  w.frames(2);
  EXPECT_EQ(stick->State(), State::None);
  EXPECT_TRUE(stick->AreaCollidor->enabled());
}

TEST_F(JoystickField, OnceTheBattleIsOverADragUnderWayNeitherRecordsNorMovesAndNoKeyStartsATouch) {
  startDrag({0, 100});
  for (int i = 0; i < 5; ++i) hold({0, 100});
  ASSERT_EQ(body->m_state, RunnerState::run);
  bm->GameOver(false);
  const size_t frames = bm->replayData.frames.size();
  const ls::Vec3 at = body->object().position();
  for (int i = 0; i < 30; ++i) hold({0, 100});  // the finger stays down on the stick
  EXPECT_EQ(bm->replayData.frames.size(), frames);
  EXPECT_EQ(body->object().position(), at);
  EXPECT_EQ(body->m_state, RunnerState::idle);
  EXPECT_EQ(stick->State(), State::None);
  EXPECT_TRUE(near(knob->position(), base->position(), 1e-5f));
  release();
  // A new press on the area, and W on the keyboard, start nothing.
  hold({0, 0});
  hold({0, 100});
  input->setPointer(false, {rest.x, rest.y});
  for (int i = 0; i < 10; ++i) {
    ls::InputFrame k;
    k.keysHeld = {ls::Key::W};
    input->queue(k);
    w.frames(1);
    EXPECT_EQ(stick->State(), State::None);
  }
  EXPECT_EQ(bm->replayData.frames.size(), frames);
  EXPECT_EQ(body->object().position(), at);
}

TEST_F(JoystickField, WithoutAUiCameraTheJoystickRests) {
  stick->SetCamera(nullptr);
  startDrag({0, 100});
  hold({0, 100});
  EXPECT_TRUE(bm->replayData.frames.empty());
  EXPECT_EQ(body->m_state, RunnerState::idle);
}

/// The record of a run steered up and then right, by drags or by keys: a press, the frame that
/// finds the drag, then steering frames, a release and the stop.
ReplayData steeredRun(bool keys) {
  JoystickRig f;
  auto frame = [&](ls::Key key, Vec2 drag) {
    if (keys) {
      f.input->setPointer(false, {0, 0});
      ls::InputFrame k;
      if (key != ls::Key::None) k.keysHeld = {key};
      f.input->queue(k);
      f.w.frames(1);
    } else {
      f.hold(drag);
    }
  };
  auto push = [&](Vec2 dir, ls::Key key, int frames) {
    frame(key, {0, 0});
    for (int i = 1; i < frames; ++i) frame(key, dir * 100);
    if (keys)
      frame(ls::Key::None, {});
    else
      f.release();
    f.w.frames(2);
  };
  push({0, 1}, ls::Key::W, 20);
  push({1, 0}, ls::Key::ArrowRight, 15);
  return f.bm->replayData;
}

TEST(JoystickKeys, SteeringKeysRecordTheRunADragRecords) {
  const ReplayData byDrag = steeredRun(false);
  const ReplayData byKeys = steeredRun(true);
  ASSERT_GT(byDrag.frames.size(), 25u);
  EXPECT_EQ(byKeys.frames.size(), byDrag.frames.size());
  EXPECT_EQ(byKeys, byDrag);
}

}  // namespace
