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

namespace ls::test {

class TestRuntime {
 public:
  explicit TestRuntime(std::string contentDir = {}) {
    dataDir_ = std::filesystem::temp_directory_path() /
               ("ls-physics-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
    std::filesystem::create_directories(dataDir_);
    RuntimeOptions o;
    o.dataDir = dataDir_.string();
    o.contentDir = std::move(contentDir);
    rt_ = std::make_unique<Runtime>(o);
    world_ = &physics::install(*rt_);
  }
  ~TestRuntime() {
    rt_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dataDir_, ec);
  }
  Runtime* operator->() { return rt_.get(); }
  physics::PhysicsWorld& world() { return *world_; }
  /// One frame of one physics step.
  void step() { rt_->frame(Time::fixedDeltaTime()); }

 private:
  static inline int counter_ = 0;
  std::filesystem::path dataDir_;
  std::unique_ptr<Runtime> rt_;
  physics::PhysicsWorld* world_ = nullptr;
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
