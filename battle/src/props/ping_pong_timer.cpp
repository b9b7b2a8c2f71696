/*
 * Runs a scale tween in cycles: two clocks advance together, the first disables the tween past
 * pingDuration, and the second enables it past TIMER and restarts both.
 */
#include "ls/battle/props/ping_pong_timer.hpp"

#include "ls/engine/runtime.hpp"

namespace longshot {

void PingPongTimer::onStart() {
  if (!tw) tw = ls::Ref<ls::ui::TweenScale>(getComponent<ls::ui::TweenScale>());
}

void PingPongTimer::onFrame() {
  const float dt = ls::Time::deltaTime();
  ls::ui::TweenScale* tween = tw.get();
  timeCyc += dt;
  if (timeCyc > pingDuration && tween) tween->setEnabled(false);
  timeCyc2 += dt;
  if (timeCyc2 > TIMER) {
    if (tween) tween->setEnabled(true);
    timeCyc = 0.f;
    timeCyc2 = 0.f;
  }
}

}  // namespace longshot
