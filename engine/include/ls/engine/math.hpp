#pragma once
// Small value types for the runtime: vectors, quaternions, 4x4 matrices, colours, rays.
//
// World convention: left-handed, +Y up, +Z forward, +X right. Euler angles are degrees,
// applied about Z, then X, then Y (roll, pitch, yaw), so a yaw of +90 turns forward (+Z)
// into +X. Angles read back lie in [0, 360).
//
// Sections: scalars, Vec2, Vec3, Vec4, Quat, Mat4, Color, Ray/Rect.
#include <algorithm>
#include <cmath>
#include <cstdint>

namespace ls {

// --- scalars ---------------------------------------------------------------------------------

inline constexpr float kPi = 3.14159265358979323846f;
inline constexpr float kDeg2Rad = kPi / 180.0f;
inline constexpr float kRad2Deg = 180.0f / kPi;
inline constexpr float kEpsilon = 1e-5f;

inline float clamp01(float v) {
  return v < 0.f ? 0.f : (v > 1.f ? 1.f : v);
}
inline float lerp(float a, float b, float t) {
  return a + (b - a) * clamp01(t);
}
inline float lerpUnclamped(float a, float b, float t) {
  return a + (b - a) * t;
}
/// Moves `current` towards `target` by at most `maxDelta`.
inline float moveTowards(float current, float target, float maxDelta) {
  if (std::fabs(target - current) <= maxDelta) return target;
  return current + (target > current ? maxDelta : -maxDelta);
}
/// An angle in degrees mapped into [0, 360).
inline float wrapDegrees360(float a) {
  a = std::fmod(a, 360.f);
  if (a < 0.f) a += 360.f;
  if (a >= 360.f) a -= 360.f;
  return a;
}

// --- Vec2 ------------------------------------------------------------------------------------

struct Vec2 {
  float x = 0, y = 0;
  constexpr Vec2() = default;
  constexpr Vec2(float x_, float y_) : x(x_), y(y_) {}
  constexpr Vec2 operator+(Vec2 o) const { return {x + o.x, y + o.y}; }
  constexpr Vec2 operator-(Vec2 o) const { return {x - o.x, y - o.y}; }
  constexpr Vec2 operator-() const { return {-x, -y}; }
  constexpr Vec2 operator*(float s) const { return {x * s, y * s}; }
  constexpr Vec2 operator/(float s) const { return {x / s, y / s}; }
  Vec2& operator+=(Vec2 o) { return *this = *this + o; }
  Vec2& operator-=(Vec2 o) { return *this = *this - o; }
  constexpr bool operator==(const Vec2&) const = default;
  float sqrMagnitude() const { return x * x + y * y; }
  float magnitude() const { return std::sqrt(sqrMagnitude()); }
  Vec2 normalized() const {
    float m = magnitude();
    return m > kEpsilon ? *this / m : Vec2{};
  }
};
inline constexpr Vec2 operator*(float s, Vec2 v) {
  return v * s;
}

// --- Vec3 ------------------------------------------------------------------------------------

struct Vec3 {
  float x = 0, y = 0, z = 0;
  constexpr Vec3() = default;
  constexpr Vec3(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}
  static constexpr Vec3 zero() { return {0, 0, 0}; }
  static constexpr Vec3 one() { return {1, 1, 1}; }
  static constexpr Vec3 up() { return {0, 1, 0}; }
  static constexpr Vec3 down() { return {0, -1, 0}; }
  static constexpr Vec3 right() { return {1, 0, 0}; }
  static constexpr Vec3 left() { return {-1, 0, 0}; }
  static constexpr Vec3 forward() { return {0, 0, 1}; }
  static constexpr Vec3 back() { return {0, 0, -1}; }

  constexpr Vec3 operator+(Vec3 o) const { return {x + o.x, y + o.y, z + o.z}; }
  constexpr Vec3 operator-(Vec3 o) const { return {x - o.x, y - o.y, z - o.z}; }
  constexpr Vec3 operator-() const { return {-x, -y, -z}; }
  constexpr Vec3 operator*(float s) const { return {x * s, y * s, z * s}; }
  constexpr Vec3 operator/(float s) const { return {x / s, y / s, z / s}; }
  Vec3& operator+=(Vec3 o) { return *this = *this + o; }
  Vec3& operator-=(Vec3 o) { return *this = *this - o; }
  Vec3& operator*=(float s) { return *this = *this * s; }
  constexpr bool operator==(const Vec3&) const = default;
  constexpr float operator[](int i) const { return i == 0 ? x : (i == 1 ? y : z); }

  float sqrMagnitude() const { return x * x + y * y + z * z; }
  float magnitude() const { return std::sqrt(sqrMagnitude()); }
  /// Unit vector in the same direction; the zero vector for (near-)zero input.
  Vec3 normalized() const {
    float m = magnitude();
    return m > kEpsilon ? *this / m : Vec3{};
  }
};
inline constexpr Vec3 operator*(float s, Vec3 v) {
  return v * s;
}
inline constexpr float dot(Vec3 a, Vec3 b) {
  return a.x * b.x + a.y * b.y + a.z * b.z;
}
inline constexpr Vec3 cross(Vec3 a, Vec3 b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline constexpr Vec3 scale(Vec3 a, Vec3 b) {
  return {a.x * b.x, a.y * b.y, a.z * b.z};
}
inline float distance(Vec3 a, Vec3 b) {
  return (a - b).magnitude();
}
inline Vec3 lerp(Vec3 a, Vec3 b, float t) {
  t = clamp01(t);
  return a + (b - a) * t;
}
inline Vec3 moveTowards(Vec3 current, Vec3 target, float maxDelta) {
  Vec3 d = target - current;
  float m = d.magnitude();
  if (m <= maxDelta || m < kEpsilon) return target;
  return current + d / m * maxDelta;
}
inline bool approxEqual(Vec3 a, Vec3 b, float eps = 1e-4f) {
  return (a - b).sqrMagnitude() <= eps * eps;
}
/// Angle between two directions in degrees.
float angleBetween(Vec3 from, Vec3 to);
/// Spherical interpolation of directions (magnitudes interpolate linearly), t clamped to [0, 1].
Vec3 slerp(Vec3 a, Vec3 b, float t);

// --- Vec4 ------------------------------------------------------------------------------------

struct Vec4 {
  float x = 0, y = 0, z = 0, w = 0;
  constexpr Vec4() = default;
  constexpr Vec4(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}
  constexpr Vec4(Vec3 v, float w_) : x(v.x), y(v.y), z(v.z), w(w_) {}
  constexpr Vec3 xyz() const { return {x, y, z}; }
  constexpr bool operator==(const Vec4&) const = default;
};

// --- Quat ------------------------------------------------------------------------------------

struct Quat {
  float x = 0, y = 0, z = 0, w = 1;
  constexpr Quat() = default;
  constexpr Quat(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}
  static constexpr Quat identity() { return {}; }
  /// Rotation by Euler angles in degrees (Z, then X, then Y).
  static Quat euler(float pitchX, float yawY, float rollZ);
  static Quat euler(Vec3 degrees) { return euler(degrees.x, degrees.y, degrees.z); }
  static Quat angleAxis(float degrees, Vec3 axis);
  /// Rotation whose forward (+Z) is `forward` and whose up is as close to `up` as possible.
  static Quat lookRotation(Vec3 forward, Vec3 up = Vec3::up());
  static Quat fromToRotation(Vec3 from, Vec3 to);

  /// Euler angles in degrees, each in [0, 360).
  Vec3 eulerAngles() const;
  Quat inverse() const { return {-x, -y, -z, w}; }
  Quat normalized() const;
  constexpr bool operator==(const Quat&) const = default;
};
Quat operator*(Quat a, Quat b);
Vec3 operator*(Quat q, Vec3 v);
inline float dot(Quat a, Quat b) {
  return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
}
Quat slerp(Quat a, Quat b, float t);
/// Angle in degrees between two rotations.
float angleBetween(Quat a, Quat b);
bool approxEqual(Quat a, Quat b, float eps = 1e-4f);

// --- Mat4 ------------------------------------------------------------------------------------

/// Column-major 4x4 matrix; m[c][r]. Points are columns: p' = M * p.
struct Mat4 {
  float m[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  static Mat4 identity() { return {}; }
  static Mat4 trs(Vec3 t, Quat r, Vec3 s);
  static Mat4 translate(Vec3 t);
  /// Perspective projection into OpenGL clip space for a left-handed view (+Z into the view).
  static Mat4 perspective(float fovYDegrees, float aspect, float nearZ, float farZ);
  /// Orthographic projection; halfHeight is the vertical half-extent.
  static Mat4 orthographic(float halfHeight, float aspect, float nearZ, float farZ);

  Vec3 transformPoint(Vec3 p) const;
  Vec3 transformVector(Vec3 v) const;
  Vec4 operator*(Vec4 v) const;
  Mat4 operator*(const Mat4& o) const;
  Mat4 inverse() const;
  Vec3 translation() const { return {m[3][0], m[3][1], m[3][2]}; }
};

// --- Color -----------------------------------------------------------------------------------

struct Color {
  float r = 1, g = 1, b = 1, a = 1;
  constexpr Color() = default;
  constexpr Color(float r_, float g_, float b_, float a_ = 1.f) : r(r_), g(g_), b(b_), a(a_) {}
  static constexpr Color white() { return {1, 1, 1, 1}; }
  static constexpr Color black() { return {0, 0, 0, 1}; }
  static constexpr Color clear() { return {0, 0, 0, 0}; }
  static constexpr Color red() { return {1, 0, 0, 1}; }
  constexpr Color operator*(const Color& o) const { return {r * o.r, g * o.g, b * o.b, a * o.a}; }
  constexpr bool operator==(const Color&) const = default;
  /// 8-bit channel values, rounded.
  uint32_t toRgba8() const;
  static Color fromRgba8(uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
    return {r / 255.f, g / 255.f, b / 255.f, a / 255.f};
  }
};

// --- Ray, Rect -------------------------------------------------------------------------------

struct Ray {
  Vec3 origin;
  Vec3 direction;  // unit length
  Vec3 point(float distance) const { return origin + direction * distance; }
};

/// Axis-aligned rectangle; (x, y) is the minimum corner.
struct Rect {
  float x = 0, y = 0, width = 0, height = 0;
  constexpr bool operator==(const Rect&) const = default;
  bool contains(Vec2 p) const { return p.x >= x && p.y >= y && p.x <= x + width && p.y <= y + height; }
  Vec2 center() const { return {x + width * 0.5f, y + height * 0.5f}; }
};

}  // namespace ls
