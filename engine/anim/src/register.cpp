// Content registration of the animation components.
#include "ls/anim/anim.hpp"
#include "ls/anim/clip.hpp"
#include "ls/anim/particles.hpp"
#include "ls/anim/player.hpp"
#include "ls/anim/state_machine.hpp"
#include "ls/anim/timeline.hpp"
#include "ls/engine/content.hpp"

namespace ls::anim {

// Makes the animation components available to content under their type names and installs the clip
// file loader, so it should run before content that uses these components or .anim.json clips is
// loaded.
void registerComponents() {
  registerComponent<AnimationPlayer>("AnimationPlayer");
  registerComponent<AnimationStateMachine>("AnimationStateMachine");
  registerComponent<TimelinePlayer>("TimelinePlayer");
  registerComponent<ParticleSystem>("ParticleSystem");
  registerComponent<TrailRenderer>("TrailRenderer");
  registerClipLoader();
}

}  // namespace ls::anim
