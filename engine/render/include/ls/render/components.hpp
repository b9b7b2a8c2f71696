#pragma once
// Drawing components: Renderer (the shared material list), MeshRenderer (a primitive or a
// content mesh), Light (the sun, with its shadows), Sky (the background gradient, ambient
// light and haze) and BlobShadow (a soft dark patch on the ground, the cheap shadow). Register
// them for content files with ls::render::registerComponents().
//
//   { "type": "MeshRenderer", "fields": { "shape": "box", "size": [4, 1, 4],
//       "sharedMaterials": ["Materials/Ground", { "color": "#ff8800" }] } }
//   { "type": "MeshRenderer", "fields": { "mesh": "Meshes/Bridge", "sharedMaterials": [...] } }
//   { "type": "Light", "fields": { "color": [1, 0.95, 0.9], "intensity": 1.1, "shadows": "map" } }
//   { "type": "Sky", "fields": { "zenithColor": "#4a7fc0", "horizonColor": "#cfe0ee" } }
#include <memory>
#include <string>
#include <vector>

#include "ls/core/fields.hpp"
#include "ls/engine/content.hpp"
#include "ls/engine/object.hpp"
#include "ls/render/material.hpp"
#include "ls/render/mesh.hpp"

namespace ls::render {
/// How the sun's shadows are drawn. Map: a depth image from the sun, fitted to each camera's
/// view, softened by filtering; every caster shades every receiver. Blob: a soft patch under
/// each BlobShadow, nothing else (cheapest).
enum class ShadowMode : int32_t { None = 0, Blob = 1, Map = 2 };
}  // namespace ls::render

namespace ls::json {
/// "none", "blob", "map" (or their numbers).
template <>
struct Codec<ls::render::ShadowMode> {
  static void write(Json& out, ls::render::ShadowMode m);
  static bool read(const Json& in, ls::render::ShadowMode& m, ReadContext& ctx);
};
}  // namespace ls::json

namespace ls {

/// Base of everything drawn with materials. An empty material list draws nothing; material i
/// draws submesh i, and materials beyond the last submesh draw the last one again (an
/// overlay pass, which is what appending a material means).
class Renderer : public Component {
 public:
  std::vector<std::shared_ptr<render::Material>> sharedMaterials;
  /// Index into the scene's light-map table; -1 for none. The light map's colour multiplies
  /// the lit colour, sampled at uv * lightmapScale + lightmapOffset.
  int lightmapIndex = -1;
  Vec2 lightmapScale{1, 1};
  Vec2 lightmapOffset{0, 0};
  /// Whether this renderer darkens what lies behind it from the sun (shadow map), and whether
  /// shadows fall on it.
  bool castShadows = true;
  bool receiveShadows = true;
  LS_FIELDS(Renderer, sharedMaterials, lightmapIndex, lightmapScale, lightmapOffset, castShadows,
            receiveShadows)

  /// The first material as this renderer's own copy: the first call replaces the shared first
  /// material with a copy, later calls return that copy. nullptr when the list is empty.
  render::Material* material();
  /// Replaces the list (empty clears it).
  void setSharedMaterials(std::vector<std::shared_ptr<render::Material>> list) {
    sharedMaterials = std::move(list);
  }

 private:
  // Copying a renderer (template copies) must not carry the private copy over: the copy
  // would otherwise edit the original's material.
  struct OwnedMaterial {
    std::shared_ptr<render::Material> p;
    OwnedMaterial() = default;
    OwnedMaterial(const OwnedMaterial&) {}
    OwnedMaterial& operator=(const OwnedMaterial& other) {
      if (&other != this) p.reset();
      return *this;
    }
  };
  OwnedMaterial owned_;
};

class MeshRenderer final : public Renderer {
 public:
  /// A primitive shape; ignored when `mesh` names a content mesh.
  render::PrimitiveShape shape = render::PrimitiveShape::Box;
  /// Full size of the primitive in local units (see Mesh::primitive).
  Vec3 size = Vec3::one();
  /// Offset of the shape's centre in local units.
  Vec3 center;
  /// Resource path of a content mesh ("Meshes/Bridge"); empty for the primitive.
  std::string mesh;
  LS_FIELDS_DERIVED(MeshRenderer, Renderer, shape, size, center, mesh)

  /// The mesh drawn now (the content mesh, or the cached primitive); nullptr when none loads.
  std::shared_ptr<const render::Mesh> resolvedMesh() const;
  /// Local-to-world of the drawn mesh (the object's placement with `center` applied).
  Mat4 meshToWorld() const;
  /// Gives code a mesh of its own (replaces shape and path).
  void setMesh(std::shared_ptr<const render::Mesh> m) { custom_ = std::move(m); }

 private:
  std::shared_ptr<const render::Mesh> custom_;
  mutable std::shared_ptr<const render::Mesh> cache_;
  mutable std::string cachePath_;
  mutable render::PrimitiveShape cacheShape_ = render::PrimitiveShape::None;
  mutable Vec3 cacheSize_;
};

/// A directional light shining along its object's forward. The first enabled one lights the
/// scene; without one, a default sun from above and behind the viewer keeps shapes readable.
class Light final : public Component {
 public:
  Color color{1, 0.96f, 0.9f, 1};
  float intensity = 1.f;
  render::ShadowMode shadows = render::ShadowMode::None;
  /// How dark a shadow is: 0 none, 1 only ambient light left.
  float shadowStrength = 0.75f;
  /// Shadows are drawn up to this distance from each camera (units).
  float shadowDistance = 250.f;
  /// Side of each of the shadow map's two cascades in texels (256..4096, rounded up to a power
  /// of two). 1024 keeps a body's shadow crisp near the camera at 8 MB of depth texture.
  int shadowResolution = 1024;
  LS_FIELDS(Light, color, intensity, shadows, shadowStrength, shadowDistance, shadowResolution)
};

/// The scene's sky: a gradient behind everything that 3D cameras draw (zenith to horizon above,
/// horizon to ground colour below) with the sun's disc, hemispheric ambient light (from the sky
/// above, the ground below) and haze that fades distant surfaces towards the horizon colour.
/// The first enabled one counts; without one, cameras clear to their background colour and the
/// scene's ambient colour lights every face alike.
class Sky final : public Component {
 public:
  Color zenithColor{0.29f, 0.5f, 0.78f, 1};
  Color horizonColor{0.8f, 0.87f, 0.93f, 1};
  Color groundColor{0.42f, 0.45f, 0.42f, 1};
  /// The sun's disc: its angular radius in degrees (0 hides it).
  float sunSize = 1.5f;
  Color ambientSky{0.52f, 0.58f, 0.68f, 1};
  Color ambientGround{0.3f, 0.28f, 0.24f, 1};
  /// Haze from hazeStart to hazeEnd units from the camera, at most hazeMax (0..1) strong.
  float hazeStart = 150.f;
  float hazeEnd = 700.f;
  float hazeMax = 0.f;
  LS_FIELDS(Sky, zenithColor, horizonColor, groundColor, sunSize, ambientSky, ambientGround, hazeStart,
            hazeEnd, hazeMax)
};

/// A soft dark ellipse lying flat at the object's feet, drawn while the sun's shadows are Blob
/// (a shadow map makes it unnecessary, so it is then left out). `size` is the full extent along
/// the object's X and Z; `center` is where the feet are, in local units (the origin for a body
/// standing on its origin, the bottom face's centre for a box).
class BlobShadow final : public Component {
 public:
  Vec2 size{1, 1};
  Vec3 center;
  /// 0..1, multiplied by the light's shadowStrength.
  float opacity = 1.f;
  LS_FIELDS(BlobShadow, size, center, opacity)
};

namespace render {
/// Registers MeshRenderer, Light, Sky and BlobShadow for content files and the ".png" texture
/// loader. Call once after creating the Runtime.
void registerComponents();
}  // namespace render

}  // namespace ls
