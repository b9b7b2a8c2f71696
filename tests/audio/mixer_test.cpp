#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "ls/audio/mixer.hpp"
#include "ls/core/log.hpp"
#include "ls/engine/object.hpp"
#include "ls/engine/resources.hpp"
#include "test_support.hpp"

namespace {

using namespace ls::audio;

constexpr int kRate = 44100;
constexpr float kDt = 0.02f;  // 882 frames at 44.1 kHz

// A clip holding one level on every frame, so what the mixer wrote reads directly as a gain.
std::shared_ptr<AudioClip> level(float value, double seconds, int rate = kRate, int channels = 1,
                                 float right = 0) {
  const size_t frames = static_cast<size_t>(seconds * rate);
  std::vector<float> s;
  for (size_t i = 0; i < frames; ++i) {
    s.push_back(value);
    if (channels == 2) s.push_back(right);
  }
  return std::make_shared<AudioClip>(std::move(s), channels, rate);
}

class MixerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AudioOptions o;
    o.forceNull = true;
    o.nullHistoryFrames = kRate;
    mixer = &install(*rt.operator->(), o);
    device = mixer->nullDevice();
    ASSERT_NE(device, nullptr);
    listener = &ls::createObject("camera").addComponent<AudioListener>();
    source = &ls::createObject("speaker").addComponent<AudioSource>();
    source->setPlayOnAwake(false);
  }
  /// Left and right of frame `i` counted back from the newest one mixed (0 = newest).
  std::pair<float, float> back(size_t i) const {
    auto h = device->history();
    const size_t f = h.size() / 2 - 1 - i;
    return {h[2 * f], h[2 * f + 1]};
  }
  /// Mixes one frame of the loop and returns the left level at its last sample.
  float frameLevel() {
    rt->frame(kDt);
    return back(0).first;
  }

  ls::test::TestRuntime rt;
  Mixer* mixer = nullptr;
  NullDevice* device = nullptr;
  AudioListener* listener = nullptr;
  AudioSource* source = nullptr;
};

TEST_F(MixerTest, NullDeviceMixesWhatTheFrameClockSaysHasPlayed) {
  rt->frames(5, kDt);
  EXPECT_EQ(device->framesMixed(), 5u * 882u);
  ls::Time::setTimeScale(0.f);  // sound runs on real time
  rt->frames(5, kDt);
  EXPECT_EQ(device->framesMixed(), 10u * 882u);
}

TEST_F(MixerTest, SourceListenerVolumeAndMuteSetTheLevel) {
  struct Case {
    float volume, listenerVolume;
    bool mute;
    float expected;
  } cases[] = {
      {1, 1, false, 0.5f},
      {0.5f, 1, false, 0.25f},
      {1, 0.5f, false, 0.25f},
      {0.5f, 0.5f, false, 0.125f},
      {1, 1, true, 0.f},
      {3, 1, false, 0.5f} /* clamped to 1 */,
      {-2, 1, false, 0.f} /* clamped to 0 */,
  };
  source->setClip(level(0.5f, 1));
  source->setLoop(true);
  source->play();
  for (const Case& c : cases) {
    source->setVolume(c.volume);
    listener->setVolume(c.listenerVolume);
    source->setMute(c.mute);
    EXPECT_NEAR(frameLevel(), c.expected, 1e-5f) << c.volume << " " << c.listenerVolume << " " << c.mute;
    EXPECT_NEAR(back(0).second, c.expected, 1e-5f);
  }
  EXPECT_FLOAT_EQ(source->volume(), 0.f);
  source->setVolume(7);
  EXPECT_FLOAT_EQ(source->volume(), 1.f);
  EXPECT_TRUE(source->isPlaying()) << "a muted source keeps playing";
}

TEST_F(MixerTest, AClipThatDoesNotLoopEndsAndALoopingOneGoesOn) {
  source->setClip(level(0.5f, 0.01));  // 441 frames
  source->play();
  rt->frame(kDt);
  EXPECT_FALSE(source->isPlaying());
  EXPECT_NEAR(back(882 - 440).first, 0.5f, 1e-5f);
  EXPECT_NEAR(back(882 - 441 - 1).first, 0.f, 1e-5f);
  EXPECT_DOUBLE_EQ(source->time(), 0.0);

  source->setLoop(true);
  source->play();
  rt->frames(3, kDt);
  EXPECT_TRUE(source->isPlaying());
  for (size_t i : {0u, 200u, 441u, 881u}) EXPECT_NEAR(back(i).first, 0.5f, 1e-5f) << i;
}

TEST_F(MixerTest, PauseHoldsThePlaceAndUnPauseGoesOnFromIt) {
  source->setClip(level(0.5f, 1));
  source->play();
  rt->frames(5, kDt);
  EXPECT_NEAR(source->time(), 0.1, 1e-4);
  source->pause();
  EXPECT_FALSE(source->isPlaying());
  EXPECT_TRUE(source->isPaused());
  EXPECT_FLOAT_EQ(frameLevel(), 0.f);
  rt->frames(5, kDt);
  EXPECT_NEAR(source->time(), 0.1, 1e-4);
  source->unPause();
  EXPECT_NEAR(frameLevel(), 0.5f, 1e-5f);
  EXPECT_NEAR(source->time(), 0.12, 1e-4);
  source->stop();
  EXPECT_FLOAT_EQ(frameLevel(), 0.f);
  EXPECT_DOUBLE_EQ(source->time(), 0.0);
}

TEST_F(MixerTest, OneShotsPlayOnceOverTheClipAtTheirScale) {
  source->setClip(level(0.25f, 1));
  source->setLoop(true);
  source->play();
  source->setVolume(0.8f);
  auto click = level(0.5f, 0.03);
  source->playOneShot(click, 0.5f);
  source->playOneShot(click, 0.5f);
  EXPECT_EQ(source->oneShotCount(), 2u);
  // Clip 0.25 × 0.8 plus two one-shots 0.5 × 0.8 × 0.5 each.
  EXPECT_NEAR(frameLevel(), 0.2f + 0.4f, 1e-5f);
  rt->frame(kDt);
  EXPECT_EQ(source->oneShotCount(), 0u);
  EXPECT_NEAR(back(0).first, 0.2f, 1e-5f);
  EXPECT_TRUE(source->isPlaying());

  source->playOneShot(level(1.f, 1), 1.f);
  source->setVolume(1);
  EXPECT_FLOAT_EQ(frameLevel(), 1.f) << "the sum is clipped to full scale";
  source->stop();
  EXPECT_EQ(source->oneShotCount(), 0u);
}

TEST_F(MixerTest, ClipsAtOtherRatesAndStereoClipsAreResampledToTheOutput) {
  source->setClip(level(0.5f, 0.01, 22050, 2, -0.25f));  // 220 frames at half the output rate
  source->play();
  rt->frame(kDt);
  EXPECT_NEAR(back(882 - 400).first, 0.5f, 1e-5f);
  EXPECT_NEAR(back(882 - 400).second, -0.25f, 1e-5f);
  EXPECT_NEAR(back(882 - 441).first, 0.f, 1e-5f) << "0.01 s of clip is 441 output frames";
  EXPECT_FALSE(source->isPlaying());
}

TEST_F(MixerTest, WithoutAListenerNothingIsHeardAndThatIsLoggedOnce) {
  ls::destroy(listener->object());
  rt->frame(kDt);
  ls::log::Capture cap;
  source->setClip(level(0.5f, 1));
  source->play();
  EXPECT_FLOAT_EQ(frameLevel(), 0.f);
  EXPECT_FLOAT_EQ(frameLevel(), 0.f);
  EXPECT_EQ(cap.count("no audio listener"), 1u);
}

TEST_F(MixerTest, DisablingStopsAndEnablingPlaysOnAwake) {
  source->setClip(level(0.5f, 1));
  source->setPlayOnAwake(true);
  source->setEnabled(false);
  EXPECT_FALSE(source->isPlaying());
  source->setEnabled(true);
  EXPECT_TRUE(source->isPlaying());
  EXPECT_NEAR(frameLevel(), 0.5f, 1e-5f);
  source->object().setActive(false);
  EXPECT_FALSE(source->isPlaying());
  EXPECT_FLOAT_EQ(frameLevel(), 0.f);
}

TEST_F(MixerTest, RestartingAndSeekingTakeEffectAtTheNextFrame) {
  source->setClip(level(0.5f, 1));
  source->play();
  rt->frames(10, kDt);
  source->setTime(0.5);
  rt->frame(kDt);
  EXPECT_NEAR(source->time(), 0.52, 1e-4);
  source->play();
  rt->frame(kDt);
  EXPECT_NEAR(source->time(), 0.02, 1e-4);
}

TEST(AudioInstall, TheDummyDriverAndContentSourcesGetTheNullDevice) {
  ::setenv("SDL_AUDIODRIVER", "dummy", 1);
  ls::test::TestRuntime rt(LONGSHOT_CONTENT_DIR);
  Mixer& m = install(*rt.operator->());
  EXPECT_NE(m.nullDevice(), nullptr);
  EXPECT_EQ(&install(*rt.operator->()), &m) << "installing twice keeps the first mixer";
}

}  // namespace
