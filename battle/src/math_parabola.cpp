/*
 * Stateless interpolation between two points, with t as the fraction of the way from start to end.
 * A lerp gives the base position, and the curved variants add an offset to a single axis, y for
 * the parabolas and z for the others.
 */
#include "ls/battle/math_parabola.hpp"

#include <cmath>

namespace longshot {

namespace {
// 4·height·x·(1 − x), written as the two products it is computed from, so that results match
// to the last bit on every build.
float bump(float height, float x) {
  // Zero at x = 0 and x = 1, and exactly height at x = 0.5: for height 2 that is 4 − 2 = 2.
  return (4.f * height) * x + ((-4.f * height) * x) * x;
}
}  // namespace

ls::Vec3 MathParabola::Parabola(ls::Vec3 start, ls::Vec3 end, float height, float t) {
  const ls::Vec3 mid = ls::lerp(start, end, t);
  return {mid.x, bump(height, t) + ls::lerp(start.y, end.y, t), mid.z};
}

ls::Vec2 MathParabola::Parabola(ls::Vec2 start, ls::Vec2 end, float height, float t) {
  const float x = ls::lerp(start.x, end.x, t);
  return {x, bump(height, t) + ls::lerp(start.y, end.y, t)};
}

ls::Vec3 MathParabola::Line(ls::Vec3 start, ls::Vec3 end, float t) {
  return ls::lerp(start, end, t);
}

ls::Vec3 MathParabola::Curve(ls::Vec3 start, ls::Vec3 end, float height, float t, bool direction) {
  const ls::Vec3 mid = ls::lerp(start, end, t);
  const float side = direction ? 1.f : -1.f;
  return {mid.x, mid.y, side * bump(height, t) + ls::lerp(start.z, end.z, t)};
}

ls::Vec3 MathParabola::Cos(ls::Vec3 start, ls::Vec3 end, float height, float period, float t) {
  constexpr float kTwoPi = 6.2831855f;
  const ls::Vec3 mid = ls::lerp(start, end, t);
  // Unlike bump, this offset is the full height at t = 0. The period is measured in units of t and
  // must not be zero.
  return {mid.x, mid.y, height * std::cos(t * kTwoPi / period) + ls::lerp(start.z, end.z, t)};
}

}  // namespace longshot
