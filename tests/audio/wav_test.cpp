/*
 * Checks WAV reading at two levels: parseWav on bytes held in memory, and AudioClip resources
 * loaded from files through the runtime. The parsing tests describe a sound in a Wav builder, turn
 * it into bytes and compare the clip, or the error text, with what went in. The loading tests need
 * a RuntimeFixture opened on a content folder before they ask for clips.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ls/audio/clip.hpp"
#include "ls/audio/mixer.hpp"
#include "ls/core/log.hpp"
#include "ls/engine/resources.hpp"
#include "ls/testing/runtime_fixture.hpp"
#include "wav_builder.hpp"

namespace {

using namespace ls::audio;
using ls::test::Wav;

TEST(WavParsing, ReadsPcmOfEachSampleFormat) {
  struct Case {
    int channels, bits, rate;
  } cases[] = {{1, 16, 22050}, {2, 16, 44100}, {1, 8, 8000}, {2, 8, 48000}};
  for (const Case& c : cases) {
    Wav w;
    w.channels = c.channels;
    w.bits = c.bits;
    w.rate = c.rate;
    // Frames: full positive, zero, full negative (per channel the same).
    w.samples = {0.5f, 0.f, -1.f};
    WavResult r = parseWav(w.bytes());
    ASSERT_TRUE(r.ok()) << c.channels << "/" << c.bits << ": " << r.error;
    EXPECT_EQ(r.clip->channels(), c.channels);
    EXPECT_EQ(r.clip->sampleRate(), c.rate);
    ASSERT_EQ(r.clip->frames(), 3u);
    // Samples are interleaved, so channel ch of frame f sits at f * channels + ch: in stereo the
    // second channel of the last frame is at 2 * 2 + 1 = 5.
    auto s = r.clip->samples();
    // 8-bit samples move in steps of 1/128, so two steps are allowed; 16-bit steps are about
    // 0.00003, and three fit in the tolerance.
    const float tol = c.bits == 8 ? 1.f / 64 : 1e-4f;
    for (int ch = 0; ch < c.channels; ++ch) {
      EXPECT_NEAR(s[0 * c.channels + ch], 0.5f, tol);
      EXPECT_NEAR(s[1 * c.channels + ch], 0.f, tol);
      EXPECT_NEAR(s[2 * c.channels + ch], -1.f, tol);
    }
  }
}

TEST(WavParsing, SkipsUnknownChunksAndHonoursPadding) {
  Wav w;
  // A reader that stepped over three bytes instead of four would look for the next chunk header
  // one byte early and miss the data.
  w.extraChunkBeforeData = 3;  // an odd-sized "LIST" chunk with its pad byte
  w.samples = {0.25f};
  WavResult r = parseWav(w.bytes());
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_NEAR(r.clip->samples()[0], 0.25f, 1e-4f);
}

TEST(WavParsing, MalformedFilesAreRefusedWithAReason) {
  auto good = [] {
    Wav w;
    w.samples = {0.1f, 0.2f, 0.3f, 0.4f};
    return w.bytes();
  };
  // Writes little-endian, as RIFF stores its numbers: 7 becomes 07 00 00 00.
  auto put32 = [](std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  auto put16 = [](std::vector<uint8_t>& b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
  };
  // Offsets in the plain 44-byte header: fmt body at 20, data size at 40.
  struct Case {
    const char* name;
    // Edits a fresh copy of a valid file. Renaming a chunk to "junk" makes it one the parser
    // skips, so the file then lacks it.
    std::function<void(std::vector<uint8_t>&)> damage;
    const char* fragment;
  } cases[] = {
      {"empty", [](auto& b) { b.clear(); }, "RIFF"},
      {"not riff", [](auto& b) { b[0] = 'X'; }, "RIFF"},
      {"not wave", [](auto& b) { b[8] = 'X'; }, "WAVE"},
      {"data past the end", [&](auto& b) { put32(b, 40, 0x7fffffff); }, "past the end"},
      {"truncated data", [](auto& b) { b.erase(b.end() - 3, b.end()); }, "past the end"},
      {"fmt past the end", [&](auto& b) { put32(b, 16, 0xffffffff); }, "past the end"},
      {"compressed", [&](auto& b) { put16(b, 20, 2); }, "PCM"},
      {"six channels", [&](auto& b) { put16(b, 22, 6); }, "mono and stereo"},
      {"zero rate", [&](auto& b) { put32(b, 24, 0); }, "sample rate"},
      {"huge rate", [&](auto& b) { put32(b, 24, 4000000000u); }, "sample rate"},
      {"24-bit", [&](auto& b) { put16(b, 34, 24); }, "16-bit"},
      {"bad block size", [&](auto& b) { put16(b, 32, 7); }, "block size"},
      {"short fmt", [&](auto& b) { put32(b, 16, 8); }, "shorter than 16"},
      {"no fmt", [](auto& b) { std::memcpy(&b[12], "junk", 4); }, "no format chunk"},
      {"no data", [](auto& b) { std::memcpy(&b[36], "junk", 4); }, "no data chunk"},
      {"half a frame",
       [&](auto& b) {
         // Seven data bytes and their pad still fit in the file, so the refusal comes from the
         // frame check and not from the one for the file's end.
         put32(b, 40, 7);
         b.resize(44 + 8);
       },
       "inside a sample frame"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> b = good();
    c.damage(b);
    WavResult r = parseWav(b);
    EXPECT_FALSE(r.ok()) << c.name;
    // Matching the reason as well catches a file refused for something other than its own damage.
    EXPECT_NE(r.error.find(c.fragment), std::string::npos) << c.name << " -> " << r.error;
  }
}

TEST(WavLoading, ClipsLoadAsResourcesAndBadFilesGiveNothing) {
  // The process id keeps test runs going on at the same time out of each other's folders.
  const auto dir = std::filesystem::temp_directory_path() / ("ls-wav-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "resources" / "Sound");
  {
    Wav w;
    w.samples = {0.5f, 0.5f};
    auto b = w.bytes();
    std::ofstream(dir / "resources/Sound/Beep.wav", std::ios::binary)
        .write(reinterpret_cast<char*>(b.data()), b.size());
    std::ofstream(dir / "resources/Sound/Bad.wav", std::ios::binary) << "RIFF....WAVEjunk";
  }
  {
    ls::testing::RuntimeFixture rt(dir.string());
    auto clip = ls::resources::load<AudioClip>("Sound/Beep");
    ASSERT_TRUE(clip);
    EXPECT_EQ(clip->name(), "Beep");
    EXPECT_EQ(clip->frames(), 2u);
    // Opened after Beep has loaded and read before loadAll, so the one message belongs to the
    // single load of Bad.
    ls::log::Capture cap;
    EXPECT_FALSE(ls::resources::load<AudioClip>("Sound/Bad"));
    EXPECT_EQ(cap.count("no format chunk"), 1u);
    EXPECT_EQ(ls::resources::loadAll<AudioClip>("Sound").size(), 1u);
  }
  std::filesystem::remove_all(dir);
}

TEST(WavLoading, TheGameSoundsInContentAreValid) {
  ls::testing::RuntimeFixture rt(LONGSHOT_CONTENT_DIR);
  for (const char* name : {"Button_NormalClick", "Button_OpenOtherPopup", "Button_ClosePopup", "Button_Tab",
                           "GUI_Success", "GUI_Failure", "GUI_StartBattle"}) {
    auto clip = ls::resources::load<AudioClip>(std::string("Sound/Menu/") + name);
    ASSERT_TRUE(clip) << name;
    EXPECT_GT(clip->length(), 0.02) << name;
  }
  EXPECT_FALSE(ls::resources::loadAll<AudioClip>("Sound/Music").empty());
  EXPECT_FALSE(ls::resources::loadAll<AudioClip>("Sound/CHAR").empty());
}

}  // namespace
