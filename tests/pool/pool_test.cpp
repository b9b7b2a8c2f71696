// Object pools: filling, handing out and taking back, the kill rules, events, the viewport
// test, configuration from pool-data assets and tear-down with the manager.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ls/core/log.hpp"
#include "ls/engine/camera.hpp"
#include "ls/engine/content.hpp"
#include "ls/engine/resources.hpp"
#include "ls/engine/runtime.hpp"
#include "ls/engine/scene.hpp"
#include "ls/engine/screen.hpp"
#include "ls/pool/pool_manager.hpp"
#include "ls/pool/scene_object_pool_extensions.hpp"
#include "ls/testing/runtime_fixture.hpp"

namespace longshot {
namespace {

using ls::SceneObject;
using ls::Vec3;
namespace Ext = SceneObjectPoolExtensions;

/// Records every pool event as "label:spawn" / "label:despawn".
std::vector<std::string> gEvents;

// Component and pool listener in one, so a copy of a template that carries it reports its own
// spawns and despawns. Entries go into the shared gEvents in call order, which lets a test check
// the order inside one copy as well as the number of events.
class PoolSpy final : public ls::Component, public IPoolObject {
 public:
  // No test assigns this. Labels such as "root", "core" and "dust" arrive with the templates,
  // through the field declared below.
  std::string label;
  LS_FIELDS(PoolSpy, label)
  void OnSpawn() override { gEvents.push_back(label + ":spawn"); }
  void OnDespawn() override { gEvents.push_back(label + ":despawn"); }
};

constexpr const char* kNullWarning = "<color=red>Warning: Despawning a null object.</color\n";

class PoolTest : public ::testing::Test {
 public:
  // gEvents is a global and outlives each fixture, so it is emptied here, or counts would carry
  // over from the test before. The templates are loaded in the body, when rt is already built and
  // its callback has registered the component types.
  PoolTest() {
    gEvents.clear();
    spark = ls::resources::load<ls::Template>("Prefabs/Spark");
    dust = ls::resources::load<ls::Template>("Prefabs/Dust");
  }

  /// A manager on a new object, configured before its creation hook runs.
  PoolManager& manager(
      std::vector<std::string> assets = {},
      PoolManager::NonPoolSpawningMode mode = PoolManager::NonPoolSpawningMode::Instantiate) {
    SceneObject& o = ls::createObject("Pools");
    // The creation hook reads the mode and the pool data, and it waits while the object is
    // inactive. Adding the component to an active object would run the hook before the fields
    // below are set.
    o.setActive(false);
    auto& m = o.addComponent<PoolManager>();
    m.nonPoolSpawningMode = mode;
    for (auto& a : assets) m.scenePoolsData.push_back(ls::resources::load<SerializedPoolData>(a));
    // Activation runs the hook, so the configured pools are filled when this helper returns and a
    // test can look them up without running a frame.
    o.setActive(true);
    return m;
  }
  // The default position sits ten units back on Z, looking along +Z, so the world origin lies in
  // front of the camera.
  ls::Camera& camera(Vec3 at = {0, 0, -10}) {
    SceneObject& o = ls::createObject("Main Camera");
    o.setTag("MainCamera");
    o.setPosition(at);
    return o.addComponent<ls::Camera>();
  }
  // Pools are looked up by the address of the template's root object, so the tests pass this same
  // reference to both Spawn and poolOf.
  const SceneObject& sparkRoot() const { return spark->root(); }
  // Compares whole entries, so counting "root:spawn" does not pick up "root:despawn".
  static size_t count(const std::string& event) {
    return static_cast<size_t>(std::count(gEvents.begin(), gEvents.end(), event));
  }

  // Declared before the template pointers: members are destroyed in reverse order, so the fixture
  // drops its templates while the runtime still exists.
  ls::testing::RuntimeFixture rt{{.contentDir = ls::testing::suiteContentDir(), .then = [](ls::Runtime&) {
                                    ls::registerComponent<PoolSpy>("PoolSpy");
                                    registerPoolComponents();
                                  }}};
  std::shared_ptr<ls::Template> spark, dust;
};

// Checks the state right after filling. Three copies with three "root:despawn" entries mean that
// parking a new copy notifies it once, by the same event that a returned copy gets.
TEST_F(PoolTest, ConfiguredPoolParksItsCopiesEachDespawnedOnce) {
  manager({"Pools/Level"});
  Pool* pool = PoolManager::poolOf(&sparkRoot());
  ASSERT_NE(pool, nullptr);
  ASSERT_EQ(PoolManager::currentPools().size(), 2u);  // the entry without a template is skipped
  SceneObject* holder = pool->transform();
  ASSERT_NE(holder, nullptr);
  EXPECT_EQ(holder->name(), "Spark");
  // The holder is a child of the manager's object, so destroying the manager also takes the holder
  // and the copies parked below it.
  EXPECT_EQ(holder->parent(), &PoolManager::instance()->object());
  ASSERT_EQ(holder->childCount(), 3u);
  for (SceneObject* c : holder->children()) {
    EXPECT_FALSE(c->activeSelf());
    EXPECT_EQ(c->localScale(), Vec3::one());  // parked copies are reset, not at the template's scale
  }
  EXPECT_EQ(pool->pooledInstances().size(), 3u);
  EXPECT_EQ(count("root:despawn"), 3u);
  EXPECT_EQ(count("core:despawn"), 3u);
  EXPECT_EQ(count("hidden:despawn"), 0u);  // inactive descendants hear nothing
}

TEST_F(PoolTest, SpawnAndKillMoveCopiesBetweenStackAndAliveList) {
  manager({"Pools/Level"});
  Pool& pool = *PoolManager::poolOf(&sparkRoot());
  SceneObject* parked[3];
  // The pointers are noted before any spawn, because spawning takes entries off this list.
  for (int i = 0; i < 3; ++i) parked[i] = pool.pooledInstances()[static_cast<size_t>(i)].get();

  // Filling the pool has already recorded despawn events, which would spoil the exact comparison
  // further down.
  gEvents.clear();
  std::vector<SceneObject*> out;
  // Four spawns from a pool of three: the first three empty the stack and the fourth makes the
  // pool grow. The loop index is the x position, so the fourth copy must stand at x = 3.
  for (int i = 0; i < 4; ++i) out.push_back(Ext::Spawn(sparkRoot(), Vec3{float(i), 0, 0}));
  EXPECT_EQ(out[0], parked[2]);  // the copy parked last goes first
  EXPECT_EQ(out[2], parked[0]);
  EXPECT_EQ(pool.pooledInstances().size(), 0u);
  ASSERT_EQ(pool.aliveInstances().size(), 4u);
  EXPECT_EQ(pool.aliveInstances()[3].get(), out[3]);  // the fourth is a fresh copy
  EXPECT_EQ(out[3]->position(), (Vec3{3, 0, 0}));
  EXPECT_EQ(out[3]->localScale(), (Vec3{2, 2, 2}));  // the template's own scale
  // A spawn without a parent takes the copy out of the holder and up to the top level of the
  // scene.
  EXPECT_EQ(out[1]->parent(), nullptr);
  EXPECT_TRUE(out[1]->activeInHierarchy());
  // Four spawns with four labels each give sixteen entries, grouped by copy. The fresh fourth copy
  // reports just like the reused ones, and the inactive "hidden" descendant is absent.
  EXPECT_EQ(gEvents, (std::vector<std::string>{"root:spawn", "glow:spawn", "core:spawn", "tail:spawn",
                                               "root:spawn", "glow:spawn", "core:spawn", "tail:spawn",
                                               "root:spawn", "glow:spawn", "core:spawn", "tail:spawn",
                                               "root:spawn", "glow:spawn", "core:spawn", "tail:spawn"}));

  // The copies go back in the order they came out, so out[3] ends on top of the stack. The copy
  // made on demand is kept as well, which raises the parked count from three to four.
  for (SceneObject* o : out) Ext::Despawn(o);
  EXPECT_EQ(pool.aliveInstances().size(), 0u);
  EXPECT_EQ(pool.pooledInstances().size(), 4u);
  EXPECT_EQ(pool.transform()->childCount(), 4u);
  EXPECT_FALSE(out[3]->activeSelf());
  EXPECT_EQ(count("root:despawn"), 4u);
  // Despawn then spawn hands out the copy despawned last.
  EXPECT_EQ(Ext::Spawn(sparkRoot()), out[3]);
}

// The two trailing flags choose whether position and rotation are read relative to the parent or
// in world space.
TEST_F(PoolTest, SpawnPlacesByParentLocalFlagsAndLookAt) {
  manager({"Pools/Level"});
  SceneObject& parent = ls::createObject("Parent");
  parent.setPosition({10, 0, 0});
  SceneObject& target = ls::createObject("Target");
  target.setPosition({0, 0, 5});
  const ls::Quat turned = ls::Quat::euler(0, 90, 0);

  SceneObject* local = Ext::Spawn(sparkRoot(), Vec3{1, 2, 3}, turned, Vec3::one(), &parent, true, true);
  EXPECT_EQ(local->parent(), &parent);
  // The parent stands at x = 10 and the local point has x = 1, which gives 11 in the world.
  EXPECT_EQ(local->position(), (Vec3{11, 2, 3}));
  EXPECT_NEAR(ls::angleBetween(local->localRotation(), turned), 0.f, 1e-3f);

  // With both flags off, the same numbers are world values, and the parent's offset must not show
  // up in the result.
  SceneObject* world = Ext::Spawn(sparkRoot(), Vec3{1, 2, 3}, turned, Vec3::one(), &parent, false, false);
  EXPECT_EQ(world->position(), (Vec3{1, 2, 3}));
  EXPECT_NEAR(ls::angleBetween(world->rotation(), turned), 0.f, 1e-3f);

  // This overload takes no position, and the copy lands on its parent.
  SceneObject* atParent = Ext::Spawn(sparkRoot(), &parent);
  EXPECT_EQ(atParent->position(), (Vec3{10, 0, 0}));

  // A look-at target wins over the rotation and the local-rotation flag.
  SceneObject* facing =
      PoolManager::Spawn(sparkRoot(), Vec3{}, turned, Vec3::one(), nullptr, &target, false, true, false);
  // The copy is at the origin and the target at z = 5, so facing it means looking along +Z. Had
  // the 90 degree turn won, forward would lie along the X axis.
  EXPECT_NEAR(ls::angleBetween(facing->forward(), Vec3::forward()), 0.f, 1e-3f);
}

// One call of Despawn on an object that belongs to no pool. The name is also given to the object,
// because the warning quotes it.
struct KillCase {
  const char* name;
  bool surpass;
  // The complete standard output of the call, so an empty string demands silence.
  const char* expectedLog;
  bool destroyed;
};

TEST_F(PoolTest, KillRules) {
  manager({"Pools/Level"});
  Pool& pool = *PoolManager::poolOf(&sparkRoot());
  ::testing::internal::CaptureStdout();
  PoolManager::Kill(nullptr, false);
  SceneObject& gone = ls::createObject("Gone");
  // This only requests destruction. No frame runs before the next call, so the pointer is still
  // valid there and Kill has to notice the request itself.
  ls::destroy(gone);
  PoolManager::Kill(&gone, true);  // destroyed counts as null, whatever surpassWarning says
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), std::string(kNullWarning) + kNullWarning);

  // Killing twice: the second call meets an inactive copy and does nothing.
  SceneObject* a = Ext::Spawn(sparkRoot());
  Ext::Despawn(a);
  // Drops the events of the first despawn, so that anything found below comes from the second.
  gEvents.clear();
  ::testing::internal::CaptureStdout();
  Ext::Despawn(a);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_TRUE(gEvents.empty());
  // A second push of the same copy would make this four, and the pool could then hand one object
  // out twice.
  EXPECT_EQ(pool.pooledInstances().size(), 3u);

  // An alive copy under an inactive parent is left alone.
  SceneObject& shelf = ls::createObject("Shelf");
  SceneObject* b = Ext::Spawn(sparkRoot(), &shelf);
  // The copy's own active flag stays set; only its parent makes it inactive. Kill therefore goes
  // by the state in the hierarchy, and the pool goes on counting the copy as its own.
  shelf.setActive(false);
  Ext::Despawn(b);
  EXPECT_TRUE(pool.IsResponsibleForObject(b));

  // A pool asked directly to take back an object it never handed out destroys it.
  SceneObject& stranger = ls::createObject("Stranger");
  // Goes to the pool itself instead of through the manager, so no lookup decides beforehand
  // whether the object is pooled.
  pool.Kill(&stranger);
  EXPECT_TRUE(stranger.destroyRequested());
  EXPECT_EQ(pool.pooledInstances().size(), 2u);  // the copy on the shelf is still out

  // Both objects are destroyed; the flag only decides whether the warning is printed.
  for (const KillCase& c :
       {KillCase{"Loose", false,
                 "You are killing an object with non-pooled prefab:Loose The object will be "
                 "destroyed normally. Check your scene setup.\n",
                 true},
        KillCase{"Quiet", true, "", true}}) {
    SCOPED_TRACE(c.name);
    SceneObject& loose = ls::createObject(c.name);
    ::testing::internal::CaptureStdout();
    Ext::Despawn(&loose, c.surpass);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.expectedLog);
    EXPECT_EQ(loose.destroyRequested(), c.destroyed);
  }
}

TEST_F(PoolTest, UnregisteredTemplateFollowsTheManagersMode) {
  const char* warning =
      "You are spawning a non-pooled prefab \"Dust\". The object will be instantiated normally. Check your "
      "scene "
      "setup.\n";
  {
    // No pool data and the default Instantiate mode, so no pool exists for Dust.
    manager();
    ::testing::internal::CaptureStdout();
    SceneObject* copy = Ext::Spawn(dust->root(), Vec3{1, 0, 0});
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), warning);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->position(), (Vec3{1, 0, 0}));
    EXPECT_TRUE(gEvents.empty());  // no event for an unpooled copy
    EXPECT_EQ(PoolManager::poolOf(&dust->root()), nullptr);
    ::testing::internal::CaptureStdout();
    Ext::Despawn(copy);
    // The warning names "Dust", so an unpooled copy carries its template's name.
    EXPECT_NE(::testing::internal::GetCapturedStdout().find("non-pooled prefab:Dust"), std::string::npos);
    EXPECT_TRUE(copy->destroyRequested());
    // The first manager has to be gone before the second is made, and the frame carries out the
    // requested destruction.
    ls::destroy(PoolManager::instance()->object());
    rt->frame(0.02f);
  }
  manager({}, PoolManager::NonPoolSpawningMode::AddToPool);
  ::testing::internal::CaptureStdout();
  SceneObject* pooled = Ext::Spawn(dust->root());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  Pool* pool = PoolManager::poolOf(&dust->root());
  ASSERT_NE(pool, nullptr);
  // The pool made on demand starts with a single copy. That copy is parked first and then handed
  // out, which explains the despawn entry ahead of the spawn entry below.
  EXPECT_EQ(pool->initialPoolsize, 1);
  EXPECT_EQ(pool->aliveInstances().size(), 1u);
  EXPECT_EQ(pool->pooledInstances().size(), 0u);  // its one parked copy was handed out
  EXPECT_EQ(gEvents, (std::vector<std::string>{"dust:despawn", "dust:spawn"}));
  Ext::Despawn(pooled);
  // The same call that destroyed the unpooled copy above now returns this one to its pool.
  EXPECT_FALSE(pooled->destroyRequested());
}

TEST_F(PoolTest, ViewportTestCountsEdgesAsInside) {
  manager({"Pools/Level"});
  // A square orthographic view two units wide at the origin: viewport x = (world x + 1) / 2,
  // exactly, so the edges can be hit on the dot.
  ls::screen::setDeviceSize(512, 512);
  // The square screen makes the view as wide as it is high, and a size of 1 reaches one unit from
  // the centre to each edge.
  ls::Camera& cam = camera({0, 0, 0});
  cam.orthographic = true;
  cam.orthographicSize = 1;
  struct Case {
    Vec3 world;
    bool spawns;
  };
  // World x = 1 maps to viewport 1 and still counts, while 1.0002 maps to 1.0001 and is refused.
  // Depth works alike: a point level with the camera passes, and one slightly behind it fails.
  for (const Case& c : {Case{{0, 0, 5}, true}, Case{{1, 0, 5}, true}, Case{{0, -1, 5}, true},
                        Case{{-1, 1, 5}, true}, Case{{0, 0, 0}, true}, Case{{1.0002f, 0, 5}, false},
                        Case{{0, -1.0002f, 5}, false}, Case{{0, 0, -0.001f}, false}}) {
    SCOPED_TRACE(::testing::Message() << c.world.x << ", " << c.world.y << ", " << c.world.z);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(Ext::Spawn(sparkRoot(), c.world, true) != nullptr, c.spawns);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");  // a refusal logs nothing
  }
  // A local point is taken through its parent first.
  SceneObject& parent = ls::createObject("Parent");
  parent.setPosition({0, 0, -30});
  // Read as local, z = 10 below a parent at -30 becomes -20, behind the camera. Read as a world
  // point in the next check, it is in front.
  EXPECT_FALSE(PoolManager::IsPositionInViewport({0, 0, 10}, true, &parent));
  EXPECT_TRUE(PoolManager::IsPositionInViewport({0, 0, 10}, false, &parent));
  // The camera cache follows a replaced main camera; without one nothing is in view.
  ls::destroy(cam.object());
  rt->frame(0.02f);
  EXPECT_EQ(PoolManager::MainCamera(), nullptr);
  EXPECT_FALSE(PoolManager::IsPositionInViewport({0, 0, 5}, false, nullptr));
  ls::Camera& again = camera({0, 0, -10});
  // The lookup just before found no camera, so an empty result must not be remembered.
  EXPECT_EQ(PoolManager::MainCamera(), &again);
}

TEST_F(PoolTest, DuplicateTemplateWarnsAndTheLaterPoolWins) {
  ::testing::internal::CaptureStdout();
  manager({"Pools/Twice"});
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Duplicate prefab in pool configuration Twice: prefab Dust\n");
  // The second entry replaces the first instead of joining it, and the size of 2 checked below is
  // the later entry's.
  ASSERT_EQ(PoolManager::currentPools().size(), 1u);
  Pool& pool = *PoolManager::currentPools()[0];
  EXPECT_EQ(pool.initialPoolsize, 2);
  EXPECT_EQ(pool.pooledInstances().size(), 2u);
}

TEST_F(PoolTest, BadPoolDataIsRefusedWithOneLine) {
  ls::log::Capture logged;
  // Loading by path reports the reason in the log, whereas parsePoolData, used below, hands it
  // back in a string.
  EXPECT_EQ(ls::resources::load<SerializedPoolData>("Pools/Huge"), nullptr);
  EXPECT_EQ(logged.count("initialPoolsize is above 4096"), 1u);
  struct Case {
    const char* json;
    const char* error;
  };
  for (const Case& c : {Case{R"([])", "expected an object"}, Case{R"({"poolGroups": 3})", "must be a list"},
                        Case{R"({"poolGroups": [{"pools": [{"template": 5}]}]})", "must be a resource path"},
                        Case{R"({"poolGroups": [{"pools": [{"initialPoolsize": 1.5}]}]})", "whole number"}}) {
    std::string error;
    EXPECT_EQ(parsePoolData(ls::json::Json::parse(c.json), error), nullptr) << c.json;
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
  std::string error;
  ls::json::Json many = {{"poolGroups", ls::json::Json::array()}};
  // The loop includes the limit itself, which makes one group too many.
  for (size_t i = 0; i <= kMaxPoolGroups; ++i) many["poolGroups"].push_back(ls::json::Json::object());
  EXPECT_EQ(parsePoolData(many, error), nullptr);
}

TEST_F(PoolTest, DestroyingTheManagerTearsEverythingDown) {
  ASSERT_TRUE(ls::scenes::load("Pooled"));
  rt->frame(0.02f);
  ASSERT_NE(PoolManager::instance(), nullptr);
  EXPECT_EQ(PoolManager::instance()->nonPoolSpawningMode, PoolManager::NonPoolSpawningMode::Instantiate);
  // These references turn empty when their object is destroyed, so they can be tested after the
  // scene change, when raw pointers would dangle. They cover a copy in use, a parked copy and the
  // holder.
  ls::Ref<SceneObject> alive(Ext::Spawn(sparkRoot(), Vec3{}));
  ls::Ref<SceneObject> parked(PoolManager::poolOf(&sparkRoot())->pooledInstances()[0]);
  ls::Ref<SceneObject> holder(PoolManager::poolOf(&sparkRoot())->transform());
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(ls::scenes::load("Empty"));
  rt->frame(0.02f);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Clear pool OnDestroy\n");
  EXPECT_EQ(PoolManager::instance(), nullptr);
  EXPECT_TRUE(PoolManager::currentPools().empty());
  EXPECT_FALSE(alive);  // copies in use go too
  EXPECT_FALSE(parked);
  EXPECT_FALSE(holder);
  // With no manager, a spawn still gives an unpooled copy.
  ::testing::internal::CaptureStdout();
  EXPECT_NE(Ext::Spawn(sparkRoot(), Vec3{}), nullptr);
  EXPECT_NE(::testing::internal::GetCapturedStdout().find("non-pooled prefab"), std::string::npos);
}

TEST_F(PoolTest, AddPoolRefusesWithOneLineWhenItCannotHoldThePool) {
  struct Case {
    bool withManager;
    bool withTemplate;
    const char* says;
  } cases[] = {
      {false, true, "without a PoolManager alive"},
      {true, false, "without a template"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    if (c.withManager) manager();
    ls::log::Capture log;
    EXPECT_EQ(PoolManager::AddPool(c.withTemplate ? Pool(spark, 3) : Pool()), nullptr);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_NE(log.lines()[0].text.find(c.says), std::string::npos) << log.lines()[0].text;
    EXPECT_TRUE(PoolManager::currentPools().empty());
  }
  // Once a manager lives, the same pool goes in.
  Pool* added = PoolManager::AddPool(Pool(spark, 3));
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(added->pooledInstances().size(), 3u);
}

TEST_F(PoolTest, ACopyDestroyedFromOutsideIsNotHandedOutAgain) {
  manager({"Pools/Level"});
  Pool& pool = *PoolManager::poolOf(&sparkRoot());
  // The back of the list is the copy that the next spawn would take.
  SceneObject* top = pool.pooledInstances().back().get();
  ls::destroy(*top);
  rt->frame(0.02f);
  SceneObject* next = Ext::Spawn(sparkRoot());
  EXPECT_NE(next, nullptr);
  EXPECT_FALSE(next->destroyRequested());
  // Of three parked copies one was destroyed and one handed out. The spawn dropped the dead entry
  // on its way to a usable copy.
  EXPECT_EQ(pool.pooledInstances().size(), 1u);
  // An alive copy destroyed from outside stays listed (empty) until the pool is cleared.
  ls::destroy(*next);
  rt->frame(0.02f);
  ASSERT_EQ(pool.aliveInstances().size(), 1u);
  EXPECT_FALSE(pool.aliveInstances()[0]);
}

}  // namespace
}  // namespace longshot
