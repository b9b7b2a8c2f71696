#pragma once
// AnimationStateMachine: a small state machine that drives an AnimationPlayer from named
// float and bool parameters.
//
// Each state plays one clip (by clip name) at a speed. Transitions are checked once per
// after-frame pass, in their declared order; the first one that leaves the current state (its
// `from` is the current state, or "*" for any state) and whose condition holds cross-fades to
// its target over `duration` seconds. At most one transition is taken per frame. A parameter
// that was never set reads as 0 / false.
//
// Content example:
//   "states": [ {"name": "Idle", "clip": "Default"}, {"name": "Run", "clip": "Run"} ],
//   "transitions": [ {"from": "Idle", "to": "Run", "parameter": "speed", "condition": "greater",
//                     "threshold": 0.1, "duration": 0.1}, ... ],
//   "defaultState": "Idle"
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ls/anim/clip.hpp"
#include "ls/anim/player.hpp"
#include "ls/core/fields.hpp"
#include "ls/engine/object.hpp"

namespace ls::anim {

enum class Condition { Greater, Less, True, False };

struct AnimState {
  std::string name;
  std::string clip;  // clip name in the player
  float speed = 1;
  LS_FIELDS(AnimState, name, clip, speed)
};

struct AnimTransition {
  std::string from;  // a state name, or "*" for any state
  std::string to;
  std::string parameter;
  Condition condition = Condition::Greater;
  float threshold = 0;  // for Greater / Less
  float duration = 0.1f;
  LS_FIELDS(AnimTransition, from, to, parameter, condition, threshold, duration)
};

class AnimationStateMachine : public Component {
 public:
  /// The player driven; empty: the first one on this object or below it, found at start.
  Ref<AnimationPlayer> player;
  std::vector<AnimState> states;
  std::vector<AnimTransition> transitions;
  /// Entered at start; empty: the first state.
  std::string defaultState;
  LS_FIELDS(AnimationStateMachine, player, states, transitions, defaultState)

  void setFloat(std::string_view name, float value);
  float getFloat(std::string_view name) const;
  void setBool(std::string_view name, bool value);
  bool getBool(std::string_view name) const;

  /// Name of the current state; empty before start or without states.
  const std::string& currentState() const { return live_.v.current; }
  /// Enters a state at once (cross-fading over `fadeSeconds`); false for an unknown state.
  bool enter(std::string_view state, float fadeSeconds = 0);

  void onStart() override;
  void onAfterFrame() override;

 private:
  struct Live {
    std::vector<std::pair<std::string, float>> floats;
    std::vector<std::pair<std::string, bool>> bools;
    std::string current;
  };
  const AnimState* stateNamed(std::string_view name) const;
  bool holds(const AnimTransition& t) const;

  detail::Fresh<Live> live_;
};

}  // namespace ls::anim

namespace ls::json {
template <>
struct Codec<anim::Condition> {
  static void write(Json& out, anim::Condition c);
  static bool read(const Json& in, anim::Condition& c, ReadContext& ctx);
};
}  // namespace ls::json
