// Trigger volumes: enter and exit once each, in the step that first sees the change; exact
// shapes; colliders leaving the world; hooks that change the scene while events go out.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "colliders.hpp"

namespace {

using namespace ls;
using ls::test::addBox;
using ls::test::addCapsule;
using ls::test::addSphere;
using TestRuntime = ls::testing::RuntimeFixture;
using ls::test::TriggerLog;
using Log = std::vector<std::string>;

/// Moves its object to `target` in its physics step `atStep` (counted from 1).
struct StepMover : Component {
  int atStep = 0;
  Vec3 target;
  int steps = 0;
  void onPhysicsStep() override {
    if (++steps == atStep) object().setPosition(target);
  }
};

class TriggerTest : public ::testing::Test {
 protected:
  Log log;  // before the runtime: its teardown may still run hooks
  TestRuntime rt;

  BoxCollider& finish() {
    auto& t = addBox("Finish", {0, 0, 0}, {2, 2, 2}, true);
    t.object().addComponent<TriggerLog>(&log);
    return t;
  }
  CapsuleCollider& runner(Vec3 at) {
    auto& c = addCapsule("Runner", at);
    c.object().addComponent<TriggerLog>(&log);
    return c;
  }
};

TEST_F(TriggerTest, EnterAndExitArriveOnceEachInTheStepThatFirstSeesThem) {
  finish();
  auto& body = runner({5, 0, 0});
  rt.step();
  EXPECT_TRUE(log.empty());

  body.object().setPosition({0.5f, 0, 0});  // moved between steps, by setting the transform
  EXPECT_TRUE(log.empty());
  rt.step();
  EXPECT_EQ(log, (Log{"Finish+Runner", "Runner+Finish"}));
  rt.step();
  rt.step();
  body.object().setPosition({0.8f, 0.3f, 0});  // still inside
  rt.step();
  EXPECT_EQ(log.size(), 2u);
  EXPECT_EQ(rt.physics().overlapCount(), 1u);

  log.clear();
  body.object().setPosition({5, 0, 0});
  rt.step();
  EXPECT_EQ(log, (Log{"Finish-Runner", "Runner-Finish"}));
  rt.step();
  EXPECT_EQ(log.size(), 2u);
  EXPECT_EQ(rt.physics().overlapCount(), 0u);
}

TEST_F(TriggerTest, AMoveInsideAPhysicsStepIsReportedInThatStep) {
  finish();
  auto& body = runner({5, 0, 0});
  auto& mover = body.object().addComponent<StepMover>();
  mover.atStep = 3;
  mover.target = {0, 0, 0};
  rt.step();  // the mover starts and runs its first step in this frame
  rt.step();
  EXPECT_TRUE(log.empty());
  rt.step();  // the mover's third step
  EXPECT_EQ(log, (Log{"Finish+Runner", "Runner+Finish"}));
}

TEST_F(TriggerTest, OverlapIsExactNotByBoundingBoxes) {
  auto& trigger = addSphere("Zone", {0, 0, 0}, 1.f, true);
  trigger.object().addComponent<TriggerLog>(&log);
  // The boxes' bounds overlap the sphere's corner region, the shapes do not.
  auto& box = addBox("Crate", {1.3f, 1.3f, 0});
  rt.step();
  EXPECT_TRUE(log.empty());
  box.object().setPosition({1.2f, 0, 0});  // now the face cuts into the sphere
  rt.step();
  EXPECT_EQ(log, (Log{"Zone+Crate"}));
}

struct ShapeOverlapCase {
  const char* name;
  std::function<void()> build;  // places "Other" near a 2 x 2 x 2 trigger box at the origin
  bool overlaps;
};

TEST(TriggerShapes, EveryShapeKindOverlapsByItsExactShape) {
  const ShapeOverlapCase cases[] = {
      {"box",
       [] {
         addBox("Other", {1.4f, 0, 0});
       },
       true},
      {"box just apart",
       [] {
         addBox("Other", {1.6f, 0, 0});
       },
       false},
      {"rotated box reaches in",
       [] {
         addBox("Other", {1.6f, 0, 0}).object().setEulerAngles({0, 45, 0});
       },
       true},
      {"sphere",
       [] {
         addSphere("Other", {1.4f, 0, 0});
       },
       true},
      {"sphere just apart",
       [] {
         addSphere("Other", {1.55f, 0, 0});
       },
       false},
      {"scaled sphere",
       [] {
         addSphere("Other", {2.4f, 0, 0}).object().setLocalScale({3, 3, 3});
       },
       true},
      {"capsule from above",
       [] {
         addCapsule("Other", {0, 1.9f, 0});
       },
       true},
      {"capsule lying above",
       [] {
         addCapsule("Other", {0, 1.6f, 0}).direction = CapsuleCollider::Axis::X;
       },
       false},
      {"small box fully inside",
       [] {
         addBox("Other", {0, 0, 0}, {0.2f, 0.2f, 0.2f});
       },
       true},
      {"trigger with trigger",
       [] {
         addBox("Other", {1.4f, 0, 0}, Vec3::one(), true);
       },
       true},
  };
  for (const auto& c : cases) {
    Log log;
    TestRuntime rt;
    addBox("Zone", {0, 0, 0}, {2, 2, 2}, true).object().addComponent<TriggerLog>(&log);
    c.build();
    rt.step();
    EXPECT_EQ(log, c.overlaps ? Log{"Zone+Other"} : Log{}) << c.name;
  }
}

TEST_F(TriggerTest, ADeactivatedBodyLeavesItsPartnerAnExitAndComesBackWithAnEnter) {
  finish();
  auto& body = runner({0, 0, 0});
  rt.step();
  log.clear();

  body.object().setActive(false);
  EXPECT_EQ(rt.physics().overlapCount(), 0u);
  EXPECT_TRUE(log.empty());  // delivered in the step, not inside setActive
  rt.step();
  EXPECT_EQ(log, (Log{"Finish-Runner"}));  // the inactive side hears nothing

  log.clear();
  body.object().setActive(true);
  rt.step();
  EXPECT_EQ(log, (Log{"Finish+Runner", "Runner+Finish"}));
}

TEST_F(TriggerTest, DisablingOnlyTheColliderEndsTheOverlapForBothSides) {
  finish();
  auto& body = runner({0, 0, 0});
  rt.step();
  log.clear();
  body.setEnabled(false);
  rt.step();
  EXPECT_EQ(log, (Log{"Finish-Runner", "Runner-Finish"}));
  log.clear();
  rt.step();
  EXPECT_TRUE(log.empty());
}

TEST_F(TriggerTest, ADeactivatedTriggerTellsTheBodiesInsideThatTheyLeft) {
  auto& zone = finish();
  runner({0, 0, 0});
  rt.step();
  log.clear();
  zone.object().setActive(false);
  rt.step();
  EXPECT_EQ(log, (Log{"Runner-Finish"}));
}

TEST_F(TriggerTest, ADestroyedBodyEndsItsOverlapsWithoutAnExit) {
  finish();
  auto& body = runner({0, 0, 0});
  rt.step();
  log.clear();
  destroy(body.object());
  rt.step();  // destruction happens at the end of this frame
  rt.step();
  rt.step();
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(rt.physics().overlapCount(), 0u);
  EXPECT_EQ(rt.physics().colliderCount(), 1u);
}

TEST_F(TriggerTest, ABodyCreatedInsideATriggerEntersInTheFirstStep) {
  finish();
  rt.step();
  runner({0, 0, 0});
  rt.step();
  EXPECT_EQ(log, (Log{"Finish+Runner", "Runner+Finish"}));
}

TEST_F(TriggerTest, DisabledComponentsHearNothing) {
  finish();
  auto& body = runner({0, 0, 0});
  body.object().getComponent<TriggerLog>()->setEnabled(false);
  rt.step();
  EXPECT_EQ(log, (Log{"Finish+Runner"}));
}

TEST_F(TriggerTest, ScenerySameObjectCollidersAndPlainCollidersRaiseNoEvents) {
  finish();
  // A floor mesh through the trigger: scenery never enters.
  SceneObject& floor = createObject("Floor");
  floor.addComponent<TriggerLog>(&log);
  floor.addComponent<MeshCollider>().setMesh({{-5, 0, -5}, {5, 0, -5}, {5, 0, 5}, {-5, 0, 5}},
                                             {0, 1, 2, 0, 2, 3});
  // A body carrying its own sensor: the two colliders of one object ignore each other.
  auto& body = addCapsule("Walker", {10, 0, 0});
  body.object().addComponent<SphereCollider>().isTrigger = true;
  body.object().addComponent<TriggerLog>(&log);
  // Two overlapping plain colliders: no trigger between them.
  addBox("A", {-10, 0, 0}).object().addComponent<TriggerLog>(&log);
  addBox("B", {-10.5f, 0, 0}).object().addComponent<TriggerLog>(&log);
  rt.step();
  rt.step();
  EXPECT_TRUE(log.empty());
}

// Made a trigger on the ignore-raycast layer at creation, as a level's finish box does.
struct FinishZone : Component {
  Log* log = nullptr;
  explicit FinishZone(Log* l) : log(l) {}
  void onCreate() override {
    getComponent<BoxCollider>()->isTrigger = true;
    object().setLayer(layers::kIgnoreRaycast);
  }
  void onTriggerEnter(Collider& other) override { log->push_back("finish:" + other.object().name()); }
};

TEST_F(TriggerTest, AColliderMadeATriggerAtCreationWorksAndShotsPassThroughIt) {
  SceneObject& zone = createObject("Zone");
  zone.addComponent<BoxCollider>().size = {2, 2, 2};
  zone.addComponent<FinishZone>(&log);
  addBox("Wall", {0, 0, 10});
  runner({0, 0, 0});
  rt.step();
  EXPECT_EQ(log, (Log{"finish:Runner", "Runner+Zone"}));
  auto hit = physics::raycast({0, 0, -5}, {0, 0, 1});
  ASSERT_TRUE(hit);
  EXPECT_NE(hit->object, &zone);
}

// On enter: hides the entering object and drops a new body into the volume.
struct Spawner : Component {
  Log* log = nullptr;
  explicit Spawner(Log* l) : log(l) {}
  void onTriggerEnter(Collider& other) override {
    if (other.object().name() != "Runner") return;
    other.object().setActive(false);
    auto& s = addSphere("Spawned", {0, 0, 0});
    s.object().addComponent<TriggerLog>(log);
    destroy(*this);
  }
};

TEST_F(TriggerTest, HooksMayDeactivateAndCreateObjectsWhileEventsGoOut) {
  auto& zone = finish();
  zone.object().addComponent<Spawner>(&log);
  runner({0, 0, 0});
  rt.step();
  // The runner was hidden by the trigger's hook before its own enter went out.
  EXPECT_EQ(log, (Log{"Finish+Runner"}));
  log.clear();
  rt.step();
  EXPECT_EQ(log, (Log{"Finish-Runner", "Finish+Spawned", "Spawned+Finish"}));
  log.clear();
  rt.step();
  EXPECT_TRUE(log.empty());
}

TEST_F(TriggerTest, SeveralStepsInOneFrameEachSeeTheirOwnPlacement) {
  finish();
  auto& body = runner({5, 0, 0});
  auto& mover = body.object().addComponent<StepMover>();
  mover.atStep = 2;
  mover.target = {0, 0, 0};
  rt->frame(0.001f);  // starts the mover, no step yet
  rt->frame(3 * Time::fixedDeltaTime());
  EXPECT_EQ(log, (Log{"Finish+Runner", "Runner+Finish"}));
}

}  // namespace
