// AnimationPlayer: clip states, play and cross-fade, time advance and pose blending.
//
// Sections: clip states, control, hooks, blending.
#include "ls/anim/player.hpp"

#include <algorithm>
#include <cmath>

#include "ls/core/log.hpp"
#include "ls/engine/assert.hpp"
#include "ls/engine/runtime.hpp"

namespace ls::anim {

// --- clip states -----------------------------------------------------------------------------

void AnimationPlayer::ensureStates() const {
  // Turns entries of clips into states, continuing where the last call stopped, so repeated calls
  // cost little. An entry that has no clip when its turn comes is passed over for good, and later
  // changes to a counted entry are not noticed.
  Live& l = live_.v;
  for (; l.syncedClips < clips.size(); ++l.syncedClips) {
    const auto& c = clips[l.syncedClips].clip;
    if (!c) continue;
    auto same = [&](const State& s) { return s.clip->clipName() == c->clipName(); };
    auto it = std::find_if(l.states.begin(), l.states.end(), same);
    if (it != l.states.end()) {
      // A later clip with the same name takes over the state but keeps its time, weight and speed.
      // The tracks may differ, so they must be bound again.
      it->clip = c;
      it->bound = false;
    } else {
      State s;
      s.clip = c;
      l.states.push_back(std::move(s));
    }
  }
}

const AnimationPlayer::State* AnimationPlayer::find(std::string_view name) const {
  ensureStates();
  for (const State& s : live_.v.states)
    if (s.clip->clipName() == name) return &s;
  return nullptr;
}

AnimationPlayer::State* AnimationPlayer::find(std::string_view name) {
  // The cast only gives back write access that this non-const object already allows.
  return const_cast<State*>(static_cast<const AnimationPlayer*>(this)->find(name));
}

AnimationPlayer::State* AnimationPlayer::findOrWarn(std::string_view name) {
  if (State* s = find(name)) return s;
  // Each missing name is logged once, so a call repeated every frame does not flood the log.
  auto& w = live_.v.warned;
  if (std::find(w.begin(), w.end(), name) == w.end()) {
    w.emplace_back(name);
    log::warning("animation player on '" + object().name() + "' has no clip named '" + std::string(name) +
                 "'");
  }
  return nullptr;
}

void AnimationPlayer::addClip(std::shared_ptr<AnimationClip> clip) {
  LS_ASSERT(clip != nullptr, "addClip needs a clip");
  ensureStates();
  // The entry has no path, so the ClipRef codec writes it as null.
  clips.push_back({{}, std::move(clip)});
  ensureStates();
}

bool AnimationPlayer::hasClip(std::string_view name) const {
  return find(name) != nullptr;
}

// --- control ---------------------------------------------------------------------------------

namespace {
// The end depends on the direction: at speed -1 a clip ends at time 0. Speed 0 counts as forward,
// and a looping clip has no end.
bool reachedEnd(const AnimationClip& c, float time, float speed) {
  if (c.loop()) return false;
  return speed >= 0 ? time >= c.length() : time <= 0;
}
}  // namespace

bool AnimationPlayer::play(std::string_view name) {
  State* target = findOrWarn(name);
  if (!target) return false;
  // Playing a clip that is still running does not rewind it; one that is disabled or has reached
  // its end starts again.
  const bool running = target->enabled && !reachedEnd(*target->clip, target->time, target->speed);
  for (State& s : live_.v.states) {
    if (&s == target) continue;
    s.enabled = false;
    s.weight = 0;
    s.fadeRate = 0;
  }
  if (!running) {
    // Backward playback starts at the end of the clip.
    target->time = target->speed >= 0 ? 0.f : target->clip->length();
    // Makes advance skip one time step, so the first pose written is the starting one.
    target->fresh = true;
  }
  target->enabled = true;
  target->weight = 1;
  target->fadeTarget = 1;
  target->fadeRate = 0;
  return true;
}

bool AnimationPlayer::crossFade(std::string_view name, float fadeSeconds) {
  LS_ASSERT(std::isfinite(fadeSeconds), "a fade time must be finite");
  if (fadeSeconds <= 0) return play(name);
  State* target = findOrWarn(name);
  if (!target) return false;
  const bool running = target->enabled && !reachedEnd(*target->clip, target->time, target->speed);
  if (!running) {
    target->time = target->speed >= 0 ? 0.f : target->clip->length();
    // A finished clip stays enabled and still holds its pose, so it keeps its weight to avoid a
    // jump. A disabled one fades in from 0.
    if (!target->enabled) target->weight = 0;
    target->fresh = true;
  }
  target->enabled = true;
  target->fadeTarget = 1;
  // Weight per second: a fade of 0.25 seconds gives a rate of 4. A target already at 0.5 arrives
  // after half that time.
  target->fadeRate = 1.f / fadeSeconds;
  target->fadeFresh = true;
  for (State& s : live_.v.states) {
    // Clips that are still enabled fade towards 0, and advance disables them when they get there.
    if (&s == target || !s.enabled) continue;
    s.fadeTarget = 0;
    s.fadeRate = 1.f / fadeSeconds;
    s.fadeFresh = true;
  }
  return true;
}

// The nodes keep their last pose, since sample skips disabled states. The times stay too, and play
// or crossFade resets them at the next start.
void AnimationPlayer::stop() {
  for (State& s : live_.v.states) {
    s.enabled = false;
    s.weight = 0;
    s.fadeRate = 0;
  }
}

void AnimationPlayer::stop(std::string_view name) {
  if (State* s = find(name)) {
    s->enabled = false;
    s->weight = 0;
    s->fadeRate = 0;
  }
}

// Does not move the clip's time. Set before play or crossFade, the sign also decides which end a
// fresh start uses.
void AnimationPlayer::setSpeed(std::string_view name, float speed) {
  LS_ASSERT(std::isfinite(speed), "a playback speed must be finite");
  if (State* s = findOrWarn(name)) s->speed = speed;
}

float AnimationPlayer::speed(std::string_view name) const {
  const State* s = find(name);
  return s ? s->speed : 1.f;
}

bool AnimationPlayer::isPlaying(std::string_view name) const {
  const State* s = find(name);
  // A finished clip can be enabled and hold its pose without counting as playing.
  return s && s->enabled && !reachedEnd(*s->clip, s->time, s->speed);
}

bool AnimationPlayer::isPlaying() const {
  ensureStates();
  for (const State& s : live_.v.states)
    if (s.enabled && !reachedEnd(*s.clip, s.time, s.speed)) return true;
  return false;
}

float AnimationPlayer::time(std::string_view name) const {
  const State* s = find(name);
  return s ? s->time : 0.f;
}

void AnimationPlayer::setTime(std::string_view name, float seconds) {
  LS_ASSERT(std::isfinite(seconds), "a clip time must be finite");
  if (State* s = findOrWarn(name)) {
    const float len = s->clip->length();
    // Looping clips wrap in both directions: with length 2, -0.5 becomes 1.5 and 2 becomes 0. A
    // zero length must take the other branch, as fmod by 0 gives NaN.
    if (s->clip->loop() && len > 0) {
      seconds = std::fmod(seconds, len);
      if (seconds < 0) seconds += len;
    } else {
      seconds = std::clamp(seconds, 0.f, len);
    }
    // The pose is not written here. The next after-frame pass does that, normally after adding its
    // own time step.
    s->time = seconds;
  }
}

float AnimationPlayer::weight(std::string_view name) const {
  const State* s = find(name);
  return s && s->enabled ? s->weight : 0.f;
}

// --- hooks -----------------------------------------------------------------------------------

void AnimationPlayer::onCreate() {
  ensureStates();
}

void AnimationPlayer::onStart() {
  if (!playAutomatically) return;
  ensureStates();
  if (!defaultClip.empty()) {
    play(defaultClip);
  } else if (!live_.v.states.empty()) {
    play(live_.v.states.front().clip->clipName());
  }
}

void AnimationPlayer::onAfterFrame() {
  // Must come before sample, so that the pose written matches this frame's times and weights.
  advance(Time::deltaTime());
  sample();
}

void AnimationPlayer::advance(float dt) {
  for (State& s : live_.v.states) {
    if (!s.enabled) continue;
    const AnimationClip& c = *s.clip;
    const float len = c.length();
    if (s.fresh) {
      s.fresh = false;
    } else {
      s.time += dt * s.speed;
      if (c.loop() && len > 0) {
        s.time = std::fmod(s.time, len);
        if (s.time < 0) s.time += len;
      } else {
        // Reaching the end clamps the time but leaves the state enabled, so the last pose keeps
        // its share in the blend.
        s.time = std::clamp(s.time, 0.f, len);
      }
    }
    // Kept apart from fresh, because a clip that is already running can begin a fade without being
    // restarted.
    if (s.fadeFresh) {
      s.fadeFresh = false;
    } else if (s.fadeRate > 0) {
      // With a rate of 4 and steps of 0.1 the weight goes 0.4, 0.8, 1 and does not overshoot.
      s.weight = moveTowards(s.weight, s.fadeTarget, s.fadeRate * dt);
      // Sums of frame times miss the fade's end by rounding; a hair away counts as there.
      if (std::fabs(s.weight - s.fadeTarget) < 1e-4f) {
        s.weight = s.fadeTarget;
        s.fadeRate = 0;
        if (s.fadeTarget <= 0) s.enabled = false;
      }
    }
  }
}

// --- blending --------------------------------------------------------------------------------

int AnimationPlayer::restOf(SceneObject& node, TrackProperty property) {
  // All states share one slot per node and property, which is how clips that animate the same node
  // meet in the blend. The slot records the node's values when it is first bound, and they serve
  // as the base for partial weights.
  auto& rest = live_.v.rest;
  for (size_t i = 0; i < rest.size(); ++i)
    if (rest[i].property == property && rest[i].node.get() == &node) return static_cast<int>(i);
  Rest r;
  r.node = Ref<SceneObject>(&node);
  r.property = property;
  r.vector = property == TrackProperty::LocalScale ? node.localScale() : node.localPosition();
  r.rotation = node.localRotation();
  // Slots are only ever appended, so the indices stored in the states stay valid.
  rest.push_back(r);
  return static_cast<int>(rest.size()) - 1;
}

void AnimationPlayer::bind(State& s) {
  const auto& tracks = s.clip->tracks();
  // -1 marks a track whose node was not found; sample skips it. The state still counts as bound,
  // so the warning comes once and a node added later is not picked up until the state is bound
  // again.
  s.rest.assign(tracks.size(), -1);
  for (size_t i = 0; i < tracks.size(); ++i) {
    SceneObject* node = tracks[i].path.empty() ? &object() : object().find(tracks[i].path);
    if (!node) {
      log::warning("clip '" + s.clip->clipName() + "' animates '" + tracks[i].path +
                   "', which is not below '" + object().name() + "'");
      continue;
    }
    s.rest[i] = restOf(*node, tracks[i].property);
  }
  s.bound = true;
}

void AnimationPlayer::sample() {
  Live& l = live_.v;
  // Binding can add rest slots, so it has to finish before scratch is sized to match them.
  for (State& s : l.states)
    if (s.enabled && s.weight > 0 && !s.bound) bind(s);
  l.scratch.assign(l.rest.size(), Blend{});
  for (const State& s : l.states) {
    if (!s.enabled || s.weight <= 0) continue;
    const auto& tracks = s.clip->tracks();
    for (size_t i = 0; i < tracks.size(); ++i) {
      const int r = s.rest[i];
      if (r < 0) continue;
      Blend& b = l.scratch[static_cast<size_t>(r)];
      const float w = s.weight;
      // With three clips of equal weight, the second pulls by 1/2 and the third by 1/3. The result
      // can depend on the order of the states.
      if (tracks[i].property == TrackProperty::LocalRotation) {
        const Quat q = s.clip->sampleRotation(i, s.time);
        // Running weighted average of rotations: each new one pulls by its share of the total.
        b.rotation = b.weight <= 0 ? q : slerp(b.rotation, q, w / (b.weight + w));
      } else {
        b.vector += s.clip->sampleVector(i, s.time) * w;
      }
      b.weight += w;
    }
  }
  for (size_t r = 0; r < l.rest.size(); ++r) {
    const Blend& b = l.scratch[r];
    // Slots that no active clip touches are not written, so those nodes keep what they have.
    if (b.weight <= 0) continue;
    SceneObject* node = l.rest[r].node.get();
    if (!node) continue;
    const Rest& rest = l.rest[r];
    switch (rest.property) {
      case TrackProperty::LocalRotation:
        // A total weight below 1 is filled up from the rest rotation: at 0.25 the node turns a
        // quarter of the way to the clip.
        node->setLocalRotation(b.weight >= 1 ? b.rotation : slerp(rest.rotation, b.rotation, b.weight));
        break;
      case TrackProperty::LocalPosition:
      case TrackProperty::LocalScale: {
        // The vector is already multiplied by its weights. Above 1 it is averaged; below 1 the
        // rest value fills the gap: value 4 at weight 0.25 with rest 2 gives 1 + 1.5 = 2.5.
        const Vec3 v = b.weight >= 1 ? b.vector / b.weight : b.vector + rest.vector * (1 - b.weight);
        if (rest.property == TrackProperty::LocalPosition) {
          node->setLocalPosition(v);
        } else {
          node->setLocalScale(v);
        }
        break;
      }
    }
  }
}

}  // namespace ls::anim
