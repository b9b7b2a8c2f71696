// The scene renderer: cameras (viewports, depth order, culling layers, depth-only clears),
// materials (shared, copied, appended, removed), lighting, light maps, transparency, draw
// sources and the current camera.
#include <gtest/gtest.h>

#include <cmath>

#include "offscreen.hpp"

namespace ls {
namespace {

using render::PrimitiveShape;
using test::near;

const Color kBackground{0.2f, 0.4f, 0.8f, 1};

class RendererTest : public ::testing::Test {
 protected:
  test::OffscreenRuntime rt{160, 90, ls::testing::suiteContentDir()};
  void SetUp() override { ASSERT_TRUE(rt.display()) << rt.error(); }
};

TEST_F(RendererTest, DrawsAnUnlitBoxInItsColourOverTheCameraBackground) {
  test::addCamera({0, 0, -5}, {0, 0, 0}, kBackground);
  test::addShape(PrimitiveShape::Box, {0, 0, 0}, {1, 1, 1}, {1, 0, 0, 1});
  render::Image img = rt.frame();
  ASSERT_EQ(img.width, 160);
  ASSERT_EQ(img.height, 90);
  EXPECT_TRUE(near(img.at(80, 45), {1, 0, 0}));
  EXPECT_TRUE(near(img.at(2, 2), kBackground));
}

TEST_F(RendererTest, EveryPrimitiveShapeCoversTheCentre) {
  struct Case {
    PrimitiveShape shape;
    Vec3 size;
    Vec3 cameraAt;  // the plane is seen from above
  };
  const Case cases[] = {
      {PrimitiveShape::Box, {1, 1, 1}, {0, 0, -5}},     {PrimitiveShape::Sphere, {1, 1, 1}, {0, 0, -5}},
      {PrimitiveShape::Capsule, {1, 2, 1}, {0, 0, -5}}, {PrimitiveShape::Cylinder, {1, 2, 1}, {0, 0, -5}},
      {PrimitiveShape::Plane, {4, 1, 4}, {0, 5, -2}},
  };
  test::addCamera({0, 0, -5}, {0, 0, 0}, kBackground);
  Camera* cam = Camera::main();
  for (const Case& c : cases) {
    cam->object().setPosition(c.cameraAt);
    cam->object().lookAt({0, 0, 0});
    MeshRenderer& mr = test::addShape(c.shape, {0, 0, 0}, c.size, {0, 1, 0, 1});
    render::Image img = rt.frame();
    EXPECT_TRUE(near(img.at(80, 45), {0, 1, 0})) << "shape " << int(c.shape);
    destroy(mr.object());
    rt.frame();
  }
}

TEST_F(RendererTest, CamerasDrawInDepthOrderIntoTheirViewportsWithTheirLayers) {
  const int layerA = 10, layerB = 11;
  // Left half: sees layer A only; right half (drawn later, higher depth): layer B only.
  Camera& left = test::addCamera({0, 0, -5}, {0, 0, 0}, {0, 0, 0, 1});
  left.rect = {0, 0, 0.5f, 1};
  left.cullingMask = LayerMask::layer(layerA);
  Camera& right = test::addCamera({0, 0, -5}, {0, 0, 0}, {1, 1, 1, 1});
  right.rect = {0.5f, 0, 0.5f, 1};
  right.cullingMask = LayerMask::layer(layerB);
  right.depth = 1;
  MeshRenderer& a = test::addShape(PrimitiveShape::Box, {0, 0, 0}, {1, 1, 1}, {1, 0, 0, 1});
  a.object().setLayer(layerA);
  MeshRenderer& b = test::addShape(PrimitiveShape::Box, {0, 0, 0}, {1, 1, 1}, {0, 0, 1, 1});
  b.object().setLayer(layerB);
  render::Image img = rt.frame();
  // Each camera keeps the box in the middle of its own half.
  EXPECT_TRUE(near(img.at(40, 45), {1, 0, 0}));
  EXPECT_TRUE(near(img.at(120, 45), {0, 0, 1}));
  EXPECT_TRUE(near(img.at(2, 2), {0, 0, 0}));
  EXPECT_TRUE(near(img.at(157, 2), {1, 1, 1}));
  EXPECT_EQ(rt.display()->renderer().stats().cameras, 2);
}

TEST_F(RendererTest, ADepthOnlyCameraDrawsOverTheOneBelowIt) {
  test::addCamera({0, 0, -5}, {0, 0, 0}, kBackground);
  Camera& overlay = test::addCamera({0, 0, -5}, {0, 0, 0}, {1, 0, 1, 1});
  overlay.depth = 5;
  overlay.clearDepthOnly = true;
  overlay.cullingMask = LayerMask::layer(12);
  // The world box stands in front; the overlay's box is further away but drawn after a depth clear.
  test::addShape(PrimitiveShape::Box, {0, 0, 0}, {2, 2, 2}, {1, 0, 0, 1});
  test::addShape(PrimitiveShape::Box, {0, 0, 3}, {1, 1, 1}, {0, 1, 0, 1}).object().setLayer(12);
  render::Image img = rt.frame();
  EXPECT_TRUE(near(img.at(80, 45), {0, 1, 0}));
  EXPECT_TRUE(near(img.at(2, 2), kBackground)) << "a depth-only clear keeps the picture below";
}

TEST_F(RendererTest, TheCurrentCameraIsTheOneBeingDrawnAndNoneAfterwards) {
  struct Probe : render::DrawSource {
    std::vector<const Camera*> seen;
    void collect(const Camera& camera, render::DrawList&) override {
      EXPECT_EQ(Camera::current(), &camera);
      seen.push_back(&camera);
    }
  };
  auto probe = std::make_shared<Probe>();
  rt.display()->renderer().addSource(probe);
  Camera& first = test::addCamera({0, 0, -5}, {0, 0, 0});
  Camera& second = test::addCamera({0, 0, -5}, {0, 0, 0});
  second.depth = -1;  // drawn first
  Camera& offScreen = test::addCamera({0, 0, -5}, {0, 0, 0});
  offScreen.rect = {1, 0, 0.5f, 1};
  // What is announced before the draw is what gets drawn.
  EXPECT_EQ(Camera::drawnThisFrame(), (std::vector<Camera*>{&second, &first}));
  rt.frame();
  ASSERT_EQ(probe->seen.size(), 2u);
  EXPECT_EQ(probe->seen[0], &second);
  EXPECT_EQ(probe->seen[1], &first);
  EXPECT_EQ(Camera::current(), nullptr);
  rt.display()->renderer().removeSource(probe.get());
}

TEST_F(RendererTest, MaterialsAreSharedUntilARendererTakesItsOwnCopy) {
  test::addCamera({0, 0, -5}, {0, 0, 0}, kBackground);
  MeshRenderer& left = test::addShape(PrimitiveShape::Box, {-1.5f, 0, 0}, {1, 1, 1}, {1, 0, 0, 1});
  MeshRenderer& right = test::addShape(PrimitiveShape::Box, {1.5f, 0, 0}, {1, 1, 1}, {1, 0, 0, 1});
  right.sharedMaterials = left.sharedMaterials;  // one material, two users
  // Left-handed view from -Z: +X is on the right of the picture.
  const int lx = 80 - 30, rx = 80 + 30;
  left.sharedMaterials[0]->color = {0, 0, 1, 1};
  render::Image img = rt.frame();
  EXPECT_TRUE(near(img.at(lx, 45), {0, 0, 1}));
  EXPECT_TRUE(near(img.at(rx, 45), {0, 0, 1})) << "editing a shared material changes every user";

  render::Material* own = right.material();
  ASSERT_NE(own, nullptr);
  EXPECT_NE(right.sharedMaterials[0], left.sharedMaterials[0]);
  EXPECT_EQ(right.material(), own) << "the copy is made once";
  own->color = {1, 1, 0, 1};
  img = rt.frame();
  EXPECT_TRUE(near(img.at(lx, 45), {0, 0, 1}));
  EXPECT_TRUE(near(img.at(rx, 45), {1, 1, 0}));

  // A template copy of a renderer shares its materials but not its private copy.
  SceneObject& copy = instantiate(right.object());
  MeshRenderer* copied = copy.getComponent<MeshRenderer>();
  ASSERT_NE(copied, nullptr);
  EXPECT_EQ(copied->sharedMaterials[0], right.sharedMaterials[0]);
  EXPECT_NE(copied->material(), own);
}

TEST_F(RendererTest, AnEmptyMaterialListDrawsNothingAndAnAppendedMaterialDrawsOverTheMesh) {
  test::addCamera({0, 0, -5}, {0, 0, 0}, kBackground);
  MeshRenderer& box = test::addShape(PrimitiveShape::Box, {0, 0, 0}, {1, 1, 1}, {1, 0, 0, 1});
  box.setSharedMaterials({});
  render::Image img = rt.frame();
  EXPECT_TRUE(near(img.at(80, 45), kBackground));
  EXPECT_EQ(rt.display()->renderer().stats().drawCalls, 0);

  auto base = std::make_shared<render::Material>(Color{1, 0, 0, 1});
  base->unlit = true;
  auto tint = std::make_shared<render::Material>(Color{0, 0, 1, 0.5f});
  tint->unlit = true;
  box.setSharedMaterials({base, tint});
  img = rt.frame();
  EXPECT_TRUE(near(img.at(80, 45), {0.5f, 0, 0.5f}, 0.08f)) << "the second material blends over the first";
  EXPECT_EQ(rt.display()->renderer().stats().drawCalls, 2);
}

TEST_F(RendererTest, LightingShadesFacesByTheirAngleToTheLight) {
  Camera& cam = test::addCamera({0, 3, -5}, {0, 0, 0}, kBackground);
  (void)cam;
  MeshRenderer& box = test::addShape(PrimitiveShape::Box, {0, 0, 0}, {2, 2, 2}, {1, 1, 1, 1});
  box.sharedMaterials[0]->unlit = false;
  SceneObject& sun = createObject("Sun");
  sun.setForward({0, -1, 0});  // straight down: the top is lit, the front only by ambient light
  sun.addComponent<Light>();
  render::Image img = rt.frame();
  // Top face above the middle, front face below it.
  const Color top = img.at(80, 30), front = img.at(80, 65);
  EXPECT_GT(top.r, front.r + 0.2f) << top.r << " vs " << front.r;
}

TEST_F(RendererTest, ALightMapMultipliesTheLitColour) {
  // A plain 2x2 half-grey light map from the test content.
  test::addCamera({0, 0, -5}, {0, 0, 0}, kBackground);
  MeshRenderer& box = test::addShape(PrimitiveShape::Box, {0, 0, 0}, {1, 1, 1}, {1, 1, 1, 1});
  render_settings::setLightmaps({{"Lightmaps/HalfGrey", ""}});
  render::Image before = rt.frame();
  box.lightmapIndex = 0;
  render::Image after = rt.frame();
  EXPECT_TRUE(near(before.at(80, 45), {1, 1, 1}));
  EXPECT_TRUE(near(after.at(80, 45), {0.5f, 0.5f, 0.5f}, 0.08f));
  box.lightmapIndex = 7;  // past the table: drawn without a light map
  EXPECT_TRUE(near(rt.frame().at(80, 45), {1, 1, 1}));
}

TEST_F(RendererTest, ATextureRepeatsPerUnitOfAShapeTimesItsScale) {
  // A face two units wide seen head-on; the texture is red on its left half, green on its right.
  test::addCamera({0, 0, -5}, {0, 0, 0}, kBackground);
  MeshRenderer& wall = test::addShape(PrimitiveShape::Box, {0, 0, 0}, {2, 1, 0.1f}, Color::white());
  render::Material& m = *wall.material();
  m.texture = "Textures/Halves";
  // At 5 units a 60 degree view shows 5.77 units over 90 rows: 15.6 pixels per unit.
  auto column = [](float x) { return int(std::lround(80 + x * 15.6f)); };
  // Sampled at texel centres: u = (x + 1) * scale falls on 0.25 (red) or 0.75 (green) of a repeat.
  struct Case {
    float scale;
    float x;
    Color expected;
  };
  const Color red{1, 0, 0}, green{0, 1, 0};
  const Case cases[] = {
      {1.f, -0.75f, red}, {1.f, -0.25f, green}, {1.f, 0.25f, red}, {1.f, 0.75f, green},  // once per unit
      {0.5f, -0.5f, red}, {0.5f, 0.5f, green},  // once across both units
  };
  for (const Case& c : cases) {
    m.textureScale = {c.scale, c.scale};
    render::Image img = rt.frame();
    EXPECT_TRUE(near(img.at(column(c.x), 45), c.expected, 0.1f)) << "scale " << c.scale << " x " << c.x;
  }
}

TEST_F(RendererTest, ObjectsOutsideTheViewAreCulled) {
  test::addCamera({0, 0, -5}, {0, 0, 0}, kBackground);
  test::addShape(PrimitiveShape::Box, {0, 0, 0}, {1, 1, 1}, {1, 0, 0, 1});
  test::addShape(PrimitiveShape::Box, {0, 0, -20}, {1, 1, 1}, {1, 0, 0, 1});  // behind the camera
  test::addShape(PrimitiveShape::Box, {60, 0, 0}, {1, 1, 1}, {1, 0, 0, 1});   // far to the side
  rt.frame();
  EXPECT_EQ(rt.display()->renderer().stats().meshesDrawn, 1);
  EXPECT_EQ(rt.display()->renderer().stats().meshesCulled, 2);
}

TEST_F(RendererTest, DrawSourceBatchesAreClippedToTheirRectangle) {
  struct Quads : render::DrawSource {
    void collect(const Camera&, render::DrawList& out) override {
      render::DrawBatch state;
      state.depthTest = false;
      state.clipped = true;
      state.clip = {-10, -10, 0, 10};  // only the left half (world x < 0)
      const Vec3 c[4] = {{-2, -1, 0}, {-2, 1, 0}, {2, 1, 0}, {2, -1, 0}};
      out.quad(state, c, {0, 0}, {1, 1}, {1, 1, 0, 1});
    }
  };
  auto quads = std::make_shared<Quads>();
  rt.display()->renderer().addSource(quads);
  // Looking along +Z from -Z: world -X is on the left.
  test::addCamera({0, 0, -5}, {0, 0, 0}, kBackground);
  render::Image img = rt.frame();
  EXPECT_TRUE(near(img.at(60, 45), {1, 1, 0}));
  EXPECT_TRUE(near(img.at(100, 45), kBackground));
  rt.display()->renderer().removeSource(quads.get());
}

TEST_F(RendererTest, DebugLinesShowOnlyWhileTheOverlayIsOnAndTimedLinesExpire) {
  test::addCamera({0, 0, -5}, {0, 0, 0}, kBackground);
  auto bright = [&](const render::Image& img) {
    int n = 0;
    for (int y = 42; y <= 48; ++y)
      for (int x = 0; x < img.width; ++x) n += near(img.at(x, y), {1, 0, 1}, 0.1f);
    return n;
  };
  render::debug::line({-3, 0, 0}, {3, 0, 0}, {1, 0, 1, 1});
  EXPECT_GT(bright(rt.frame()), 0) << "lines added by code show whether or not the overlay is on";
  EXPECT_EQ(bright(rt.frame()), 0) << "a one-frame line is gone the next frame";

  int calls = 0;
  const int id = render::debug::addProvider([&] {
    ++calls;
    render::debug::line({-3, 0, 0}, {3, 0, 0}, {1, 0, 1, 1});
  });
  rt.frame();
  EXPECT_EQ(calls, 0) << "providers only run while the overlay is on";
  render::debug::setEnabled(true);
  EXPECT_GT(bright(rt.frame()), 0);
  EXPECT_EQ(calls, 1);
  render::debug::removeProvider(id);
  render::debug::setEnabled(false);

  render::debug::line({-3, 0, 0}, {3, 0, 0}, {1, 0, 1, 1}, 0.5f);
  for (int i = 0; i < 5; ++i) EXPECT_GT(bright(rt.frame()), 0) << "frame " << i;
  for (int i = 0; i < 20; ++i) rt.frame();
  EXPECT_EQ(bright(rt.frame()), 0);
}

}  // namespace
}  // namespace ls
