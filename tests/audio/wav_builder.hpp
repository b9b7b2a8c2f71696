/*
 * Builds a PCM WAV file in memory: the format header, an optional filler chunk, then the samples.
 * Numbers are written byte by byte, lowest first, so the result does not depend on the host's byte
 * order. The RIFF size is filled in last, when the length is known.
 */
#pragma once
// Builds WAV file bytes for the tests.
#include <cmath>
#include <cstdint>
#include <vector>

namespace ls::test {

struct Wav {
  int channels = 1;
  int bits = 16;
  int rate = 22050;
  std::vector<float> samples;     // one value per frame, written to every channel
  int extraChunkBeforeData = -1;  // size of a "LIST" chunk placed before "data"; -1: none

  // Expects `bits` to be 8 or 16, the two sample forms written below.
  std::vector<uint8_t> bytes() const {
    std::vector<uint8_t> b;
    b.reserve(64 + samples.size() * 4);
    auto u32 = [&](uint32_t v) {
      for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    auto u16 = [&](uint16_t v) {
      b.push_back(static_cast<uint8_t>(v));
      b.push_back(static_cast<uint8_t>(v >> 8));
    };
    auto tag = [&](const char* t) {
      for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(t[i]));
    };
    const uint32_t dataBytes = static_cast<uint32_t>(samples.size() * channels * (bits / 8));
    tag("RIFF");
    u32(0);  // patched below
    tag("WAVE");
    tag("fmt ");
    u32(16);
    // Format 1 is plain PCM.
    u16(1);
    u16(static_cast<uint16_t>(channels));
    u32(static_cast<uint32_t>(rate));
    u32(static_cast<uint32_t>(rate * channels * bits / 8));
    u16(static_cast<uint16_t>(channels * bits / 8));
    u16(static_cast<uint16_t>(bits));
    if (extraChunkBeforeData >= 0) {
      tag("LIST");
      u32(static_cast<uint32_t>(extraChunkBeforeData));
      for (int i = 0; i < extraChunkBeforeData; ++i) b.push_back('x');
      // Chunks start on even offsets; the pad byte is not counted in the chunk's size.
      if (extraChunkBeforeData % 2) b.push_back(0);
    }
    tag("data");
    u32(dataBytes);
    for (float s : samples)
      for (int c = 0; c < channels; ++c) {
        // 8-bit WAV samples are unsigned around 128: -1 gives 0, and 1 would give 256, so it is
        // held at 255.
        if (bits == 8) {
          b.push_back(static_cast<uint8_t>(std::lround(std::fmax(0.f, std::fmin(255.f, 128.f + s * 128.f)))));
        } else {
          u16(static_cast<uint16_t>(
              static_cast<int16_t>(std::lround(std::fmax(-32768.f, std::fmin(32767.f, s * 32768.f))))));
        }
      }
    // The size leaves out the tag and itself: 36 for a file with no samples.
    const uint32_t riff = static_cast<uint32_t>(b.size() - 8);
    for (int i = 0; i < 4; ++i) b[4 + i] = static_cast<uint8_t>(riff >> (8 * i));
    return b;
  }
};

}  // namespace ls::test
