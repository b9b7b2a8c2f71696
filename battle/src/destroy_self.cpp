#include "ls/battle/destroy_self.hpp"

#include "ls/core/log.hpp"
#include "ls/engine/runtime.hpp"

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
  // Not held by a pool: the effect ends for good.
  ls::log::warning("DestroySelfTimer: '" + object().name() + "' belongs to no pool; destroying it");
  ls::destroy(object());
}

}  // namespace longshot
