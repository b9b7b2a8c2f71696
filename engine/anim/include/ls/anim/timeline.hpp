#pragma once
// TimelinePlayer: plays one keyframed timeline (a clip in the same key format) on the nodes
// below its object, driven by scaled game time.
//
// play() starts from the beginning when stopped and resumes when paused; pause() holds the
// current time; stop() rewinds to 0 and stops writing (the nodes keep their pose). At the end
// the wrap mode decides: Hold keeps the last pose while still playing, Loop starts over, None
// writes the last pose and stops. Times advance from the frame after play(); the pose for the
// current time is written in every after-frame pass while playing.
#include <string_view>

#include "ls/anim/clip.hpp"
#include "ls/core/fields.hpp"
#include "ls/engine/object.hpp"

namespace ls::anim {

enum class TimelineWrap { Hold = 0, Loop = 1, None = 2 };
enum class PlayState { Stopped, Playing, Paused };

class TimelinePlayer : public Component {
 public:
  ClipRef timeline;
  bool playOnAwake = false;
  TimelineWrap wrapMode = TimelineWrap::Hold;
  LS_FIELDS(TimelinePlayer, timeline, playOnAwake, wrapMode)

  void play();
  void pause();
  void stop();
  PlayState state() const { return live_.v.state; }
  bool isPlaying() const { return live_.v.state == PlayState::Playing; }
  /// Seconds into the timeline.
  double time() const { return live_.v.time; }
  /// Moves to a time (clamped to [0, duration]) and writes that pose now.
  void setTime(double seconds);
  double duration() const;
  /// Writes the pose for the current time now.
  void evaluate();

  void onStart() override;
  void onAfterFrame() override;

 private:
  struct Live {
    PlayState state = PlayState::Stopped;
    double time = 0;
    bool fresh = false;
    std::vector<Ref<SceneObject>> nodes;
    std::shared_ptr<AnimationClip> bound;
  };
  void bind();
  detail::Fresh<Live> live_;
};

}  // namespace ls::anim
