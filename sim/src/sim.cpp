// The simulation set-up, in the order documented in the header.
#include "ls/sim/sim.hpp"

#include "ls/anim/anim.hpp"
#include "ls/audio/mixer.hpp"
#include "ls/engine/assert.hpp"
#include "ls/engine/random.hpp"
#include "ls/nav/world.hpp"
#include "ls/physics/world.hpp"
#include "ls/uikit/uikit.hpp"

namespace ls::sim {

Modules install(Runtime& runtime, const SimOptions& options) {
  LS_ASSERT(Runtime::exists() && &Runtime::get() == &runtime, "sim::install needs the current runtime");
  physics::PhysicsWorld& physics = physics::install(runtime);
  nav::NavWorld& nav = nav::install(runtime);
  anim::registerComponents();
  audio::AudioOptions audioOptions;
  audioOptions.forceNull = options.audio != Audio::Device;
  if (options.audio == Audio::Silent) {
    audioOptions.sampleRate = 1000;
    audioOptions.nullHistoryFrames = 1;
  }
  audio::Mixer& mixer = audio::install(runtime, audioOptions);
  ui::registerComponents();
  ui::UiSystem* ui = runtime.module<ui::UiSystem>();
  LS_ASSERT(ui, "the UI toolkit did not add its system");
  if (options.seed) random::initState(*options.seed);
  return {physics, nav, mixer, *ui};
}

}  // namespace ls::sim
