/*
 * Creates named scene objects carrying one box, sphere or capsule collider, and records trigger
 * events as text. The builders create the object, place it, add the collider and then set its
 * fields, so the shape is changed after the component was added. They return the collider, through
 * which a test reaches the object or alters the shape further.
 */
#pragma once
// Helpers of the physics tests that place colliders, and a component that records trigger
// events. The runtime is the shared fixture's.
#include <string>
#include <vector>

#include "ls/engine/object.hpp"
#include "ls/engine/runtime.hpp"
#include "ls/physics/world.hpp"
#include "ls/testing/runtime_fixture.hpp"

namespace ls::test {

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

// The height counts the round ends: the defaults reach from y = -1 to y = 1 around the position.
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
  // Not owned. The vector must outlive the component, and the handlers use it without a null
  // check. Several components may share one vector to record the order of their events.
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
