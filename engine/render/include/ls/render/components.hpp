#pragma once
// Drawing components: Renderer (the shared material list), MeshRenderer (a primitive or a
// content mesh) and Light (directional). Register them for content files with
// ls::render::registerComponents().
//
//   { "type": "MeshRenderer", "fields": { "shape": "box", "size": [4, 1, 4],
//       "sharedMaterials": ["Materials/Ground", { "color": "#ff8800" }] } }
//   { "type": "MeshRenderer", "fields": { "mesh": "Meshes/Bridge", "sharedMaterials": [...] } }
//   { "type": "Light", "fields": { "color": [1, 0.95, 0.9], "intensity": 1.1 } }
#include <memory>
#include <string>
#include <vector>

#include "ls/core/fields.hpp"
#include "ls/engine/content.hpp"
#include "ls/engine/object.hpp"
#include "ls/render/material.hpp"
#include "ls/render/mesh.hpp"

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
  LS_FIELDS(Renderer, sharedMaterials, lightmapIndex, lightmapScale, lightmapOffset)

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
  LS_FIELDS(Light, color, intensity)
};

namespace render {
/// Registers MeshRenderer and Light for content files and the ".png" texture loader. Call once
/// after creating the Runtime.
void registerComponents();
}  // namespace render

}  // namespace ls
