// Sprite kinds: how a sprite of an atlas fills its widget (simple, nine-sliced, tiled, filled).
#include <gtest/gtest.h>

#include "ls/uikit/sprite.hpp"
#include "ui_fixture.hpp"

namespace ls {
namespace {

// Atlas "Frame" (64 × 32 pixels): "Box" is 32 × 32 with borders left 8, bottom 4, right 8,
// top 12; "Dot" is 16 × 8 without a border.
class SpriteTest : public test::UiTest {
 public:
  SpriteTest() : UiTest(LONGSHOT_TEST_DATA_DIR) {}

  ui::Sprite& sprite(const char* name, ui::SpriteType type, float w, float h) {
    ui::Panel& p = panel("P", 0);
    auto& s = uiObject("S", {}, &p.object()).addComponent<ui::Sprite>();
    s.atlas = "Atlases/Frame";
    s.spriteName = name;
    s.type = type;
    s.pivot = ui::Pivot::BottomLeft;
    s.width = w;
    s.height = h;
    return s;
  }
  /// The quads in the sprite's local space: (x, y, w, h) per quad, with its uv rectangle.
  struct LocalQuad {
    Rect r;
    Vec2 uv0, uv1;
  };
  std::vector<LocalQuad> quads(const ui::Sprite& s) {
    std::vector<ui::DrawQuad> q;
    s.appendQuads(q);
    std::vector<LocalQuad> out;
    for (auto& d : q) {
      Vec3 a = s.object().inverseTransformPoint(d.corners[0]);
      Vec3 b = s.object().inverseTransformPoint(d.corners[2]);
      out.push_back({{a.x, a.y, b.x - a.x, b.y - a.y}, d.uvMin, d.uvMax});
    }
    return out;
  }
};

constexpr float kTol = 1e-3f;
::testing::AssertionResult sameRect(Rect a, Rect b) {
  if (std::fabs(a.x - b.x) < kTol && std::fabs(a.y - b.y) < kTol && std::fabs(a.width - b.width) < kTol &&
      std::fabs(a.height - b.height) < kTol)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "(" << a.x << ", " << a.y << ", " << a.width << ", " << a.height << ") != (" << b.x << ", " << b.y
         << ", " << b.width << ", " << b.height << ")";
}

TEST_F(SpriteTest, SlicedKeepsCornersAndStretchesTheRest) {
  // A rounded panel stretched to 600 × 140: corners stay 8 × 4 and 8 × 12 units, not smeared.
  ui::Sprite& s = sprite("Box", ui::SpriteType::Sliced, 600, 140);
  auto q = quads(s);
  ASSERT_EQ(q.size(), 9u);
  EXPECT_TRUE(sameRect(q[0].r, {0, 0, 8, 4}));       // bottom-left corner
  EXPECT_TRUE(sameRect(q[1].r, {8, 0, 584, 4}));     // bottom edge
  EXPECT_TRUE(sameRect(q[4].r, {8, 4, 584, 124}));   // centre
  EXPECT_TRUE(sameRect(q[8].r, {592, 128, 8, 12}));  // top-right corner
  // The corner shows the corner pixels of the sprite: uv of (0..8, 0..4) in a 64 × 32 atlas.
  EXPECT_FLOAT_EQ(q[0].uv1.x, 8.f / 64);
  EXPECT_FLOAT_EQ(q[0].uv1.y, 4.f / 32);
  EXPECT_FLOAT_EQ(q[8].uv0.x, 24.f / 64);
  EXPECT_FLOAT_EQ(q[8].uv0.y, 20.f / 32);
}

TEST_F(SpriteTest, SlicedVariants) {
  struct Case {
    const char* what;
    float w, h, borderScale;
    bool fillCenter;
    size_t quads;
    Rect firstCorner, lastCorner;
  };
  const Case cases[] = {
      {"narrower than both borders: borders shrink in proportion",
       8,
       8,
       1,
       true,
       4,
       {0, 0, 4, 2},
       {4, 2, 4, 6}},
      {"a frame without its centre", 100, 100, 1, false, 8, {0, 0, 8, 4}, {92, 88, 8, 12}},
      {"borders at half scale", 100, 100, 0.5f, true, 9, {0, 0, 4, 2}, {96, 94, 4, 6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ui::Sprite& s = sprite("Box", ui::SpriteType::Sliced, c.w, c.h);
    s.borderScale = c.borderScale;
    s.fillCenter = c.fillCenter;
    auto q = quads(s);
    ASSERT_EQ(q.size(), c.quads);
    EXPECT_TRUE(sameRect(q.front().r, c.firstCorner));
    EXPECT_TRUE(sameRect(q.back().r, c.lastCorner));
    destroy(*s.object().parent());
    frame();
  }
  // Without a border a sliced sprite is one quad.
  EXPECT_EQ(quads(sprite("Dot", ui::SpriteType::Sliced, 100, 100)).size(), 1u);
}

TEST_F(SpriteTest, TiledRepeatsAtPixelSizeAndCutsTheLastTile) {
  ui::Sprite& s = sprite("Dot", ui::SpriteType::Tiled, 40, 8);  // 2.5 tiles of 16 × 8
  auto q = quads(s);
  ASSERT_EQ(q.size(), 3u);
  EXPECT_TRUE(sameRect(q[2].r, {32, 0, 8, 8}));
  EXPECT_FLOAT_EQ(q[2].uv1.x, (32.f + 8.f) / 64);  // half the sprite, not a squeezed whole
  // A huge area with a tiny tile stays bounded.
  s.width = s.height = 1e6f;
  EXPECT_LE(quads(s).size(), 4200u);
  // With a border: corners and edges as sliced, the centre tiled (16 × 16 tiles in 48 × 48).
  ui::Sprite& b = sprite("Box", ui::SpriteType::Tiled, 64, 64);
  EXPECT_EQ(quads(b).size(), 8u + 9u);
}

TEST_F(SpriteTest, FilledShowsTheCutPart) {
  struct Case {
    ui::FillDirection dir;
    bool invert;
    float amount;
    Rect area;
  };
  const Case cases[] = {
      {ui::FillDirection::Horizontal, false, 0.25f, {0, 0, 25, 50}},
      {ui::FillDirection::Horizontal, true, 0.25f, {75, 0, 25, 50}},
      {ui::FillDirection::Vertical, false, 0.5f, {0, 0, 100, 25}},
      {ui::FillDirection::Vertical, true, 2.f, {0, 0, 100, 50}},  // clamped to 1
  };
  for (const Case& c : cases) {
    ui::Sprite& s = sprite("Dot", ui::SpriteType::Filled, 100, 50);
    s.fillDirection = c.dir;
    s.invert = c.invert;
    s.fillAmount = c.amount;
    auto q = quads(s);
    ASSERT_EQ(q.size(), 1u);
    EXPECT_TRUE(sameRect(q[0].r, c.area)) << int(c.dir) << " " << c.invert << " " << c.amount;
    destroy(*s.object().parent());
    frame();
  }
  ui::Sprite& empty = sprite("Dot", ui::SpriteType::Filled, 100, 50);
  empty.fillAmount = 0;
  EXPECT_TRUE(quads(empty).empty());
}

}  // namespace
}  // namespace ls
