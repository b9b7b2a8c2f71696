// Module set-up for the game and its tools.
#include "ls/anim/anim.hpp"
#include "ls/audio/mixer.hpp"
#include "ls/engine/content.hpp"
#include "ls/game_view/game_view.hpp"
#include "ls/nav/world.hpp"
#include "ls/physics/world.hpp"
#include "ls/render/components.hpp"
#include "ls/uikit/uikit.hpp"

namespace ls::view {

void installModules(Runtime& runtime, Audio audio) {
  physics::install(runtime);
  nav::install(runtime);
  anim::registerComponents();
  ui::registerComponents();
  render::registerComponents();
  audio::AudioOptions options;
  options.forceNull = audio == Audio::Null;
  audio::install(runtime, options);
  // Dressing runs at scene load after the navigation module (added first) has seen the scene.
  runtime.addModule(std::make_shared<LevelDressing>());
  registerComponent<FreeCamera>("FreeCamera");
}

}  // namespace ls::view
