// What the renderer leaves out to save a frame, checked to leave the picture as it was: the
// inside faces of closed shapes, static renderers merged into few draws, UI layers kept as
// images while they hold still, the world under a later camera's opaque UI, blending under
// opaque quads, and what each quality tier draws.
#include <gtest/gtest.h>

#include <cmath>

#include "ls/engine/layers.hpp"
#include "offscreen.hpp"

namespace ls {
namespace {

using render::PrimitiveShape;
using test::near;

const Color kBackground{0.2f, 0.4f, 0.8f, 1};

class FrameCostTest : public ::testing::Test {
 protected:
  test::OffscreenRuntime rt{160, 90, ls::testing::suiteContentDir()};
  void SetUp() override { ASSERT_TRUE(rt.display()) << rt.error(); }
  const render::FrameStats& stats() { return rt.display()->renderer().stats(); }
  /// Frames until renderers that hold still are merged.
  void settle() {
    for (int i = 0; i < 62; ++i) rt.frame();
  }
};

/// A draw source of quads given per frame, on a layer of their own.
struct QuadSource : render::DrawSource {
  struct Quad {
    Vec3 corners[4];
    Color color;
    render::Blend blend = render::Blend::Alpha;
  };
  std::vector<Quad> quads;
  uint64_t layer = 0;
  LayerMask mask = LayerMask::everything();
  void collect(const Camera& camera, render::DrawList& out) override {
    if (!mask.contains(camera.object().layer())) return;
    for (const Quad& q : quads) {
      render::DrawBatch state;
      state.depthTest = false;
      state.blend = q.blend;
      state.layer = layer;
      out.quad(state, q.corners, {0, 0}, {1, 1}, q.color);
    }
  }
};

/// A quad from (x0, y0) to (x1, y1) on the plane z = 0.
QuadSource::Quad rect(float x0, float y0, float x1, float y1, Color c,
                      render::Blend blend = render::Blend::Alpha) {
  return {{{x0, y0, 0}, {x0, y1, 0}, {x1, y1, 0}, {x1, y0, 0}}, c, blend};
}

TEST_F(FrameCostTest, ClosedShapesShowOnlyTheirOutsideWhilePlanesAndContentMeshesShowBothFaces) {
  struct Case {
    const char* what;
    PrimitiveShape shape;
    Vec3 size, scale;
    bool seenFromInside;  // the camera sits in the middle of the shape
    bool shown;
  };
  const Case cases[] = {
      {"a box from outside", PrimitiveShape::Box, {1, 1, 1}, {1, 1, 1}, false, true},
      {"a mirrored box from outside", PrimitiveShape::Box, {1, 1, 1}, {-1, 1, 1}, false, true},
      {"a box from inside", PrimitiveShape::Box, {4, 4, 4}, {1, 1, 1}, true, false},
      {"a sphere from inside", PrimitiveShape::Sphere, {4, 4, 4}, {1, 1, 1}, true, false},
      {"a plane from below", PrimitiveShape::Plane, {8, 1, 8}, {1, 1, 1}, false, true},
  };
  Camera& cam = test::addCamera({0, 0, -5}, {0, 0, 0}, kBackground);
  for (const Case& c : cases) {
    cam.object().setPosition(c.seenFromInside ? Vec3{0, 0, 0} : Vec3{0, 0, -5});
    cam.object().lookAt({0, 0, 1});
    if (c.shape == PrimitiveShape::Plane) {
      cam.object().setPosition({0, -3, 0});
      cam.object().lookAt({0, 0, 0.01f});
    }
    MeshRenderer& mr =
        test::addShape(c.shape, c.seenFromInside ? Vec3{} : Vec3{0, 0, 0}, c.size, {1, 0, 0, 1});
    mr.object().setLocalScale(c.scale);
    const render::Image img = rt.frame();
    EXPECT_EQ(near(img.at(80, 45), {1, 0, 0}), c.shown) << c.what;
    destroy(mr.object());
    rt.frame();
  }
  // A content mesh's triangles face one way in its file; both faces are drawn all the same.
  cam.object().setPosition({0, 0, -5});
  cam.object().lookAt({0, 0, 0});
  MeshRenderer& tri = test::addShape(PrimitiveShape::Box, {0, 0, 0}, {1, 1, 1}, {0, 1, 0, 1});
  tri.mesh = "Meshes/Tri";
  const render::Image front = rt.frame();
  tri.object().setRotation(Quat::euler(0, 180, 0));
  const render::Image back = rt.frame();
  EXPECT_TRUE(near(front.at(80, 45), {0, 1, 0}) && near(back.at(80, 45), {0, 1, 0}));
}

TEST_F(FrameCostTest, RenderersThatHoldStillAreMergedIntoOneDrawAndComeApartWhenOneMoves) {
  test::addCamera({0, 0, -8}, {0, 0, 0}, kBackground);
  auto red = std::make_shared<render::Material>(Color{1, 0, 0, 1});
  red->unlit = true;
  std::vector<MeshRenderer*> boxes;
  for (int i = 0; i < 5; ++i) {
    MeshRenderer& b = test::addShape(PrimitiveShape::Box, {float(i) * 1.5f - 3, 0, 0}, {1, 1, 1}, {});
    b.sharedMaterials = {red};
    boxes.push_back(&b);
  }
  MeshRenderer& mirrored = *boxes[4];
  mirrored.object().setLocalScale({-1, 1, 1});
  const render::Image apart = rt.frame();
  const int callsApart = stats().drawCalls;
  EXPECT_EQ(callsApart, 5);
  settle();
  const render::Image merged = rt.frame();
  EXPECT_EQ(stats().drawCalls, 1) << "one material, one layer: one draw";
  EXPECT_EQ(stats().meshesDrawn, 5) << "counted by member";
  EXPECT_EQ(merged.pixels, apart.pixels);

  boxes[0]->object().setPosition({-3, 2, 0});  // moves: drawn on its own at once, where it is now
  const render::Image moved = rt.frame();
  EXPECT_EQ(stats().drawCalls, 2);
  EXPECT_TRUE(near(moved.at(80 - 38, 45), kBackground)) << "nothing left where it stood";
  boxes[1]->sharedMaterials[0] = std::make_shared<render::Material>(Color{0, 0, 1, 1});
  boxes[1]->sharedMaterials[0]->unlit = true;
  EXPECT_TRUE(near(rt.frame().at(80 - 19, 45), {0, 0, 1})) << "a new material shows at once";
}

TEST_F(FrameCostTest, AStackedLayerIsKeptAsAnImageWhileItHoldsStillWithTheSamePixels) {
  auto src = std::make_shared<QuadSource>();
  src->layer = 7;
  // Five half-covering layers over the middle: far more than the box they cover.
  for (int i = 0; i < 5; ++i)
    src->quads.push_back(rect(-1.5f + 0.1f * float(i), -1, 1.5f, 1, {0.2f * float(i), 1, 0.5f, 0.4f}));
  src->quads.push_back(rect(-0.5f, -0.5f, 0.5f, 0.5f, {1, 0, 0, 1}, render::Blend::Additive));
  rt.display()->renderer().addSource(src);
  test::addCamera({0, 0, -5}, {0, 0, 0}, kBackground);
  const render::Image direct = rt.frame();
  EXPECT_EQ(stats().layersReused, 0) << "the first frame of a layer is drawn as it is";
  const render::Image first = rt.frame();
  EXPECT_EQ(stats().layersDrawn, 1);
  const render::Image again = rt.frame();
  EXPECT_EQ(stats().layersDrawn, 0);
  EXPECT_EQ(stats().layersReused, 1);
  EXPECT_EQ(stats().drawCalls, 1);
  for (const render::Image* img : {&first, &again})
    for (int y = 0; y < 90; y += 3)
      for (int x = 0; x < 160; x += 3)
        ASSERT_TRUE(near(img->at(x, y), direct.at(x, y), 2.5f / 255)) << x << "," << y;

  src->quads[0].color = {1, 1, 1, 0.4f};  // changed: drawn directly, then kept again
  const render::Image changed = rt.frame();
  EXPECT_EQ(stats().layersReused, 0);
  EXPECT_GT(changed.at(57, 45).r, direct.at(57, 45).r + 0.3f) << "where the first quad alone lies";
  rt.frame();
  EXPECT_EQ(stats().layersReused, 1);
  rt.display()->renderer().removeSource(src.get());
}

TEST_F(FrameCostTest, ALaterCamerasOpaqueUiHidesTheWorldUnderItAndNothingElse) {
  // The world: a red box filling the view. Over it a second camera's UI: an opaque black band on
  // the left and a half-transparent white one on the right.
  Camera& world = test::addCamera({0, 0, -3}, {0, 0, 0}, kBackground);
  world.cullingMask = LayerMask::layer(0);
  test::addShape(PrimitiveShape::Box, {0, 0, 0}, {8, 8, 1}, {1, 0, 0, 1});
  Camera& ui = test::addCamera({0, 0, -3}, {0, 0, 0}, kBackground);
  ui.object().setLayer(layers::kUI);
  ui.depth = 1;
  ui.clearDepthOnly = true;
  ui.cullingMask = LayerMask::layer(layers::kUI);
  auto src = std::make_shared<QuadSource>();
  src->mask = LayerMask::layer(layers::kUI);
  src->quads = {rect(-10, -10, -0.5f, 10, {0, 0, 0, 1}, render::Blend::Opaque),
                rect(0.5f, -10, 10, 10, {1, 1, 1, 0.5f})};
  rt.display()->renderer().addSource(src);
  const render::Image img = rt.frame();
  EXPECT_TRUE(near(img.at(10, 45), {0, 0, 0})) << "under the opaque band";
  EXPECT_TRUE(near(img.at(80, 45), {1, 0, 0})) << "between the bands";
  EXPECT_TRUE(near(img.at(150, 45), {1, 0.5f, 0.5f}, 0.08f)) << "the world shows through the other";
  EXPECT_GE(stats().depthDrawCalls, 1) << "the band marked in the world's depth";
  rt.display()->renderer().removeSource(src.get());
}

TEST(TextureCover, AQuadIsOpaqueOrClearOnlyWhereEveryTexelItCanSampleIs) {
  // 16 x 16, opaque but for one half-clear texel at column 12, row 2 from the top, and a clear
  // lower right quarter.
  std::vector<uint8_t> px(16 * 16 * 4, 255);
  px[(2 * 16 + 12) * 4 + 3] = 128;
  for (int y = 8; y < 16; ++y)
    for (int x = 8; x < 16; ++x) px[(size_t(y) * 16 + size_t(x)) * 4 + 3] = 0;
  auto t = render::Texture::fromPixels(16, 16, px.data(), px.size());
  ASSERT_TRUE(t);
  using Cover = render::Texture::Cover;
  struct Case {
    Vec2 uvMin, uvMax;  // v from the bottom: row 2 from the top is v 0.8125..0.875
    Cover cover;
  };
  const Case cases[] = {
      {{0, 0.5625f}, {0.4375f, 1}, Cover::Opaque},          // the upper left, short of the filter's reach
      {{0, 0}, {1, 1}, Cover::Mixed},                       // the whole texture
      {{0.75f, 0.8125f}, {0.8125f, 0.875f}, Cover::Mixed},  // the half-clear texel itself
      {{0.6875f, 0.8125f}, {0.75f, 0.875f}, Cover::Mixed},  // its neighbour: the filter reaches over
      {{0.375f, 0.8125f}, {0.5f, 0.875f}, Cover::Opaque},   // a few texels away
      {{0.625f, 0}, {1, 0.375f}, Cover::Clear},             // inside the clear quarter
      {{0.5f, 0}, {1, 0.5f}, Cover::Mixed},                 // the quarter to its edge: the filter reaches out
      {{0, 0}, {2, 0.5f}, Cover::Mixed},                    // repeating: not judged
  };
  for (const Case& c : cases)
    EXPECT_EQ(t->coverOver(c.uvMin, c.uvMax), c.cover)
        << c.uvMin.x << "," << c.uvMin.y << " " << c.uvMax.x << "," << c.uvMax.y;
  t->pixels[(2 * 16 + 12) * 4 + 3] = 255;
  ++t->version;
  EXPECT_TRUE(t->opaqueOver({0, 0.5625f}, {1, 1})) << "new pixels are looked at again";
}

TEST_F(FrameCostTest, LowerTiersLayBlobsForTheMapAndTheLowestDropsHighlights) {
  // A shiny box under a sun with a shadow map, and a blob under it.
  Camera& cam = test::addCamera({0, 3, -4}, {0, 0, 0}, kBackground);
  (void)cam;
  MeshRenderer& box = test::addShape(PrimitiveShape::Box, {0, 0.5f, 0}, {1, 1, 1}, {0.4f, 0.4f, 0.4f, 1});
  box.sharedMaterials[0]->unlit = false;
  box.sharedMaterials[0]->specular = 1;
  box.sharedMaterials[0]->shininess = 4;
  box.object().addComponent<BlobShadow>();
  MeshRenderer& ground = test::addShape(PrimitiveShape::Box, {0, -0.05f, 0}, {8, 0.1f, 8}, {1, 1, 1, 1});
  ground.sharedMaterials[0]->unlit = false;
  SceneObject& sun = createObject("Sun");
  sun.setForward(Vec3{0.3f, -1, 0.5f}.normalized());
  sun.addComponent<Light>().shadows = render::ShadowMode::Map;

  render::QualityGovernor& r = rt.display()->quality();
  r.fix(render::Quality::High);
  const render::Image high = rt.frame();
  EXPECT_GT(stats().shadowCasters, 0);
  EXPECT_EQ(stats().blobs, 0);
  r.fix(render::Quality::Medium);
  const render::Image medium = rt.frame();
  EXPECT_EQ(stats().shadowCasters, 0);
  EXPECT_EQ(stats().blobs, 1);
  r.fix(render::Quality::Low);
  const render::Image low = rt.frame();
  EXPECT_EQ(stats().blobs, 1);
  // The top face: lit alike at each tier, its highlight gone at the lowest.
  const Color topMedium = medium.at(80, 38), topLow = low.at(80, 38);
  EXPECT_GT(topMedium.r + topMedium.g + topMedium.b, topLow.r + topLow.g + topLow.b + 0.05f);
  EXPECT_TRUE(near(high.at(80, 38), topMedium, 0.02f));
  r.fix(render::Quality::High);
}

}  // namespace
}  // namespace ls
