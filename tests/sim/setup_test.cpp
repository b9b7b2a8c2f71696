// The simulation set-up: every module once, in the documented order, and a level that loads and
// runs with no drawing at all.
#include <gtest/gtest.h>

#include <string>
#include <typeinfo>
#include <vector>

#include "ls/app/game_manager.hpp"
#include "ls/audio/mixer.hpp"
#include "ls/battle/battle.hpp"
#include "ls/engine/object.hpp"
#include "ls/engine/random.hpp"
#include "ls/engine/scene.hpp"
#include "ls/nav/world.hpp"
#include "ls/physics/world.hpp"
#include "ls/sim/sim.hpp"
#include "ls/testing/runtime_fixture.hpp"
#include "ls/uikit/uikit.hpp"

namespace {

using ls::testing::RuntimeFixture;
using ls::testing::Setup;

// Checks what ls::sim::install leaves in a runtime: its modules and their order, the content types
// they register, the seeded generator, and a level that runs without drawing. moduleKinds turns
// the installed modules into words by their dynamic type, so the order can be compared as a list
// of strings. Tests on a bare fixture call install themselves; the others work with the fixture's
// default set-up.
std::vector<std::string> moduleKinds(const ls::Runtime& rt) {
  std::vector<std::string> kinds;
  for (const auto& m : rt.modulesForScenes()) {
    if (dynamic_cast<ls::physics::PhysicsWorld*>(m.get()))
      kinds.push_back("collision");
    else if (dynamic_cast<ls::nav::NavWorld*>(m.get()))
      kinds.push_back("navigation");
    else if (dynamic_cast<ls::audio::Mixer*>(m.get()))
      kinds.push_back("audio");
    else if (dynamic_cast<ls::ui::UiSystem*>(m.get()))
      kinds.push_back("ui");
    else {
      // typeid on a reference to a polymorphic object gives its dynamic type, so an unexpected
      // module appears under its own name and fails the comparison.
      const ls::RuntimeModule& other = *m;
      kinds.push_back(typeid(other).name());
    }
  }
  return kinds;
}

TEST(SimSetup, InstallsEachModuleOnceInItsFixedOrder) {
  RuntimeFixture rt(Setup::bare);
  ls::sim::Modules first = ls::sim::install(rt.runtime());
  const std::vector<std::string> order{"collision", "navigation", "audio", "ui"};
  EXPECT_EQ(moduleKinds(rt.runtime()), order);
  EXPECT_NE(first.mixer.nullDevice(), nullptr) << "the default set-up mixes to the null device";

  // The second call must hand back the modules already there. Comparing addresses below shows they
  // are the same objects and not equal replacements.
  ls::sim::Modules again = ls::sim::install(rt.runtime());
  EXPECT_EQ(moduleKinds(rt.runtime()), order) << "a second install adds nothing";
  EXPECT_EQ(&again.physics, &first.physics);
  EXPECT_EQ(&again.nav, &first.nav);
  EXPECT_EQ(&again.mixer, &first.mixer);
  EXPECT_EQ(&again.ui, &first.ui);
}

TEST(SimSetup, RegistersTheContentTypesOfEveryModule) {
  RuntimeFixture rt;
  for (const char* type : {"BoxCollider", "CapsuleCollider", "NavGeometry", "NavAgent", "AnimationPlayer",
                           "ParticleSystem", "AudioSource", "AudioListener", "Panel", "Label", "Button"})
    EXPECT_NE(ls::detail::findType(type), nullptr) << type;
  EXPECT_EQ(ls::detail::findType("MeshRenderer"), nullptr) << "drawing types belong to the window build";
}

TEST(SimSetup, TheLevelLoadsWithItsCollidersAndMeshAndRunsHeadless) {
  RuntimeFixture rt;
  longshot::registerAppComponents();  // the level's game root and battle objects
  longshot::registerBattleComponents();
  ASSERT_TRUE(ls::scenes::load("L1_Envi"));
  rt.step();
  ASSERT_EQ(ls::scenes::activeName(), "L1_Envi");
  EXPECT_TRUE(rt.nav().hasMesh()) << rt.nav().lastBuild().error;
  EXPECT_GT(rt.physics().colliderCount(), 20u);
  // 30 frames of 1/30 s make one second of game time; the scene name is checked again afterwards
  // to show that nothing switched scenes meanwhile.
  rt.frames(30, 1.f / 30);
  EXPECT_EQ(ls::scenes::activeName(), "L1_Envi");
}

TEST(SimSetup, AGivenSeedRestartsTheRuntimesGenerator) {
  RuntimeFixture rt(Setup::bare);
  ls::sim::install(rt.runtime(), {.seed = 77});
  const float first = ls::random::value();
  // The draw above moved the generator on, so an equal second draw shows that install seeds it
  // again even when the modules already exist.
  ls::sim::install(rt.runtime(), {.seed = 77});
  EXPECT_EQ(ls::random::value(), first);
}

}  // namespace
