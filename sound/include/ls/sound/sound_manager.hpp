#pragma once
// SoundManager: the one place that plays sound, alive for the whole run.
//
//   SoundManager::Instance()->PlayButtonSound(ButtonSound::OpenOtherPopup);
//   SoundManager::Instance()->PlayScreenSound({"Theme_Menu"});   // fades in, loops
//   SoundManager::Instance()->StopScreenSound(true, {});          // fades every one out
//
// Short sounds (buttons, UI events, role sounds) go out once through the UI toolkit's one-shot
// player, which applies the stored "Sound" volume. Screen sounds loop on audio sources that the
// manager adds to its own object, fade in to MaxVolumn over FadeInTime and out over
// FadeOutTime, and start muted when the stored "Music" volume is 0.
//
// Clips: every clip of "Sound/Menu" and "Sound/Music" is cached by its own name at creation;
// role and special sounds load from "Sound/CHAR/<name>" on their first use and stay cached.
//   button sound  "Button_" + ButtonSound name     ("Button_ClosePopup")
//   UI sound      "GUI_" + GUISound name           ("GUI_Success")
//   role sound    role + attackL/attackR/die/...   ("Sniper_attack_L")
//
// Fades are routines on the manager, one step per frame; the step is fixed in the first frame
// from that frame's scaled time (the first frame with a positive time: a fade started while
// the clock stands still waits for it to move). With the defaults at 30 frames a second a
// fade-in rises by 0.5 × (1/30) / 2 a frame and takes 60 frames.
//
// The audio listener: in the first frame in which some camera is drawn (Camera::drawnThisFrame,
// the same with or without a window) and no listener exists, one is added to that camera's
// object and handed to the toolkit. If that listener later goes with its camera's scene, or is
// switched off with its camera (the scope camera at a kill), the check runs again: a drawn
// camera gets a new listener at the old one's volume, and the old one is removed.
//
// Main thread only. Sections: sound kinds, SoundManager, ScreenMusic, registration.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ls/audio/clip.hpp"
#include "ls/audio/source.hpp"
#include "ls/core/fields.hpp"
#include "ls/engine/handle.hpp"
#include "ls/engine/object.hpp"
#include "ls/engine/resources.hpp"
#include "ls/engine/routine.hpp"

namespace longshot {

// --- sound kinds -----------------------------------------------------------------------------

enum class ButtonSound : int32_t { None = 0, NormalClick = 1, Tab = 2, OpenOtherPopup = 3, ClosePopup = 4 };
enum class GUISound : int32_t { None = 0, Success = 1, Failure = 2, StartBattle = 3 };

/// "NormalClick", "Success", ...; empty for None and for values outside the enumeration.
std::string_view ToString(ButtonSound type);
std::string_view ToString(GUISound type);

// --- SoundManager ----------------------------------------------------------------------------

class SoundManager final : public ls::Component {
 public:
  // Suffixes of the role sounds.
  static constexpr std::string_view attackL = "_attack_L";
  static constexpr std::string_view attackR = "_attack_R";
  static constexpr std::string_view die = "_die";
  static constexpr std::string_view skill1 = "_skill_1";
  static constexpr std::string_view skill2 = "_skill_2";
  static constexpr std::string_view ulti = "_ulti";

  using ClipPtr = std::shared_ptr<ls::audio::AudioClip>;
  using ClipCache = std::map<std::string, ClipPtr, std::less<>>;

  /// Seconds a screen sound takes to rise from silence to MaxVolumn.
  float FadeInTime = 2.f;
  /// Seconds a screen sound takes to fall to silence.
  float FadeOutTime = 1.f;
  /// Volume a screen sound rises to (0 to 1).
  float MaxVolumn = 0.5f;
  /// The audio listener check is still to be done.
  bool addAudioListener = true;
  LS_FIELDS(SoundManager, FadeInTime, FadeOutTime, MaxVolumn, addAudioListener)

  /// Looping source of each screen sound ever started, by clip name; an entry stays after its
  /// source is destroyed and then reads as empty.
  std::map<std::string, ls::Ref<ls::audio::AudioSource>> sourceBackgrounds;
  /// The fade routine recorded for each source.
  std::vector<std::pair<ls::Ref<ls::audio::AudioSource>, ls::RoutineHandle>> coSourceBgs;
  /// Clip names playing as screen sounds now.
  std::vector<std::string> currentScreenSounds;

  /// The manager of this run, or nullptr.
  static SoundManager* Instance();
  /// Role names whose sounds were preloaded in this run.
  static const std::vector<std::string>& loadedRoleName();
  /// The clip cache, by clip name.
  static const ClipCache& soundClips();

  // one-shot sounds
  /// Plays a cached clip once; a name that is not cached plays nothing (nothing is loaded).
  void PlaySound(std::string_view clipName);
  /// The cached clip, or null.
  ClipPtr GetClip(std::string_view clipName) const;
  void PlayButtonSound(ButtonSound type);
  void PlayGUISound(GUISound type);

  // role sounds
  /// Starts the asynchronous load of "Sound/CHAR/<key>".
  static std::shared_ptr<ls::AsyncLoad> PreloadSound(std::string_view key);
  /// A routine that loads a role's six sounds one after the other, once per role for the run.
  /// Run it on a component: ls::startRoutine(owner, SoundManager::PreloadRoleSound("Sniper")).
  static std::unique_ptr<ls::Routine> PreloadRoleSound(std::string roleName);
  /// Role name + attackL, attackR, die, skill1, skill2, ulti.
  static std::vector<std::string> GetRoleSounds(std::string_view roleName);
  /// Plays a clip once, loading "Sound/CHAR/<clipName>" the first time.
  void PlayRoleSound(std::string_view clipName);
  /// Loads "Sound/CHAR/<key>" now and caches it under `key` (an existing entry is kept).
  ClipPtr LoadRoleAudioClip(std::string_view key);
  /// attackL for index 0, attackR for any other.
  void PlayRoleAttackSound(std::string_view roleName, int32_t _attackIndex);
  void PlayRoleDieSound(std::string_view roleName);
  void PlayRoleSkillSound(std::string_view roleName, std::string_view skillName);
  void PlayRoleUltiSound(std::string_view roleName);
  void PlaySpecialSound(std::string_view soundClipName);

  // screen sounds
  /// Starts each named, cached clip that is not already a screen sound: a looping source
  /// (reused or new) fading in from silence.
  void PlayScreenSound(const std::vector<std::string>& clipNames);
  /// Silences and pauses the named sources; their names stay screen sounds.
  void PauseScreenSound(const std::vector<std::string>& clipsNames);
  /// Fades the named sources in again (not recorded as their fade).
  void ResumeScreenSound(const std::vector<std::string>& clipsNames);
  /// Fades out the named sounds, or every sound ever started when `stopAll`; a finished
  /// fade-out destroys the source.
  void StopScreenSound(bool stopAll, const std::vector<std::string>& clipsNames);
  /// Sets the mute flag of every existing screen-sound source.
  void MuteMusic(bool mute);
  /// The fade routines; start them on the manager with ls::startRoutine.
  static std::unique_ptr<ls::Routine> FadeIn(ls::Ref<ls::audio::AudioSource> audioSource, float FadeTime,
                                             float maxVolumn);
  static std::unique_ptr<ls::Routine> FadeOut(ls::Ref<ls::audio::AudioSource> audioSource, float FadeTime);

  /// Caches every clip of "Sound/Menu" / "Sound/Music" under its own name (a later clip of a
  /// name replaces the earlier one).
  void LoadGUISoundClips();
  void LoadSoundMusicTheme();

  void onCreate() override;
  void onFrame() override;

 private:
  void loadFolder(std::string_view folder);
  ls::RoutineHandle* recordedFade(const ls::audio::AudioSource& source);
  void recordFade(ls::audio::AudioSource& source, ls::RoutineHandle handle);
  ls::Ref<ls::audio::AudioListener> addedListener_;
};

// --- ScreenMusic -----------------------------------------------------------------------------

/// Plays its screen sounds through the sound manager while it is enabled and active, and fades
/// them out when it stops being so (its scene unloading, say): a scene names its music with
/// it. Nothing happens without a manager.
class ScreenMusic final : public ls::Component {
 public:
  std::vector<std::string> clipNames;
  LS_FIELDS(ScreenMusic, clipNames)

  void onEnable() override;
  void onDisable() override;
};

// --- registration ----------------------------------------------------------------------------

/// Registers SoundManager and ScreenMusic for content files (with the audio module's
/// components). Idempotent.
void registerSoundComponents();

}  // namespace longshot
