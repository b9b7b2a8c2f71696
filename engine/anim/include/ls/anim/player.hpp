#pragma once
// AnimationPlayer: plays named clips on the nodes below its object, with cross-fades and
// per-clip playback speeds.
//
// Rules:
//  - play(name) makes the clip the only one playing at full weight. A plain play of the clip
//    that is already playing keeps it going from where it is (game code calls play("Run") on
//    every steering step); play of a clip that is stopped or has reached its end rewinds it.
//  - crossFade(name, t) raises the clip's weight linearly from where it stands to 1 over t
//    seconds while every other playing clip falls to 0 over the same time (and stops there).
//    A clip that is not playing starts from its beginning; one that is playing keeps its time.
//  - Times advance by the scaled frame time × the clip's speed, from the frame after the call
//    that started them, in the after-frame pass; the pose is written in that pass too, so the
//    transforms read after a frame show that frame's time.
//  - A non-looping clip that reaches its end holds its last pose and no longer counts as
//    playing (its weight stays, so a dead body stays down).
//  - Blending: for each animated node property, the clips that animate it contribute by
//    weight; weight missing to 1 is filled by the node's rest pose (its local transform when
//    the player first touched it). Properties that no playing clip animates are not written.
//
// Sections: AnimationPlayer (fields, control, queries, hooks).
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ls/anim/clip.hpp"
#include "ls/core/fields.hpp"
#include "ls/engine/object.hpp"

namespace ls::anim {

class AnimationPlayer : public Component {
 public:
  /// Clips by resource path or inline; they are known by their clip names.
  std::vector<ClipRef> clips;
  /// Plays `defaultClip` (or the first clip when it is empty) when the component starts.
  bool playAutomatically = true;
  std::string defaultClip;
  LS_FIELDS(AnimationPlayer, clips, playAutomatically, defaultClip)

  /// Adds (or replaces, by clip name) a clip made in code.
  void addClip(std::shared_ptr<AnimationClip> clip);
  bool hasClip(std::string_view name) const;

  /// False (and one log line per unknown name) when no clip has that name.
  bool play(std::string_view name);
  bool crossFade(std::string_view name, float fadeSeconds);
  /// Stops every clip (the nodes keep their current pose).
  void stop();
  void stop(std::string_view name);

  /// Playback speed of a clip; 1 is normal, 0.03 advances 0.03 s per second. Remembered for the
  /// clip across plays.
  void setSpeed(std::string_view name, float speed);
  float speed(std::string_view name) const;

  bool isPlaying(std::string_view name) const;
  /// Any clip playing.
  bool isPlaying() const;
  /// Seconds into the clip (wrapped for looping clips); 0 for an unknown clip.
  float time(std::string_view name) const;
  void setTime(std::string_view name, float seconds);
  /// Blend weight in [0, 1].
  float weight(std::string_view name) const;

  /// Writes the pose for the current times now (also done every after-frame pass).
  void sample();

  void onCreate() override;
  void onStart() override;
  void onAfterFrame() override;

 private:
  struct State {
    std::shared_ptr<AnimationClip> clip;
    float time = 0;
    float speed = 1;
    float weight = 0;
    float fadeTarget = 0;
    float fadeRate = 0;  // weight per second; 0: no fade
    bool enabled = false;
    bool fresh = false;      // (re)started this frame: no time advance until the next one
    bool fadeFresh = false;  // a fade began this frame: weights move from the next one
    std::vector<int> rest;   // per track: index into Live::rest, -1 when the node is missing
    bool bound = false;
  };
  struct Rest {
    Ref<SceneObject> node;
    TrackProperty property;
    Vec3 vector;
    Quat rotation;
  };
  struct Blend {
    float weight = 0;
    Vec3 vector;
    Quat rotation;
  };
  struct Live {
    std::vector<State> states;
    size_t syncedClips = 0;  // entries of `clips` already turned into states
    std::vector<Rest> rest;
    std::vector<Blend> scratch;
    std::vector<std::string> warned;
  };

  State* find(std::string_view name);
  const State* find(std::string_view name) const;
  State* findOrWarn(std::string_view name);
  void ensureStates() const;
  void bind(State& s);
  int restOf(SceneObject& node, TrackProperty property);
  void advance(float dt);

  mutable detail::Fresh<Live> live_;  // states follow `clips` lazily, also from queries
};

}  // namespace ls::anim
