#include "ls/battle/destroy_self.hpp"

#include "ls/engine/runtime.hpp"
#include "ls/pool/scene_object_pool_extensions.hpp"

namespace longshot {

void DestroySelf::onFrame() {
  destroyTime -= ls::Time::deltaTime();
  if (destroyTime < 0 && !requested_) {
    requested_ = true;
    ls::destroy(object());
  }
}

void DestroySelfTimer::onStart() {
  isEnable = true;
  // A copy that no pool handed out (and whose Timer nobody set) counts its lifetime from here
  // rather than ending in its first frame.
  if (remaining <= 0) remaining = timer;
}

void DestroySelfTimer::OnSpawn() {
  remaining = timer;
  isEnable = true;
  trailsRenderers.clear();
  for (auto* trail : object().getComponentsInChildren<ls::anim::TrailRenderer>(true)) {
    // A reused effect must not draw a streak from where it was last.
    trail->clear();
    trail->setEnabled(true);
    trailsRenderers.emplace_back(trail);
  }
}

void DestroySelfTimer::OnDespawn() {
  for (auto* particles : object().getComponentsInChildren<ls::anim::ParticleSystem>(true)) particles->stop();
  isEnable = false;
}

void DestroySelfTimer::onFrame() {
  if (!isEnable) return;
  remaining -= ls::Time::deltaTime();
  if (remaining > 0) return;
  isEnable = false;
  // Back to its pool; an object of no pool is destroyed, with the pool's warning.
  SceneObjectPoolExtensions::Despawn(&object(), false);
}

}  // namespace longshot
