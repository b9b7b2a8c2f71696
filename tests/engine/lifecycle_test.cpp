/*
 * Records the hooks of Spy components in a shared log and compares it with the exact order
 * expected as frames run, objects are switched off or destroyed, and routines wait. Each test
 * builds its own runtime, acts between frames or from within a hook, and steps time by a fixed
 * amount, so that waits end on a known frame. Logs are declared ahead of the runtime because the
 * hooks run by its teardown still write to them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ls/engine/object.hpp"
#include "ls/engine/routine.hpp"
#include "ls/engine/runtime.hpp"
#include "ls/engine/scene.hpp"
#include "ls/testing/runtime_fixture.hpp"
#include "spy.hpp"

namespace {

using ls::test::Spy;
// The engine on its own: no module is installed.
using TestRuntime = ls::testing::RuntimeFixture;
constexpr auto kBare = ls::testing::Setup::bare;

TEST(Lifecycle, HooksRunInOrderAcrossFrames) {
  std::vector<std::string> log;  // outlives the runtime, whose teardown still logs
  TestRuntime rt(kBare);
  auto& o = ls::createObject("spy");
  o.addComponent<Spy>(&log, "a");
  // Creation and enabling happen inside addComponent on an active object; start waits for the next
  // frame.
  EXPECT_EQ(log, (std::vector<std::string>{"a.create", "a.enable"}));
  log.clear();
  rt->frame(0.02f);
  // The start pass runs before the physics step and the frame callbacks of the same frame.
  EXPECT_EQ(log, (std::vector<std::string>{"a.start", "a.step", "a.frame", "a.after"}));
}

TEST(Lifecycle, ObjectCreatedDuringAFrameGetsItsFirstFrameOnTheNextOne) {
  std::vector<std::string> log;  // outlives the runtime, whose teardown still logs
  TestRuntime rt(kBare);
  struct Maker : ls::Component {
    std::vector<std::string>* log = nullptr;
    bool made = false;
    void onFrame() override {
      // onFrame runs again in the second frame, and without this guard another object would add
      // its lines to the log.
      if (made) return;
      made = true;
      ls::createObject("late").addComponent<Spy>(log, "late");
    }
  };
  ls::createObject("maker").addComponent<Maker>().log = &log;
  rt->frame(0.02f);
  // Only the immediate hooks are there: an object made during the frame callbacks gets neither
  // start nor after in that frame.
  EXPECT_EQ(log, (std::vector<std::string>{"late.create", "late.enable"}));
  log.clear();
  rt->frame(0.02f);
  EXPECT_EQ(log, (std::vector<std::string>{"late.start", "late.step", "late.frame", "late.after"}));
}

TEST(Lifecycle, DestroyIsDeferredToTheEndOfTheFrameAndHandlesThenReadEmpty) {
  std::vector<std::string> log;  // outlives the runtime, whose teardown still logs
  TestRuntime rt(kBare);
  auto& o = ls::createObject("victim");
  auto& spy = o.addComponent<Spy>(&log, "v");
  ls::Ref<ls::SceneObject> ref(&o);
  ls::Ref<Spy> spyRef(&spy);
  rt->frame(0.02f);
  log.clear();
  ls::destroy(o);
  EXPECT_TRUE(ref);  // still there until the frame ends
  rt->frame(0.02f);
  EXPECT_FALSE(ref);
  EXPECT_FALSE(spyRef);
  EXPECT_EQ(spyRef, nullptr);
  // The object still takes part in the whole frame after destroy was called, and disable comes
  // before destroy at its end.
  EXPECT_EQ(log, (std::vector<std::string>{"v.step", "v.frame", "v.after", "v.disable", "v.destroy"}));
}

TEST(Lifecycle, DeactivationDisablesChildrenAndInactiveObjectsWaitForTheirCreation) {
  std::vector<std::string> log;  // outlives the runtime, whose teardown still logs
  TestRuntime rt(kBare);
  auto& parent = ls::createObject("p");
  parent.setActive(false);
  auto& child = ls::createObject("c", &parent);
  child.addComponent<Spy>(&log, "c");
  EXPECT_TRUE(log.empty());  // not created until active
  parent.setActive(true);
  EXPECT_EQ(log, (std::vector<std::string>{"c.create", "c.enable"}));
  log.clear();
  parent.setActive(false);
  // Switching off the parent disables the child at once. The child's own flag stays set, so
  // activeSelf and activeInHierarchy differ below.
  EXPECT_EQ(log, (std::vector<std::string>{"c.disable"}));
  EXPECT_FALSE(child.activeInHierarchy());
  EXPECT_TRUE(child.activeSelf());
}

// Counts its steps in an int owned by the test, which must outlive the routine, and asks for the
// same wait until the limit is reached. With limit 2 it steps once at the start and once after the
// wait.
struct CountRoutine : ls::Routine {
  int* steps;
  ls::Wait next;
  int limit;
  CountRoutine(int* s, ls::Wait w, int l) : steps(s), next(std::move(w)), limit(l) {}
  ls::Wait step() override {
    ++*steps;
    return *steps >= limit ? ls::Wait::done() : next;
  }
};

TEST(Routines, FirstStepRunsInsideStartAndScaledWaitsStopAtScaleZero) {
  TestRuntime rt(kBare);
  auto& o = ls::createObject("owner");
  auto& c = o.addComponent<Spy>(nullptr, "x");
  int steps = 0;
  ls::startRoutine(c, std::make_unique<CountRoutine>(&steps, ls::Wait::seconds(0.5f), 2));
  EXPECT_EQ(steps, 1);
  ls::Time::setTimeScale(0);
  rt->frames(100, 1.f / 30.f);
  EXPECT_EQ(steps, 1);
  ls::Time::setTimeScale(1);
  // The wait of 0.5 s takes 15 frames of 1/30 s. After 14 only about 0.467 s have passed, and the
  // 100 frames at scale zero must have added nothing.
  rt->frames(14, 1.f / 30.f);
  EXPECT_EQ(steps, 1);
  rt->frame(1.f / 30.f);
  EXPECT_EQ(steps, 2);
}

TEST(Routines, RealTimeWaitsIgnoreTheTimeScaleAndOwnersDeactivationDropsThem) {
  TestRuntime rt(kBare);
  auto& o = ls::createObject("owner");
  auto& c = o.addComponent<Spy>(nullptr, "x");
  int real = 0, dropped = 0;
  ls::startRoutine(c, std::make_unique<CountRoutine>(&real, ls::Wait::realSeconds(0.1f), 2));
  ls::Time::setTimeScale(0);
  // Three frames make 0.09 s and the fourth 0.12 s, past the 0.1 s wait, though scaled time stands
  // still.
  rt->frames(4, 0.03f);
  EXPECT_EQ(real, 2);
  ls::Time::setTimeScale(1);
  ls::startRoutine(c, std::make_unique<CountRoutine>(&dropped, ls::Wait::nextFrame(), 5));
  // Off and on again with no frame between: the routine must not come back with its owner, so its
  // count stays at the 1 from the first step.
  o.setActive(false);
  o.setActive(true);
  rt->frames(3, 0.03f);
  EXPECT_EQ(dropped, 1);
}

TEST(Routines, EndOfFrameWaitReleasesAfterTheDrawOfTheSameFrame) {
  std::vector<std::string> log;  // outlives the runtime, whose teardown still logs
  TestRuntime rt(kBare);
  struct Starter : ls::Component {
    std::vector<std::string>* log;
    int steps = 0;
    struct R : ls::Routine {
      std::vector<std::string>* log;
      int n = 0;
      ls::Wait step() override {
        log->push_back("step" + std::to_string(n));
        // The first step sees n as 0 and waits for the end of the frame; the second sees 1 and
        // finishes.
        return n++ == 0 ? ls::Wait::endOfFrame() : ls::Wait::done();
      }
    };
    void onFrame() override {
      // Lets the routine be started on the first call only.
      if (steps++) return;
      auto r = std::make_unique<R>();
      r->log = log;
      ls::startRoutine(*this, std::move(r));
    }
  };
  ls::createObject("s").addComponent<Starter>().log = &log;
  rt->setDrawHook([&] { log.push_back("draw"); });
  rt->frame(0.02f);
  // step0 runs inside startRoutine, during the frame callbacks and so before the draw. Releasing
  // the wait a frame later would leave step1 out of this log.
  EXPECT_EQ(log, (std::vector<std::string>{"step0", "draw", "step1"}));
}

}  // namespace

namespace {

TEST(Lifecycle, ReEnablingAStartedComponentDoesNotStartItAgain) {
  std::vector<std::string> log;
  TestRuntime rt(kBare);
  auto& o = ls::createObject("o");
  auto& spy = o.addComponent<ls::test::Spy>(&log, "s");
  rt->frame(0.02f);
  log.clear();
  spy.setEnabled(false);
  rt->frame(0.02f);
  spy.setEnabled(true);
  rt->frame(0.02f);
  // The frame run while disabled leaves no line between disable and enable, and s.start is absent
  // because it ran in the first frame.
  EXPECT_EQ(log, (std::vector<std::string>{"s.disable", "s.enable", "s.step", "s.frame", "s.after"}));
}

TEST(Lifecycle, DestroyingOneComponentLeavesItsObject) {
  std::vector<std::string> log;
  TestRuntime rt(kBare);
  auto& o = ls::createObject("o");
  auto& a = o.addComponent<ls::test::Spy>(&log, "a");
  o.addComponent<ls::test::Spy>(&log, "b");
  rt->frame(0.02f);
  log.clear();
  ls::destroy(a);
  // The lookup skips a at once, although it stays on the object and still gets its hooks until the
  // frame ends.
  EXPECT_EQ(o.getComponent<ls::test::Spy>()->name, "b");  // a destroyed component is not found
  rt->frame(0.02f);
  EXPECT_EQ(o.components().size(), 1u);
  // Each phase goes through both components before the next phase begins, so a.step and b.step
  // come before a.frame.
  EXPECT_EQ(log, (std::vector<std::string>{"a.step", "b.step", "a.frame", "b.frame", "a.after", "b.after",
                                           "a.disable", "a.destroy"}));
}

TEST(Search, InactiveObjectsAreFoundOnlyWhenAskedFor) {
  TestRuntime rt(kBare);
  auto& root = ls::createObject("root");
  auto& hidden = ls::createObject("hidden", &root);
  hidden.addComponent<ls::test::Spy>(nullptr, "h");
  hidden.setActive(false);
  EXPECT_EQ(ls::findComponent<ls::test::Spy>(), nullptr);
  EXPECT_NE(ls::findComponent<ls::test::Spy>(true), nullptr);
  EXPECT_EQ(root.getComponentInChildren<ls::test::Spy>(), nullptr);
  EXPECT_NE(root.getComponentInChildren<ls::test::Spy>(true), nullptr);
  // The search upward begins at the object itself and finds its component without the flag, even
  // though the object is inactive.
  EXPECT_EQ(hidden.getComponentInParent<ls::test::Spy>(), hidden.getComponent<ls::test::Spy>());
  EXPECT_EQ(ls::findObject("hidden"), nullptr);
}

}  // namespace

namespace {

TEST(Scenes, AnObjectKeptAcrossLoadsStaysKeptWhenTakenOffItsParent) {
  TestRuntime rt(kBare);
  auto& keeper = ls::createObject("keeper");
  ls::keepAcrossScenes(keeper);
  auto& kid = ls::createObject("kid", &keeper);
  // Without a parent the child becomes a root of its own and must stay in the persistent scene,
  // not fall back to the active one.
  kid.setParent(nullptr);
  EXPECT_EQ(kid.scene(), &ls::scenes::persistent());
  EXPECT_EQ(keeper.scene(), &ls::scenes::persistent());
}

}  // namespace
