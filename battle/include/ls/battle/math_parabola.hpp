#pragma once
// MathParabola: points along simple trajectories from `start` to `end` at progress `t`, for
// props and projectiles that fly along a shape rather than a straight line.
//
// The straight part is a lerp with t clamped to [0, 1]; the bump 4·height·t·(1 − t) takes t as
// given, so past the end (t > 1) the point drops below the line while its ground position stays
// at `end`. All arithmetic is in 32-bit floats.
#include "ls/engine/math.hpp"

namespace longshot {

struct MathParabola {
  /// The line lifted in y by the bump: `height` above the line at t = 0.5.
  static ls::Vec3 Parabola(ls::Vec3 start, ls::Vec3 end, float height, float t);
  static ls::Vec2 Parabola(ls::Vec2 start, ls::Vec2 end, float height, float t);
  static ls::Vec3 Line(ls::Vec3 start, ls::Vec3 end, float t);
  /// The line bent by the bump along z: towards +z when `direction` is true, −z otherwise.
  static ls::Vec3 Curve(ls::Vec3 start, ls::Vec3 end, float height, float t, bool direction);
  /// The line plus a cosine wave along z of amplitude `height`, `period` in units of t (the
  /// offset is `height` at t = 0, not 0).
  static ls::Vec3 Cos(ls::Vec3 start, ls::Vec3 end, float height, float period, float t);
};

}  // namespace longshot
