// AudioSource and AudioListener: the main-thread side of playback.
#include "ls/audio/source.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "ls/audio/mixer.hpp"
#include "ls/engine/assert.hpp"

namespace ls::audio {

namespace {
// Voice ids are never reused, so a report about a voice that was restarted is recognised as
// stale.
std::atomic<uint64_t> gNextVoice{1};

// Non-finite input gives 0. The check has to come first, because NaN fails both comparisons in
// clamp01 and would pass through unchanged.
float clampVolume(float v) {
  return std::isfinite(v) ? clamp01(v) : 0.f;
}

// A source that keeps firing one-shots (a machine gun) drops its oldest ones past this many.
constexpr size_t kMaxOneShots = 32;
}  // namespace

// --- AudioSource -----------------------------------------------------------------------------

AudioSource::AudioSource(const AudioSource& o)
    : Component(o),
      clip_(o.clip_),
      loop_(o.loop_),
      volume_(o.volume_),
      mute_(o.mute_),
      playOnAwake_(o.playOnAwake_) {}

// Stops everything first, one-shots included, even when the same clip is set again; playback
// resumes only through a new play().
void AudioSource::setClip(std::shared_ptr<AudioClip> clip) {
  stop();
  clip_ = std::move(clip);
}

void AudioSource::setVolume(float volume) {
  volume_ = clampVolume(volume);
}

// Gives the main voice a fresh id at a position counted in frames, not seconds. Leaves playing_
// and paused_ alone, so a seek while paused stays paused.
void AudioSource::restart(double startFrames) {
  main_.id = gNextVoice++;
  main_.clip = clip_;
  main_.start = startFrames;
  main_.position = startFrames;
}

void AudioSource::play() {
  if (!clip_) return;
  restart(0);
  playing_ = true;
  paused_ = false;
}

void AudioSource::stop() {
  playing_ = false;
  paused_ = false;
  main_ = {};
  oneShots_.clear();
}

void AudioSource::pause() {
  // With nothing sounding the flag stays clear; otherwise it would outlive this call, since
  // playOneShot() does not reset it.
  if (playing_ || !oneShots_.empty()) paused_ = true;
}

void AudioSource::unPause() {
  paused_ = false;
}

double AudioSource::time() const {
  if (!main_.clip) return 0;
  return main_.position / main_.clip->sampleRate();
}

void AudioSource::setTime(double seconds) {
  LS_ASSERT(std::isfinite(seconds), "an audio time must be finite");
  if (!playing_ || !main_.clip) return;
  // Clamps in seconds, then converts to frames: 2.5 s into a 2 s clip at 48000 Hz becomes frame
  // 96000.
  const double frames = std::clamp(seconds, 0.0, main_.clip->length()) * main_.clip->sampleRate();
  restart(frames);
}

void AudioSource::playOneShot(std::shared_ptr<AudioClip> clip, float volumeScale) {
  if (!clip) return;
  // New voices go to the back, so the front is the oldest; dropping it before the push keeps the
  // list within the limit.
  if (oneShots_.size() >= kMaxOneShots) oneShots_.erase(oneShots_.begin());
  Voice v;
  v.id = gNextVoice++;
  v.clip = std::move(clip);
  v.scale = clampVolume(volumeScale);
  oneShots_.push_back(std::move(v));
}

void AudioSource::onCreate() {
  // Covers a volume that was set without going through setVolume().
  volume_ = clampVolume(volume_);
}

void AudioSource::onEnable() {
  if (Mixer* m = mixer()) m->add(*this);
  if (playOnAwake_ && clip_) play();
}

void AudioSource::onDisable() {
  // Clears the voices even when there is no mixer to leave.
  stop();
  if (Mixer* m = mixer()) m->remove(*this);
}

// --- AudioListener ---------------------------------------------------------------------------

void AudioListener::setVolume(float volume) {
  volume_ = clampVolume(volume);
}

void AudioListener::onCreate() {
  volume_ = clampVolume(volume_);
}

void AudioListener::onEnable() {
  if (Mixer* m = mixer()) m->add(*this);
}

void AudioListener::onDisable() {
  if (Mixer* m = mixer()) m->remove(*this);
}

}  // namespace ls::audio
