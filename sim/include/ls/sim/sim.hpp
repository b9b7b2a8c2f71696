#pragma once
// The simulation set-up: everything a battle needs to run, and nothing that draws. The game,
// the tests, the benchmarks, headless bots and the server's re-simulation of runs all call
// install(); the window build adds drawing on top of it (ls::view::installModules).
//
// install() works in this fixed order, and the order is part of the contract because runtime
// modules run their hooks in the order they were added:
//   1. collision (ls::physics): the collision world runs inside every physics step, right after
//      the components' onPhysicsStep, and colliders need it as soon as they are enabled;
//   2. navigation (ls::nav): a scene's mesh is ready before its objects' creation hooks run
//      (read from the scene's bake, or built), and agents move once per frame after every onFrame;
//   3. animation (ls::anim): component types and the clip loader only (players, state machines,
//      timelines and particles run in the components' own hooks);
//   4. audio (ls::audio): the mixer gathers the sources once per frame, after the agents have
//      moved, on a sound device or on the null device;
//   5. the UI toolkit (ls::ui): component types, atlas and font loaders, and the UI system,
//      whose pointer dispatch and layout run last in the frame, after everything has moved.
// Then, when a seed is given, the runtime's one random generator (ls::random) is seeded.
//
// Installing twice on one runtime keeps the modules of the first call.
#include <cstdint>
#include <optional>

#include "ls/engine/runtime.hpp"

namespace ls::physics {
class PhysicsWorld;
}
namespace ls::nav {
class NavWorld;
}
namespace ls::audio {
class Mixer;
}
namespace ls::ui {
class UiSystem;
}

namespace ls::sim {

/// Where sound goes: a sound device when one opens (the null device otherwise), always the null
/// device (tests, bots), or the null device mixing at a thousandth of a second per frame (the
/// server's verifiers: sounds still start, play and end on time, at a fortieth of the mixing).
enum class Audio { Device, Null, Silent };

struct SimOptions {
  Audio audio = Audio::Null;
  /// Seeds ls::random, so that a run repeats draw for draw; none: the clock's seed stays.
  std::optional<uint64_t> seed = std::nullopt;
};

/// The modules install() added; they live as long as the runtime.
struct Modules {
  physics::PhysicsWorld& physics;
  nav::NavWorld& nav;
  audio::Mixer& mixer;
  ui::UiSystem& ui;
};

/// Installs the simulation modules on `runtime`, which must be the current runtime.
Modules install(Runtime& runtime, const SimOptions& options = {});

}  // namespace ls::sim
