// The shared printers and near() checks: failures name values, not bytes.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "ls/testing/printers.hpp"

namespace {

using ls::Color;
using ls::Quat;
using ls::Vec2;
using ls::Vec3;
using ls::testing::near;

// The numbers print in their shortest form: 1 appears as "1" and 2.5f as "2.5", with no padding
// zeros.
TEST(TestPrinters, ValuesPrintAsTheirComponents) {
  EXPECT_EQ(::testing::PrintToString(Vec2{1, -2}), "(1, -2)");
  EXPECT_EQ(::testing::PrintToString(Vec3{1, 2.5f, -3}), "(1, 2.5, -3)");
  EXPECT_EQ(::testing::PrintToString(ls::Vec4{1, 2, 3, 4}), "(1, 2, 3, 4)");
  EXPECT_EQ(::testing::PrintToString(Color{1, 0, 0.5f, 1}), "rgba(1, 0, 0.5, 1)");
  // The identity shows the component order, x, y, z, then w, and that a rotation also prints its
  // angles in degrees.
  EXPECT_EQ(::testing::PrintToString(Quat::identity()), "Quat(0, 0, 0, 1) euler (0, 0, 0)");
}

TEST(TestPrinters, NearPassesWithinItsToleranceAndOtherwiseNamesBothValues) {
  EXPECT_TRUE(near(Vec3{1, 2, 3}, Vec3{1, 2, 3.00005f}));
  // The offset (0.3, 0.4) has length 0.5, so the tolerance bounds the distance and a value right
  // at the limit still passes.
  EXPECT_TRUE(near(Vec2{0, 0}, Vec2{0.3f, 0.4f}, 0.5f));
  EXPECT_TRUE(near(Quat{0, 0, 0, 1}, Quat{0, 0, 0, -1})) << "q and -q are one rotation";
  // Rotations are compared by the angle between them, in degrees: 0.5 apart against 0.6 allowed.
  EXPECT_TRUE(near(Quat::euler(0, 45, 0), Quat::euler(0, 45.5f, 0), 0.6f));
  EXPECT_TRUE(near(Color{0.5f, 0.5f, 0.5f, 1}, Color{0.52f, 0.49f, 0.5f, 1}, 0.03f));
  EXPECT_TRUE(ls::testing::nearRgb(Color{1, 0, 0, 0}, Color{1, 0, 0, 1}, 0.01f)) << "alpha is not compared";

  const ::testing::AssertionResult far = near(Vec3{1, 2, 3}, Vec3{1, 2, 4}, 0.5f);
  ASSERT_FALSE(far);
  EXPECT_EQ(std::string(far.message()), "(1, 2, 3) is 1 from the expected (1, 2, 4) (tolerance 0.5)");
  const ::testing::AssertionResult turned = near(Quat::identity(), Quat::euler(0, 90, 0), 1.f);
  ASSERT_FALSE(turned);
  // Only the angle is matched, because the printed components of a 90 degree turn (about 0.7071)
  // are not round.
  EXPECT_NE(std::string(turned.message()).find("is 90 degrees from the expected"), std::string::npos)
      << turned.message();
  EXPECT_FALSE(near(Color{1, 1, 1, 1}, Color{1, 1, 1, 0.5f}, 0.1f)) << "alpha counts in near()";
  // Comparisons with NaN are false, so near() must accept on "distance <= tolerance" and not
  // reject on "distance > tolerance".
  EXPECT_FALSE(near(Vec3{NAN, 0, 0}, Vec3{0, 0, 0}, 1.f)) << "not a number is never near";
}

}  // namespace
