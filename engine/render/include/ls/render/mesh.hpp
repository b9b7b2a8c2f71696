#pragma once
// Triangle meshes: the primitives (box, sphere, capsule, plane, cylinder) and simple meshes
// from content.
//
// Mesh file, content/resources/<Path>.mesh.json:
//   { "vertices": [[x, y, z], ...], "normals": [[x, y, z], ...] (optional: computed),
//     "uvs": [[u, v], ...] (optional), "indices": [0, 1, 2, ...],
//     "submeshes": [[firstIndex, indexCount], ...] (optional: one submesh of all indices) }
// Triangles face the side from which their corners run clockwise (left-handed world). The
// renderer draws both faces of content meshes, so a winding mistake in content never makes a
// surface vanish; closed primitives (box, sphere, capsule, cylinder) show only their outside.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ls/core/json.hpp"
#include "ls/engine/math.hpp"
#include "ls/engine/resources.hpp"

namespace ls::render {

enum class PrimitiveShape : int32_t { None = 0, Box = 1, Sphere = 2, Capsule = 3, Plane = 4, Cylinder = 5 };

class Mesh final : public Resource {
 public:
  /// Bounds on what a content file may hold, so a hostile file cannot exhaust memory.
  static constexpr size_t kMaxVertices = 1u << 20;
  static constexpr size_t kMaxIndices = 3u << 20;
  static constexpr size_t kMaxSubmeshes = 64;

  struct Submesh {
    uint32_t firstIndex = 0;
    uint32_t indexCount = 0;
  };

  std::vector<Vec3> positions;
  std::vector<Vec3> normals;
  std::vector<Vec2> uvs;
  std::vector<uint32_t> indices;
  std::vector<Submesh> submeshes;
  Vec3 boundsMin, boundsMax;  // local axis-aligned bounds
  /// Bumped by code that edits the arrays so the renderer uploads them again.
  uint64_t version = 1;
  /// Both faces of every triangle are drawn. Closed primitives clear it: their inside is never
  /// seen, and skipping the far half of every box halves what it costs to fill.
  bool doubleSided = true;

  /// Fills normals (when missing), uvs (when missing), one submesh (when none) and the bounds.
  void finish();
  size_t triangleCount() const { return indices.size() / 3; }

  /// A primitive of the given full size, centred on the origin. Sphere: diameter size.x;
  /// capsule and cylinder: diameter size.x, height size.y along Y (the capsule's height
  /// includes its caps); plane: size.x by size.z on the XZ plane, facing up; box: size.
  static std::shared_ptr<Mesh> primitive(PrimitiveShape shape, Vec3 size);
  /// Shared primitive meshes, one per shape and size.
  static std::shared_ptr<const Mesh> cachedPrimitive(PrimitiveShape shape, Vec3 size);
  static std::shared_ptr<Mesh> parse(const json::Json& in, std::string& error);
  /// The mesh at a resource path ("Meshes/Bridge"); nullptr and one log line when missing or bad.
  static std::shared_ptr<Mesh> load(std::string_view path);
};

}  // namespace ls::render

namespace ls::json {
/// "box", "sphere", "capsule", "plane", "cylinder", "none" (or their numbers).
template <>
struct Codec<ls::render::PrimitiveShape> {
  static void write(Json& out, ls::render::PrimitiveShape s);
  static bool read(const Json& in, ls::render::PrimitiveShape& s, ReadContext& ctx);
};
}  // namespace ls::json
