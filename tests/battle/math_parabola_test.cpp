// Trajectory functions against their formulas: the lerp part clamps t, the bump does not.
#include <gtest/gtest.h>

#include <cmath>

#include "ls/battle/math_parabola.hpp"

namespace {

using longshot::MathParabola;
using ls::Vec2;
using ls::Vec3;

// Each component is checked on its own with an absolute tolerance of 1e-5. The checks are
// non-fatal, so one bad point reports every wrong axis and the remaining cases still run.
void expectNear(Vec3 want, Vec3 got, const char* what) {
  EXPECT_NEAR(want.x, got.x, 1e-5f) << what;
  EXPECT_NEAR(want.y, got.y, 1e-5f) << what;
  EXPECT_NEAR(want.z, got.z, 1e-5f) << what;
}

TEST(MathParabola, PointsOnEachTrajectoryMatchTheirFormulas) {
  // The segment lies along x, so y and z hold nothing but the bump: at t = 0.5 with height 2 it is
  // 4·2·0.5·0.5 = 2, over the midpoint x = 5.
  const Vec3 a{0, 0, 0}, b{10, 0, 0};
  struct Case {
    const char* what;
    Vec3 got;
    Vec3 want;
  } cases[] = {
      {"parabola apex", MathParabola::Parabola(a, b, 2, 0.5f), {5, 2, 0}},
      {"parabola start", MathParabola::Parabola(a, b, 2, 0), a},
      {"parabola end", MathParabola::Parabola(a, b, 2, 1), b},
      // Past the end the ground point stays clamped while the bump keeps falling: 4h·1.5·(−0.5).
      {"parabola past the end", MathParabola::Parabola(a, b, 2, 1.5f), {10, -6, 0}},
      {"parabola between sloped ends",
       MathParabola::Parabola({0, 1, 0}, {4, 3, 8}, 1, 0.25f),
       {1, 0.75f + 1.5f, 2}},
      {"line before the start", MathParabola::Line({1, 2, 3}, {4, 5, 6}, -1), {1, 2, 3}},
      {"line midway", MathParabola::Line({1, 2, 3}, {5, 6, 7}, 0.5f), {3, 4, 5}},
      {"curve to +z", MathParabola::Curve(a, b, 2, 0.5f, true), {5, 0, 2}},
      {"curve to -z", MathParabola::Curve(a, b, 2, 0.5f, false), {5, 0, -2}},
      {"cos at the start", MathParabola::Cos(a, b, 3, 1, 0), {0, 0, 3}},
      {"cos half a period", MathParabola::Cos(a, b, 3, 1, 0.5f), {5, 0, -3}},
      {"cos quarter of a longer period", MathParabola::Cos(a, b, 3, 2, 0.5f), {5, 0, 0}},
  };
  for (const auto& c : cases) expectNear(c.want, c.got, c.what);
}

TEST(MathParabola, TwoDimensionalParabolaLiftsY) {
  const Vec2 p = MathParabola::Parabola(Vec2{0, 0}, Vec2{10, 4}, 2, 0.5f);
  EXPECT_FLOAT_EQ(p.x, 5);
  // The straight line is at 2 halfway from 0 to 4, and the bump adds its full height of 2.
  EXPECT_FLOAT_EQ(p.y, 2 + 2);
  const Vec2 past = MathParabola::Parabola(Vec2{0, 0}, Vec2{10, 4}, 2, 2);
  EXPECT_FLOAT_EQ(past.x, 10);
  EXPECT_FLOAT_EQ(past.y, 4 - 16);  // 4·2·2·(1 − 2) below the end
}

TEST(MathParabola, CurveBendsBothWaysByTheSameAmount) {
  // The offset from z = 5 is 4·1.5·t·(1 − t): 0.54 at t = 0.1, but −1.44 at t = 1.2, where the two
  // curves have swapped sides and must still mirror each other.
  for (float t : {0.1f, 0.3f, 0.7f, 1.2f}) {
    const Vec3 up = MathParabola::Curve({0, 0, 5}, {8, 1, 5}, 1.5f, t, true);
    const Vec3 down = MathParabola::Curve({0, 0, 5}, {8, 1, 5}, 1.5f, t, false);
    EXPECT_FLOAT_EQ(up.z - 5, 5 - down.z) << t;
    // The flag may only change z, so x and y are compared exactly.
    EXPECT_EQ(up.x, down.x);
    EXPECT_EQ(up.y, down.y);
  }
}

}  // namespace
