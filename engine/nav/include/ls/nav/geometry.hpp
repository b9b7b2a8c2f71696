#pragma once
// NavGeometry marks the static geometry a scene's navigation mesh is built from: ground,
// ramps, bridges (walkable) and blocks, walls, rocks (obstacles). Shapes are in the object's
// local space and follow its world placement (position, rotation, scale) at build time.
//
//   { "type": "NavGeometry", "fields": { "kind": "box", "center": [0, -0.5, 0], "size": [40, 1, 40] } }
//   { "type": "NavGeometry", "fields": { "kind": "mesh", "vertices": [[0,0,0], [0,0,1], [1,0,0]],
//                                       "indices": [0, 1, 2], "area": 2 } }
//
// Mesh triangles face the side from which their corners run clockwise (the left-handed
// convention of the world); only upward-facing surfaces can become walkable.
#include <cstdint>
#include <vector>

#include "ls/core/fields.hpp"
#include "ls/engine/content.hpp"
#include "ls/engine/object.hpp"

namespace ls::nav {

enum class NavShape : int32_t { box = 0, mesh = 1 };

/// Highest area id a content file may give; the area is reported back by queries.
inline constexpr int32_t kMaxArea = 31;

class NavGeometry final : public Component {
 public:
  NavShape kind = NavShape::box;
  /// Box centre and full size, local units (kind box).
  Vec3 center;
  Vec3 size = Vec3::one();
  /// Local vertices and three indices per triangle (kind mesh).
  std::vector<Vec3> vertices;
  std::vector<int32_t> indices;
  /// Area id 0..kMaxArea of the walkable surfaces this shape adds.
  int32_t area = 0;
  /// false: an obstacle; nothing on or inside it is walkable and it blocks what it stands on.
  bool walkable = true;
  /// Drawing colour for debug views; no effect on the mesh.
  Color color{0.6f, 0.6f, 0.6f, 1.f};
  LS_FIELDS(NavGeometry, kind, center, size, vertices, indices, area, walkable, color)
};

}  // namespace ls::nav

namespace ls::json {
/// "box" / "mesh" (or 0 / 1).
template <>
struct Codec<ls::nav::NavShape> {
  static void write(Json& out, ls::nav::NavShape v) { out = v == ls::nav::NavShape::box ? "box" : "mesh"; }
  static bool read(const Json& in, ls::nav::NavShape& v, ReadContext& ctx);
};
}  // namespace ls::json
