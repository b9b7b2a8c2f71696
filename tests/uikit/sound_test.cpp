// One-shot sound player: volume from the "Sound" preference, the 0.01 floor, the 0.1 s rule.
#include "ls/uikit/sound.hpp"
#include "ls/audio/mixer.hpp"
#include "ls/audio/source.hpp"
#include "ls/engine/prefs.hpp"
#include "ui_fixture.hpp"

namespace ls::test {
namespace {

struct Played {
  // Only used to tell clips apart. It does not own the clip, which the test has to keep alive.
  const Resource* clip;
  float volume;
};

struct SinkSpy : ui::SoundSink {
  std::vector<Played> played;
  void playOneShot(const std::shared_ptr<Resource>& clip, float volume, float) override {
    played.push_back({clip.get(), volume});
  }
};

// A resource that is not an audio::AudioClip. The spy accepts it, while the engine's sink at the
// end of the tests must ignore it.
struct Clip : Resource {};

class SoundTest : public UiTest {
 public:
  // spy is declared further down but already exists here, because members are initialised before
  // the constructor's body runs. The sink is shared by the whole process, so the destructor takes
  // it out again.
  SoundTest() { ui::sound::setSink(spy); }
  ~SoundTest() override { ui::sound::setSink(nullptr); }
  std::shared_ptr<SinkSpy> spy = std::make_shared<SinkSpy>();
  std::shared_ptr<Resource> a = std::make_shared<Clip>(), b = std::make_shared<Clip>();
};

struct VolumeCase {
  float pref;  // < 0: not stored
  float volume;
  bool plays;
  // The stored preference times the requested volume; not looked at when plays is false.
  float heard;
};
class SoundVolume : public SoundTest, public ::testing::WithParamInterface<VolumeCase> {};

TEST_P(SoundVolume, ScalesByTheStoredVolumeAndSkipsNearSilence) {
  const VolumeCase& c = GetParam();
  // A negative value leaves the preference unset, and the sound is then expected at its full
  // requested volume.
  if (c.pref >= 0) prefs::setFloat("Sound", c.pref);
  EXPECT_EQ(ui::sound::playSound(a, c.volume), c.plays);
  ASSERT_EQ(spy->played.size(), c.plays ? 1u : 0u);
  if (c.plays) {
    EXPECT_NEAR(spy->played[0].volume, c.heard, 1e-6f);
  }
}

// The floor applies to the product, not to either factor: 0.1 × 0.09 = 0.009 is dropped although
// both are above 0.01 themselves. A product of exactly 0.01, as in 0.02 × 0.5, is dropped too,
// while 0.011 plays.
INSTANTIATE_TEST_SUITE_P(Cases, SoundVolume,
                         ::testing::Values(VolumeCase{-1, 1.f, true, 1.f},
                                           VolumeCase{0.5f, 0.5f, true, 0.25f},
                                           VolumeCase{0.f, 1.f, false, 0}, VolumeCase{0.1f, 0.09f, false, 0},
                                           VolumeCase{1.f, 0.01f, false, 0},
                                           VolumeCase{1.f, 0.011f, true, 0.011f},
                                           VolumeCase{0.02f, 0.5f, false, 0}));

TEST_F(SoundTest, DropsAClipStartedLessThanATenthOfASecondBefore) {
  frame(0.05f);
  EXPECT_TRUE(ui::sound::playSound(a));
  EXPECT_TRUE(ui::sound::playSound(b));  // another clip is not held back
  frame(0.05f);
  EXPECT_FALSE(ui::sound::playSound(a));  // 0.05 s later
  frame(0.04f);
  EXPECT_FALSE(ui::sound::playSound(a));  // 0.09 s
  frame(0.02f);
  EXPECT_TRUE(ui::sound::playSound(a));  // 0.11 s after the first start
  // Two starts of a and one of b; the dropped calls never reach the sink.
  EXPECT_EQ(spy->played.size(), 3u);
}

TEST_F(SoundTest, DroppedPlaysDoNotExtendTheWindow) {
  EXPECT_TRUE(ui::sound::playSound(a));
  // Calls come at 0.04, 0.08 and 0.12 s. The first two are dropped. If a dropped call restarted
  // the window, the third would be only 0.04 s after the second and would be dropped as well.
  for (int i = 0; i < 3; ++i) {
    frame(0.04f);
    ui::sound::playSound(a);
  }
  EXPECT_EQ(spy->played.size(), 2u);  // 0.12 s after the first: played again
}

TEST_F(SoundTest, NothingWithoutASinkOrAClip) {
  // A sink is still set here, so the null clip alone causes the refusal.
  EXPECT_FALSE(ui::sound::playSound(nullptr));
  ui::sound::setSink(nullptr);
  EXPECT_FALSE(ui::sound::playSound(a));
}

TEST_F(SoundTest, ListenerIsACheckedHandle) {
  SceneObject& o = createObject("Listener");
  auto& c = o.addComponent<ui::EventListener>();
  ui::sound::setListener(&c);
  EXPECT_EQ(ui::sound::listener(), &c);
  destroy(o);
  frame();
  // The listener's object has been destroyed, so the player has to report null and not hand out a
  // dangling pointer.
  EXPECT_EQ(ui::sound::listener(), nullptr);
}

TEST_F(SoundTest, EngineSinkPlaysOnASourceBesideTheListener) {
  ASSERT_TRUE(audio::mixer() && audio::mixer()->nullDevice()) << "the fixture mixes to the null device";
  ui::sound::setSink(std::make_shared<ui::AudioSourceSink>());
  // 4410 mono samples at 44100 per second last 0.1 s.
  auto clip = std::make_shared<audio::AudioClip>(std::vector<float>(4410, 0.5f), 1, 44100);
  EXPECT_TRUE(ui::sound::playSound(clip));  // handed over, but no listener yet: nothing sounds
  SceneObject& o = createObject("Listener");
  o.addComponent<audio::AudioListener>();
  // This source belongs to the object and was there first; the sink must add one of its own and
  // not borrow this one.
  auto& music = o.addComponent<audio::AudioSource>();
  music.setClip(clip);
  // The same clip was started just above, so 0.2 s must pass, or the 0.1 s rule would drop the
  // next play.
  frame(0.2f);
  prefs::setFloat("Sound", 0.5f);
  EXPECT_TRUE(ui::sound::playSound(clip, 0.8f));
  auto sources = o.getComponents<audio::AudioSource>();
  ASSERT_EQ(sources.size(), 2u);  // the object's own source keeps its clip
  EXPECT_EQ(sources[0]->oneShotCount(), 0u);
  EXPECT_EQ(sources[1]->oneShotCount(), 1u);
  // The source added by the sink exists for one-shots only and must not start playing by itself.
  EXPECT_FALSE(sources[1]->playOnAwake());
  // Anything that is not an audio clip is ignored.
  EXPECT_TRUE(ui::sound::playSound(a));
  // playSound returned true because the clip was handed to the sink; the unchanged count shows
  // that the sink then ignored it.
  EXPECT_EQ(sources[1]->oneShotCount(), 1u);
}

}  // namespace
}  // namespace ls::test
