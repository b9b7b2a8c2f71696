#pragma once
// The scene renderer: draws every enabled camera, in ascending depth, into an offscreen colour
// and depth buffer of the rendering resolution (ls::screen::width/height), or straight into the
// window's buffer (setDrawIntoWindow). The draw sources are asked for every camera's batches
// first; then per camera: the shadow map from the sun (when the light asks for one and the tier
// allows it), the viewport rectangle, clear (background colour, or depth only), the opaque UI of
// later cameras over the same viewport marked at the near plane (nothing is shaded under it),
// the meshes of the layers in its culling mask (opaque first, front to back after a depth-only
// pass, so each visible pixel is shaded once; renderers that hold still merged into one draw per
// material), the sky where nothing covers it, blob shadows, transparent meshes back to front, the
// draw sources' batches (a UI panel that holds still laid from an image of its own), and the
// debug overlay. Camera::current() is the camera being drawn. What it costs and what each
// quality tier draws: docs/RENDERING.md.
//
// Needs a current OpenGL ES 3.0 (or desktop GL 3.3) context: see window.hpp. Uses only the
// ES 3.0 subset, so the same code runs on phones.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ls/render/draw_list.hpp"
#include "ls/render/quality.hpp"

namespace ls::render {

/// The parts of a frame, in the order they are drawn per camera.
enum class Pass : int { Clear, Shadow, Depth, Opaque, Sky, Blobs, Transparent, Effects, Ui, Debug };
constexpr int kPassCount = 10;
/// "clear", "shadow", ... (for reports).
const char* passName(Pass pass);

/// Counters and CPU times of the last drawn frame.
struct FrameStats {
  int cameras = 0;
  int drawCalls = 0;       // colour: meshes, sky, draw-source batches, debug lines
  int depthDrawCalls = 0;  // depth only: the pre-pass and the shadow maps
  int meshesDrawn = 0;
  int meshesCulled = 0;
  int shadowCasters = 0;  // meshes drawn into shadow maps (every camera)
  int blobs = 0;          // blob shadows drawn
  int layersDrawn = 0;    // layers that came to rest and were drawn into their images
  int layersReused = 0;   // layers laid over the frame from their images
  uint64_t triangles = 0;
  double collectMs = 0;  // draw sources (UI, effects) and debug lines
  double drawMs = 0;     // the whole draw, including collectMs, up to the GPU finishing when timed
  /// Per pass (all cameras), only while setTimePasses is on: wall time up to the GPU finishing
  /// the pass, and its draw calls (colour and depth).
  double passMs[kPassCount] = {};
  int passDraws[kPassCount] = {};
};

/// An RGBA8 image, rows from the top.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;
  /// Pixel (x, y) with y from the top.
  Color at(int x, int y) const;
};

class SceneRenderer {
 public:
  /// Builds shaders and buffers in the current context; check ok() afterwards.
  SceneRenderer();
  ~SceneRenderer();
  SceneRenderer(const SceneRenderer&) = delete;
  SceneRenderer& operator=(const SceneRenderer&) = delete;

  bool ok() const;
  const std::string& error() const;

  /// Draws one frame at width × height pixels (the offscreen buffer follows the size).
  void render(int width, int height);
  /// When on, render() waits for the GPU so that drawMs holds the whole cost (benchmarks).
  void setFinishEachFrame(bool on);
  /// When on, every pass waits for the GPU so that FrameStats::passMs tells where a frame goes
  /// (profiling; it costs the overlap between passes).
  void setTimePasses(bool on);
  const FrameStats& stats() const;
  /// The tier frames are drawn at from the next frame on (High until set).
  void setQuality(Quality quality);
  Quality quality() const;

  void addSource(std::shared_ptr<DrawSource> source);
  void removeSource(const DrawSource* source);

  /// Draws straight into the window's own buffer (framebuffer 0, which must be the frame's size
  /// and have depth and stencil) instead of a buffer of its own: no copy into the window per
  /// frame. readPixels then reads the window's buffer, which is only sure before it is shown.
  void setDrawIntoWindow(bool on);
  bool drawsIntoWindow() const;
  /// The GL framebuffer drawn into (0: the window's), and its size.
  unsigned framebuffer() const;
  int width() const;
  int height() const;
  /// Reads the last drawn frame back.
  Image readPixels() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

/// Writes a PNG; false and one log line when the file cannot be written.
bool writePng(const std::string& path, const Image& image);

}  // namespace ls::render
