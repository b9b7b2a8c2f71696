#pragma once
// Registration of the animation module: call once after creating the Runtime.
namespace ls::anim {
/// Registers AnimationPlayer, AnimationStateMachine, TimelinePlayer, ParticleSystem and
/// TrailRenderer for content files, and the "*.anim.json" clip loader.
void registerComponents();
}  // namespace ls::anim
