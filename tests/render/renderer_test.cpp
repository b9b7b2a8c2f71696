// The scene renderer: cameras, viewports, culling layers, materials, lighting, blending.
#include <gtest/gtest.h>

#include "render_support.hpp"

namespace ls {
namespace {

using render::PrimitiveShape;
using test::near;

TEST(Renderer, DrawsAnUnlitBoxInItsColourOverTheCameraBackground) {
  test::OffscreenRuntime rt;
  ASSERT_TRUE(rt.display()) << rt.error();
  test::addCamera({0, 0, -5}, {0, 0, 0});
  test::addShape(PrimitiveShape::Box, {0, 0, 0}, {1, 1, 1}, {1, 0, 0, 1});
  render::Image img = rt.frame();
  ASSERT_EQ(img.width, 160);
  ASSERT_EQ(img.height, 90);
  EXPECT_TRUE(near(img.at(80, 45), {1, 0, 0})) << img.at(80, 45).r;
  EXPECT_TRUE(near(img.at(2, 2), {0.2f, 0.4f, 0.8f}));
}

}  // namespace
}  // namespace ls
