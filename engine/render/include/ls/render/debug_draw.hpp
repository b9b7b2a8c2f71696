#pragma once
// The debug-draw overlay: coloured lines in world space, drawn over the scene by every camera
// that is not a UI camera (orthographic cameras are taken as UI) while the overlay is on.
// Anyone may add lines (shots add their rays); providers add theirs only while the overlay is
// shown, so collider outlines and navigation meshes cost nothing when it is off.
#include <functional>
#include <vector>

#include "ls/engine/math.hpp"

namespace ls::render::debug {

struct Line {
  Vec3 a, b;
  Color color;
  double until = 0;  // unscaled time up to which the line stays; 0: this frame only
};

/// Lines for the coming draw; `seconds` > 0 keeps the line that long (unscaled time).
void line(Vec3 a, Vec3 b, Color color, float seconds = 0.f);
void ray(Vec3 origin, Vec3 direction, float length, Color color, float seconds = 0.f);
/// The twelve edges of a box given by its local-to-world matrix and local half size.
void box(const Mat4& toWorld, Vec3 center, Vec3 halfSize, Color color);
/// Three circles of a sphere.
void sphere(Vec3 center, float radius, Color color, int segments = 24);
/// Two sphere outlines joined by four lines, along `axis` (unit), `halfHeight` to each cap centre.
void capsule(Vec3 center, Vec3 axis, float halfHeight, float radius, Color color);

bool enabled();
void setEnabled(bool on);
void toggle();

/// Called while the overlay is on, once per drawn frame before the lines are taken.
using Provider = std::function<void()>;
/// Returns an id for removeProvider.
int addProvider(Provider provider);
void removeProvider(int id);

/// The lines of this frame (runs the providers); drops lines whose time has passed.
std::vector<Line> takeFrameLines(double now);
/// Forgets every line and provider (a new runtime).
void reset();

}  // namespace ls::render::debug
