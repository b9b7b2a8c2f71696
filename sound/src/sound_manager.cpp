// The sound manager: clip cache, one-shot and role sounds, screen sounds with fades, the audio
// listener check.
#include "ls/sound/sound_manager.hpp"

#include <algorithm>

#include "ls/audio/mixer.hpp"
#include "ls/engine/camera.hpp"
#include "ls/engine/content.hpp"
#include "ls/engine/prefs.hpp"
#include "ls/engine/runtime.hpp"
#include "ls/uikit/sound.hpp"

namespace longshot {

using ls::audio::AudioClip;
using ls::audio::AudioListener;
using ls::audio::AudioSource;

namespace {

// Plays cached clips either once, through the UI toolkit, or as looping sources whose volume is
// moved by per-frame routines. The cache, the preloaded role names and the handle to the current
// manager are process-wide, while sources and fades belong to the manager component. A screen
// sound goes from name to cached clip to source to fade-in; stopping it frees the name at once and
// leaves the source to the fade-out, which destroys it later. Because of that gap, a source can be
// taken back while it is still fading. The folder clips must be cached by onCreate before button,
// UI or screen sounds can be heard, whereas role sounds load on demand.
constexpr std::string_view kMenuFolder = "Sound/Menu";
constexpr std::string_view kMusicFolder = "Sound/Music";
constexpr std::string_view kRoleFolder = "Sound/CHAR/";

// The manager is held by a handle, not a pointer, so Instance() gives null after its destruction
// without anything here being reset.
struct Shared {
  ls::Ref<SoundManager> instance;
  std::vector<std::string> loadedRoleName;
  SoundManager::ClipCache soundClips;
};

// A function-local static is built on first use, so it does not depend on the initialization order
// of other globals.
Shared& shared() {
  static Shared s;
  return s;
}

std::string rolePath(std::string_view key) {
  std::string p(kRoleFolder);
  p += key;
  return p;
}

std::string concat(std::string_view a, std::string_view b) {
  std::string s(a);
  s += b;
  return s;
}

/// The source behind a handle, unless it is gone or about to go.
AudioSource* live(const ls::Ref<AudioSource>& r) {
  // A source whose destruction was requested can still resolve through its handle. Treating it as
  // gone keeps callers from starting a sound on something about to disappear.
  AudioSource* s = r.get();
  return s && !s->destroyRequested() ? s : nullptr;
}

// A listener that is disabled or on an inactive object does not count, so onFrame may add another
// beside it.
bool listenerExists() {
  for (AudioListener* l : ls::findComponents<AudioListener>(false))
    if (l->isActiveAndEnabled()) return true;
  return false;
}

}  // namespace

std::string_view ToString(ButtonSound type) {
  switch (type) {
    case ButtonSound::NormalClick:
      return "NormalClick";
    case ButtonSound::Tab:
      return "Tab";
    case ButtonSound::OpenOtherPopup:
      return "OpenOtherPopup";
    case ButtonSound::ClosePopup:
      return "ClosePopup";
    default:
      // The empty view is what PlayButtonSound tests in order to play nothing.
      return {};
  }
}

std::string_view ToString(GUISound type) {
  switch (type) {
    case GUISound::Success:
      return "Success";
    case GUISound::Failure:
      return "Failure";
    case GUISound::StartBattle:
      return "StartBattle";
    default:
      return {};
  }
}

// --- lifecycle -------------------------------------------------------------------------------

SoundManager* SoundManager::Instance() {
  return shared().instance.get();
}

const std::vector<std::string>& SoundManager::loadedRoleName() {
  return shared().loadedRoleName;
}

const SoundManager::ClipCache& SoundManager::soundClips() {
  return shared().soundClips;
}

void SoundManager::onCreate() {
  Shared& s = shared();
  // A second manager removes its whole object and returns before the clearing below, so the
  // running manager keeps its clips and role names.
  if (SoundManager* other = s.instance.get(); other && other != this) {
    ls::destroy(object());
    return;
  }
  s.instance = ls::Ref<SoundManager>(this);
  // A new manager is a new run of the game: its cache and preloaded roles start empty.
  s.soundClips.clear();
  s.loadedRoleName.clear();
  // Screen-sound sources are components of this same object, so they outlive a scene change
  // together with the manager.
  ls::keepAcrossScenes(object());
  // Both folders share one set of keys and the menu folder loads first, so on a name clash the
  // clip from the music folder stays.
  LoadGUISoundClips();
  LoadSoundMusicTheme();
}

void SoundManager::onFrame() {
  if (Instance() != this) return;
  // The listener this manager added went with its camera's scene, or its camera was switched off
  // (the sniper's scope camera, at a kill, gives way to the kill camera): look again, or every
  // sound after that would be silent.
  if (!addAudioListener && addedListener_.id().index != 0) {
    const AudioListener* added = addedListener_.get();
    if (!added || !added->isActiveAndEnabled()) addAudioListener = true;
  }
  if (!addAudioListener) return;
  const std::vector<ls::Camera*> cameras = ls::Camera::drawnThisFrame();
  if (cameras.empty()) return;
  AudioListener* old = addedListener_.get();
  if (!listenerExists()) {
    auto& listener = cameras.front()->object().addComponent<AudioListener>();
    // The new ears hear as loud as the ones they replace; the old ones go, so that their camera
    // coming back does not make two.
    if (old) {
      listener.setVolume(old->volume());
      ls::destroy(*old);
    }
    ls::ui::sound::setListener(&listener);
    addedListener_ = ls::Ref<AudioListener>(&listener);
  } else {
    addedListener_.reset();  // another listener serves: the scene looks after its own
  }
  addAudioListener = false;
}

// --- cache -----------------------------------------------------------------------------------

void SoundManager::loadFolder(std::string_view folder) {
  for (auto& clip : ls::resources::loadAll<AudioClip>(folder)) shared().soundClips[clip->name()] = clip;
}

void SoundManager::LoadGUISoundClips() {
  loadFolder(kMenuFolder);
}

void SoundManager::LoadSoundMusicTheme() {
  loadFolder(kMusicFolder);
}

SoundManager::ClipPtr SoundManager::GetClip(std::string_view clipName) const {
  auto& cache = shared().soundClips;
  // The map's transparent comparator lets find take the view directly, without building a string.
  auto it = cache.find(clipName);
  return it == cache.end() ? nullptr : it->second;
}

// --- one-shot sounds -------------------------------------------------------------------------

void SoundManager::PlaySound(std::string_view clipName) {
  if (ClipPtr clip = GetClip(clipName)) ls::ui::sound::playSound(clip);
}

void SoundManager::PlayButtonSound(ButtonSound type) {
  if (std::string_view name = ToString(type); !name.empty()) PlaySound(concat("Button_", name));
}

void SoundManager::PlayGUISound(GUISound type) {
  if (std::string_view name = ToString(type); !name.empty()) PlaySound(concat("GUI_", name));
}

// --- role sounds -----------------------------------------------------------------------------

std::shared_ptr<ls::AsyncLoad> SoundManager::PreloadSound(std::string_view key) {
  return ls::resources::loadAsync(rolePath(key));
}

namespace {

/// Loads a role's six sounds one after the other (each load completes on a later frame).
class PreloadRole final : public ls::Routine {
 public:
  explicit PreloadRole(std::string roleName) : roleName_(std::move(roleName)) {}
  // The role is recorded before its first load, so a second routine for the same role ends at
  // once, even while the first is still loading. Steps one to six each start one load and wait for
  // it; the seventh finds next_ at 6 and ends.
  ls::Wait step() override {
    if (!started_) {
      started_ = true;
      auto& loaded = shared().loadedRoleName;
      if (std::find(loaded.begin(), loaded.end(), roleName_) != loaded.end()) return ls::Wait::done();
      loaded.push_back(roleName_);
      names_ = SoundManager::GetRoleSounds(roleName_);
    }
    if (next_ >= names_.size()) return ls::Wait::done();
    std::shared_ptr<ls::AsyncLoad> op = SoundManager::PreloadSound(names_[next_++]);
    // The lambda holds its own shared pointer, which keeps the load alive between steps after the
    // local one is gone.
    return ls::Wait::untilTrue([op] { return op->isDone(); });
  }

 private:
  std::string roleName_;
  std::vector<std::string> names_;
  size_t next_ = 0;
  bool started_ = false;
};

}  // namespace

std::unique_ptr<ls::Routine> SoundManager::PreloadRoleSound(std::string roleName) {
  return std::make_unique<PreloadRole>(std::move(roleName));
}

std::vector<std::string> SoundManager::GetRoleSounds(std::string_view roleName) {
  return {concat(roleName, attackL), concat(roleName, attackR), concat(roleName, die),
          concat(roleName, skill1),  concat(roleName, skill2),  concat(roleName, ulti)};
}

SoundManager::ClipPtr SoundManager::LoadRoleAudioClip(std::string_view key) {
  ClipPtr clip = ls::resources::load<AudioClip>(rolePath(key));
  auto& cache = shared().soundClips;
  // A failed load is not cached, so the next request tries again. When the key already has an
  // entry, that entry stays but the caller still gets the clip loaded here.
  if (clip && cache.find(key) == cache.end()) cache.emplace(std::string(key), clip);
  return clip;
}

void SoundManager::PlayRoleSound(std::string_view clipName) {
  // The cache is asked first, so a folder clip with the same name is played instead of one under
  // the role folder. If neither gives a clip, nothing sounds.
  ClipPtr clip = GetClip(clipName);
  if (!clip) clip = LoadRoleAudioClip(clipName);
  if (clip) ls::ui::sound::playSound(clip);
}

void SoundManager::PlayRoleAttackSound(std::string_view roleName, int32_t attackIndex) {
  PlayRoleSound(concat(roleName, attackIndex == 0 ? attackL : attackR));
}

void SoundManager::PlayRoleDieSound(std::string_view roleName) {
  PlayRoleSound(concat(roleName, die));
}

void SoundManager::PlayRoleSkillSound(std::string_view roleName, std::string_view skillName) {
  // The skill name is just the ending: "Sniper" with "1" gives "Sniper_skill_1", the same key
  // GetRoleSounds builds from skill1.
  PlayRoleSound(concat(concat(roleName, "_skill_"), skillName));
}

void SoundManager::PlayRoleUltiSound(std::string_view roleName) {
  PlayRoleSound(concat(roleName, ulti));
}

void SoundManager::PlaySpecialSound(std::string_view soundClipName) {
  PlayRoleSound(soundClipName);
}

// --- screen sounds ---------------------------------------------------------------------------

ls::RoutineHandle* SoundManager::recordedFade(const AudioSource& source) {
  // Handles of destroyed sources resolve to null and cannot match. The returned pointer leads into
  // the vector, so it must not be kept across a recordFade call, which may erase or append.
  for (auto& [src, handle] : coSourceBgs)
    if (src.get() == &source) return &handle;
  return nullptr;
}

// Keeps one entry per source by overwriting its handle. The old routine is not stopped here, so
// callers stop it first.
void SoundManager::recordFade(AudioSource& source, ls::RoutineHandle handle) {
  if (ls::RoutineHandle* h = recordedFade(source)) {
    *h = handle;
    return;
  }
  // Entries of destroyed sources are dropped here, so the list does not grow over a run.
  std::erase_if(coSourceBgs, [](const auto& e) { return !e.first.get(); });
  coSourceBgs.emplace_back(ls::Ref<AudioSource>(&source), handle);
}

void SoundManager::PlayScreenSound(const std::vector<std::string>& clipNames) {
  for (const std::string& name : clipNames) {
    if (name.empty()) continue;
    // Pausing leaves a name in this list, so playing a paused sound again does nothing;
    // ResumeScreenSound is the way back.
    if (std::find(currentScreenSounds.begin(), currentScreenSounds.end(), name) != currentScreenSounds.end())
      continue;
    ClipPtr clip = GetClip(name);
    if (!clip) continue;
    // Added only once the clip is known, so a name that is not cached yet can be tried again
    // later.
    currentScreenSounds.push_back(name);
    ls::Ref<AudioSource>& entry = sourceBackgrounds[name];
    // This may find a source still fading out after a stop. It is reused rather than doubled.
    AudioSource* source = live(entry);
    if (!source) {
      source = &object().addComponent<AudioSource>();
      // Playback is started by the fade-in's first step, so the source must not start by itself.
      source->setPlayOnAwake(false);
    }
    source->setLoop(true);
    // A reused source may still be sounding. Stopping and silencing it before the clip changes
    // lets the new sound begin from zero volume.
    source->stop();
    source->setVolume(0.f);
    source->setClip(clip);
    // A missing setting reads as 1, which is not muted. A value such as 0.3 does not mute either,
    // and it does not scale the volume here.
    source->setMute(ls::prefs::getFloat("Music", 1.f) <= 0.f);
    entry = ls::Ref<AudioSource>(source);
    // Without this, an unfinished fade-out would keep lowering the reused source and finally
    // destroy it.
    if (ls::RoutineHandle* running = recordedFade(*source)) ls::stopRoutine(*running);
    recordFade(*source, ls::startRoutine(*this, FadeIn(entry, FadeInTime, MaxVolumn)));
  }
}

void SoundManager::PauseScreenSound(const std::vector<std::string>& clipsNames) {
  for (const std::string& name : clipsNames) {
    if (name.empty()) continue;
    auto it = sourceBackgrounds.find(name);
    if (it == sourceBackgrounds.end()) continue;
    if (AudioSource* source = live(it->second)) {
      source->setVolume(0.f);
      source->pause();
    }
  }
}

void SoundManager::ResumeScreenSound(const std::vector<std::string>& clipsNames) {
  for (const std::string& name : clipsNames) {
    if (name.empty()) continue;
    auto it = sourceBackgrounds.find(name);
    if (it == sourceBackgrounds.end() || !live(it->second)) continue;
    // The fade continues from the source's current volume, so one that PauseScreenSound set to 0
    // rises from silence.
    ls::startRoutine(*this, FadeIn(it->second, FadeInTime, MaxVolumn));
  }
}

void SoundManager::StopScreenSound(bool stopAll, const std::vector<std::string>& clipsNames) {
  std::vector<std::string> names;
  if (stopAll) {
    // The map also keeps names whose sources are long destroyed; the live() check below passes
    // over them.
    for (const auto& [name, source] : sourceBackgrounds) names.push_back(name);
  } else {
    names = clipsNames;
  }
  for (const std::string& name : names) {
    if (name.empty()) continue;
    // The name is freed before the source is looked up, so the sound can be started again at once,
    // even during its fade-out.
    std::erase(currentScreenSounds, name);
    auto it = sourceBackgrounds.find(name);
    if (it == sourceBackgrounds.end()) continue;
    AudioSource* source = live(it->second);
    if (!source) continue;
    // Stopping a sound that is already fading out starts a new fade of full length from the
    // present volume: at 0.25 with a FadeOutTime of 1, it takes about another second.
    if (ls::RoutineHandle* running = recordedFade(*source)) ls::stopRoutine(*running);
    recordFade(*source, ls::startRoutine(*this, FadeOut(it->second, FadeOutTime)));
  }
}

// Covers only sources that exist now; later ones take their mute flag from the "Music" setting in
// PlayScreenSound. Fades keep running under the mute.
void SoundManager::MuteMusic(bool mute) {
  for (auto& [name, ref] : sourceBackgrounds)
    if (AudioSource* source = live(ref)) source->setMute(mute);
}

namespace {

/// Raises a source to `maxVolumn` by a step fixed in its first frame with a moving clock.
class FadeInRoutine final : public ls::Routine {
 public:
  FadeInRoutine(ls::Ref<AudioSource> source, float fadeTime, float maxVolumn)
      : source_(source), fadeTime_(fadeTime), maxVolumn_(maxVolumn) {}
  ls::Wait step() override {
    AudioSource* source = live(source_);
    if (!source) return ls::Wait::done();
    // Volumes are clamped to [0, 1]: a higher target could never be reached.
    const float target = std::clamp(maxVolumn_, 0.f, 1.f);
    if (!started_) {
      // The play step continues a paused source and leaves a playing one alone.
      if (source->isPaused())
        source->unPause();
      else if (!source->isPlaying())
        source->play();
      started_ = true;
    }
    // Written as a negation so that NaN, like zero or a negative time, jumps straight to the
    // target.
    if (!(fadeTime_ > 0.f)) {
      source->setVolume(target);
      return ls::Wait::done();
    }
    // The step is sized for the whole way from 0: a maximum of 0.5 over 2 seconds with a first
    // frame of 0.1 seconds gives 0.025, or about 20 frames. A source already at 0.25 needs about
    // half of them. While the clock stands still the step stays 0 and is worked out again next
    // frame.
    if (step_ <= 0.f) step_ = maxVolumn_ * ls::Time::deltaTime() / fadeTime_;
    if (source->volume() < target) {
      if (step_ > 0.f) source->setVolume(source->volume() + step_);
      return ls::Wait::nextFrame();
    }
    // The last step can overshoot, so the volume is set exactly here, one frame later.
    source->setVolume(target);
    return ls::Wait::done();
  }

 private:
  ls::Ref<AudioSource> source_;
  float fadeTime_;
  float maxVolumn_;
  float step_ = 0.f;
  bool started_ = false;
};

/// Lowers a source to silence by a step fixed in its first frame with a moving clock, then
/// stops and destroys it.
class FadeOutRoutine final : public ls::Routine {
 public:
  FadeOutRoutine(ls::Ref<AudioSource> source, float fadeTime) : source_(source), fadeTime_(fadeTime) {}
  ls::Wait step() override {
    AudioSource* source = live(source_);
    if (!source) return ls::Wait::done();
    // The step comes from the volume at the start, so any starting level takes about the full
    // time: 0.5 over 1 second with a first frame of 0.1 seconds falls by 0.05 a frame. A fade time
    // of 0 or less takes the whole volume in one step.
    if (step_ <= 0.f)
      step_ = fadeTime_ > 0.f ? source->volume() * ls::Time::deltaTime() / fadeTime_ : source->volume();
    // A source that is already silent skips the fade and is destroyed in this very step.
    if (source->volume() > 0.f) {
      if (step_ > 0.f) source->setVolume(source->volume() - step_);
      return ls::Wait::nextFrame();
    }
    source->stop();
    source->setVolume(0.f);
    // Destroys just the source component; the object it sits on is the manager's own and must
    // stay.
    ls::destroy(*source);
    return ls::Wait::done();
  }

 private:
  ls::Ref<AudioSource> source_;
  float fadeTime_;
  float step_ = 0.f;
};

}  // namespace

std::unique_ptr<ls::Routine> SoundManager::FadeIn(ls::Ref<AudioSource> audioSource, float FadeTime,
                                                  float maxVolumn) {
  return std::make_unique<FadeInRoutine>(audioSource, FadeTime, maxVolumn);
}

std::unique_ptr<ls::Routine> SoundManager::FadeOut(ls::Ref<AudioSource> audioSource, float FadeTime) {
  return std::make_unique<FadeOutRoutine>(audioSource, FadeTime);
}

// --- ScreenMusic -----------------------------------------------------------------------------

void ScreenMusic::onEnable() {
  // If the previous scene's component was disabled first, a clip both name may still be fading
  // out; its source is then taken back and restarted from silence.
  if (SoundManager* m = SoundManager::Instance()) m->PlayScreenSound(clipNames);
}

void ScreenMusic::onDisable() {
  // The manager is looked up again because it may have gone since onEnable. Names that never
  // started are passed over there.
  if (SoundManager* m = SoundManager::Instance()) m->StopScreenSound(false, clipNames);
}

// --- registration ----------------------------------------------------------------------------

void registerSoundComponents() {
  ls::audio::registerComponents();
  ls::registerComponent<SoundManager>("SoundManager");
  ls::registerComponent<ScreenMusic>("ScreenMusic");
}

}  // namespace longshot
