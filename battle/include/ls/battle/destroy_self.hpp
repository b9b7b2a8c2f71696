#pragma once
// Effects that remove themselves after a time.
//
// DestroySelf destroys its object once destroyTime seconds of game time have passed.
// DestroySelfTimer counts `timer` seconds from each spawn and then returns the object to its
// pool (SceneObjectPoolExtensions::Despawn); an object that no pool holds is destroyed, with
// the pool's warning. A copy made without a pool counts from its first frame. Parked effects
// (despawned) stop their particles and stop counting.
#include <vector>

#include "ls/anim/particles.hpp"
#include "ls/core/fields.hpp"
#include "ls/engine/handle.hpp"
#include "ls/engine/object.hpp"
#include "ls/pool/pool.hpp"

namespace longshot {

class DestroySelf final : public ls::Component {
 public:
  float destroyTime = 3.0f;  // seconds
  LS_FIELDS(DestroySelf, destroyTime)
  void onFrame() override;

 private:
  bool requested_ = false;
};

class DestroySelfTimer final : public ls::Component, public IPoolObject {
 public:
  /// Lifetime in seconds from each spawn.
  float timer = 0;
  LS_FIELDS(DestroySelfTimer, timer)

  float remaining = 0;
  std::vector<ls::Ref<ls::anim::TrailRenderer>> trailsRenderers;
  bool isEnable = false;

  /// Sets the lifetime and restarts the count.
  void Timer(float value) { timer = remaining = value; }
  /// Handed out again: counts from the start, trails cleared and switched on.
  void OnSpawn() override;
  /// Parked: particles stopped, no counting.
  void OnDespawn() override;

  void onStart() override;
  void onFrame() override;
};

}  // namespace longshot
