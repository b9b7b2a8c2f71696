// The golden run: ten agents wander the real level for 3,000 physics ticks, every choice drawn
// from the runtime's generator (rests, speeds, covers picked by ListExt, random mesh points),
// with the collision world stepping beside them. The positions of every tick fold into one hash,
// stored here: it must be the same in every build (optimised, sanitised) and on every machine,
// or stored runs would not replay. When a deliberate change to movement, navigation or the
// generator moves it, the new value is printed; update kGoldenHash in the same commit.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "ls/app/game_manager.hpp"
#include "ls/battle/battle.hpp"
#include "ls/engine/object.hpp"
#include "ls/engine/random.hpp"
#include "ls/engine/runtime.hpp"
#include "ls/engine/scene.hpp"
#include "ls/nav/agent.hpp"
#include "ls/nav/world.hpp"
#include "ls/physics/collider.hpp"
#include "ls/testing/runtime_fixture.hpp"
#include "ls/util/enumerable.hpp"

namespace {

using ls::Vec3;
using ls::nav::NavAgent;

constexpr uint64_t kSeed = 20240611;
constexpr int kAgents = 10;
constexpr int kTicks = 3000;
constexpr uint64_t kGoldenHash = 0x257de1d7ab6bcc65ull;

/// Walks to a random cover or a random point nearby, rests a random time, and again.
struct Wanderer : ls::Component {
  const std::vector<Vec3>* covers = nullptr;
  NavAgent* agent = nullptr;
  float rest = 0;
  int trips = 0;
  void onStart() override { agent = getComponent<NavAgent>(); }
  void onFrame() override {
    if (agent->hasPath() && agent->remainingDistance() > 0.5f) return;
    if (rest > 0) {
      rest -= ls::Time::deltaTime();
      return;
    }
    rest = ls::random::range(0.2f, 1.5f);
    agent->speed = ls::random::range(3.f, 6.f);
    if (ls::random::value() < 0.5f) {
      if (agent->setDestination(longshot::ListExt::randomElement(*covers))) ++trips;
    } else if (auto p = ls::nav::world()->randomPointNear(object().position(), 12.f)) {
      if (agent->setDestination(*p)) ++trips;
    }
  }
};

/// FNV-1a over the bits of each coordinate.
struct Fnv {
  uint64_t h = 0xcbf29ce484222325ull;
  void add(float f) {
    uint32_t bits = std::bit_cast<uint32_t>(f);
    for (int i = 0; i < 4; ++i, bits >>= 8) {
      h ^= bits & 0xffu;
      h *= 0x100000001b3ull;
    }
  }
};

TEST(Determinism, TenSeededAgentsOnTheLevelFollowTheGoldenPath) {
  ls::testing::RuntimeFixture rt;
  longshot::registerAppComponents();  // the level's game root and battle objects
  longshot::registerBattleComponents();
  ASSERT_TRUE(ls::scenes::load("L1_Envi"));
  rt.step();
  ASSERT_TRUE(rt.nav().hasMesh());
  std::vector<Vec3> covers;
  for (int i = 0; i < 100; ++i) {
    std::string n = std::to_string(i);
    if (ls::SceneObject* c = ls::findObject("Cover_" + (n.size() < 2 ? "0" + n : n)))
      covers.push_back(c->position());
  }
  ASSERT_GE(covers.size(), 8u);
  const ls::SceneObject* start = ls::findObject("RunnerStart");
  ASSERT_NE(start, nullptr);

  ls::random::initState(kSeed);
  std::vector<Wanderer*> walkers;
  for (int i = 0; i < kAgents; ++i) {
    auto spawn = rt.nav().randomPointNear(start->position(), 6.f);
    ASSERT_TRUE(spawn);
    ls::SceneObject& body = ls::createObject("Runner" + std::to_string(i));
    body.setPosition(*spawn);
    auto& capsule = body.addComponent<ls::CapsuleCollider>();
    capsule.radius = 0.4f;
    capsule.height = 1.8f;
    capsule.center = {0, 0.9f, 0};
    auto& agent = body.addComponent<NavAgent>();
    agent.acceleration = 8;
    agent.angularSpeed = 360;
    auto& w = body.addComponent<Wanderer>();
    w.covers = &covers;
    walkers.push_back(&w);
  }

  Fnv hash;
  std::vector<Vec3> first(kAgents);
  std::vector<float> travelled(kAgents, 0.f);
  for (int tick = 0; tick < kTicks; ++tick) {
    rt.step();
    for (int i = 0; i < kAgents; ++i) {
      const Vec3 p = walkers[static_cast<size_t>(i)]->object().position();
      if (tick > 0) travelled[static_cast<size_t>(i)] += ls::distance(p, first[static_cast<size_t>(i)]);
      first[static_cast<size_t>(i)] = p;
      hash.add(p.x);
      hash.add(p.y);
      hash.add(p.z);
    }
  }
  for (int i = 0; i < kAgents; ++i) {
    EXPECT_GT(travelled[static_cast<size_t>(i)], 30.f) << "runner " << i << " hardly moved";
    EXPECT_GE(walkers[static_cast<size_t>(i)]->trips, 2) << "runner " << i << " kept to one destination";
  }
  EXPECT_EQ(hash.h, kGoldenHash) << "positions hash to 0x" << std::hex << hash.h;
}

}  // namespace
