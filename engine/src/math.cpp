/*
 * Implements the vector, quaternion, matrix and colour arithmetic. In quaternion and matrix
 * products the right factor applies first. Matrices are stored as m[column][row], with translation
 * in column 3. Angles are degrees in arguments and results, radians inside. toRot bridges
 * quaternions to matrices and expects a unit quaternion.
 */
#include "ls/engine/math.hpp"

namespace ls {

float angleBetween(Vec3 from, Vec3 to) {
  float denom = std::sqrt(from.sqrMagnitude() * to.sqrMagnitude());
  if (denom < 1e-15f) return 0.f;
  // Rounding can push the cosine slightly past 1, where acos returns NaN.
  float c = std::clamp(dot(from, to) / denom, -1.f, 1.f);
  return std::acos(c) * kRad2Deg;
}

// Turns the direction along the arc and blends the length separately. From (2,0,0) to (0,4,0) at t
// = 0.5 the result points at 45 degrees with length 3.
Vec3 slerp(Vec3 a, Vec3 b, float t) {
  t = clamp01(t);
  float ma = a.magnitude(), mb = b.magnitude();
  // A vector this short has no reliable direction to turn.
  if (ma < kEpsilon || mb < kEpsilon) return lerp(a, b, t);
  Vec3 na = a / ma, nb = b / mb;
  float c = std::clamp(dot(na, nb), -1.f, 1.f);
  float angle = std::acos(c);
  float mag = ma + (mb - ma) * t;
  // Nearly parallel vectors have a cross product too small to serve as an axis, so blend directly.
  if (angle < 1e-4f) return lerp(na, nb, t).normalized() * mag;
  Vec3 axis = cross(na, nb);
  if (axis.sqrMagnitude() < 1e-10f) {
    // Opposite directions: turn about any axis perpendicular to `a`.
    axis = cross(na, std::fabs(na.x) < 0.9f ? Vec3::right() : Vec3::up());
  }
  Quat q = Quat::angleAxis(angle * t * kRad2Deg, axis.normalized());
  return (q * na) * mag;
}

Quat Quat::angleAxis(float degrees, Vec3 axis) {
  Vec3 n = axis.normalized();
  // A quaternion holds the half angle: 90 degrees about Y gives roughly (0, 0.707, 0, 0.707).
  float h = degrees * kDeg2Rad * 0.5f;
  float s = std::sin(h);
  return {n.x * s, n.y * s, n.z * s, std::cos(h)};
}

Quat Quat::euler(float pitchX, float yawY, float rollZ) {
  Quat qx = angleAxis(pitchX, Vec3::right());
  Quat qy = angleAxis(yawY, Vec3::up());
  Quat qz = angleAxis(rollZ, Vec3::forward());
  // Roll applies first, then pitch, then yaw. eulerAngles unpicks exactly this order, so the two
  // must change together.
  return qy * qx * qz;
}

Quat Quat::normalized() const {
  float m = std::sqrt(x * x + y * y + z * z + w * w);
  if (m < 1e-12f) return identity();
  return {x / m, y / m, z / m, w / m};
}

namespace {
// Row-major rotation matrix elements of a unit quaternion.
struct Rot3 {
  float r[3][3];
};
Rot3 toRot(Quat q) {
  const float xx = q.x * q.x, yy = q.y * q.y, zz = q.z * q.z;
  const float xy = q.x * q.y, xz = q.x * q.z, yz = q.y * q.z;
  const float wx = q.w * q.x, wy = q.w * q.y, wz = q.w * q.z;
  return {{{1 - 2 * (yy + zz), 2 * (xy - wz), 2 * (xz + wy)},
           {2 * (xy + wz), 1 - 2 * (xx + zz), 2 * (yz - wx)},
           {2 * (xz - wy), 2 * (yz + wx), 1 - 2 * (xx + yy)}}};
}
// Quaternion from an orthonormal basis given as matrix columns.
Quat fromBasis(Vec3 cx, Vec3 cy, Vec3 cz) {
  const float m00 = cx.x, m10 = cx.y, m20 = cx.z;
  const float m01 = cy.x, m11 = cy.y, m21 = cy.z;
  const float m02 = cz.x, m12 = cz.y, m22 = cz.z;
  const float trace = m00 + m11 + m22;
  Quat q;
  // In each branch s is four times the component set to 0.25f * s, and the choice keeps that
  // divisor away from zero. Identity has trace 3, so s = 4 and w = 1. A half turn about X has
  // trace -1 and takes the second branch, giving x = 1.
  if (trace > 0) {
    float s = std::sqrt(trace + 1.f) * 2.f;
    q = {(m21 - m12) / s, (m02 - m20) / s, (m10 - m01) / s, 0.25f * s};
  } else if (m00 > m11 && m00 > m22) {
    float s = std::sqrt(1.f + m00 - m11 - m22) * 2.f;
    q = {0.25f * s, (m01 + m10) / s, (m02 + m20) / s, (m21 - m12) / s};
  } else if (m11 > m22) {
    float s = std::sqrt(1.f + m11 - m00 - m22) * 2.f;
    q = {(m01 + m10) / s, 0.25f * s, (m12 + m21) / s, (m02 - m20) / s};
  } else {
    float s = std::sqrt(1.f + m22 - m00 - m11) * 2.f;
    q = {(m02 + m20) / s, (m12 + m21) / s, 0.25f * s, (m10 - m01) / s};
  }
  return q.normalized();
}
}  // namespace

Vec3 Quat::eulerAngles() const {
  // Inverse of Ry(yaw) * Rx(pitch) * Rz(roll).
  Rot3 m = toRot(normalized());
  // For this rotation order the element at row 1, column 2 is -sin(pitch). The clamp keeps
  // rounding from taking asin out of range.
  float sp = std::clamp(-m.r[1][2], -1.f, 1.f);
  float pitch = std::asin(sp);
  float yaw, roll;
  if (std::fabs(sp) < 0.99999f) {
    yaw = std::atan2(m.r[0][2], m.r[2][2]);
    roll = std::atan2(m.r[1][0], m.r[1][1]);
  } else {
    // Near a pitch of plus or minus 90 degrees, yaw and roll turn about the same axis and cannot
    // be told apart. Roll is set to 0 and yaw takes the whole turn.
    yaw = std::atan2(-m.r[2][0], m.r[0][0]);
    roll = 0.f;
  }
  return {wrapDegrees360(pitch * kRad2Deg), wrapDegrees360(yaw * kRad2Deg), wrapDegrees360(roll * kRad2Deg)};
}

Quat Quat::lookRotation(Vec3 forward, Vec3 up) {
  Vec3 z = forward.normalized();
  // A usable direction has squared length 1 after normalizing, so this catches a zero vector.
  if (z.sqrMagnitude() < 0.5f) return identity();
  Vec3 x = cross(up, z);
  if (x.sqrMagnitude() < 1e-10f) {
    // Forward parallel to up: any right vector perpendicular to forward will do.
    x = cross(std::fabs(z.z) < 0.9f ? Vec3::forward() : Vec3::right(), z);
  }
  x = x.normalized();
  // Rebuilt from the other two axes, so `up` need not be perpendicular to `forward`; it only
  // settles the roll.
  Vec3 y = cross(z, x);
  return fromBasis(x, y, z);
}

Quat Quat::fromToRotation(Vec3 from, Vec3 to) {
  Vec3 a = from.normalized(), b = to.normalized();
  float c = dot(a, b);
  if (c > 0.999999f) return identity();
  // For opposite vectors both the cross product and 1 + c approach zero, leaving the general
  // formula nothing to normalize. Any perpendicular axis gives a valid half turn.
  if (c < -0.999999f) {
    Vec3 axis = cross(a, std::fabs(a.x) < 0.9f ? Vec3::right() : Vec3::up()).normalized();
    return angleAxis(180.f, axis);
  }
  Vec3 axis = cross(a, b);
  // This is the half-angle quaternion times 2cos(angle / 2), so normalizing finishes it without
  // trigonometry. At 90 degrees the axis part has length 1 and w is 1, and both become about
  // 0.707.
  Quat q{axis.x, axis.y, axis.z, 1.f + c};
  return q.normalized();
}

Quat operator*(Quat a, Quat b) {
  return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
          a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}

// Equals q * v * inverse(q) for a unit quaternion, without building a matrix. Other lengths
// distort the vector.
Vec3 operator*(Quat q, Vec3 v) {
  Vec3 u{q.x, q.y, q.z};
  Vec3 t = cross(u, v) * 2.f;
  return v + t * q.w + cross(u, t);
}

Quat slerp(Quat a, Quat b, float t) {
  t = clamp01(t);
  float c = dot(a, b);
  // q and -q are the same rotation; flipping one makes the blend take the shorter arc.
  if (c < 0) {
    b = {-b.x, -b.y, -b.z, -b.w};
    c = -c;
  }
  // Close to c = 1, sin(th) nears zero and the weights below would lose precision.
  if (c > 0.9995f) {
    Quat r{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t, a.w + (b.w - a.w) * t};
    return r.normalized();
  }
  float th = std::acos(c);
  float s = std::sin(th);
  float wa = std::sin((1 - t) * th) / s, wb = std::sin(t * th) / s;
  return Quat{a.x * wa + b.x * wb, a.y * wa + b.y * wb, a.z * wa + b.z * wb, a.w * wa + b.w * wb}
      .normalized();
}

float angleBetween(Quat a, Quat b) {
  float c = std::fabs(dot(a.normalized(), b.normalized()));
  // The dot product is the cosine of half the angle, hence the factor 2.
  return 2.f * std::acos(std::min(c, 1.f)) * kRad2Deg;
}

bool approxEqual(Quat a, Quat b, float eps) {
  // The tolerance is ten times eps in radians: eps = 0.001 accepts about 0.57 degrees.
  return angleBetween(a, b) <= eps * kRad2Deg * 10.f;
}

Mat4 Mat4::trs(Vec3 t, Quat r, Vec3 s) {
  Rot3 m = toRot(r);
  Mat4 o;
  for (int c = 0; c < 3; ++c) {
    // Scaling whole columns means a point is scaled first, then rotated, then moved.
    float sc = c == 0 ? s.x : (c == 1 ? s.y : s.z);
    for (int row = 0; row < 3; ++row) o.m[c][row] = m.r[row][c] * sc;
    o.m[c][3] = 0;
  }
  o.m[3][0] = t.x;
  o.m[3][1] = t.y;
  o.m[3][2] = t.z;
  o.m[3][3] = 1;
  return o;
}

Mat4 Mat4::translate(Vec3 t) {
  Mat4 o;
  o.m[3][0] = t.x;
  o.m[3][1] = t.y;
  o.m[3][2] = t.z;
  return o;
}

// Looks along +Z and puts z into w for the later divide, mapping depth n..f to -1..1. With n = 1
// and f = 3, z' = 2z - 3: z = 1 gives -1/1 = -1 and z = 3 gives 3/3 = 1.
Mat4 Mat4::perspective(float fovYDegrees, float aspect, float n, float f) {
  Mat4 o;
  float k = 1.f / std::tan(fovYDegrees * kDeg2Rad * 0.5f);
  o.m[0][0] = k / aspect;
  o.m[1][1] = k;
  o.m[2][2] = (f + n) / (f - n);
  o.m[2][3] = 1.f;
  o.m[3][2] = -2.f * f * n / (f - n);
  o.m[3][3] = 0.f;
  return o;
}

Mat4 Mat4::orthographic(float halfHeight, float aspect, float n, float f) {
  Mat4 o;
  o.m[0][0] = 1.f / (halfHeight * aspect);
  o.m[1][1] = 1.f / halfHeight;
  o.m[2][2] = 2.f / (f - n);
  o.m[3][2] = -(f + n) / (f - n);
  return o;
}

// Ignores the bottom row, so there is no perspective divide; projections need the Vec4 product.
Vec3 Mat4::transformPoint(Vec3 p) const {
  return {m[0][0] * p.x + m[1][0] * p.y + m[2][0] * p.z + m[3][0],
          m[0][1] * p.x + m[1][1] * p.y + m[2][1] * p.z + m[3][1],
          m[0][2] * p.x + m[1][2] * p.y + m[2][2] * p.z + m[3][2]};
}

Vec3 Mat4::transformVector(Vec3 v) const {
  return {m[0][0] * v.x + m[1][0] * v.y + m[2][0] * v.z, m[0][1] * v.x + m[1][1] * v.y + m[2][1] * v.z,
          m[0][2] * v.x + m[1][2] * v.y + m[2][2] * v.z};
}

Vec4 Mat4::operator*(Vec4 v) const {
  return {m[0][0] * v.x + m[1][0] * v.y + m[2][0] * v.z + m[3][0] * v.w,
          m[0][1] * v.x + m[1][1] * v.y + m[2][1] * v.z + m[3][1] * v.w,
          m[0][2] * v.x + m[1][2] * v.y + m[2][2] * v.z + m[3][2] * v.w,
          m[0][3] * v.x + m[1][3] * v.y + m[2][3] * v.z + m[3][3] * v.w};
}

Mat4 Mat4::operator*(const Mat4& o) const {
  Mat4 r;
  for (int c = 0; c < 4; ++c)
    for (int row = 0; row < 4; ++row) {
      float s = 0;
      for (int k = 0; k < 4; ++k) s += m[k][row] * o.m[c][k];
      r.m[c][row] = s;
    }
  return r;
}

// Divides the matrix of cofactors by the determinant. The flat indexing works for row or column
// storage alike, because the inverse of a transpose is the transpose of the inverse.
Mat4 Mat4::inverse() const {
  const float* a = &m[0][0];
  float inv[16];
  inv[0] = a[5] * a[10] * a[15] - a[5] * a[11] * a[14] - a[9] * a[6] * a[15] + a[9] * a[7] * a[14] +
           a[13] * a[6] * a[11] - a[13] * a[7] * a[10];
  inv[4] = -a[4] * a[10] * a[15] + a[4] * a[11] * a[14] + a[8] * a[6] * a[15] - a[8] * a[7] * a[14] -
           a[12] * a[6] * a[11] + a[12] * a[7] * a[10];
  inv[8] = a[4] * a[9] * a[15] - a[4] * a[11] * a[13] - a[8] * a[5] * a[15] + a[8] * a[7] * a[13] +
           a[12] * a[5] * a[11] - a[12] * a[7] * a[9];
  inv[12] = -a[4] * a[9] * a[14] + a[4] * a[10] * a[13] + a[8] * a[5] * a[14] - a[8] * a[6] * a[13] -
            a[12] * a[5] * a[10] + a[12] * a[6] * a[9];
  inv[1] = -a[1] * a[10] * a[15] + a[1] * a[11] * a[14] + a[9] * a[2] * a[15] - a[9] * a[3] * a[14] -
           a[13] * a[2] * a[11] + a[13] * a[3] * a[10];
  inv[5] = a[0] * a[10] * a[15] - a[0] * a[11] * a[14] - a[8] * a[2] * a[15] + a[8] * a[3] * a[14] +
           a[12] * a[2] * a[11] - a[12] * a[3] * a[10];
  inv[9] = -a[0] * a[9] * a[15] + a[0] * a[11] * a[13] + a[8] * a[1] * a[15] - a[8] * a[3] * a[13] -
           a[12] * a[1] * a[11] + a[12] * a[3] * a[9];
  inv[13] = a[0] * a[9] * a[14] - a[0] * a[10] * a[13] - a[8] * a[1] * a[14] + a[8] * a[2] * a[13] +
            a[12] * a[1] * a[10] - a[12] * a[2] * a[9];
  inv[2] = a[1] * a[6] * a[15] - a[1] * a[7] * a[14] - a[5] * a[2] * a[15] + a[5] * a[3] * a[14] +
           a[13] * a[2] * a[7] - a[13] * a[3] * a[6];
  inv[6] = -a[0] * a[6] * a[15] + a[0] * a[7] * a[14] + a[4] * a[2] * a[15] - a[4] * a[3] * a[14] -
           a[12] * a[2] * a[7] + a[12] * a[3] * a[6];
  inv[10] = a[0] * a[5] * a[15] - a[0] * a[7] * a[13] - a[4] * a[1] * a[15] + a[4] * a[3] * a[13] +
            a[12] * a[1] * a[7] - a[12] * a[3] * a[5];
  inv[14] = -a[0] * a[5] * a[14] + a[0] * a[6] * a[13] + a[4] * a[1] * a[14] - a[4] * a[2] * a[13] -
            a[12] * a[1] * a[6] + a[12] * a[2] * a[5];
  inv[3] = -a[1] * a[6] * a[11] + a[1] * a[7] * a[10] + a[5] * a[2] * a[11] - a[5] * a[3] * a[10] -
           a[9] * a[2] * a[7] + a[9] * a[3] * a[6];
  inv[7] = a[0] * a[6] * a[11] - a[0] * a[7] * a[10] - a[4] * a[2] * a[11] + a[4] * a[3] * a[10] +
           a[8] * a[2] * a[7] - a[8] * a[3] * a[6];
  inv[11] = -a[0] * a[5] * a[11] + a[0] * a[7] * a[9] + a[4] * a[1] * a[11] - a[4] * a[3] * a[9] -
            a[8] * a[1] * a[7] + a[8] * a[3] * a[5];
  inv[15] = a[0] * a[5] * a[10] - a[0] * a[6] * a[9] - a[4] * a[1] * a[10] + a[4] * a[2] * a[9] +
            a[8] * a[1] * a[6] - a[8] * a[2] * a[5];
  float det = a[0] * inv[0] + a[1] * inv[4] + a[2] * inv[8] + a[3] * inv[12];
  Mat4 r;
  // A matrix treated as singular returns a default Mat4, with no error signal. The limit is
  // absolute: a uniform scale of 1e-7 has determinant 1e-21 and lands here.
  if (std::fabs(det) < 1e-20f) return r;
  float invDet = 1.f / det;
  float* o = &r.m[0][0];
  for (int i = 0; i < 16; ++i) o[i] = inv[i] * invDet;
  return r;
}

uint32_t Color::toRgba8() const {
  auto ch = [](float v) { return static_cast<uint32_t>(std::lround(clamp01(v) * 255.f)); };
  // Red takes the top byte. (1, 0.5, 0, 1) becomes 0xFF8000FF, as 127.5 rounds up to 128.
  return ch(r) << 24 | ch(g) << 16 | ch(b) << 8 | ch(a);
}

}  // namespace ls
