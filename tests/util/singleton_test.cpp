// Singleton base: find or create, keeping across scene loads, duplicates, refusal after
// destruction, and a fresh start with a new runtime.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "ls/core/log.hpp"
#include "ls/engine/object.hpp"
#include "ls/engine/runtime.hpp"
#include "ls/engine/scene.hpp"
#include "ls/testing/runtime_fixture.hpp"
#include "ls/util/singleton.hpp"

namespace {

using ls::testing::suiteContentDir;
using TestRuntime = ls::testing::RuntimeFixture;

// Follows Instance() through the life of a runtime: finding a placed component, creating a missing
// one, reporting duplicates and refusing after destruction. The tests judge it by the returned
// pointer, the number of live components and, in most cases, the captured log lines. A log capture
// is usually opened before the runtime so that messages from startup are counted too. Destruction
// is remembered per type until a new runtime starts, which is why the order of reading, loading,
// destroying and running a frame matters in each case.
constexpr const char* kCreated = "is needed in the scene, so '";
// Compared as a whole line further down, so the double space before the dash and the way the
// pieces join are part of the expected text.
constexpr const char* kDuplicate =
    "[Singleton] Something went really wrong  - there should never be more than 1 singleton! Reopening the "
    "scene "
    "might fix it.";

// Each test uses its own T: the refusal after destruction is per type and lasts the run.
template <int N>
struct Service : longshot::Singleton<Service<N>> {
  // Counts the creation hook per instance, so a value of 1 shows both that the hook ran and that
  // it did not run twice.
  int creates = 0;
  void onCreate() override { ++creates; }
};

struct Named : longshot::Singleton<Named> {
  // Takes the place of the type's own text in object names and messages.
  static constexpr std::string_view kSingletonName = "HTTP";
};

void loadLevel(TestRuntime& rt) {
  ASSERT_TRUE(ls::scenes::load("Level"));
  // The scene switch is checked only after a frame has run. As in any helper, a failed ASSERT
  // leaves this function but not the calling test.
  rt->frame(0.02f);
  ASSERT_EQ(ls::scenes::activeName(), "Level");
}

TEST(Singleton, PlacedInstanceIsReturnedAndSurvivesTheNextSceneLoad) {
  using S = Service<1>;
  ls::log::Capture logs;
  TestRuntime rt(suiteContentDir());
  auto& placed = ls::createObject("placed").addComponent<S>();
  // This first read is what lets the placed object outlive the load below; the unread copy in the
  // Service<6> test goes away with its scene.
  EXPECT_EQ(S::Instance(), &placed);
  EXPECT_EQ(S::Instance(), &placed);
  loadLevel(rt);
  EXPECT_EQ(S::Instance(), &placed);
  EXPECT_EQ(ls::findObject("placed"), &placed.object());
  // Finding a placed instance is silent; log lines belong to creation, duplicates and refusal.
  EXPECT_EQ(logs.count("[Singleton]"), 0u);
  EXPECT_EQ(ls::findComponents<S>().size(), 1u);
}

TEST(Singleton, MissingInstanceIsCreatedOnceOnAKeptObject) {
  using S = Service<2>;
  ls::log::Capture logs;
  TestRuntime rt(suiteContentDir());
  S* made = S::Instance();
  ASSERT_NE(made, nullptr);
  // The hook has already run by the time Instance() returns.
  EXPECT_EQ(made->creates, 1);
  const std::string name = "(singleton) " + S::TypeText();
  EXPECT_EQ(made->object().name(), name);
  EXPECT_EQ(S::TypeText(), "(anonymous namespace)::Service<2>");
  const auto lines = logs.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, ls::log::Level::Info);
  // rfind with position 0 matches only at the start, so this checks the beginning of the line and
  // leaves the rest open.
  EXPECT_EQ(
      lines[0].text.rfind(
          "[Singleton] An instance of " + S::TypeText() + " is needed in the scene, so '" + name + "'", 0),
      0u);
  EXPECT_EQ(S::Instance(), made);
  loadLevel(rt);
  EXPECT_EQ(S::Instance(), made);
  EXPECT_EQ(logs.count(kCreated), 1u);
}

TEST(Singleton, TwoPlacedInstancesAreReportedAndOneIsReturned) {
  using S = Service<3>;
  ls::log::Capture logs;
  TestRuntime rt(suiteContentDir());
  auto& a = ls::createObject("a").addComponent<S>();
  auto& b = ls::createObject("b").addComponent<S>();
  S* got = S::Instance();
  // Either one may win, since no order between the two is promised; later reads must then stick to
  // the same choice.
  EXPECT_TRUE(got == &a || got == &b);
  const auto lines = logs.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, ls::log::Level::Error);
  EXPECT_EQ(lines[0].text, kDuplicate);
  EXPECT_EQ(ls::findComponents<S>().size(), 2u);  // nothing destroyed or created
  EXPECT_EQ(S::Instance(), got);
}

TEST(Singleton, InactivePlacedInstanceIsFoundToo) {
  using S = Service<4>;
  TestRuntime rt(suiteContentDir());
  auto& o = ls::createObject("hidden");
  auto& placed = o.addComponent<S>();
  o.setActive(false);
  // If the search skipped inactive objects, a second instance would be created here and the
  // pointers would differ.
  EXPECT_EQ(S::Instance(), &placed);
}

TEST(Singleton, AfterDestructionNothingIsCreatedAgainForTheRestOfTheRun) {
  using S = Service<5>;
  ls::log::Capture logs;
  TestRuntime rt(suiteContentDir());
  S* first = S::Instance();
  ASSERT_NE(first, nullptr);
  ls::destroy(first->object());
  // The destroy is given a frame to take effect, and the log is then cleared so that the creation
  // line does not count among the warnings below.
  rt->frame(0.02f);
  logs.clear();
  EXPECT_EQ(S::Instance(), nullptr);
  ls::createObject("late").addComponent<S>();
  // Even a newly placed component is not handed out once the type has been destroyed. Each of the
  // two reads logs its own warning, hence two lines.
  EXPECT_EQ(S::Instance(), nullptr);
  const auto lines = logs.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].level, ls::log::Level::Warning);
  EXPECT_EQ(lines[0].text,
            "[Singleton] Instance '" + S::TypeText() +
                "' already destroyed on application quit. Won't create again - returning null.");
  // The single component is the late one: the refused reads created nothing and left it in place.
  EXPECT_EQ(ls::findComponents<S>().size(), 1u);
}

TEST(Singleton, DestroyingAPlacedCopyThatWasNeverReadAlsoCounts) {
  using S = Service<6>;
  ls::log::Capture logs;
  TestRuntime rt(suiteContentDir());
  ls::createObject("copy").addComponent<S>();
  loadLevel(rt);  // the copy goes with its scene
  EXPECT_EQ(S::Instance(), nullptr);
  EXPECT_EQ(logs.count("already destroyed"), 1u);
}

TEST(Singleton, ANewRuntimeStartsAFreshRun) {
  using S = Service<7>;
  {
    TestRuntime rt(suiteContentDir());
    ASSERT_NE(S::Instance(), nullptr);
  }  // the runtime's teardown destroys the instance
  ls::log::Capture logs;
  TestRuntime rt(suiteContentDir());
  S* again = S::Instance();
  ASSERT_NE(again, nullptr);
  // The counter belongs to the instance, so 1 means a new object and not the one from the first
  // runtime.
  EXPECT_EQ(again->creates, 1);
  EXPECT_EQ(logs.count("already destroyed"), 0u);
}

TEST(Singleton, NoRuntimeGivesNull) {
  ls::log::Capture logs;
  EXPECT_EQ(Service<8>::Instance(), nullptr);
  EXPECT_EQ(logs.count("no runtime"), 1u);
}

TEST(Singleton, DeclaredNameIsTheTypeText) {
  ls::log::Capture logs;
  TestRuntime rt(suiteContentDir());
  EXPECT_EQ(Named::Instance()->object().name(), "(singleton) HTTP");
  EXPECT_TRUE(logs.contains("[Singleton] An instance of HTTP is needed in the scene, so '(singleton) HTTP'"));
}

struct Eager : longshot::Singleton<Eager> {
  Eager* seenInCreate = nullptr;
  // Runs while the outer Instance() call is still creating this object. The component must already
  // be findable and the lock must allow re-entry, or this would create a second instance or hang.
  void onCreate() override { seenInCreate = Instance(); }
};

TEST(Singleton, ReadingInstanceFromTheCreationHookFindsItselfWithoutDeadlock) {
  TestRuntime rt(suiteContentDir());
  Eager* e = Eager::Instance();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->seenInCreate, e);
  EXPECT_EQ(ls::findComponents<Eager>().size(), 1u);
}

struct Contended : longshot::Singleton<Contended> {};

TEST(Singleton, ThreadsReadingTheFirstInstanceAtOnceShareOne) {
  constexpr int kThreads = 4;
  ls::log::Capture quiet;
  // A race shows up only now and then, so the first read is repeated 300 times. The type stays the
  // same throughout, which relies on each new runtime lifting the refusal left by the last.
  for (int trial = 0; trial < 300; ++trial) {
    TestRuntime rt(ls::testing::Setup::bare);
    // Works as a starting gate: each thread counts down and then spins until all four have
    // arrived, so the reads happen as close together as possible.
    std::atomic<int> waiting{kThreads};
    std::vector<Contended*> got(kThreads, nullptr);
    std::vector<std::thread> readers;
    for (int t = 0; t < kThreads; ++t)
      readers.emplace_back([&, t] {
        waiting.fetch_sub(1);
        while (waiting.load() > 0) std::this_thread::yield();
        // Every thread writes its own slot of a vector that is already at full size, so the writes
        // need no lock.
        got[static_cast<size_t>(t)] = Contended::Instance();
      });
    // Joining comes before the results are read and before the runtime is torn down at the end of
    // the trial.
    for (auto& r : readers) r.join();
    ASSERT_NE(got[0], nullptr) << "trial " << trial;
    for (Contended* g : got) ASSERT_EQ(g, got[0]) << "trial " << trial;
    ASSERT_EQ(ls::findComponents<Contended>().size(), 1u) << "trial " << trial;
  }
}

// Overrides the destroy hook without calling the base's: the refusal must hold all the same.
struct Forgetful : longshot::Singleton<Forgetful> {
  int* destroyed = nullptr;
  void onInstanceDestroy() override {
    // The pointer may still be null when an instance is destroyed without a counter having been
    // attached.
    if (destroyed) ++*destroyed;
  }
};

TEST(Singleton, TheRefusalDoesNotRestOnTheSubclass) {
  ls::log::Capture logs;
  TestRuntime rt(suiteContentDir());
  // Declared after the runtime, so it goes out of scope first. That is fine because the frame
  // below destroys the instance while the counter still exists.
  int destroyed = 0;
  Forgetful* first = Forgetful::Instance();
  ASSERT_NE(first, nullptr);
  first->destroyed = &destroyed;
  ls::destroy(first->object());
  rt->frame(0.02f);
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(Forgetful::Instance(), nullptr);
  EXPECT_EQ(logs.count("already destroyed"), 1u);
}

}  // namespace
