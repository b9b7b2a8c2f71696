#pragma once
// Fixtures of the physics tests: a runtime on a temporary data folder with the collision world
// installed, helpers that place colliders, and a component that records trigger events.
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ls/engine/object.hpp"
#include "ls/engine/runtime.hpp"
#include "ls/physics/world.hpp"
#include "ls/testing/runtime_fixture.hpp"

namespace ls::test {

/// The shared runtime fixture with the collision world installed.
class TestRuntime : public testing::RuntimeFixture {
 public:
  explicit TestRuntime(std::string contentDir = {})
      : RuntimeFixture(std::move(contentDir), [](Runtime& rt) { physics::install(rt); }) {}
  physics::PhysicsWorld& world() { return *physics::world(); }
  /// One frame of one physics step.
  void step() { runtime().frame(Time::fixedDeltaTime()); }
};

inline BoxCollider& addBox(const std::string& name, Vec3 position, Vec3 size = Vec3::one(),
                           bool trigger = false) {
  SceneObject& o = createObject(name);
  o.setPosition(position);
  auto& c = o.addComponent<BoxCollider>();
  c.size = size;
  c.isTrigger = trigger;
  return c;
}

inline SphereCollider& addSphere(const std::string& name, Vec3 position, float radius = 0.5f,
                                 bool trigger = false) {
  SceneObject& o = createObject(name);
  o.setPosition(position);
  auto& c = o.addComponent<SphereCollider>();
  c.radius = radius;
  c.isTrigger = trigger;
  return c;
}

inline CapsuleCollider& addCapsule(const std::string& name, Vec3 position, float radius = 0.5f,
                                   float height = 2.f) {
  SceneObject& o = createObject(name);
  o.setPosition(position);
  auto& c = o.addComponent<CapsuleCollider>();
  c.radius = radius;
  c.height = height;
  return c;
}

/// Records "<object>+<other>" on enter and "<object>-<other>" on exit.
struct TriggerLog : Component {
  std::vector<std::string>* log = nullptr;
  explicit TriggerLog(std::vector<std::string>* l) : log(l) {}
  void onTriggerEnter(Collider& other) override {
    log->push_back(object().name() + "+" + other.object().name());
  }
  void onTriggerExit(Collider& other) override {
    log->push_back(object().name() + "-" + other.object().name());
  }
};

}  // namespace ls::test
