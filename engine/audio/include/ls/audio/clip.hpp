#pragma once
// Audio clips: PCM samples in memory, read from WAV or Ogg Vorbis files or made in code.
//
// WAV files: RIFF/WAVE with PCM (format 1, or WAVE_FORMAT_EXTENSIBLE carrying PCM), 8-bit
// unsigned or 16-bit signed, mono or stereo, 1 000 to 384 000 frames per second. Every size in
// the file is checked against what is left of it before it is used; a bad file gives no clip,
// an error text, and (through the resource loader) one log line. Samples are kept as floats in
// [-1, 1], interleaved, at the file's own rate; the mixer resamples while it mixes.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ls/core/json.hpp"
#include "ls/engine/resources.hpp"

namespace ls::audio {

/// Largest WAV file read (bounded before the file is read).
inline constexpr std::uintmax_t kMaxWavBytes = 32u << 20;

class AudioClip final : public Resource {
 public:
  /// `samples` interleaved by channel; asserts on 0 or more than 2 channels or a rate of 0.
  AudioClip(std::vector<float> samples, int channels, int sampleRate);

  int channels() const { return channels_; }
  int sampleRate() const { return sampleRate_; }
  /// Sample frames (one sample per channel each).
  size_t frames() const { return samples_.size() / static_cast<size_t>(channels_); }
  /// Seconds.
  double length() const { return static_cast<double>(frames()) / sampleRate_; }
  std::span<const float> samples() const { return samples_; }

 private:
  std::vector<float> samples_;
  int channels_;
  int sampleRate_;
};

struct WavResult {
  std::shared_ptr<AudioClip> clip;
  std::string error;
  bool ok() const { return clip != nullptr; }
};

/// Parses the bytes of a WAV file.
WavResult parseWav(std::span<const uint8_t> bytes);
/// Reads and parses a WAV file (refused above kMaxWavBytes).
WavResult loadWavFile(const std::string& filePath);

/// Decodes the bytes of an Ogg Vorbis file (stb_vorbis): one or two channels, the WAV rates,
/// at most the samples a WAV file of kMaxWavBytes holds.
WavResult parseVorbis(std::span<const uint8_t> bytes);
/// Reads and decodes an Ogg Vorbis file (refused above kMaxWavBytes).
WavResult loadVorbisFile(const std::string& filePath);

/// Registers the ".wav" and ".ogg" resource loaders (bad files: empty result and one log
/// line). Idempotent. A clip's path names no extension, so content may carry either form.
void registerClipLoaders();

}  // namespace ls::audio

namespace ls::json {
/// A clip field in content: the clip's resource path ("Sound/Menu/Button_Tab"), or null.
template <>
struct Codec<std::shared_ptr<audio::AudioClip>> {
  static void write(Json& out, const std::shared_ptr<audio::AudioClip>& c);
  static bool read(const Json& in, std::shared_ptr<audio::AudioClip>& c, ReadContext& ctx);
};
}  // namespace ls::json
