#pragma once
// Geometry that other systems hand the renderer each frame: effects (particles, trails), UI
// quads, debug lines. A DrawSource is asked once per camera for what that camera shows; the
// renderer draws its batches after the camera's meshes, in the order given, merging adjacent
// batches that share their state.
#include <cstdint>
#include <memory>
#include <vector>

#include "ls/engine/camera.hpp"
#include "ls/engine/math.hpp"
#include "ls/render/material.hpp"

namespace ls::render {

struct DrawVertex {
  Vec3 position;  // world space
  Vec2 uv;
  Color color;
};

/// One run of triangles (or lines) with one state.
struct DrawBatch {
  enum class Primitive { Triangles, Lines };
  Primitive primitive = Primitive::Triangles;
  std::shared_ptr<const Texture> texture;  // nullptr: plain colour
  Blend blend = Blend::Alpha;
  bool depthTest = true;
  bool depthWrite = false;
  /// World-space clip rectangle on X/Y (min x, min y, max x, max y): fragments outside are
  /// dropped (UI panels that clip their content).
  bool clipped = false;
  Vec4 clip;
  /// Consecutive batches with the same layer (not 0) are one layer of the picture, such as a UI
  /// panel: while it stays the same from frame to frame the renderer may keep it drawn in an
  /// image of its own and lay that over the frame, one layer of pixels in place of the many its
  /// quads stack up. Layers draw without depth; an opaque batch in one must be fully opaque.
  uint64_t layer = 0;
  std::vector<DrawVertex> vertices;
  std::vector<uint32_t> indices;

  bool sameState(const DrawBatch& o) const {
    return primitive == o.primitive && texture == o.texture && blend == o.blend && depthTest == o.depthTest &&
           depthWrite == o.depthWrite && clipped == o.clipped && (!clipped || clip == o.clip) &&
           layer == o.layer;
  }
};

class DrawList {
 public:
  /// A batch with this state: the last one when it matches, else a new one.
  DrawBatch& batch(const DrawBatch& state);
  /// A quad of four world corners (bottom-left, top-left, top-right, bottom-right).
  void quad(const DrawBatch& state, const Vec3 corners[4], Vec2 uvMin, Vec2 uvMax, Color color);
  void line(Vec3 a, Vec3 b, Color color, bool depthTest = true);
  const std::vector<DrawBatch>& batches() const { return batches_; }
  void clear() { batches_.clear(); }
  size_t vertexCount() const;

 private:
  std::vector<DrawBatch> batches_;
};

class DrawSource {
 public:
  virtual ~DrawSource() = default;
  /// Appends what `camera` shows (its culling mask is the source's to honour).
  virtual void collect(const Camera& camera, DrawList& out) = 0;
};

}  // namespace ls::render
