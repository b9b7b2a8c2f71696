// Ogg Vorbis clips: the fixture's tone decodes to its length, channels and pitch, the loader
// finds a clip by its extension-less path, and damaged streams give nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <vector>

#include "ls/audio/clip.hpp"
#include "ls/core/log.hpp"
#include "ls/engine/resources.hpp"
#include "ls/testing/runtime_fixture.hpp"

namespace {

using namespace ls::audio;

// 0.1 s of 440 Hz at 22 050 Hz, the right channel the left one inverted (oggenc -q 2).
const char* const kTone = LONGSHOT_TEST_DATA_DIR "/tone_440hz_stereo.ogg";

std::vector<uint8_t> bytesOf(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(VorbisClips, DecodeToTheirLengthChannelsAndPitch) {
  const WavResult r = loadVorbisFile(kTone);
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.clip->channels(), 2);
  EXPECT_EQ(r.clip->sampleRate(), 22050);
  EXPECT_EQ(r.clip->frames(), 2205u);
  // The tone's zero crossings on the left: 2 × 440 a second, give or take the ends.
  const auto s = r.clip->samples();
  int crossings = 0;
  double inverted = 0;
  for (size_t i = 2; i < s.size(); i += 2) {
    crossings += (s[i - 2] < 0) != (s[i] < 0);
    inverted += std::abs(s[i] + s[i + 1]);
  }
  EXPECT_NEAR(crossings, 88, 3);
  EXPECT_LT(inverted / double(r.clip->frames()), 0.02) << "the right channel is not the inverted left";
}

TEST(VorbisClips, DamagedStreamsGiveNothing) {
  std::vector<uint8_t> tone = bytesOf(kTone);
  ASSERT_GT(tone.size(), 100u);
  std::vector<uint8_t> cut(tone.begin(), tone.begin() + 60);  // inside the headers
  std::vector<uint8_t> junk(tone.size(), 0x5a);
  for (const std::vector<uint8_t>& bad : {cut, junk, std::vector<uint8_t>{}}) {
    const WavResult r = parseVorbis(bad);
    EXPECT_FALSE(r.ok());
    EXPECT_FALSE(r.error.empty());
  }
}

TEST(VorbisClips, LoadAsResourcesByTheirPath) {
  const auto dir = std::filesystem::temp_directory_path() / ("ls-ogg-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "resources" / "Sound");
  std::filesystem::copy_file(kTone, dir / "resources/Sound/Tone.ogg");
  std::ofstream(dir / "resources/Sound/Bad.ogg", std::ios::binary) << "OggS but nothing more";
  {
    ls::testing::RuntimeFixture rt(dir.string());
    auto clip = ls::resources::load<AudioClip>("Sound/Tone");
    ASSERT_TRUE(clip);
    EXPECT_EQ(clip->name(), "Tone");
    ls::log::Capture cap;
    EXPECT_FALSE(ls::resources::load<AudioClip>("Sound/Bad"));
    EXPECT_EQ(cap.count("not an Ogg Vorbis stream"), 1u);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
