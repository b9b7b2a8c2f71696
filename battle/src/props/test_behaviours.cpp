/*
 * Two independent behaviours driven by timers. One sends a navigation agent to a randomly picked
 * path entry and passes its speed to the animation; the other drops scaled copies of a template
 * around its object.
 */
#include "ls/battle/props/test_behaviours.hpp"

#include "ls/engine/random.hpp"
#include "ls/engine/resources.hpp"
#include "ls/engine/runtime.hpp"

namespace longshot {

// --- testRunner ------------------------------------------------------------------------------

void testRunner::onStart() {
  agent = ls::Ref<ls::nav::NavAgent>(getComponent<ls::nav::NavAgent>());
  anim = ls::Ref<ls::anim::AnimationStateMachine>(
      object().getComponentInChildren<ls::anim::AnimationStateMachine>(true));
}

void testRunner::AutoRun() {
  ls::nav::NavAgent* a = agent.get();
  const int32_t count = static_cast<int32_t>(pathList.size());
  // Entry 0 is never picked; with fewer than two entries there is nothing to pick from.
  if (!a || count < 2) return;
  // The upper bound has to be exclusive, because count itself is not a valid index.
  const int32_t i = ls::random::range(1, count);
  if (const ls::SceneObject* target = pathList[static_cast<size_t>(i)].get())
    a->setDestination(target->position());
}

void testRunner::onFrame() {
  const double now = ls::Time::time();
  if (now > double(time) + kRepickSeconds) {
    // Stamped before the pick, so an attempt without an agent or a target still waits the full
    // kRepickSeconds before the next.
    time = static_cast<float>(now);
    AutoRun();
  }
  if (auto* sm = anim.get()) sm->setFloat("speed", agent ? agent->currentSpeed() : 0.f);
}

// --- testRandomPoint -------------------------------------------------------------------------

ls::Vec3 testRandomPoint::GetRandomPoint(ls::Vec3 center) const {
  return ls::random::onUnitSphere() * radius - center;
}

void testRandomPoint::onFrame() {
  time += ls::Time::deltaTime();
  if (time <= kDropSeconds) return;
  // Cleared before the load, so a missing template is tried again after another kDropSeconds, not
  // on the next frame.
  time = 0.f;
  auto sphere = ls::resources::load<ls::Template>("Sphere");
  if (!sphere) return;  // the resource layer has said why
  ls::SceneObject& copy = ls::instantiate(sphere->root());
  copy.setPosition(object().transformPoint(ls::random::onUnitSphere() * radius));
  copy.setLocalScale(ls::Vec3::one() * kSphereScale);
}

}  // namespace longshot
