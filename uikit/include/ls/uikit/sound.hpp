#pragma once
// The one-shot sound player for UI sounds.
//
// playSound scales the volume by the stored "Sound" preference (default 1), plays nothing when
// the result is 0.01 or less, and drops a clip it started less than 0.1 s (real time) before,
// so a burst of clicks does not stack one sound. The sound goes to a SoundSink: by default an
// AudioSourceSink on the engine's audio module; tests install their own.
#include <memory>

#include "ls/engine/handle.hpp"
#include "ls/engine/object.hpp"
#include "ls/engine/resources.hpp"

namespace ls::ui {

/// Where one-shot sounds go (an audio source on the listener, in the audio module).
class SoundSink {
 public:
  virtual ~SoundSink() = default;
  virtual void playOneShot(const std::shared_ptr<Resource>& clip, float volume, float pitch) = 0;
};

/// Plays one-shots on an audio source kept on the listener's object: the component given to
/// sound::setListener, or else the first enabled audio listener of the loaded scenes. Clips
/// that are not audio clips, and calls with no listener, play nothing. Pitch is not supported
/// by the audio sources and is ignored.
class AudioSourceSink final : public SoundSink {
 public:
  void playOneShot(const std::shared_ptr<Resource>& clip, float volume, float pitch) override;
};

namespace sound {
/// Replaces the sink (nullptr: sounds go nowhere).
void setSink(std::shared_ptr<SoundSink> sink);
SoundSink* sink();
/// The component that hears UI sounds (an audio listener), kept as a checked handle.
void setListener(Component* listener);
Component* listener();
/// Plays `clip` once; true when it was handed to the sink.
bool playSound(const std::shared_ptr<Resource>& clip, float volume = 1.f, float pitch = 1.f);
/// The stored sound volume ("Sound", default 1).
float volume();
/// Forgets the recent-clip times (a new runtime starts its clock at 0).
void reset();
}  // namespace sound

}  // namespace ls::ui
