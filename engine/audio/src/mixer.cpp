// The mixer: snapshots of the voices on the main thread, mixing on the device's thread, and
// the positions reported back.
//
// Sections: shared state, rendering (device side), frame (main side), installation.
#include "ls/audio/mixer.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "ls/core/log.hpp"
#include "ls/engine/content.hpp"

namespace ls::audio {

// --- shared state ----------------------------------------------------------------------------

namespace {
// Mixes the playing voices of the registered sources into the device's buffer and brings their
// progress back. Each frame, Mixer::frame builds a list of VoiceSpec sorted by id, swaps it into
// `pending`, pumps the device and calls collect. On the device side, render adopts the list
// through takeSnapshot, adds the voices that are neither paused nor ended with mixVoice, and
// publishes a copy of its VoiceProgress states, which collect matches to the sources by id. The id
// ties the two sides together: the lists must stay sorted by it, since lookups are binary
// searches.
struct VoiceSpec {
  uint64_t id = 0;
  std::shared_ptr<AudioClip> clip;
  float gain = 0;
  double start = 0;  // clip frames, for a voice the device has not seen yet
  bool loop = false;
  bool paused = false;
};
struct VoiceProgress {
  uint64_t id = 0;
  double position = 0;  // clip frames
  bool ended = false;
};
bool byId(const VoiceProgress& p, uint64_t id) {
  return p.id < id;
}
}  // namespace

struct Mixer::Impl {
  // Main thread only.
  std::vector<Ref<AudioSource>> sources;
  std::vector<Ref<AudioListener>> listeners;
  std::vector<VoiceSpec> building;
  std::vector<VoiceProgress> report;
  size_t lastVoiceCount = 0;
  bool warnedNoListener = false;
  bool warnedManyListeners = false;

  // Shared, under `mutex`; held only to move vectors, never while mixing.
  std::mutex mutex;
  std::vector<VoiceSpec> pending;
  bool pendingValid = false;
  std::vector<VoiceProgress> published;
  bool publishedValid = false;

  // Device side only.
  int rate = 44100;
  std::vector<VoiceSpec> active;      // sorted by id
  std::vector<VoiceProgress> states;  // parallel to active
  std::vector<VoiceProgress> merged;

  void render(float* out, int frames);
  void takeSnapshot();
  void mixVoice(const VoiceSpec& v, VoiceProgress& st, float* out, int frames) const;
};

// --- rendering (device side) -----------------------------------------------------------------

void Mixer::Impl::takeSnapshot() {
  std::unique_lock lock(mutex, std::try_to_lock);
  if (!lock || !pendingValid) return;  // keep mixing what we have rather than wait
  // The old snapshot goes back in `pending`, to be freed by the main thread.
  active.swap(pending);
  pendingValid = false;
  // The rest touches device-side lists only, so the main thread need not be kept out.
  lock.unlock();
  merged.clear();
  merged.reserve(active.size());
  for (const VoiceSpec& v : active) {
    auto it = std::lower_bound(states.begin(), states.end(), v.id, byId);
    if (it != states.end() && it->id == v.id) {
      // A known voice keeps its position and ended flag; start counts only for a new id, so
      // changing it under an old id has no effect.
      merged.push_back(*it);
    } else {
      merged.push_back({v.id, v.start, false});
    }
  }
  states.swap(merged);
}

void Mixer::Impl::mixVoice(const VoiceSpec& v, VoiceProgress& st, float* out, int frames) const {
  const AudioClip& c = *v.clip;
  const size_t n = c.frames();
  if (n == 0) {
    // An empty clip ends at once, or stays silent if looping; fmod below needs a length above 0.
    st.ended = !v.loop;
    return;
  }
  const auto s = c.samples();
  const size_t ch = static_cast<size_t>(c.channels());
  const double len = static_cast<double>(n);
  // Clip frames per output frame: a 22050 Hz clip on a 44100 Hz device moves 0.5 each time, and
  // position 1.5 gives the midpoint of frames 1 and 2.
  const double step = static_cast<double>(c.sampleRate()) / rate;
  double pos = st.position;
  const float g = v.gain;
  for (int f = 0; f < frames; ++f) {
    if (pos >= len) {
      if (!v.loop) {
        st.ended = true;
        break;
      }
      // fmod rather than 0 keeps the fraction across the loop: position 100.25 in a 100-frame clip
      // goes on at 0.25.
      pos = std::fmod(pos, len);
    }
    // Linear interpolation between neighbouring frames resamples to the output rate.
    const size_t i0 = static_cast<size_t>(pos);
    const float fr = static_cast<float>(pos - static_cast<double>(i0));
    size_t i1 = i0 + 1;
    // The last frame has no successor: a loop blends into frame 0, a single play holds the last
    // value.
    if (i1 >= n) i1 = v.loop ? 0 : i0;
    const float l = s[i0 * ch] + (s[i1 * ch] - s[i0 * ch]) * fr;
    const float r = ch == 2 ? s[i0 * ch + 1] + (s[i1 * ch + 1] - s[i0 * ch + 1]) * fr : l;
    // Adds to what is there, so the device must hand over a zeroed buffer.
    out[2 * f] += l * g;
    out[2 * f + 1] += r * g;
    pos += step;
  }
  if (!v.loop && pos >= len) st.ended = true;
  st.position = std::min(pos, len);
}

void Mixer::Impl::render(float* out, int frames) {
  takeSnapshot();
  for (size_t i = 0; i < active.size(); ++i) {
    if (active[i].paused || states[i].ended) continue;
    mixVoice(active[i], states[i], out, frames);
  }
  // Clamped once, after the voices are summed: 0.8 + 0.8 gives 1, while 0.8 + 0.8 - 0.7 still
  // gives 0.9.
  for (int i = 0; i < frames * kOutputChannels; ++i) out[i] = std::clamp(out[i], -1.f, 1.f);
  std::unique_lock lock(mutex, std::try_to_lock);
  if (!lock) return;  // reported next time
  published.assign(states.begin(), states.end());
  publishedValid = true;
}

// --- frame (main side) -----------------------------------------------------------------------

Mixer::Mixer(std::unique_ptr<AudioDevice> device)
    : impl_(std::make_unique<Impl>()), device_(std::move(device)) {
  // Set before start, since the device may call render from its own thread at once.
  impl_->rate = device_->sampleRate();
  Impl* im = impl_.get();
  device_->start([im](float* out, int frames) { im->render(out, frames); });
}

Mixer::~Mixer() {
  // render uses Impl through a raw pointer, so it must have stopped for good before impl_ is
  // freed.
  device_->stop();
}

NullDevice* Mixer::nullDevice() {
  return device_->isNull() ? static_cast<NullDevice*>(device_.get()) : nullptr;
}

size_t Mixer::voiceCount() const {
  return impl_->lastVoiceCount;
}

namespace {
template <class T>
void addUnique(std::vector<Ref<T>>& list, T& item) {
  // A source listed twice would put the same voice id into the snapshot twice.
  for (auto& r : list)
    if (r.get() == &item) return;
  list.emplace_back(&item);
}
template <class T>
void removeItem(std::vector<Ref<T>>& list, T& item) {
  std::erase_if(list, [&](const Ref<T>& r) { return r.get() == &item || !r; });
}
}  // namespace

void Mixer::add(AudioSource& s) {
  addUnique(impl_->sources, s);
}
void Mixer::remove(AudioSource& s) {
  removeItem(impl_->sources, s);
}
void Mixer::add(AudioListener& l) {
  addUnique(impl_->listeners, l);
}
void Mixer::remove(AudioListener& l) {
  removeItem(impl_->listeners, l);
}

void Mixer::frame(float /*scaledDt*/) {
  Impl& im = *impl_;
  // The loops below dereference the refs unchecked, so those whose object is gone must be dropped
  // first.
  std::erase_if(im.sources, [](const Ref<AudioSource>& r) { return !r; });
  std::erase_if(im.listeners, [](const Ref<AudioListener>& r) { return !r; });

  float listenerGain = 0;
  if (!im.listeners.empty()) {
    listenerGain = im.listeners.front()->volume();
    if (im.listeners.size() > 1 && !im.warnedManyListeners) {
      im.warnedManyListeners = true;
      log::warning("there are " + std::to_string(im.listeners.size()) +
                   " audio listeners; only the first one is heard through");
    }
  }

  auto& snap = im.building;
  snap.clear();
  bool anything = false;
  for (auto& ref : im.sources) {
    AudioSource& s = *ref;
    // Muted sources, and sources without a listener, still go in with gain 0, so their positions
    // advance and they end on time. Example: volume 0.5 and listener 0.8 give 0.4, and a one-shot
    // at scale 0.5 gets 0.2.
    const float gain = s.mute_ ? 0.f : s.volume_ * listenerGain;
    if (s.playing_ && s.main_.clip) {
      snap.push_back({s.main_.id, s.main_.clip, gain, s.main_.start, s.loop_, s.paused_});
      anything = true;
    }
    for (const auto& o : s.oneShots_) {
      snap.push_back({o.id, o.clip, gain * o.scale, 0, false, s.paused_});
      anything = true;
    }
  }
  if (anything && im.listeners.empty() && !im.warnedNoListener) {
    im.warnedNoListener = true;
    log::warning("no audio listener in the scene: sources play silently");
  }
  std::sort(snap.begin(), snap.end(), [](const VoiceSpec& a, const VoiceSpec& b) { return a.id < b.id; });
  im.lastVoiceCount = snap.size();
  {
    std::lock_guard lock(im.mutex);
    // The vector moved out of `pending` (an older snapshot) is freed here, on the main thread.
    std::swap(im.pending, snap);
    im.pendingValid = true;
  }
  snap.clear();

  // Runs after the lock is released because the null device calls render in here, on this thread,
  // and render tries the same mutex. Its results are then ready for collect in the same frame.
  device_->pump(Time::unscaledDeltaTime());
  collect();
}

void Mixer::collect() {
  Impl& im = *impl_;
  {
    std::lock_guard lock(im.mutex);
    if (!im.publishedValid) return;
    im.report.swap(im.published);
    im.publishedValid = false;
  }
  const auto& rep = im.report;  // sorted by id
  auto lookup = [&](uint64_t id) -> const VoiceProgress* {
    auto it = std::lower_bound(rep.begin(), rep.end(), id, byId);
    // A voice can be missing, for instance when it started after the device took its last
    // snapshot; the source then keeps its state.
    return it != rep.end() && it->id == id ? &*it : nullptr;
  };
  for (auto& ref : im.sources) {
    AudioSource& s = *ref;
    if (s.playing_ && s.main_.id) {
      if (const VoiceProgress* p = lookup(s.main_.id)) {
        s.main_.position = p->position;
        if (p->ended) {
          s.playing_ = false;
          s.main_ = {};
        }
      }
    }
    std::erase_if(s.oneShots_, [&](const AudioSource::Voice& v) {
      const VoiceProgress* p = lookup(v.id);
      return p && p->ended;
    });
  }
}

// --- installation ----------------------------------------------------------------------------

void registerComponents() {
  registerComponent<AudioSource>("AudioSource");
  registerComponent<AudioListener>("AudioListener");
  registerClipLoaders();
}

Mixer* mixer() {
  return Runtime::exists() ? Runtime::get().module<Mixer>() : nullptr;
}

Mixer& install(Runtime& runtime, const AudioOptions& options) {
  registerComponents();
  // A second install returns the first mixer and ignores the new options.
  if (Mixer* m = runtime.module<Mixer>()) return *m;
  std::unique_ptr<AudioDevice> device;
  if (!options.forceNull) {
    std::string why;
    device = openSdlDevice(options.sampleRate, options.bufferFrames, why, options.acceptSilentDriver);
    if (!device) log::info("audio: " + why + "; mixing to the null device");
  }
  if (!device) device = std::make_unique<NullDevice>(options.sampleRate, options.nullHistoryFrames);
  auto m = std::make_shared<Mixer>(std::move(device));
  runtime.addModule(m);
  // Picks up components that were enabled before there was a mixer; addUnique ignores those
  // already listed.
  for (AudioSource* s : findComponents<AudioSource>())
    if (s->isActiveAndEnabled()) m->add(*s);
  for (AudioListener* l : findComponents<AudioListener>())
    if (l->isActiveAndEnabled()) m->add(*l);
  return *m;
}

}  // namespace ls::audio
