/*
 * Plays clips of constant level through the mixer, so that one output sample shows the product of
 * the gains applied to it. Most tests use a null device: each runtime frame mixes its share of
 * samples, and the test reads them back from the device's history, with no real time involved. The
 * threaded tests instead let a device pull blocks on its own thread while the main thread drives
 * the sources, and wait for the end under a wall-clock deadline. The last test takes its source
 * from a template.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "ls/audio/mixer.hpp"
#include "ls/core/log.hpp"
#include "ls/engine/object.hpp"
#include "ls/engine/resources.hpp"
#include "ls/testing/runtime_fixture.hpp"

namespace {

using namespace ls::audio;

constexpr int kRate = 44100;
constexpr float kDt = 0.02f;  // 882 frames at 44.1 kHz

// A clip holding one level on every frame, so what the mixer wrote reads directly as a gain.
std::shared_ptr<AudioClip> level(float value, double seconds, int rate = kRate, int channels = 1,
                                 float right = 0) {
  // The fraction is dropped: 0.01 s at 22050 Hz is 220.5, so 220 frames. Stereo samples are
  // interleaved, and `right` is used only with two channels.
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
  // Forces the null device, with a history of one second (50 frames of `kDt`), and makes one
  // listener and one source. The source has play-on-awake off, so a test decides when it starts.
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
    // The history is interleaved stereo, so half its size is the frame count. `i` must be below
    // that count, or the unsigned subtraction wraps round.
    const size_t f = h.size() / 2 - 1 - i;
    return {h[2 * f], h[2 * f + 1]};
  }
  /// Mixes one frame of the loop and returns the left level at its last sample.
  float frameLevel() {
    rt->frame(kDt);
    return back(0).first;
  }

  // Declared first and so destroyed last; the pointers below own nothing.
  ls::testing::RuntimeFixture rt{ls::testing::Setup::bare};
  Mixer* mixer = nullptr;
  NullDevice* device = nullptr;
  AudioListener* listener = nullptr;
  AudioSource* source = nullptr;
};

TEST_F(MixerTest, NullDeviceMixesWhatTheFrameClockSaysHasPlayed) {
  rt->frames(5, kDt);
  EXPECT_EQ(device->framesMixed(), 5u * 882u);
  // A time scale of 0 would freeze scaled time, yet the count still goes from 4410 to 8820.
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
  // The cases share one playing source. Each reads the last sample of its frame, so a gain has to
  // be reached by the end of that frame, not at its start.
  for (const Case& c : cases) {
    source->setVolume(c.volume);
    listener->setVolume(c.listenerVolume);
    source->setMute(c.mute);
    EXPECT_NEAR(frameLevel(), c.expected, 1e-5f) << c.volume << " " << c.listenerVolume << " " << c.mute;
    EXPECT_NEAR(back(0).second, c.expected, 1e-5f);
  }
  // The last case set -2; the getter reports the clamped value, not the one passed in.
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
  // The newest sample is number 881 of the frame, so `back(i)` is number 881 - i. This reads
  // number 439, inside the clip's 0 to 440; the next line reads 441, the first one after its end.
  EXPECT_NEAR(back(882 - 440).first, 0.5f, 1e-5f);
  EXPECT_NEAR(back(882 - 441 - 1).first, 0.f, 1e-5f);
  // A clip that runs out also rewinds.
  EXPECT_DOUBLE_EQ(source->time(), 0.0);

  source->setLoop(true);
  source->play();
  rt->frames(3, kDt);
  EXPECT_TRUE(source->isPlaying());
  // Three frames are 2646 samples, exactly six passes of the 441-frame clip. The offsets 441 and
  // 881 land on the last and first sample of the fifth pass, so a gap at a loop seam would show.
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
  // Six frames have passed since the pause without moving the position.
  EXPECT_NEAR(source->time(), 0.1, 1e-4);
  source->unPause();
  EXPECT_NEAR(frameLevel(), 0.5f, 1e-5f);
  // One frame after resuming adds 0.02 to the held 0.1.
  EXPECT_NEAR(source->time(), 0.12, 1e-4);
  source->stop();
  EXPECT_FLOAT_EQ(frameLevel(), 0.f);
  // Unlike a pause, a stop loses the place.
  EXPECT_DOUBLE_EQ(source->time(), 0.0);
}

TEST_F(MixerTest, OneShotsPlayOnceOverTheClipAtTheirScale) {
  source->setClip(level(0.25f, 1));
  source->setLoop(true);
  source->play();
  source->setVolume(0.8f);
  // 0.03 s is 1323 samples: it fills the first frame of 882 and ends halfway through the second,
  // so the count is 0 after two frames.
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

  // The looping clip's 0.25 and this one-shot's 1.0 would add up to 1.25.
  source->playOneShot(level(1.f, 1), 1.f);
  source->setVolume(1);
  EXPECT_FLOAT_EQ(frameLevel(), 1.f) << "the sum is clipped to full scale";
  // Stopping the source drops its one-shots along with its clip.
  source->stop();
  EXPECT_EQ(source->oneShotCount(), 0u);
}

TEST_F(MixerTest, ClipsAtOtherRatesAndStereoClipsAreResampledToTheOutput) {
  // Each clip frame covers two output frames, so 220 of them sound for output samples 0 to 439.
  // The checks below read sample 399, still sounding on both channels, and sample 440, the first
  // silent one.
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
  // The capture starts after a frame with no listener and nothing playing. The single message it
  // counts therefore comes from the two frames with a source playing, and the second of them does
  // not repeat it.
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
  // Switching the whole object off stops the source just as disabling the component does.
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
  // The seek to 0.5 plus the one frame mixed since.
  EXPECT_NEAR(source->time(), 0.52, 1e-4);
  // Playing a source that is already playing starts it again from 0, so one frame later it stands
  // at 0.02.
  source->play();
  rt->frame(kDt);
  EXPECT_NEAR(source->time(), 0.02, 1e-4);
}

TEST(AudioInstall, TheDummyDriverAndContentSourcesGetTheNullDevice) {
  ::setenv("SDL_AUDIODRIVER", "dummy", 1);
  ls::testing::RuntimeFixture rt(LONGSHOT_CONTENT_DIR, ls::testing::Setup::bare);
  // With default options the dummy driver leads to the null device, without `forceNull`.
  Mixer& m = install(*rt.operator->());
  EXPECT_NE(m.nullDevice(), nullptr);
  EXPECT_EQ(&install(*rt.operator->()), &m) << "installing twice keeps the first mixer";
}

}  // namespace

namespace {

using namespace ls::audio;

std::shared_ptr<AudioClip> constant(float value, double seconds, int rate = 44100) {
  return std::make_shared<AudioClip>(std::vector<float>(static_cast<size_t>(seconds * rate), value), 1, rate);
}

// Renders on its own thread in small blocks as fast as it can, like a greedy sound card, and
// checks every block it gets stays in range.
class ThreadDevice final : public AudioDevice {
 public:
  // Destroying a thread that is still joinable ends the process, so the thread is joined here even
  // if nobody called `stop()`.
  ~ThreadDevice() override { stop(); }
  const char* name() const override { return "thread"; }
  int sampleRate() const override { return 44100; }
  void start(Render render) override {
    // The callback and the flag are set before the thread exists, since its loop reads both at
    // once.
    render_ = std::move(render);
    running_ = true;
    thread_ = std::thread([this] {
      std::vector<float> block(256 * kOutputChannels);
      while (running_) {
        // Cleared each time, so a block is judged on this call alone and not on samples left from
        // the one before.
        std::fill(block.begin(), block.end(), 0.f);
        render_(block.data(), 256);
        // The test inside is a negated "in range", so a NaN, which fails every comparison, counts
        // as out of range too.
        for (float s : block)
          if (!(s >= -1.f && s <= 1.f)) outOfRange_ = true;
        ++blocks_;
      }
    });
  }
  void stop() override {
    // The loop finishes its current block and leaves; once the join returns, the callback is not
    // called again. A second stop finds nothing to join.
    running_ = false;
    if (thread_.joinable()) thread_.join();
  }
  // Atomic because the device thread writes these while the test's thread may read them.
  std::atomic<bool> outOfRange_{false};
  std::atomic<uint64_t> blocks_{0};

 private:
  Render render_;
  std::atomic<bool> running_{false};
  std::thread thread_;
};

TEST(MixerThreads, TheMainThreadAndARenderingThreadShareVoicesSafely) {
  ls::testing::RuntimeFixture rt{ls::testing::Setup::bare};
  // This mixer is built around its own device instead of through `install`, so the components and
  // the module are registered by hand.
  registerComponents();
  auto device = std::make_unique<ThreadDevice>();
  // Taken before the device moves into the mixer, which owns it from then on.
  ThreadDevice* dev = device.get();
  auto m = std::make_shared<Mixer>(std::move(device));
  rt->addModule(m);
  ls::createObject("ears").addComponent<AudioListener>();
  std::vector<AudioSource*> sources;
  for (int i = 0; i < 8; ++i) {
    auto& s = ls::createObject("s").addComponent<AudioSource>();
    // Lengths run from 5 to 40 ms, so the sources reach their ends at different moments.
    s.setClip(constant(0.3f, 0.005 * (i + 1)));
    sources.push_back(&s);
  }
  auto shot = constant(0.2f, 0.002);
  for (int f = 0; f < 400; ++f) {
    for (size_t i = 0; i < sources.size(); ++i) {
      AudioSource& s = *sources[i];
      // The source's index shifts the cycle, so one frame mixes different calls: in frame 0,
      // source 0 plays, 1 fires a one-shot, 2 pauses, 3 resumes and 4 stops. Stops come only in
      // every seventh frame, leaving voices time to overlap.
      switch ((f + static_cast<int>(i)) % 5) {
        case 0:
          s.play();
          break;
        case 1:
          s.playOneShot(shot, 0.5f);
          break;
        case 2:
          s.pause();
          break;
        case 3:
          s.unPause();
          break;
        case 4:
          if (f % 7 == 0) s.stop();
          break;
      }
      s.setLoop(f % 3 == 0);
    }
    rt->frame(0.001f);
    std::this_thread::yield();
  }
  // Let the device catch up, then everything that does not loop must have finished.
  for (auto* s : sources) {
    // Looping goes off first, or a source could never end; the play then starts each clip from the
    // beginning.
    s->setLoop(false);
    s->unPause();
    s->play();
  }
  // Bounded by real time rather than a frame count: the device thread may be starved on a busy machine.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < until &&
         std::any_of(sources.begin(), sources.end(), [](auto* s) { return s->isPlaying(); })) {
    rt->frame(0.001f);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  for (auto* s : sources) EXPECT_FALSE(s->isPlaying());
  EXPECT_GT(dev->blocks_.load(), 0u);
  // Eight sources at 0.3 could add up to 2.4, so staying in range depends on the mixer's clipping.
  EXPECT_FALSE(dev->outOfRange_.load());
}

TEST(MixerThreads, TheSdlDevicePlaysOnItsAudioThread) {
  ::setenv("SDL_AUDIODRIVER", "dummy", 1);
  ls::testing::RuntimeFixture rt{ls::testing::Setup::bare};
  AudioOptions o;
  // Keeps the SDL device even though the dummy driver makes no sound; otherwise this would get the
  // null device, as in the install test above.
  o.acceptSilentDriver = true;
  o.bufferFrames = 256;
  Mixer& m = install(*rt.operator->(), o);
  if (m.nullDevice()) GTEST_SKIP() << "SDL audio does not open here";
  EXPECT_STREQ(m.device().name(), "sdl");
  ls::createObject("ears").addComponent<AudioListener>();
  auto& s = ls::createObject("s").addComponent<AudioSource>();
  // Made at the rate the device actually opened with, so no resampling is involved.
  s.setClip(constant(0.5f, 0.05, m.sampleRate()));
  s.play();
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  double seen = 0;
  while (s.isPlaying() && std::chrono::steady_clock::now() < until) {
    rt->frame(0.01f);
    // The position returns to 0 when the clip ends, so the highest value seen is kept as proof
    // that it advanced.
    seen = std::max(seen, s.time());
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_FALSE(s.isPlaying()) << "the clip ends in real time on the device";
  EXPECT_GT(seen, 0.0);
}

}  // namespace

namespace {

TEST(AudioContent, SourcesFromTemplatesCarryTheirClipAndClampedVolume) {
  ls::testing::RuntimeFixture rt(LONGSHOT_TEST_DATA_DIR, ls::testing::Setup::bare);
  ls::audio::AudioOptions o;
  o.forceNull = true;
  ls::audio::Mixer& m = ls::audio::install(*rt.operator->(), o);
  auto tpl = ls::resources::load<ls::Template>("Prefabs/Speaker");
  ASSERT_TRUE(tpl);
  ls::SceneObject& speaker = ls::instantiate(tpl->root());
  auto* s = speaker.getComponent<ls::audio::AudioSource>();
  ASSERT_NE(s, nullptr);
  ASSERT_TRUE(s->clip());
  EXPECT_EQ(s->clip()->name(), "Click");
  EXPECT_TRUE(s->loop());
  EXPECT_FLOAT_EQ(s->volume(), 1.f);
  EXPECT_TRUE(s->isPlaying()) << "playOnAwake";
  EXPECT_FLOAT_EQ(speaker.getComponent<ls::audio::AudioListener>()->volume(), 0.5f);
  // 0.6 s of frames; the looping source must still be playing and hold just one voice.
  rt->frames(30, 0.02f);
  EXPECT_TRUE(s->isPlaying());
  EXPECT_EQ(m.voiceCount(), 1u);
  // The copy of a playing source plays only because of its own playOnAwake, from the start.
  ls::SceneObject& copy = ls::instantiate(speaker);
  // The original is well into its playing by now, so a 0 here shows that its position was not
  // copied.
  EXPECT_DOUBLE_EQ(copy.getComponent<ls::audio::AudioSource>()->time(), 0.0);
}

}  // namespace
