/*
 * Turns the engine's value types into readable text and compares them within a tolerance for
 * GoogleTest. Each near() check reduces its two values to a single gap, a distance, an angle or
 * the widest channel difference, and passes it to one shared function that decides the result's
 * wording. That function prints both values through GoogleTest, which finds the PrintTo overloads
 * by the namespace of their argument types.
 */
#include "ls/testing/printers.hpp"

#include <algorithm>
#include <cmath>
#include <ostream>
#include <sstream>

namespace ls {

void PrintTo(const Vec2& v, std::ostream* os) {
  *os << "(" << v.x << ", " << v.y << ")";
}
void PrintTo(const Vec3& v, std::ostream* os) {
  *os << "(" << v.x << ", " << v.y << ", " << v.z << ")";
}
void PrintTo(const Vec4& v, std::ostream* os) {
  *os << "(" << v.x << ", " << v.y << ", " << v.z << ", " << v.w << ")";
}
void PrintTo(const Quat& q, std::ostream* os) {
  const Vec3 e = q.eulerAngles() + Vec3{0, 0, 0};  // + 0 prints -0 as 0
  *os << "Quat(" << q.x << ", " << q.y << ", " << q.z << ", " << q.w << ") euler (" << e.x << ", " << e.y
      << ", " << e.z << ")";
}
void PrintTo(const Color& c, std::ostream* os) {
  *os << "rgba(" << c.r << ", " << c.g << ", " << c.b << ", " << c.a << ")";
}
void PrintTo(const Rect& r, std::ostream* os) {
  *os << "Rect(x " << r.x << ", y " << r.y << ", " << r.width << " x " << r.height << ")";
}

}  // namespace ls

namespace ls::testing {

namespace {
// The caller has already compared; off, unit and tolerance serve only the failure message. The
// unit is appended directly to the number, so it must bring its own leading space.
template <class T>
::testing::AssertionResult verdict(bool ok, const T& actual, const T& expected, float off, const char* unit,
                                   float tolerance) {
  if (ok) return ::testing::AssertionSuccess();
  // Six significant digits, like the printers: enough to see what differs, short enough to read.
  std::ostringstream m;
  m << ::testing::PrintToString(actual) << " is " << off << unit << " from the expected "
    << ::testing::PrintToString(expected) << " (tolerance " << tolerance << unit << ")";
  return ::testing::AssertionFailure() << m.str();
}
float channelGap(Color a, Color b, bool alpha) {
  // Takes the widest single difference, not a sum: (1, 0, 0) against (0.95, 0.02, 0) gives 0.05.
  // With alpha counted, alphas of 1 and 0.5 would raise that to 0.5.
  float d = std::max({std::fabs(a.r - b.r), std::fabs(a.g - b.g), std::fabs(a.b - b.b)});
  if (alpha) d = std::max(d, std::fabs(a.a - b.a));
  return d;
}
}  // namespace

::testing::AssertionResult near(Vec2 actual, Vec2 expected, float tolerance) {
  const float off = (actual - expected).magnitude();
  // The bound is inclusive, and a NaN distance compares false, so it fails.
  return verdict(off <= tolerance, actual, expected, off, "", tolerance);
}

::testing::AssertionResult near(Vec3 actual, Vec3 expected, float tolerance) {
  const float off = distance(actual, expected);
  return verdict(off <= tolerance, actual, expected, off, "", tolerance);
}

::testing::AssertionResult near(Quat actual, Quat expected, float degrees) {
  // The angle is compared directly with the limit in degrees, so both must be in that unit.
  const float off = angleBetween(actual, expected);
  return verdict(off <= degrees, actual, expected, off, " degrees", degrees);
}

::testing::AssertionResult near(Color actual, Color expected, float tolerance) {
  const float off = channelGap(actual, expected, true);
  return verdict(off <= tolerance, actual, expected, off, "", tolerance);
}

::testing::AssertionResult nearRgb(Color actual, Color expected, float tolerance) {
  const float off = channelGap(actual, expected, false);
  return verdict(off <= tolerance, actual, expected, off, "", tolerance);
}

}  // namespace ls::testing
