// The one-shot sound player: volume from preferences, the 0.01 floor, the 0.1 s repeat rule.
#include "ls/uikit/sound.hpp"

#include <vector>

#include "ls/audio/source.hpp"
#include "ls/engine/prefs.hpp"
#include "ls/engine/runtime.hpp"

namespace ls::ui::sound {

namespace {
constexpr float kMinVolume = 0.01f;
constexpr double kRepeatWindow = 0.1;

struct Recent {
  std::weak_ptr<Resource> clip;
  double time;
};

struct State {
  // The engine's audio is the default destination, as the header promises.
  std::shared_ptr<SoundSink> sink = std::make_shared<AudioSourceSink>();
  Ref<Component> listener;
  std::vector<Recent> recent;
};

State& state() {
  static State s;
  return s;
}
}  // namespace

void setSink(std::shared_ptr<SoundSink> s) {
  state().sink = std::move(s);
}

SoundSink* sink() {
  return state().sink.get();
}

void setListener(Component* l) {
  state().listener = Ref<Component>(l);
}

Component* listener() {
  return state().listener.get();
}

float volume() {
  return prefs::getFloat("Sound", 1.f);
}

void reset() {
  state().recent.clear();
}

bool playSound(const std::shared_ptr<Resource>& clip, float v, float pitch) {
  State& s = state();
  if (!clip || !s.sink) return false;
  v *= volume();
  if (v <= kMinVolume) return false;
  const double now = Time::unscaledTime();
  // Forget clips that are gone or out of the window; then see whether this one is recent.
  std::erase_if(s.recent, [&](const Recent& r) { return r.clip.expired() || now - r.time >= kRepeatWindow; });
  for (const Recent& r : s.recent)
    if (r.clip.lock() == clip) return false;
  s.recent.push_back({clip, now});
  s.sink->playOneShot(clip, v, pitch);
  return true;
}

}  // namespace ls::ui::sound

namespace ls::ui {

void AudioSourceSink::playOneShot(const std::shared_ptr<Resource>& clip, float volume, float) {
  auto audioClip = std::dynamic_pointer_cast<audio::AudioClip>(clip);
  if (!audioClip) return;
  Component* l = sound::listener();
  if (!l || !l->isActiveAndEnabled()) {
    l = nullptr;
    for (auto* found : findComponents<audio::AudioListener>(false))
      if (found->isActiveAndEnabled()) {
        l = found;
        break;
      }
  }
  if (!l) return;
  SceneObject& o = l->object();
  audio::AudioSource* source = nullptr;
  // A source of our own (no clip of its own) so that the object's other sources keep theirs.
  for (auto* s : o.getComponents<audio::AudioSource>())
    if (!s->clip() && s->isActiveAndEnabled()) source = s;
  if (!source) {
    source = &o.addComponent<audio::AudioSource>();
    source->setPlayOnAwake(false);
  }
  source->setVolume(1.f);
  source->playOneShot(std::move(audioClip), volume);
}

}  // namespace ls::ui
