// Audio devices: the null device (mixing on the frame clock) and the SDL output.
#include "ls/audio/device.hpp"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace ls::audio {

// --- NullDevice ------------------------------------------------------------------------------

NullDevice::NullDevice(int sampleRate, size_t historyFrames)
    : rate_(sampleRate),
      capacity_(std::max<size_t>(historyFrames, 1)),
      ring_(capacity_ * kOutputChannels, 0.f) {}

void NullDevice::pump(float seconds) {
  if (!(seconds > 0)) return;
  carry_ += static_cast<double>(seconds) * rate_;
  // Frame times arrive as floats (0.02f is a hair under 0.02 s); a thousandth of a frame short
  // still counts as the whole frame, so steady frames mix steady block sizes.
  const double whole = std::max(0.0, std::floor(carry_ + 1e-3));
  carry_ -= whole;
  mix(static_cast<size_t>(whole));
}

void NullDevice::mix(size_t frames) {
  constexpr size_t kBlock = 4096;
  while (frames > 0) {
    const size_t n = std::min(frames, kBlock);
    block_.assign(n * kOutputChannels, 0.f);
    if (render_) render_(block_.data(), static_cast<int>(n));
    for (size_t f = 0; f < n; ++f) {
      std::memcpy(&ring_[head_ * kOutputChannels], &block_[f * kOutputChannels],
                  sizeof(float) * kOutputChannels);
      head_ = (head_ + 1) % capacity_;
    }
    filled_ = std::min(capacity_, filled_ + n);
    total_ += n;
    if (tap_) tap_(block_);
    frames -= n;
  }
}

std::vector<float> NullDevice::history() const {
  std::vector<float> out;
  out.reserve(filled_ * kOutputChannels);
  size_t start = (head_ + capacity_ - filled_) % capacity_;
  for (size_t i = 0; i < filled_; ++i) {
    const size_t f = (start + i) % capacity_;
    out.insert(out.end(), &ring_[f * kOutputChannels], &ring_[f * kOutputChannels] + kOutputChannels);
  }
  return out;
}

void NullDevice::clearHistory() {
  filled_ = 0;
}

// --- SDL -------------------------------------------------------------------------------------

namespace {

class SdlDevice final : public AudioDevice {
 public:
  ~SdlDevice() override {
    if (id_ == 0) return;
    stop();
    SDL_CloseAudioDevice(id_);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }
  const char* name() const override { return "sdl"; }
  int sampleRate() const override { return rate_; }
  void start(Render render) override {
    SDL_LockAudioDevice(id_);
    render_ = std::move(render);
    SDL_UnlockAudioDevice(id_);
    SDL_PauseAudioDevice(id_, 0);
  }
  void stop() override {
    // Locking the device waits for a running callback to finish, so render_ is not in use.
    SDL_PauseAudioDevice(id_, 1);
    SDL_LockAudioDevice(id_);
    render_ = nullptr;
    SDL_UnlockAudioDevice(id_);
  }

  /// Opens the default output (the audio subsystem is already initialised); paused.
  bool open(int sampleRate, int bufferFrames, std::string& whyNot) {
    SDL_AudioSpec want{};
    want.freq = sampleRate;
    want.format = AUDIO_F32SYS;
    want.channels = kOutputChannels;
    want.samples = static_cast<Uint16>(std::clamp(bufferFrames, 64, 8192));
    want.callback = &SdlDevice::callback;
    want.userdata = this;
    SDL_AudioSpec have{};
    // SDL converts to the format and channel count asked for; only the rate may differ.
    id_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
    if (id_ == 0) {
      whyNot = std::string("no SDL audio device opens: ") + SDL_GetError();
      return false;
    }
    rate_ = have.freq;
    return true;
  }

 private:
  static void callback(void* self, Uint8* stream, int len) {
    auto* d = static_cast<SdlDevice*>(self);
    const int frames = len / static_cast<int>(sizeof(float) * kOutputChannels);
    std::memset(stream, 0, static_cast<size_t>(len));
    if (d->render_) d->render_(reinterpret_cast<float*>(stream), frames);
  }

  SDL_AudioDeviceID id_ = 0;
  int rate_ = 0;
  Render render_;
};

}  // namespace

std::unique_ptr<AudioDevice> openSdlDevice(int sampleRate, int bufferFrames, std::string& whyNot,
                                           bool acceptSilentDriver) {
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    whyNot = std::string("SDL audio does not start: ") + SDL_GetError();
    return nullptr;
  }
  const char* driver = SDL_GetCurrentAudioDriver();
  const bool silent = !driver || std::strcmp(driver, "dummy") == 0 || std::strcmp(driver, "disk") == 0;
  if (silent && !acceptSilentDriver) {
    whyNot = std::string("the SDL audio driver '") + (driver ? driver : "") + "' plays nothing";
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return nullptr;
  }
  auto device = std::make_unique<SdlDevice>();
  if (!device->open(sampleRate, bufferFrames, whyNot)) {
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return nullptr;
  }
  return device;
}

}  // namespace ls::audio
