// TimelinePlayer: play state, time advance with wrap modes, writing the pose.
#include "ls/anim/timeline.hpp"

#include <algorithm>
#include <cmath>

#include "ls/core/log.hpp"
#include "ls/engine/assert.hpp"
#include "ls/engine/runtime.hpp"

namespace ls::anim {

// Plays a single clip straight onto the nodes, without blending. The after-frame pass moves the
// time on, applies the wrap mode and calls evaluate, which binds the tracks to nodes when the clip
// has changed and then writes the sampled values. setTime calls evaluate directly, so it shows its
// pose in any play state. Without a clip the duration is 0 and nothing is written.
double TimelinePlayer::duration() const {
  return timeline.clip ? timeline.clip->length() : 0.0;
}

void TimelinePlayer::play() {
  Live& l = live_.v;
  if (l.state == PlayState::Playing) return;
  if (l.state == PlayState::Stopped) l.time = 0;
  l.state = PlayState::Playing;
  l.fresh = true;
}

void TimelinePlayer::pause() {
  if (live_.v.state == PlayState::Playing) live_.v.state = PlayState::Paused;
}

void TimelinePlayer::stop() {
  live_.v.state = PlayState::Stopped;
  live_.v.time = 0;
}

void TimelinePlayer::setTime(double seconds) {
  LS_ASSERT(std::isfinite(seconds), "a timeline time must be finite");
  // Without a clip the duration is 0, so the time becomes 0. The play state does not change.
  live_.v.time = std::clamp(seconds, 0.0, duration());
  evaluate();
}

void TimelinePlayer::bind() {
  Live& l = live_.v;
  // Holding the clip keeps it alive while its tracks are in use and lets evaluate notice a
  // replacement.
  l.bound = timeline.clip;
  l.nodes.clear();
  if (!l.bound) return;
  for (const Track& t : l.bound->tracks()) {
    SceneObject* node = t.path.empty() ? &object() : object().find(t.path);
    if (!node)
      log::warning("timeline on '" + object().name() + "' animates '" + t.path + "', which is not below it");
    // Missing nodes are stored as null too, because evaluate uses the track index to look up the
    // node.
    l.nodes.emplace_back(node);
  }
}

void TimelinePlayer::evaluate() {
  Live& l = live_.v;
  // Paths are resolved only when the clip changes, so renaming or moving nodes later does not
  // rebind them.
  if (l.bound != timeline.clip) bind();
  const AnimationClip* c = l.bound.get();
  if (!c) return;
  const float t = static_cast<float>(l.time);
  for (size_t i = 0; i < c->tracks().size(); ++i) {
    SceneObject* node = l.nodes[i].get();
    if (!node) continue;
    switch (c->tracks()[i].property) {
      case TrackProperty::LocalPosition:
        node->setLocalPosition(c->sampleVector(i, t));
        break;
      case TrackProperty::LocalRotation:
        node->setLocalRotation(c->sampleRotation(i, t));
        break;
      case TrackProperty::LocalScale:
        node->setLocalScale(c->sampleVector(i, t));
        break;
    }
  }
}

void TimelinePlayer::onStart() {
  if (playOnAwake) play();
}

void TimelinePlayer::onAfterFrame() {
  Live& l = live_.v;
  if (l.state != PlayState::Playing) return;
  if (l.fresh) {
    l.fresh = false;
  } else {
    // Summed in double to limit rounding over long timelines; evaluate narrows to float for
    // sampling.
    l.time += Time::deltaTime();
  }
  const double len = duration();
  if (l.time >= len) {
    switch (wrapMode) {
      case TimelineWrap::Hold:
        l.time = len;
        break;
      case TimelineWrap::Loop:
        // Keeps the overshoot: with length 2, a time of 2.3 continues at 0.3. A zero length would
        // make fmod return NaN.
        l.time = len > 0 ? std::fmod(l.time, len) : 0.0;
        break;
      case TimelineWrap::None:
        l.time = len;
        // Must run before the time is reset, or the first pose would be written in place of the
        // last.
        evaluate();
        l.state = PlayState::Stopped;
        l.time = 0;
        return;
    }
  }
  evaluate();
}

}  // namespace ls::anim
