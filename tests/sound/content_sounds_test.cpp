// The game's committed sounds: 44.1 kHz, normalised, one-shots that start and end on silence
// and music loops without a click where they wrap (the generator's own check, kept in CI).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "ls/audio/clip.hpp"
#include "ls/engine/resources.hpp"
#include "ls/testing/runtime_fixture.hpp"

namespace longshot {
namespace {

using ls::audio::AudioClip;

float percentile999(std::vector<float> v) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(0.999 * double(v.size())))];
}

class ContentSounds : public ::testing::Test {
 public:
  ls::testing::RuntimeFixture rt;
};

TEST_F(ContentSounds, OneShotsAreNormalisedAndEndOnSilence) {
  size_t checked = 0;
  for (const char* folder : {"Sound/Menu", "Sound/CHAR"}) {
    for (const auto& clip : ls::resources::loadAll<AudioClip>(folder)) {
      SCOPED_TRACE(clip->name());
      auto s = clip->samples();
      ASSERT_GT(s.size(), 100u);
      EXPECT_EQ(clip->sampleRate(), 44100);
      float peak = 0;
      for (float v : s) peak = std::max(peak, std::fabs(v));
      EXPECT_NEAR(20 * std::log10(peak), -1.0, 0.2);
      EXPECT_EQ(s.front(), 0.f);
      EXPECT_EQ(s.back(), 0.f);
      ++checked;
    }
  }
  EXPECT_GE(checked, 16u);
}

TEST_F(ContentSounds, MusicLoopsWrapWithoutAClick) {
  auto themes = ls::resources::loadAll<AudioClip>("Sound/Music");
  ASSERT_GE(themes.size(), 2u);
  for (const auto& clip : themes) {
    SCOPED_TRACE(clip->name());
    EXPECT_EQ(clip->sampleRate(), 44100);
    auto s = clip->samples();
    const size_t n = s.size();
    std::vector<float> steps, bends;
    for (size_t i = 1; i + 1 < n; ++i) {
      steps.push_back(std::fabs(s[i + 1] - s[i]));
      bends.push_back(std::fabs(s[i + 1] - 2 * s[i] + s[i - 1]));
    }
    // Across the wrap the signal moves no harder than almost anywhere inside the loop.
    EXPECT_LE(std::fabs(s[0] - s[n - 1]), percentile999(steps));
    EXPECT_LE(std::fabs(s[0] - 2 * s[n - 1] + s[n - 2]), percentile999(bends));
    EXPECT_LE(std::fabs(s[1] - 2 * s[0] + s[n - 1]), percentile999(bends));
    EXPECT_GT(clip->length(), 8.0);
  }
}

}  // namespace
}  // namespace longshot
