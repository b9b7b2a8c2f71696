#pragma once
// Audio output devices. The mixer renders interleaved stereo float frames into whatever device
// it was given: SdlDevice pulls them from SDL's audio thread; NullDevice mixes on the main
// thread, driven by the frame clock, and keeps what it mixed so tests and headless runs can
// read it.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace ls::audio {

/// Output channels of every device (left, right).
inline constexpr int kOutputChannels = 2;

class AudioDevice {
 public:
  /// Fills `frames` interleaved stereo frames; may be called on any one thread.
  using Render = std::function<void(float* out, int frames)>;
  virtual ~AudioDevice() = default;
  virtual const char* name() const = 0;
  virtual int sampleRate() const = 0;
  virtual bool isNull() const { return false; }
  /// Begins pulling audio through `render`.
  virtual void start(Render render) = 0;
  /// Stops pulling; render is not called any more when this returns.
  virtual void stop() = 0;
  /// Once per frame on the main thread with the unscaled frame time.
  virtual void pump(float /*seconds*/) {}
};

/// Mixes on the main thread as much audio as the frame clock says has played.
class NullDevice final : public AudioDevice {
 public:
  /// Keeps the last `historyFrames` frames mixed.
  explicit NullDevice(int sampleRate = 44100, size_t historyFrames = 44100);
  const char* name() const override { return "null"; }
  int sampleRate() const override { return rate_; }
  bool isNull() const override { return true; }
  void start(Render render) override { render_ = std::move(render); }
  void stop() override { render_ = nullptr; }
  void pump(float seconds) override;

  /// Mixes exactly `frames` frames now (tests that want whole buffers).
  void mix(size_t frames);
  /// The last mixed frames, oldest first, interleaved stereo.
  std::vector<float> history() const;
  void clearHistory();
  uint64_t framesMixed() const { return total_; }
  /// Receives every block as it is mixed (interleaved stereo).
  void setTap(std::function<void(std::span<const float>)> tap) { tap_ = std::move(tap); }

 private:
  int rate_;
  size_t capacity_;
  std::vector<float> ring_;  // capacity_ frames
  size_t head_ = 0;          // next frame to write
  size_t filled_ = 0;
  uint64_t total_ = 0;
  double carry_ = 0;  // fraction of a frame owed by the clock
  std::vector<float> block_;
  Render render_;
  std::function<void(std::span<const float>)> tap_;
};

/// Opens the default SDL output, or returns null and says why (no audio subsystem, no device,
/// or a driver that plays nothing, such as SDL_AUDIODRIVER=dummy).
std::unique_ptr<AudioDevice> openSdlDevice(int sampleRate, int bufferFrames, std::string& whyNot,
                                           bool acceptSilentDriver = false);

}  // namespace ls::audio
