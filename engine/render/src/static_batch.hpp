#pragma once
// Static geometry merged into few draws. A renderer whose placement, mesh, materials and flags
// have not changed for kStillFrames frames is static: its triangles are baked in world space into
// one mesh per layer and material (and per layer for the shadow map), which is drawn in one call.
// When a member moves, changes or goes away, only the groups it was in are baked again; it is
// drawn on its own until it holds still again.
#include <cstdint>
#include <map>
#include <memory>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "ls/render/components.hpp"

namespace ls::render {

/// Something drawn this frame: a renderer on its own, or a merged group (in world space).
struct Drawable {
  /// Its shadow and light-map flags; for a group one of its members, alive this frame.
  const MeshRenderer* renderer = nullptr;
  std::shared_ptr<const Mesh> mesh;
  Mat4 world;
  int layer = 0;
  /// The materials drawn, material i with submesh i (see Renderer).
  const std::vector<std::shared_ptr<Material>>* materials = nullptr;
  int members = 1;  // renderers merged into it
};

class StaticBatcher {
 public:
  /// Frames a renderer must stay the same before it is merged: about two seconds, so that bodies
  /// that stop for a moment are not baked in and out again.
  static constexpr int kStillFrames = 60;

  /// Sorts this frame's active renderers into what is drawn one by one and the merged groups.
  void update(const std::vector<MeshRenderer*>& renderers);
  /// Colour draws and shadow casters for this frame (renderers on their own, then groups).
  const std::vector<Drawable>& draws() const { return draws_; }
  const std::vector<Drawable>& casters() const { return casters_; }
  /// Groups baked since the start (a measure of churn) and groups standing now.
  int bakes() const { return bakes_; }
  int groups() const { return int(colour_.size() + shadow_.size()); }
  /// Off: every renderer is drawn on its own (and the groups are let go).
  void setEnabled(bool on) { enabled_ = on; }

 private:
  struct Tracked {
    Mat4 world;
    const Mesh* mesh = nullptr;
    uint64_t meshVersion = 0;
    std::vector<const Material*> materials;
    int layer = 0;
    bool cast = false, receive = false;
    int lightmap = -1;
    Vec2 lightmapScale, lightmapOffset;
    uint64_t seen = 0;
    int still = 0;
  };
  // Renderers that draw alike when merged: layer, material, shadows received, light map and
  // its placement, both faces drawn.
  using ColourKey = std::tuple<int, const Material*, bool, int, float, float, float, float, bool>;
  struct Member {
    const MeshRenderer* renderer;
    std::shared_ptr<const Mesh> mesh;
    Mat4 world;
    size_t material;  // which material (and so which submesh); all of the mesh for the shadow map
  };
  struct Group {
    std::vector<Member> members;
    uint64_t signature = 0;  // of the members it was baked from
    uint64_t built = 0;      // the signature of the baked mesh
    std::shared_ptr<Mesh> mesh;
    std::vector<std::shared_ptr<Material>> materials;
  };
  static void bake(Group& g, bool wholeMesh);

  bool enabled_ = true;
  uint64_t frame_ = 0;
  int bakes_ = 0;
  std::unordered_map<const MeshRenderer*, Tracked> tracked_;
  std::map<ColourKey, Group> colour_;
  std::map<int, Group> shadow_;  // by layer
  std::vector<Drawable> draws_, casters_;
};

}  // namespace ls::render
