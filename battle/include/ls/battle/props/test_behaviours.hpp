#pragma once
// Test behaviours of the level: a navigation agent that wanders between points, and a marker
// that drops small spheres at random points around itself.
//
// testRunner: every 10 s of game time it sends its agent to a random entry of pathList other
// than the first, and feeds the agent's speed to the animation state machine's "speed".
// testRandomPoint: every 3 s it copies the template "Sphere" to a random point on the sphere of
// `radius` around itself (in its local space), at a uniform scale of 0.2.
// Random draws come from the runtime's one generator.
#include <vector>

#include "ls/anim/state_machine.hpp"
#include "ls/core/fields.hpp"
#include "ls/engine/handle.hpp"
#include "ls/engine/math.hpp"
#include "ls/engine/object.hpp"
#include "ls/nav/agent.hpp"

namespace longshot {

class testRunner final : public ls::Component {
 public:
  std::vector<ls::Ref<ls::SceneObject>> pathList;
  /// Game time of the last pick.
  float time = 0.f;
  /// No behaviour reads it.
  float speed = 0.f;
  LS_FIELDS(testRunner, pathList, time, speed)

  /// Found before the first frame: the agent on this object, the state machine below it.
  ls::Ref<ls::nav::NavAgent> agent;
  ls::Ref<ls::anim::AnimationStateMachine> anim;

  static constexpr float kRepickSeconds = 10.0f;

  /// Sends the agent to a random entry 1 .. size-1 of pathList (entry 0 is never chosen);
  /// nothing with fewer than two entries or without an agent.
  void AutoRun();

  void onStart() override;
  void onFrame() override;
};

class testRandomPoint final : public ls::Component {
 public:
  float radius = 2.0f;
  float time = 0.f;
  LS_FIELDS(testRandomPoint, radius, time)

  static constexpr float kDropSeconds = 3.0f;
  static constexpr float kSphereScale = 0.2f;

  /// A random point on the sphere of `radius` around the origin, minus `center`.
  ls::Vec3 GetRandomPoint(ls::Vec3 center) const;

  void onFrame() override;
};

}  // namespace longshot
