// The window build's set-up: the simulation, then what draws.
#include "ls/engine/content.hpp"
#include "ls/game_view/game_view.hpp"
#include "ls/render/components.hpp"

namespace ls::view {

void installDrawing(Runtime& runtime) {
  render::registerComponents();
  // Dressing reacts to scene loads after the navigation module, which the simulation set-up
  // added before it, has built the level's mesh.
  if (!runtime.module<LevelDressing>()) runtime.addModule(std::make_shared<LevelDressing>());
  registerComponent<FreeCamera>("FreeCamera");
  registerComponent<LevelLook>("LevelLook");
  registerComponent<ScreenVignette>("ScreenVignette");
  registerComponent<ShowWithDebugOverlay>("ShowWithDebugOverlay");
}

void installModules(Runtime& runtime, Audio audio) {
  sim::SimOptions options;
  options.audio = audio;
  sim::install(runtime, options);
  installDrawing(runtime);
}

}  // namespace ls::view
