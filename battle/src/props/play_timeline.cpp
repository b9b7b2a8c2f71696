/*
 * Offers timeline playback and two preset bridge positions as calls without parameters, each doing
 * nothing when its target is absent. The timeline player is looked up on start.
 */
#include "ls/battle/props/play_timeline.hpp"

namespace longshot {

void PlayTimeline::onStart() {
  director = ls::Ref<ls::anim::TimelinePlayer>(getComponent<ls::anim::TimelinePlayer>());
}

void PlayTimeline::playAnim() {
  if (auto* d = director.get()) d->play();
}

void PlayTimeline::stopAnim() {
  if (auto* d = director.get()) d->stop();
}

void PlayTimeline::SetOpenBridge() {
  if (auto* b = bridge.get()) b->setPosition(openPos);
}

void PlayTimeline::SetCloseBridge() {
  if (auto* b = bridge.get()) b->setPosition(closePos);
}

}  // namespace longshot
