// WAV parsing of sound files: every chunk size and count read from the file is bounded.
#include <cstddef>
#include <cstdint>
#include <span>

#include "ls/audio/clip.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto r = ls::audio::parseWav(std::span<const uint8_t>(data, size));
  (void)r;
  return 0;
}
