// The sound manager: the clip cache, button, UI and role sounds, preloading, screen sounds with
// their fades at 30 frames a second, the music preference and the audio listener check.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ls/audio/mixer.hpp"
#include "ls/engine/camera.hpp"
#include "ls/engine/prefs.hpp"
#include "ls/engine/resources.hpp"
#include "ls/engine/routine.hpp"
#include "ls/engine/runtime.hpp"
#include "ls/engine/scene.hpp"
#include "ls/sound/sound_manager.hpp"
#include "ls/testing/runtime_fixture.hpp"
#include "ls/uikit/sound.hpp"

namespace longshot {
namespace {

using ls::audio::AudioSource;
// Steps the sound manager through scene loads and single frames and checks what it plays, fades
// and caches. One-shot sounds end in a spy sink that records names and volumes, while screen music
// is watched on the manager's own AudioSource entries, whose volume moves by a fixed step per
// frame. Tests advance the clock through frame() and frames(), at 30 frames a second unless told
// otherwise. A counter in the WAV loader tells a cached clip from one read again.
constexpr float kFrame = 1.f / 30.f;

// Stands in for the real output. The two lists grow together, so entry i of both belongs to the
// same one-shot; the last argument is ignored.
struct SinkSpy : ls::ui::SoundSink {
  std::vector<std::string> played;
  std::vector<float> volumes;
  void playOneShot(const std::shared_ptr<ls::Resource>& clip, float volume, float) override {
    played.push_back(clip->name());
    volumes.push_back(volume);
  }
};

/// Counts the WAV files the resource layer reads.
int gWavReads = 0;

class SoundTest : public ::testing::Test {
 public:
  // The members are built before this body runs, so the runtime already exists when the loader and
  // the sink are set. The read counter is global and carries over between tests, hence the reset.
  SoundTest() {
    gWavReads = 0;
    // Counts the read, then loads the real clip, so the manager works with ordinary sounds.
    ls::resources::registerLoader(".wav", [](const std::string& file) -> std::shared_ptr<ls::Resource> {
      ++gWavReads;
      return ls::audio::loadWavFile(file).clip;
    });
    ls::ui::sound::setSink(spy);
    ls::ui::sound::reset();
  }
  // The sink is set globally, so the engine's own kind is put back for whatever test comes next.
  ~SoundTest() override { ls::ui::sound::setSink(std::make_shared<ls::ui::AudioSourceSink>()); }

  /// Loads the menu scene (its camera and its manager) and runs its first frame.
  SoundManager& manager() {
    EXPECT_TRUE(ls::scenes::load("Menu"));
    frame();
    SoundManager* m = SoundManager::Instance();
    EXPECT_NE(m, nullptr);
    return *m;
  }
  void frame(float dt = kFrame) { rt->frame(dt); }
  void frames(int n, float dt = kFrame) { rt->frames(n, dt); }
  // The lookup with [] adds an empty entry for an unknown name, so asking can change the map. A
  // source that was never made or is already destroyed comes back as null.
  AudioSource* source(SoundManager& m, const std::string& name) { return m.sourceBackgrounds[name].get(); }
  /// Frames until the source's volume stops changing (or is gone); at most `limit`.
  int framesUntilSettled(SoundManager& m, const std::string& name, int limit = 200) {
    // The source is looked up again after each frame because the frame may have destroyed it. The
    // result includes the last frame, in which nothing moved: a fade with 60 steps left gives 61.
    for (int n = 1; n <= limit; ++n) {
      AudioSource* s = source(m, name);
      const float before = s ? s->volume() : -1.f;
      frame();
      s = source(m, name);
      if (!s || s->volume() == before) return n;
    }
    return limit;
  }

  std::shared_ptr<SinkSpy> spy = std::make_shared<SinkSpy>();
  // The hook registers the sound components while the runtime is being set up, before a test loads
  // its first scene.
  ls::testing::RuntimeFixture rt{{.contentDir = ls::testing::suiteContentDir(),
                                  .then = [](ls::Runtime&) { registerSoundComponents(); }}};
};

TEST_F(SoundTest, CreationCachesMenuAndMusicAndSurvivesSceneLoads) {
  SoundManager& m = manager();
  std::vector<std::string> names;
  for (const auto& [name, clip] : SoundManager::soundClips()) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"Button_ClosePopup", "Button_NormalClick", "GUI_Success",
                                             "Theme_Battle", "Theme_Menu"}));
  EXPECT_EQ(m.GetClip("Sniper_die"), nullptr);  // role sounds wait until asked for
  // The level brings a second manager: it removes itself, the first stays.
  ls::Ref<SoundManager> first(&m);
  // The Ref taken above turns false if its manager is destroyed, which the plain reference m could
  // not show.
  ASSERT_TRUE(ls::scenes::load("Level"));
  frames(2);
  EXPECT_TRUE(first);
  EXPECT_EQ(SoundManager::Instance(), first.get());
  EXPECT_EQ(ls::findObject("Sound (copy)"), nullptr);
}

TEST_F(SoundTest, ButtonAndGuiSoundsByName) {
  SoundManager& m = manager();
  // Each row calls both play methods, with None for the one not under test. The value 9 names no
  // known button sound and must be ignored like the others that play nothing.
  struct Case {
    ButtonSound button;
    GUISound gui;
    const char* played;  // nullptr: nothing
  };
  for (const Case& c : {Case{ButtonSound::None, GUISound::None, nullptr},
                        Case{ButtonSound::ClosePopup, GUISound::None, "Button_ClosePopup"},
                        Case{ButtonSound::Tab, GUISound::None, nullptr},  // not in the cache
                        Case{ButtonSound::None, GUISound::Success, "GUI_Success"},
                        Case{ButtonSound::None, GUISound::StartBattle, nullptr},
                        Case{static_cast<ButtonSound>(9), GUISound::None, nullptr}}) {
    // Clears what the previous row left in the spy and in the toolkit, so each row is judged by
    // itself.
    spy->played.clear();
    ls::ui::sound::reset();
    m.PlayButtonSound(c.button);
    m.PlayGUISound(c.gui);
    EXPECT_EQ(spy->played, c.played ? std::vector<std::string>{c.played} : std::vector<std::string>{})
        << int(c.button) << " " << int(c.gui);
  }
  // The last row above played nothing, so an empty list here means that the unknown name was
  // ignored too.
  m.PlaySound("Nope");
  EXPECT_TRUE(spy->played.empty());
}

TEST_F(SoundTest, OneShotVolumeFollowsTheSoundPreference) {
  SoundManager& m = manager();
  ls::prefs::setFloat("Sound", 0.25f);
  m.PlaySound("GUI_Success");
  ls::prefs::setFloat("Sound", 0.f);
  frames(4);  // past the toolkit's repeat window
  m.PlaySound("GUI_Success");
  // With the preference at 0 the sink isn't called at all, rather than called with volume 0. The
  // wait before the second call rules out the repeat window as the cause.
  ASSERT_EQ(spy->volumes.size(), 1u);
  EXPECT_FLOAT_EQ(spy->volumes[0], 0.25f);
}

TEST_F(SoundTest, RoleSoundsLoadOnceOnFirstUse) {
  SoundManager& m = manager();
  // Loading the scene has already read the menu and music clips, so reads are counted from here.
  const int atStart = gWavReads;
  // Index 0 picks the left attack sound; 1 and 2 both pick the right one.
  m.PlayRoleAttackSound("Sniper", 0);
  frames(4);
  m.PlayRoleAttackSound("Sniper", 1);
  frames(4);
  m.PlayRoleAttackSound("Sniper", 2);
  m.PlayRoleDieSound("Sniper");
  m.PlayRoleUltiSound("Sniper");        // no such clip: nothing
  m.PlayRoleSkillSound("Sniper", "1");  // nor this
  EXPECT_EQ(spy->played, (std::vector<std::string>{"Sniper_attack_L", "Sniper_attack_R", "Sniper_attack_R",
                                                   "Sniper_die"}));
  // Three reads for four sounds: left, right and die. The second right attack came from the cache,
  // and the two clips that don't exist cost no read.
  EXPECT_EQ(gWavReads - atStart, 3);
  // Asked again after the engine dropped its copy: it comes from the manager's cache.
  ls::resources::unloadAll();
  frames(4);
  m.PlaySpecialSound("Sniper_die");
  EXPECT_EQ(gWavReads - atStart, 3);
  EXPECT_EQ(spy->played.back(), "Sniper_die");
  EXPECT_NE(m.GetClip("Sniper_attack_R"), nullptr);
}

TEST_F(SoundTest, PreloadingARoleRunsOncePerRun) {
  SoundManager& m = manager();
  // The names are listed whether or not a clip exists for them: six here, of which three lead to a
  // file being read below.
  EXPECT_EQ(SoundManager::GetRoleSounds("Sniper"),
            (std::vector<std::string>{"Sniper_attack_L", "Sniper_attack_R", "Sniper_die", "Sniper_skill_1",
                                      "Sniper_skill_2", "Sniper_ulti"}));
  const int atStart = gWavReads;
  ls::RoutineHandle h = ls::startRoutine(m, SoundManager::PreloadRoleSound("Sniper"));
  int n = 0;
  // The bound of 50 frames makes a routine that never ends fail the test instead of hanging it.
  while (ls::isRoutineRunning(h) && n < 50) {
    frame();
    ++n;
  }
  EXPECT_GE(n, 6);  // one load after the other
  EXPECT_EQ(gWavReads - atStart, 3);
  EXPECT_EQ(m.GetClip("Sniper_die"), nullptr);  // preloads do not fill the manager's cache
  ls::resources::unloadAll();
  // The role is remembered by name, so the second routine is over as soon as it starts. Dropping
  // the engine's copies first shows that even missing clips aren't read again.
  h = ls::startRoutine(m, SoundManager::PreloadRoleSound("Sniper"));
  EXPECT_FALSE(ls::isRoutineRunning(h));
  frames(10);
  EXPECT_EQ(gWavReads - atStart, 3);
  EXPECT_EQ(SoundManager::loadedRoleName(), std::vector<std::string>{"Sniper"});
}

TEST_F(SoundTest, FadeInAtThirtyFramesTakesSixtyFramesWithAStepFixedOnce) {
  SoundManager& m = manager();
  m.PlayScreenSound({"Theme_Menu"});
  AudioSource* s = source(m, "Theme_Menu");
  ASSERT_NE(s, nullptr);
  EXPECT_TRUE(s->loop());
  EXPECT_TRUE(s->isPlaying());
  // The fade climbs to 0.5 in two seconds: 0.5 * (1/30) / 2 is about 0.0083 a frame, or 60 steps.
  const float step = 0.5f * kFrame / 2.f;
  EXPECT_NEAR(s->volume(), step, 1e-6f);  // the first step comes in the starting frame
  frames(9);
  EXPECT_NEAR(s->volume(), 10 * step, 1e-5f);
  // A slower frame rate later does not change the step.
  frame(0.1f);
  EXPECT_NEAR(s->volume(), 11 * step, 1e-5f);
  const int rest = framesUntilSettled(m, "Theme_Menu");
  EXPECT_NEAR(11 + rest, 61, 2);  // 60 steps, and the frame that settles on the maximum
  EXPECT_FLOAT_EQ(s->volume(), 0.5f);
  // Played again while playing: not restarted, no second fade.
  m.PlayScreenSound({"Theme_Menu", ""});
  // The empty name is skipped, and the one already playing is not listed a second time.
  EXPECT_EQ(m.currentScreenSounds, std::vector<std::string>{"Theme_Menu"});
  EXPECT_FLOAT_EQ(s->volume(), 0.5f);
}

TEST_F(SoundTest, AFadeStartedWhileTheClockStandsWaitsForItToMove) {
  SoundManager& m = manager();
  // A frame of length 0 leaves the delta time at 0 when the fade starts. A step fixed at that
  // moment would be 0 and the music would stay silent for good.
  frame(0.f);
  m.PlayScreenSound({"Theme_Menu"});
  AudioSource* s = source(m, "Theme_Menu");
  frames(3, 0.f);
  EXPECT_EQ(s->volume(), 0.f);
  frame();
  // The first frame with a real length fixes the step and also applies it, so the volume is one
  // step above silence.
  EXPECT_NEAR(s->volume(), 0.5f * kFrame / 2.f, 1e-6f);
}

TEST_F(SoundTest, FadeOutDestroysTheSourceAndTheNextPlayMakesANewOne) {
  SoundManager& m = manager();
  m.PlayScreenSound({"Theme_Menu"});
  framesUntilSettled(m, "Theme_Menu");
  ls::Ref<AudioSource> first = m.sourceBackgrounds["Theme_Menu"];
  m.StopScreenSound(false, {"Theme_Menu"});
  EXPECT_TRUE(m.currentScreenSounds.empty());
  EXPECT_NEAR(first->volume(), 0.5f - 0.5f * kFrame, 1e-5f);  // 0.0167 a frame
  // Fading out takes one second, 30 steps of 0.0167, the first taken in the stop call itself.
  // After 28 more frames 29 steps are done and about 0.0167 is left; three further frames cover
  // the last step and the removal.
  frames(28);
  ASSERT_TRUE(first);
  EXPECT_GT(first->volume(), 0.f);
  frames(3);
  EXPECT_FALSE(first);                                     // destroyed once silent
  EXPECT_EQ(m.sourceBackgrounds.count("Theme_Menu"), 1u);  // a stale entry, reading empty
  m.PlayScreenSound({"Theme_Menu"});
  AudioSource* again = source(m, "Theme_Menu");
  ASSERT_NE(again, nullptr);
  EXPECT_NE(ls::Ref<AudioSource>(again), first);
  EXPECT_GT(again->volume(), 0.f);
}

TEST_F(SoundTest, PlayDuringAFadeOutReusesTheSourceAndFadesInFromSilence) {
  SoundManager& m = manager();
  m.PlayScreenSound({"Theme_Menu"});
  framesUntilSettled(m, "Theme_Menu");
  AudioSource* s = source(m, "Theme_Menu");
  m.StopScreenSound(false, {"Theme_Menu"});
  frames(5);
  m.PlayScreenSound({"Theme_Menu"});
  EXPECT_EQ(source(m, "Theme_Menu"), s);
  // After the stop call and five frames the volume was down to about 0.4. The new fade doesn't go
  // on from there but restarts at zero, so one step up is expected.
  EXPECT_NEAR(s->volume(), 0.5f * kFrame / 2.f, 1e-6f);
  // 40 frames outlast the 30 steps of a fade-out, so a source that still exists shows the fade was
  // cancelled. The volume is then 41 steps of 0.0083, about 0.34.
  frames(40);
  EXPECT_TRUE(m.sourceBackgrounds["Theme_Menu"]);  // the fade-out was stopped
  EXPECT_GT(s->volume(), 0.3f);
}

TEST_F(SoundTest, MusicPreferenceMutesNewSourcesAndMuteMusicReachesAll) {
  SoundManager& m = manager();
  // Set before anything plays, because the preference is applied when a source is made.
  ls::prefs::setFloat("Music", 0.f);
  m.PlayScreenSound({"Theme_Menu", "Theme_Battle", "NotAClip"});
  // The name without a clip is dropped, not kept as a sound that is playing.
  EXPECT_EQ(m.currentScreenSounds, (std::vector<std::string>{"Theme_Menu", "Theme_Battle"}));
  EXPECT_TRUE(source(m, "Theme_Menu")->mute());
  EXPECT_TRUE(source(m, "Theme_Battle")->mute());
  m.MuteMusic(false);
  EXPECT_FALSE(source(m, "Theme_Menu")->mute());
  EXPECT_FALSE(source(m, "Theme_Battle")->mute());
}

TEST_F(SoundTest, StopAllFadesOutEverySoundStartedWhateverTheNames) {
  SoundManager& m = manager();
  m.PlayScreenSound({"Theme_Menu", "Theme_Battle"});
  frames(30);
  // With true as the first argument the names don't matter and everything started is stopped; with
  // false, as in the tests above, the named sounds are.
  m.StopScreenSound(true, {"Nothing"});
  EXPECT_TRUE(m.currentScreenSounds.empty());
  frames(60);
  EXPECT_FALSE(m.sourceBackgrounds["Theme_Menu"]);
  EXPECT_FALSE(m.sourceBackgrounds["Theme_Battle"]);
  m.StopScreenSound(true, {});  // stale entries only: nothing to do
}

TEST_F(SoundTest, PauseSilencesAndResumeFadesInWhereItWas) {
  SoundManager& m = manager();
  m.PlayScreenSound({"Theme_Menu"});
  framesUntilSettled(m, "Theme_Menu");
  AudioSource* s = source(m, "Theme_Menu");
  m.PauseScreenSound({"Theme_Menu", ""});
  EXPECT_EQ(s->volume(), 0.f);
  EXPECT_TRUE(s->isPaused());
  // Unlike a stop, a pause keeps the sound among the current ones and keeps its source, so
  // resuming can carry on with it.
  EXPECT_EQ(m.currentScreenSounds, std::vector<std::string>{"Theme_Menu"});
  m.ResumeScreenSound({"Theme_Menu"});
  EXPECT_TRUE(s->isPlaying());
  EXPECT_GT(s->volume(), 0.f);
  // The first step was taken in the resume call, which leaves 59 steps and the frame that finds
  // nothing changed: 60, with 2 either way for rounding.
  EXPECT_NEAR(framesUntilSettled(m, "Theme_Menu"), 60, 2);
}

TEST_F(SoundTest, ListenerGoesOnTheFirstDrawnCameraOnceAndAgainAfterItsScene) {
  SoundManager& m = manager();
  ls::Camera* cam = ls::Camera::main();
  ASSERT_NE(cam, nullptr);
  auto* listener = cam->object().getComponent<ls::audio::AudioListener>();
  ASSERT_NE(listener, nullptr);  // headless: the camera that would be drawn counts
  EXPECT_EQ(ls::ui::sound::listener(), listener);
  // The flag drops once the listener is in place, and the frames that follow must not add a second
  // one.
  EXPECT_FALSE(m.addAudioListener);
  frames(3);
  EXPECT_EQ(ls::findComponents<ls::audio::AudioListener>().size(), 1u);
  // Through the engine's own sink a button sound plays beside that listener.
  ls::ui::sound::setSink(std::make_shared<ls::ui::AudioSourceSink>());
  m.PlayButtonSound(ButtonSound::NormalClick);
  size_t oneShots = 0;
  // The one-shot may land on any source of the camera's object, so the counts are added up.
  for (auto* src : cam->object().getComponents<AudioSource>()) oneShots += src->oneShotCount();
  EXPECT_EQ(oneShots, 1u);
  // The camera's scene goes: the next scene's camera gets one.
  ASSERT_TRUE(ls::scenes::load("Level"));
  frames(2);
  ls::Camera* next = ls::Camera::main();
  ASSERT_NE(next, nullptr);
  EXPECT_NE(next->object().getComponent<ls::audio::AudioListener>(), nullptr);
  // Still one in total: the old listener went with its scene and the new camera received a single
  // one.
  EXPECT_EQ(ls::findComponents<ls::audio::AudioListener>().size(), 1u);
}

TEST_F(SoundTest, ListenerMovesToADrawnCameraWhenItsOwnIsSwitchedOff) {
  SoundManager& m = manager();
  ls::Camera* first = ls::Camera::main();
  ASSERT_NE(first, nullptr);
  auto* old = first->object().getComponent<ls::audio::AudioListener>();
  ASSERT_NE(old, nullptr);
  old->setVolume(0.4f);
  ls::Camera& other = ls::createObject("Other Camera").addComponent<ls::Camera>();
  first->object().setActive(false);
  frames(2);
  // The switched-off one is gone, not left to come back as a second.
  const auto listeners = ls::findComponents<ls::audio::AudioListener>(/*includeInactive=*/true);
  ASSERT_EQ(listeners.size(), 1u);
  EXPECT_EQ(&listeners[0]->object(), &other.object());
  EXPECT_FLOAT_EQ(listeners[0]->volume(), 0.4f);
  EXPECT_EQ(ls::ui::sound::listener(), listeners[0]);
  EXPECT_FALSE(m.addAudioListener);
}

TEST_F(SoundTest, NoListenerIsAddedWhenOneExistsOrNoCameraIsDrawn) {
  // The listener is created before the menu scene loads, so the manager finds one when it starts.
  ls::SceneObject& ears = ls::createObject("Ears");
  ears.addComponent<ls::audio::AudioListener>();
  SoundManager& m = manager();
  EXPECT_FALSE(m.addAudioListener);
  EXPECT_EQ(ls::findComponents<ls::audio::AudioListener>().size(), 1u);

  // A camera whose rectangle is off the screen is not drawn.
  ls::Camera::main()->rect = {2, 0, 1, 1};
  EXPECT_TRUE(ls::Camera::drawnThisFrame().empty());
}

TEST_F(SoundTest, EachScenesMusicFadesInAndGoesWithItsScene) {
  ASSERT_TRUE(ls::scenes::load("MenuWithMusic"));
  frame();
  // Taken from Instance because manager() would load the plain menu scene. The reference stays
  // good below, since the manager survives the next scene load.
  SoundManager& m = *SoundManager::Instance();
  EXPECT_EQ(m.currentScreenSounds, std::vector<std::string>{"Theme_Menu"});
  framesUntilSettled(m, "Theme_Menu");
  ls::Ref<AudioSource> menu = m.sourceBackgrounds["Theme_Menu"];
  ASSERT_TRUE(ls::scenes::load("LevelWithMusic"));
  frame();
  EXPECT_EQ(m.currentScreenSounds, std::vector<std::string>{"Theme_Battle"});
  EXPECT_LT(menu->volume(), 0.5f);  // fading out
  frames(40);
  EXPECT_FALSE(menu);
  // One step in the first frame after the load and 40 more give 41 steps, about 0.34. The menu
  // theme's shorter fade-out has ended by then.
  EXPECT_NEAR(source(m, "Theme_Battle")->volume(), 0.5f * 41 * kFrame / 2.f, 1e-5f);
}

}  // namespace
}  // namespace longshot
