#pragma once
// The game's view on top of the renderer.
//
//   installModules(runtime, audio)   the simulation set-up (ls::sim::install), then what draws:
//                                    rendering components, level dressing, the free camera
//   attach(renderer)                 UI panels, particles and trails as draw sources; collider,
//                                    navigation and agent outlines for the debug overlay
// Sections: module set-up, draw sources, level dressing, free camera.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ls/core/fields.hpp"
#include "ls/engine/camera.hpp"
#include "ls/engine/object.hpp"
#include "ls/engine/runtime.hpp"
#include "ls/render/draw_list.hpp"
#include "ls/render/material.hpp"
#include "ls/render/renderer.hpp"
#include "ls/sim/sim.hpp"

namespace ls::view {

// --- module set-up ---------------------------------------------------------------------------

using Audio = sim::Audio;

/// The simulation set-up with sound on `audio`, then installDrawing: every module and component
/// type the game's content uses.
void installModules(Runtime& runtime, Audio audio);
/// What draws, on a runtime that has the simulation set-up: the renderer's component types
/// (MeshRenderer, Light, Sky, BlobShadow, the texture loader), LevelDressing, LevelLook,
/// ScreenVignette, ShowWithDebugOverlay and FreeCamera.
void installDrawing(Runtime& runtime);

// --- draw sources ----------------------------------------------------------------------------

/// The UI toolkit's panels, back to front, each drawn by the cameras whose culling mask holds
/// the panel's layer. Glyphs come from a per-font atlas baked as text appears.
class UiDrawSource final : public render::DrawSource {
 public:
  UiDrawSource();
  ~UiDrawSource() override;
  void collect(const Camera& camera, render::DrawList& out) override;
  /// Milliseconds spent in collect during the last frame (all cameras).
  double lastMilliseconds() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

/// A round view over a camera's picture (a scope, binoculars): everything outside a circle in
/// the middle of the camera's viewport is covered in `color`, with the soft rim of the mask
/// texture; drawn after the camera's world and effects, under its UI and under later cameras
/// (a HUD's crosshair). Put it on the camera's object; enable it while the view is raised.
class ScreenVignette final : public Component {
 public:
  /// An RGBA texture, its alpha the cover (clear in the middle); stretched over a square.
  std::string mask = "Effects/Vignette";
  /// Side of that square as a fraction of the viewport's height (1: the circle touches the top
  /// and the bottom). The viewport beyond the square's sides is covered fully.
  float size = 1.f;
  Color color{0, 0, 0, 1};
  LS_FIELDS(ScreenVignette, mask, size, color)
};

/// Particle systems (camera-facing soft dots), trails (ribbons turned to the camera) and the
/// camera's ScreenVignette.
class EffectsDrawSource final : public render::DrawSource {
 public:
  EffectsDrawSource();
  void collect(const Camera& camera, render::DrawList& out) override;

 private:
  std::shared_ptr<render::Texture> dot_;
};

/// Draw sources and overlay providers the game uses, kept together so they can be detached.
struct Attachment {
  std::shared_ptr<UiDrawSource> ui;
  std::shared_ptr<EffectsDrawSource> effects;
  int debugProvider = 0;
  render::SceneRenderer* renderer = nullptr;
  ~Attachment();
};
std::unique_ptr<Attachment> attach(render::SceneRenderer& renderer);

/// Adds collider outlines (triggers yellow, solid green), navigation geometry (walkable cyan,
/// obstacles red), the navigation mesh (blue), agent paths (magenta) and the ray casts of the
/// last two seconds (red when they hit) to the overlay's lines of this frame.
void addOverlayLines();

/// Shows `target` exactly while the debug overlay is on (F1): the overlay's own readouts, such
/// as the frame rate, live in the UI beside its lines. Put it on an object that stays active.
class ShowWithDebugOverlay final : public Component {
 public:
  Ref<SceneObject> target;
  LS_FIELDS(ShowWithDebugOverlay, target)
  void onFrame() override;
};

// --- level dressing --------------------------------------------------------------------------

/// How a level's gameplay shapes are dressed: the first rule whose `match` fits an object's name
/// gives its materials. A match is a name with '*' standing for any run of characters
/// ("CoverBlock_*", "*Tower", "*"). `blob` also lays a blob shadow under the object's box;
/// `castShadows` off spares the shadow map shapes whose shadow falls on nothing (the lowest
/// ground, water), `receiveShadows` off spares the shadow lookups of large surfaces little falls
/// on (each lookup costs a software rasterizer dearly).
struct LookRule {
  std::string match;
  std::vector<std::shared_ptr<render::Material>> materials;
  bool blob = false;
  bool castShadows = true;
  bool receiveShadows = true;
  LS_FIELDS(LookRule, match, materials, blob, castShadows, receiveShadows)
};

/// The dressing rules of a scene (one per scene; the first enabled one counts).
///   { "type": "LevelLook", "fields": { "rules": [
///       { "match": "Rock_*", "materials": ["Materials/Rock"], "blob": true } ] } }
class LevelLook final : public Component {
 public:
  std::vector<LookRule> rules;
  LS_FIELDS(LevelLook, rules)
  /// The first rule matching `name`, or nullptr.
  const LookRule* ruleFor(std::string_view name) const;
};

/// True when `name` fits `pattern`, where '*' stands for any run of characters.
bool matchesName(std::string_view pattern, std::string_view name);

/// At every scene load, gives each navigation shape and each solid box collider that has no
/// renderer of its own a MeshRenderer, so a level built from gameplay geometry alone is drawn:
/// with the materials of the scene's LevelLook rule for its name, else in the shape's colour.
/// Objects that already have a renderer are left alone.
class LevelDressing final : public RuntimeModule {
 public:
  void sceneLoaded(Scene& scene) override;
  /// Dresses the active scene now; returns the number of renderers added.
  static int dress();
};

// --- free camera -----------------------------------------------------------------------------

/// A fly-through camera for looking over a level: W/S forward and back, A/D sideways, Q/E down
/// and up, dragging with the pointer turns it.
class FreeCamera final : public Component {
 public:
  float speed = 20.f;       // units per second
  float turnSpeed = 0.25f;  // degrees per pixel dragged
  LS_FIELDS(FreeCamera, speed, turnSpeed)
  void onStart() override;
  void onFrame() override;

 private:
  Vec2 lastPointer_;
  float yaw_ = 0, pitch_ = 0;
};

/// Makes a main camera with a FreeCamera over the active scene when there is none (UI cameras do
/// not count); returns it, or the main camera already there. It leaves out the UI layers.
Camera* ensureCamera(Vec3 position, Vec3 lookAt);

}  // namespace ls::view
