// AnimationStateMachine: parameters, transition checks and the condition codec.
#include "ls/anim/state_machine.hpp"

#include <algorithm>

#include "ls/core/log.hpp"

namespace ls::anim {

namespace {
// Decides which clip an AnimationPlayer plays, from named parameters and a list of transitions.
// onStart finds the player and enters the first state; each after-frame pass then takes the first
// transition that applies and calls enter, which sets the speed and starts the cross-fade.
// Parameters live in two lists, one for floats and one for bools, searched by name and filled on
// first use. The codec at the end maps conditions to lower-case words.
template <class V>
V* paramSlot(std::vector<std::pair<std::string, V>>& list, std::string_view name) {
  for (auto& [k, v] : list)
    if (k == name) return &v;
  return nullptr;
}
template <class V>
const V* paramSlot(const std::vector<std::pair<std::string, V>>& list, std::string_view name) {
  for (const auto& [k, v] : list)
    if (k == name) return &v;
  return nullptr;
}
}  // namespace

void AnimationStateMachine::setFloat(std::string_view name, float value) {
  if (float* v = paramSlot(live_.v.floats, name)) {
    *v = value;
  } else {
    live_.v.floats.emplace_back(std::string(name), value);
  }
}

float AnimationStateMachine::getFloat(std::string_view name) const {
  const float* v = paramSlot(live_.v.floats, name);
  // A parameter that was never set reads as 0, so a "less than 1" condition already holds before
  // the first setFloat.
  return v ? *v : 0.f;
}

void AnimationStateMachine::setBool(std::string_view name, bool value) {
  if (bool* v = paramSlot(live_.v.bools, name)) {
    *v = value;
  } else {
    live_.v.bools.emplace_back(std::string(name), value);
  }
}

bool AnimationStateMachine::getBool(std::string_view name) const {
  const bool* v = paramSlot(live_.v.bools, name);
  // An unset bool reads as false, which makes a False condition hold from the start.
  return v && *v;
}

const AnimState* AnimationStateMachine::stateNamed(std::string_view name) const {
  // If two states share a name, the first one is used.
  for (const AnimState& s : states)
    if (s.name == name) return &s;
  return nullptr;
}

bool AnimationStateMachine::enter(std::string_view state, float fadeSeconds) {
  const AnimState* s = stateNamed(state);
  if (!s) {
    log::warning("animation state machine on '" + object().name() + "' has no state '" + std::string(state) +
                 "'");
    return false;
  }
  // Recorded before the player is consulted, so the machine moves through its states even without
  // one.
  live_.v.current = s->name;
  if (AnimationPlayer* p = player.get()) {
    // The speed must be set before the cross-fade, because its sign decides whether a fresh clip
    // starts at 0 or at its end.
    p->setSpeed(s->clip, s->speed);
    p->crossFade(s->clip, fadeSeconds);
  }
  return true;
}

void AnimationStateMachine::onStart() {
  // An assigned player is kept; the search runs only when there is none.
  if (!player) player = Ref<AnimationPlayer>(object().getComponentInChildren<AnimationPlayer>(true));
  if (!player) log::warning("animation state machine on '" + object().name() + "' finds no animation player");
  // The machine decides what plays; a player that starts after it must not replace the state.
  if (AnimationPlayer* p = player.get()) p->playAutomatically = false;
  if (states.empty()) return;
  // If the default state does not exist, enter logs it and the current state stays empty, so
  // onAfterFrame does nothing until a later enter succeeds.
  enter(defaultState.empty() ? states.front().name : defaultState);
}

bool AnimationStateMachine::holds(const AnimTransition& t) const {
  switch (t.condition) {
    case Condition::Greater:
      // Both comparisons are strict: a value equal to the threshold satisfies neither Greater nor
      // Less.
      return getFloat(t.parameter) > t.threshold;
    case Condition::Less:
      return getFloat(t.parameter) < t.threshold;
    case Condition::True:
      return getBool(t.parameter);
    case Condition::False:
      return !getBool(t.parameter);
  }
  return false;
}

void AnimationStateMachine::onAfterFrame() {
  // A reference to the stored name, which enter changes; the loop therefore returns right after
  // entering and does not compare against it again.
  const std::string& cur = live_.v.current;
  if (cur.empty()) return;
  for (const AnimTransition& t : transitions) {
    // Without this, a "*" transition whose condition stays true would restart its fade in every
    // pass.
    if (t.to == cur) continue;
    if (t.from != "*" && t.from != cur) continue;
    if (!holds(t)) continue;
    enter(t.to, t.duration);
    // At most one transition per pass, so the order of the list is the priority.
    return;
  }
}

}  // namespace ls::anim

namespace ls::json {

void Codec<anim::Condition>::write(Json& out, anim::Condition c) {
  static const char* const names[] = {"greater", "less", "true", "false"};
  // Indexed by the enum value, so the words must stay in the order of the enumerators.
  out = names[static_cast<int>(c)];
}

bool Codec<anim::Condition>::read(const Json& in, anim::Condition& c, ReadContext& ctx) {
  // Only strings are accepted: the JSON boolean true fails, while the string "true" is read.
  if (in.is_string()) {
    const auto& s = in.get_ref<const std::string&>();
    if (s == "greater") {
      c = anim::Condition::Greater;
    } else if (s == "less") {
      c = anim::Condition::Less;
    } else if (s == "true") {
      c = anim::Condition::True;
    } else if (s == "false") {
      c = anim::Condition::False;
    } else {
      return ctx.fail("condition must be greater, less, true or false");
    }
    return true;
  }
  return ctx.fail("condition must be greater, less, true or false");
}

}  // namespace ls::json
