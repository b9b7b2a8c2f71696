#pragma once
// GoogleTest printers for the engine's small value types, so that a failed EXPECT_EQ shows
// "(1, 2, 3)" instead of the object's bytes, and near() checks that print both values and how
// far apart they are.
//
//   EXPECT_EQ(o.localPosition(), (Vec3{0, 250, 0}));
//   EXPECT_TRUE(ls::testing::near(o.position(), {10, 0, 5}));          // within 1e-4 units
//   EXPECT_TRUE(ls::testing::near(o.rotation(), Quat::euler(0, 90, 0), 0.5f));  // degrees
//   EXPECT_TRUE(ls::testing::near(pixel, Color{1, 0, 0}, 0.06f));      // per channel
#include <gtest/gtest.h>

#include <iosfwd>

#include "ls/engine/math.hpp"

namespace ls {

// Found by GoogleTest through argument-dependent lookup.
void PrintTo(const Vec2& v, std::ostream* os);
void PrintTo(const Vec3& v, std::ostream* os);
void PrintTo(const Vec4& v, std::ostream* os);
void PrintTo(const Quat& q, std::ostream* os);
void PrintTo(const Color& c, std::ostream* os);
void PrintTo(const Rect& r, std::ostream* os);

}  // namespace ls

namespace ls::testing {

/// Passes when the points are at most `tolerance` apart (straight-line distance).
::testing::AssertionResult near(Vec2 actual, Vec2 expected, float tolerance = 1e-4f);
::testing::AssertionResult near(Vec3 actual, Vec3 expected, float tolerance = 1e-4f);
/// Passes when the rotations differ by at most `degrees` (q and -q are the same rotation).
::testing::AssertionResult near(Quat actual, Quat expected, float degrees = 0.06f);
/// Passes when every channel, alpha included, differs by at most `tolerance`.
::testing::AssertionResult near(Color actual, Color expected, float tolerance = 1e-4f);
/// The same on red, green and blue only (pixels read back, whose alpha says nothing).
::testing::AssertionResult nearRgb(Color actual, Color expected, float tolerance);

}  // namespace ls::testing
