// Ogg Vorbis clips through stb_vorbis: the compressed form the browser build downloads.
#include <filesystem>
#include <fstream>

#include "ls/audio/clip.hpp"

// Debian ships stb_vorbis as a header that also holds its implementation; the library has it.
#define STB_VORBIS_HEADER_ONLY
#include <stb/stb_vorbis.h>

namespace ls::audio {

namespace {

WavResult fail(std::string why) {
  WavResult r;
  r.error = std::move(why);
  return r;
}

}  // namespace

WavResult parseVorbis(std::span<const uint8_t> bytes) {
  if (bytes.size() > kMaxWavBytes) return fail("the file is larger than the limit of 32 MiB");
  int error = 0;
  stb_vorbis* v = stb_vorbis_open_memory(bytes.data(), static_cast<int>(bytes.size()), &error, nullptr);
  if (!v) return fail("not an Ogg Vorbis stream (stb_vorbis error " + std::to_string(error) + ")");
  const stb_vorbis_info info = stb_vorbis_get_info(v);
  const unsigned frames = stb_vorbis_stream_length_in_samples(v);
  // The decoded clip is bounded as a WAV file's would be: the same 32 MiB of 16-bit samples.
  const uint64_t samples = uint64_t(frames) * uint64_t(info.channels > 0 ? info.channels : 1);
  if (info.channels < 1 || info.channels > 2 || info.sample_rate < 1000 || info.sample_rate > 384000 ||
      frames == 0 || samples * 2 > kMaxWavBytes) {
    stb_vorbis_close(v);
    return fail("unsupported stream: " + std::to_string(info.channels) + " channels at " +
                std::to_string(info.sample_rate) + " Hz, " + std::to_string(frames) + " frames");
  }
  std::vector<float> out(static_cast<size_t>(samples));
  const int got =
      stb_vorbis_get_samples_float_interleaved(v, info.channels, out.data(), static_cast<int>(samples));
  stb_vorbis_close(v);
  if (got <= 0) return fail("the stream holds no decodable audio");
  out.resize(static_cast<size_t>(got) * static_cast<size_t>(info.channels));
  WavResult r;
  r.clip = std::make_shared<AudioClip>(std::move(out), info.channels, static_cast<int>(info.sample_rate));
  return r;
}

WavResult loadVorbisFile(const std::string& filePath) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(filePath, ec);
  if (ec) return fail("cannot read the file");
  if (size > kMaxWavBytes) return fail("the file is larger than the limit of 32 MiB");
  std::ifstream in(filePath, std::ios::binary);
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
  if (static_cast<uintmax_t>(in.gcount()) != size) return fail("the file could not be read whole");
  return parseVorbis(bytes);
}

}  // namespace ls::audio
