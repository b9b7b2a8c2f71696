#pragma once
// The mixer: a runtime module that, once per frame, gathers what every enabled AudioSource
// plays and hands it to the audio device.
//
// Threads: the main thread builds a snapshot of the voices (clip, gain, loop, pause) and swaps
// it into a slot under a mutex held only for pointer swaps. The device's render (SDL's audio
// thread, or the main thread for the null device) takes the newest snapshot with try_lock, so
// it never waits on the main thread, mixes, and leaves the positions it reached in a report
// slot the same way; the main thread reads them back into the sources on the next frame.
// Clips are released on the main thread only: snapshots go back to it to be freed.
#include <memory>

#include "ls/audio/device.hpp"
#include "ls/audio/source.hpp"
#include "ls/engine/runtime.hpp"

namespace ls::audio {

struct AudioOptions {
  /// Use the null device even when a sound device could open.
  bool forceNull = false;
  int sampleRate = 44100;
  /// Frames per device buffer (SDL); smaller is lower latency.
  int bufferFrames = 1024;
  /// Frames the null device keeps for reading back.
  size_t nullHistoryFrames = 44100;
  /// Also open SDL drivers that play nothing (SDL_AUDIODRIVER=dummy): the real device path with
  /// its audio thread, for tests. Normally such drivers get the null device instead.
  bool acceptSilentDriver = false;
};

class Mixer final : public RuntimeModule {
 public:
  explicit Mixer(std::unique_ptr<AudioDevice> device);
  ~Mixer() override;

  AudioDevice& device() { return *device_; }
  /// The null device, when that is the one in use.
  NullDevice* nullDevice();
  int sampleRate() const { return device_->sampleRate(); }
  /// Voices handed to the device in the last frame.
  size_t voiceCount() const;

  void frame(float dt) override;

  // Registration by the components (enabled and active ones only).
  void add(AudioSource& source);
  void remove(AudioSource& source);
  void add(AudioListener& listener);
  void remove(AudioListener& listener);

  struct Impl;

 private:
  void collect();
  std::unique_ptr<Impl> impl_;
  std::unique_ptr<AudioDevice> device_;
};

/// Creates the mixer on the best device (SDL when a real output opens, otherwise the null
/// device), adds it to the runtime, registers the components and the clip loaders (".wav", ".ogg"). Sources
/// play through the installed mixer only: without one, nothing is heard or advances.
Mixer& install(Runtime& runtime, const AudioOptions& options = {});
/// Registers AudioSource and AudioListener for content files, and the clip loaders.
void registerComponents();
/// The installed mixer, or nullptr.
Mixer* mixer();

}  // namespace ls::audio
