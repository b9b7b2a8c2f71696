#pragma once
// AudioSource and AudioListener components.
//
// A source plays its clip (looping or once) and any number of one-shot clips on top, each at
// the source's volume (× the one-shot's scale), silenced by mute, all heard through the one
// listener at the listener's volume. Volumes are clamped to [0, 1]. Sources sound only while
// their component is enabled and active: disabling stops them, and enabling plays the clip
// again when playOnAwake is set. Without a listener nothing is heard (logged once).
// Playback runs on unscaled time: the time scale does not slow sound.
#include <cstdint>
#include <memory>
#include <tuple>
#include <vector>

#include "ls/audio/clip.hpp"
#include "ls/core/fields.hpp"
#include "ls/engine/object.hpp"

namespace ls::audio {

class Mixer;

class AudioSource : public Component {
 public:
  AudioSource() = default;
  /// A copy has the settings of the original and plays nothing.
  AudioSource(const AudioSource& o);

  const std::shared_ptr<AudioClip>& clip() const { return clip_; }
  /// Changing the clip stops what the source plays.
  void setClip(std::shared_ptr<AudioClip> clip);
  bool loop() const { return loop_; }
  void setLoop(bool loop) { loop_ = loop; }
  float volume() const { return volume_; }
  void setVolume(float volume);
  bool mute() const { return mute_; }
  void setMute(bool mute) { mute_ = mute; }
  bool playOnAwake() const { return playOnAwake_; }
  void setPlayOnAwake(bool on) { playOnAwake_ = on; }

  /// Plays the clip from its start (restarting it when it plays); nothing without a clip.
  void play();
  /// Stops the clip and every one-shot.
  void stop();
  /// Holds the clip and the one-shots where they are; unPause goes on from there.
  void pause();
  void unPause();
  /// The clip plays (not paused, not stopped, not at its end).
  bool isPlaying() const { return playing_ && !paused_; }
  bool isPaused() const { return playing_ && paused_; }
  /// Seconds into the clip, as far as the mixer has played it.
  double time() const;
  /// Moves a playing or paused clip to `seconds` (clamped to its length).
  void setTime(double seconds);
  /// Plays `clip` once over whatever else plays, at volume × `volumeScale` (clamped to [0, 1]).
  void playOneShot(std::shared_ptr<AudioClip> clip, float volumeScale = 1.f);
  /// One-shots still sounding.
  size_t oneShotCount() const { return oneShots_.size(); }

  void onCreate() override;
  void onEnable() override;
  void onDisable() override;

  // Content keys are the plain names; the members stay private so volumes stay clamped.
  static constexpr auto lsFields() {
    return std::tuple(field("clip", &AudioSource::clip_), field("loop", &AudioSource::loop_),
                      field("volume", &AudioSource::volume_), field("mute", &AudioSource::mute_),
                      field("playOnAwake", &AudioSource::playOnAwake_));
  }

 private:
  friend class Mixer;
  struct Voice {
    uint64_t id = 0;
    std::shared_ptr<AudioClip> clip;
    double position = 0;  // clip frames, as reported by the mixer
    double start = 0;     // clip frames to start from
    float scale = 1;
  };
  void restart(double startFrames);

  std::shared_ptr<AudioClip> clip_;
  bool loop_ = false;
  float volume_ = 1;
  bool mute_ = false;
  bool playOnAwake_ = true;

  Voice main_;
  bool playing_ = false;
  bool paused_ = false;
  std::vector<Voice> oneShots_;
};

class AudioListener : public Component {
 public:
  float volume() const { return volume_; }
  void setVolume(float volume);

  void onCreate() override;
  void onEnable() override;
  void onDisable() override;

  static constexpr auto lsFields() { return std::tuple(field("volume", &AudioListener::volume_)); }

 private:
  float volume_ = 1;
};

}  // namespace ls::audio
