// The player's rifle (the rig of the level's content) with scripted presses and drags on the
// sniper screen: its state table row by row, the clamps of the rig, the guidance label, the
// kill camera's flight and the "VICTORY" after it, and what a miss costs.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "battle_world.hpp"
#include "ls/audio/mixer.hpp"
#include "ls/battle/battle_screens.hpp"
#include "ls/battle/sniper.hpp"
#include "ls/engine/camera.hpp"
#include "ls/engine/input.hpp"
#include "ls/engine/layers.hpp"
#include "ls/engine/resources.hpp"
#include "ls/engine/screen.hpp"
#include "ls/sound/sound_manager.hpp"
#include "ls/uikit/controls.hpp"
#include "ls/uikit/layout.hpp"
#include "ls/uikit/tween.hpp"

namespace {

using namespace battletest;
using longshot::AIRunner;
using longshot::BaseRunner;
using longshot::BattleManager;
using longshot::Sniper;
using longshot::SniperScreen;
using longshot::SniperState;
using ls::testing::near;

/// A run that stands still: the replayed body waits where it is.
const char* kStandingRun = R"({"frames":[{"tick":0,"state":0}]})";

/// A sniper battle: the rig on a post 3.5 units up, looking along +z (its camera 6° down), the
/// replayed body 24 units ahead where the view meets it at hip height, and the sniper screen
/// shown on a 1920 × 1080 screen (its touch pad turns the raised scope 1° per pixel dragged:
/// 216 pixels of the 5° picture per pixel of travel).
class RigField : public ::testing::Test {
 public:
  static constexpr float kDt = 1.f / 30;
  static constexpr float kDegreesPerPixel = 1.f;

  explicit RigField(bool decoy = false, ls::Vec3 rigRotation = {}) {
    ls::screen::setDeviceSize(1920, 1080);
    w.runtime().setInputSource(input);
    w.game(PlayerMode::Sniper, kStandingRun);
    target = &w.body(decoy ? "Decoy" : "Target", {0, 0, 24}, false);
    if (decoy) target->object().addComponent<AIRunner>().timeCyc = 60;
    ls::SceneObject& post = ls::createObject("Post");
    post.setPosition({0, 3.5f, 0});
    auto rigTemplate = ls::resources::load<ls::Template>("Prefabs/SniperRig");
    EXPECT_TRUE(rigTemplate);
    rig = &ls::instantiate(rigTemplate->root(), &post);
    rig->setActive(false);
    rig->setLocalRotation(ls::Quat::euler(rigRotation));
    sniper = rig->getComponent<Sniper>();

    ls::Camera& ui = ls::ui::createUiCamera("UI Camera", ls::layers::kUI);
    ui.object().addComponent<ls::ui::UiCamera>();
    ls::SceneObject& root = ls::createObject("UI Root");
    root.setLayer(ls::layers::kUI);
    root.addComponent<ls::ui::UiRoot>();
    ls::SceneObject& container = ls::createObject("Screens", &root);
    container.setLayer(ls::layers::kUI);
    container.setActive(false);
    auto& screens = container.addComponent<longshot::ScreenManager>();
    screens.ScreenContainer = ls::Ref<ls::SceneObject>(&container);
    container.setActive(true);
    screens.SetScreen(longshot::GameScreen::SniperScreen);
    screen = dynamic_cast<SniperScreen*>(screens.GetScreen(longshot::GameScreen::SniperScreen, false));
    EXPECT_TRUE(screen);
    if (screen) screen->aimGain = kDegreesPerPixel * 1080.f / 5.f;

    bm = &w.manager([&](BattleManager& m) {
      m.RunnerPlayer = ls::Ref<ls::SceneObject>(&target->object());
      m.SniperPlayer = ls::Ref<ls::SceneObject>(rig);
      if (decoy) m.covers = {ls::Ref<ls::SceneObject>(&target->object())};
    });
    target->getComponent<ls::nav::NavAgent>()->warp({0, 0, 24});
    w.frames(1);
  }

  ls::Camera& camera() const { return *rig->find("SniperCamera")->getComponent<ls::Camera>(); }
  ls::SceneObject& gun() const { return *sniper->gun; }
  bool crossHair() const { return screen->crossHair->activeSelf(); }
  bool guide() const { return screen->textHuongDan->object().activeSelf(); }

  void frame() { w.frames(1, kDt); }
  void press() {
    input->setPointer(true, pointer);
    frame();
  }
  /// Frames with the pointer held, moving it by (`dx`, `dy`) pixels each frame (a pixel turns
  /// the view by a degree; dragging down looks down).
  void hold(int frames, float dx = 0, float dy = 0) {
    for (int i = 0; i < frames; ++i) {
      pointer.x += dx;
      pointer.y += dy;
      input->setPointer(true, pointer);
      frame();
    }
  }
  void release() {
    input->setPointer(false, pointer);
    frame();
  }
  /// Press and hold until the scope is up (0.25 s of slide).
  void raiseScope() {
    press();
    hold(9);
    ASSERT_EQ(sniper->state, SniperState::Aim);
  }
  size_t count(const std::string& name) const {
    size_t n = 0;
    ls::forEachObject(false, [&](ls::SceneObject& o) { n += o.name() == name; });
    return n;
  }

  BattleWorld w;
  std::shared_ptr<ls::ScriptedInput> input = std::make_shared<ls::ScriptedInput>();
  BaseRunner* target = nullptr;
  ls::SceneObject* rig = nullptr;
  Sniper* sniper = nullptr;
  SniperScreen* screen = nullptr;
  BattleManager* bm = nullptr;
  ls::Vec2 pointer{960, 540};
};

TEST_F(RigField, APressRaisesTheScopeAndItsEndTurnsAimingOn) {
  ASSERT_TRUE(sniper->animationPlayer);
  EXPECT_TRUE(sniper->animationPlayer->hasClip("Reload"));
  press();
  EXPECT_EQ(sniper->state, SniperState::Prepare);
  EXPECT_FLOAT_EQ(camera().fieldOfView, 35.f);
  hold(9);  // 0.3 s: the 0.25 s slide is over
  EXPECT_EQ(sniper->state, SniperState::Aim);
  EXPECT_TRUE(crossHair());
  EXPECT_FALSE(gun().activeSelf());
  EXPECT_FLOAT_EQ(camera().fieldOfView, 5.f);
  EXPECT_TRUE(near(camera().object().localPosition(), sniper->PosOnCrosshair));
}

TEST_F(RigField, ReleasingBeforeTheScopeIsUpFiresNothingAndRestoresTheView) {
  press();
  hold(3);
  ASSERT_EQ(sniper->state, SniperState::Prepare);
  release();
  EXPECT_EQ(sniper->state, SniperState::None);
  EXPECT_FLOAT_EQ(camera().fieldOfView, 35.f);
  EXPECT_TRUE(near(camera().object().localPosition(), {}));
  EXPECT_FALSE(camera().getComponent<ls::ui::TweenPosition>()->enabled());
  EXPECT_FALSE(crossHair());
  hold(0);
  frame();
  EXPECT_EQ(count("FX_LazerBeam_01"), 0u);
  EXPECT_EQ(target->m_state, longshot::RunnerState::idle);
}

TEST_F(RigField, AMissGoesThroughFireAndReloadAndCostsOnePointThreeSeconds) {
  raiseScope();
  hold(1, 4);  // 4° aside: past the body, into the ground
  release();
  const double fired = ls::Time::time();
  EXPECT_EQ(sniper->state, SniperState::Fire);
  // The frame of the shot already counts down: the state table acts on the state just set.
  EXPECT_NEAR(sniper->timeCyc, 0.3f - kDt, 1e-5f);
  EXPECT_EQ(count("FX_LazerBeam_01"), 1u);
  EXPECT_FALSE(bm->gameOver());

  double reloadAt = -1, noneAt = -1;
  bool reloadPlayedAfterTheSwitch = false;
  while (ls::Time::time() < fired + 2 && noneAt < 0) {
    frame();
    if (reloadAt < 0 && sniper->state == SniperState::Reload) {
      reloadAt = ls::Time::time();
      reloadPlayedAfterTheSwitch = sniper->animationPlayer->isPlaying("Reload");
      EXPECT_TRUE(gun().activeSelf());  // back from the scope
      EXPECT_FLOAT_EQ(camera().fieldOfView, 35.f);
      EXPECT_FALSE(crossHair());
    }
    if (sniper->state == SniperState::None) noneAt = ls::Time::time();
  }
  EXPECT_NEAR(reloadAt - fired, 0.3, kDt + 1e-3);
  EXPECT_TRUE(reloadPlayedAfterTheSwitch);
  EXPECT_NEAR(noneAt - fired, 1.3, 2 * kDt + 1e-3);
  EXPECT_TRUE(sniper->animationPlayer->isPlaying("Default"));
  EXPECT_EQ(target->m_state, longshot::RunnerState::idle);
  EXPECT_TRUE(w.results.empty());
}

TEST_F(RigField, AShotIntoTheGroundRaisesDustHalfASecondLaterAndNoBlood) {
  raiseScope();
  hold(1, 0, -10);  // 16° down: the ground 12 units ahead
  release();
  const double fired = ls::Time::time();
  while (count("FX_Impact_Stone_01") == 0 && ls::Time::time() < fired + 1) frame();
  EXPECT_NEAR(ls::Time::time() - fired, 0.5, kDt + 1e-3);
  EXPECT_EQ(count("FX_BloodSplat_01"), 0u);
}

TEST_F(RigField, TheRigsPitchAndYawStayWithinItsLimitsWhileItsLookTargetRunsOn) {
  struct Step {
    float dragDegrees;  // this step's drag, 1° per pixel
    float yaw;          // the rig's applied local yaw afterwards
  };
  const Step steps[] = {
      {-10, -10},  // local yaw 350 is read as -10: within the limits
      {30, 10},    // the target stands at 20: held at the upper limit
      {-15, 5},    // the target moves back from 20, not from the limit
      {-30, -15},  // the lower limit
  };
  raiseScope();
  for (const Step& s : steps) {
    SCOPED_TRACE(s.dragDegrees);
    hold(1, s.dragDegrees);
    EXPECT_NEAR(Sniper::SignedAngle(rig->localEulerAngles().y), s.yaw, 1e-3f);
    EXPECT_NEAR(rig->localEulerAngles().z, 0.f, 1e-3f);
  }
}

class PitchedRig : public RigField {
 public:
  PitchedRig() : RigField(false, {50, 0, 0}) {}
};

TEST_F(PitchedRig, APitchAboveTheLimitIsHeldAtIt) {
  raiseScope();
  hold(1);
  EXPECT_NEAR(Sniper::SignedAngle(rig->localEulerAngles().x), 35.f, 1e-3f);
}

TEST_F(RigField, AtTimeScaleZeroTheLookStepDoesNothing) {
  raiseScope();
  const ls::Quat before = rig->localRotation();
  ls::Time::setTimeScale(0);
  hold(3, 20);
  EXPECT_TRUE(near(rig->localRotation(), before));
  ls::Time::setTimeScale(1);
  hold(1, 5);
  EXPECT_FALSE(near(rig->localRotation(), before));
}

TEST_F(RigField, TheGuidanceShowsAtOnceHidesWithTheScopeAndReturnsThreeSecondsAfterTheReload) {
  EXPECT_TRUE(guide());  // the first frame of the battle
  raiseScope();
  EXPECT_FALSE(guide());
  hold(1, 4);
  release();
  for (int i = 0; i < 100 && sniper->state != SniperState::None; ++i) frame();
  ASSERT_EQ(sniper->state, SniperState::None);
  const double idle = ls::Time::time();
  while (!guide() && ls::Time::time() < idle + 5) frame();
  EXPECT_NEAR(ls::Time::time() - idle, 3.0, kDt + 1e-3);
}

TEST_F(RigField, TheCursorLocksAtTheFirstAimEscapeFreesItAndAReleaseLocksItAgain) {
  using ls::CursorLock;
  hold(3);
  release();
  EXPECT_EQ(ls::application::cursorLock(), CursorLock::None);  // the scope never came up
  raiseScope();
  hold(1);
  EXPECT_EQ(ls::application::cursorLock(), CursorLock::Locked);
  EXPECT_FALSE(ls::application::cursorVisible());
  hold(1, 4);
  release();  // a shot past the body
  input->pressKey(ls::Key::Escape);
  frame();  // reloading, not aiming
  EXPECT_EQ(ls::application::cursorLock(), CursorLock::None);
  EXPECT_TRUE(ls::application::cursorVisible());
  press();
  release();
  EXPECT_EQ(ls::application::cursorLock(), CursorLock::Locked);
}

/// A kill of the replayed body or of a computer runner: the same win either way.
class KillField : public RigField, public ::testing::WithParamInterface<bool> {
 public:
  KillField() : RigField(GetParam()) {}
};

TEST_P(KillField, AHitKillsInSlowMotionFliesTheKillCameraAndShowsVictoryAfterIt) {
  ls::SceneObject* bullet = sniper->bulletLastHit.get();
  ASSERT_TRUE(bullet);
  EXPECT_FALSE(bullet->activeSelf());
  raiseScope();
  const ls::Vec3 from = bullet->position();
  const ls::Vec3 aim = target->object().position() + ls::Vec3{0, 1, 0};
  release();
  const double shot = ls::Time::time();

  EXPECT_EQ(target->GetState(), longshot::RunnerState::dead);
  EXPECT_FLOAT_EQ(target->animationPlayer->speed("Die"), 0.03f);
  EXPECT_TRUE(bm->gameOver());
  EXPECT_FALSE(sniper->shootCamera->activeSelf());
  EXPECT_TRUE(bullet->activeSelf());
  EXPECT_FALSE(crossHair());
  EXPECT_EQ(ls::Camera::main(), bullet->getComponent<ls::Camera>());  // the kill camera shows

  const ls::Vec3 end =
      from + (aim - from).normalized() * (ls::distance(aim, from) - sniper->DistanceDienCamLastHit);
  double landed = -1;
  while (ls::Time::time() < shot + 4 && w.results.empty()) {
    frame();
    if (landed < 0 && !sniper->vienDan->activeSelf()) {
      landed = ls::Time::time();
      EXPECT_TRUE(near(bullet->position(), end, 1e-3f));
      EXPECT_FLOAT_EQ(target->animationPlayer->speed("Die"), 1.f);
    }
  }
  EXPECT_NEAR(landed - shot, 1.5, kDt + 1e-3);
  ASSERT_EQ(w.results.size(), 1u);
  EXPECT_EQ(w.results[0].what, "VICTORY");
  EXPECT_NEAR(w.results[0].time - landed, bm->TIME_STAY_FIRE_HIT, kDt + 1e-3);
  ASSERT_EQ(w.events.size(), 1u);
  EXPECT_EQ(w.events[0].what, "win_sniper");
  EXPECT_EQ(count("FX_BloodSplat_01"), 1u);
  EXPECT_NE(ls::application::cursorLock(), ls::CursorLock::Locked);  // the result wants the cursor
  EXPECT_TRUE(w.posts().empty());                                    // a sniper's battle uploads nothing
  // After the kill the rifle stands still.
  press();
  EXPECT_NE(sniper->state, SniperState::Prepare);
}

TEST_F(RigField, AKillWithoutAKillCameraStillEndsWithTheResult) {
  sniper->bulletLastHit.reset();
  raiseScope();
  release();
  ASSERT_TRUE(bm->gameOver());
  const double shot = ls::Time::time();
  while (w.results.empty() && ls::Time::time() < shot + 5) frame();
  ASSERT_EQ(w.results.size(), 1u);
  EXPECT_EQ(w.results[0].what, "VICTORY");
  EXPECT_NEAR(w.results[0].time - shot, bm->TIME_STAY_FIRE_HIT, kDt + 1e-3);
  ASSERT_EQ(w.events.size(), 1u);
  EXPECT_EQ(w.events[0].what, "win_sniper");
  EXPECT_FLOAT_EQ(target->animationPlayer->speed("Die"), 1.f);
}

/// Root mean square of what the null device mixed over `seconds` of frames from now.
float loudnessOver(RigField& f, float seconds) {
  ls::audio::NullDevice* device = ls::audio::mixer()->nullDevice();
  device->clearHistory();
  for (float t = 0; t < seconds; t += RigField::kDt) f.frame();
  const std::vector<float> mixed = device->history();
  double sum = 0;
  for (float v : mixed) sum += double(v) * v;
  return mixed.empty() ? 0.f : static_cast<float>(std::sqrt(sum / double(mixed.size())));
}

TEST_F(RigField, TheMusicGoesOnThroughTheKillCameraAndTheResult) {
  // The sound manager puts its listener on the first camera drawn: the scope camera, which the
  // kill switches off. Everything after the kill once went silent until the next scene.
  auto& sound = ls::createObject("Sound").addComponent<longshot::SoundManager>();
  frame();
  ASSERT_NE(camera().getComponent<ls::audio::AudioListener>(), nullptr);
  camera().getComponent<ls::audio::AudioListener>()->setVolume(0.8f);
  sound.PlayScreenSound({"Theme_Battle"});
  for (int i = 0; i < 75; ++i) frame();  // faded in
  const float before = loudnessOver(*this, 0.5f);
  ASSERT_GT(before, 0.01f);

  raiseScope();
  release();
  ASSERT_TRUE(bm->gameOver());
  const float flight = loudnessOver(*this, 1.f);
  while (w.results.empty() && ls::Time::time() < 10) frame();
  ASSERT_EQ(w.results.size(), 1u);
  const float result = loudnessOver(*this, 0.5f);
  // At least as loud as the music alone (impacts and the result's sound come on top).
  EXPECT_GT(flight, before * 0.8f);
  EXPECT_GT(result, before * 0.8f);
  // One listener, on the kill camera, as loud as the one it replaced.
  const auto listeners = ls::findComponents<ls::audio::AudioListener>();
  ASSERT_EQ(listeners.size(), 1u);
  EXPECT_EQ(&listeners[0]->object(), sniper->bulletLastHit.get());
  EXPECT_FLOAT_EQ(listeners[0]->volume(), 0.8f);
}

// The scope follows the pointer at any zoom: a pixel of travel moves the crosshair over one
// pixel of the picture, whatever the field of view (at 5° and a 1080-pixel screen, 100 pixels
// turn it 0.46°; through a scope twice as wide, twice as far).
TEST_F(RigField, TheScopeTurnsByOnePixelOfThePicturePerPixelOfTravelAtAnyZoom) {
  screen->aimGain = 1.f;
  raiseScope();
  ASSERT_FLOAT_EQ(camera().fieldOfView, 5.f);
  for (float fieldOfView : {5.f, 10.f}) {
    SCOPED_TRACE(fieldOfView);
    camera().fieldOfView = fieldOfView;
    const float before = Sniper::SignedAngle(rig->localEulerAngles().y);
    hold(1);  // the pad takes up the zoom
    hold(1, 100);
    const float turned = Sniper::SignedAngle(rig->localEulerAngles().y) - before;
    EXPECT_NEAR(turned, 100.f * fieldOfView / 1080.f, 0.01f);
  }
}

// A victim whose middle is behind a crate (only its chest shows above it): a flight towards its
// middle would end in the crate's face; the kill camera flies towards where the shot hit, and the
// victim is in view where it stops.
TEST_F(RigField, AKillBehindACrateKeepsTheVictimInViewOfTheKillCamera) {
  ls::SceneObject& crate = ls::createObject("Crate");
  crate.setPosition({0, 0.85f, 20});
  crate.addComponent<ls::BoxCollider>().size = {3, 1.7f, 1};
  raiseScope();
  hold(1, 0, 2.2f);  // 2.2° up: past the crate, onto the chest
  ls::SceneObject* bullet = sniper->bulletLastHit.get();
  const ls::Vec3 from = bullet->position();
  const ls::Vec3 middle = target->object().position() + ls::Vec3{0, 1, 0};
  auto toMiddle = ls::physics::raycast(from, (middle - from).normalized(), 50.f);
  ASSERT_TRUE(toMiddle && toMiddle->object == &crate) << "the crate does not hide the middle";
  release();
  ASSERT_TRUE(bm->gameOver()) << "the shot did not hit";
  while (sniper->vienDan->activeSelf() && ls::Time::time() < 5) frame();
  const ls::Vec3 end = bullet->position();
  const bool inCrate = std::fabs(end.x) < 1.5f && end.y < 1.7f && std::fabs(end.z - 20) < 0.5f;
  EXPECT_FALSE(inCrate);
  const ls::Vec3 chest = target->object().position() + ls::Vec3{0, 1.75f, 0};
  auto hit = ls::physics::raycast(end, (chest - end).normalized(), 50.f);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->object, &target->object());
}

INSTANTIATE_TEST_SUITE_P(ReplayedBodyOrDecoy, KillField, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Decoy" : "ReplayedBody"; });

}  // namespace
