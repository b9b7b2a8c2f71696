// Draw lists and the debug-draw overlay's line store.
//
// Sections: DrawList, debug lines, providers.
#include "ls/render/draw_list.hpp"

#include <map>

#include "ls/render/debug_draw.hpp"

namespace ls::render {

// --- DrawList --------------------------------------------------------------------------------

DrawBatch& DrawList::batch(const DrawBatch& state) {
  if (!batches_.empty() && batches_.back().sameState(state)) return batches_.back();
  DrawBatch b;
  b.primitive = state.primitive;
  b.texture = state.texture;
  b.blend = state.blend;
  b.depthTest = state.depthTest;
  b.depthWrite = state.depthWrite;
  b.clipped = state.clipped;
  b.clip = state.clip;
  b.layer = state.layer;
  batches_.push_back(std::move(b));
  return batches_.back();
}

// The corners run bottom-left, top-left, top-right, bottom-right when v grows upwards: corner 0
// takes uvMin and corner 2 uvMax. The two triangles share the diagonal from 0 to 2.
void DrawList::quad(const DrawBatch& state, const Vec3 corners[4], Vec2 uvMin, Vec2 uvMax, Color color) {
  DrawBatch& b = batch(state);
  // Indices count from the start of the batch: the second quad in a batch has base 4 and adds 4,
  // 5, 6 and 4, 6, 7.
  const auto base = uint32_t(b.vertices.size());
  b.vertices.push_back({corners[0], {uvMin.x, uvMin.y}, color});
  b.vertices.push_back({corners[1], {uvMin.x, uvMax.y}, color});
  b.vertices.push_back({corners[2], {uvMax.x, uvMax.y}, color});
  b.vertices.push_back({corners[3], {uvMax.x, uvMin.y}, color});
  b.indices.insert(b.indices.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
}

void DrawList::line(Vec3 a, Vec3 b, Color color, bool depthTest) {
  DrawBatch state;
  state.primitive = DrawBatch::Primitive::Lines;
  state.depthTest = depthTest;
  DrawBatch& out = batch(state);
  const auto base = uint32_t(out.vertices.size());
  out.vertices.push_back({a, {}, color});
  out.vertices.push_back({b, {}, color});
  out.indices.insert(out.indices.end(), {base, base + 1});
}

size_t DrawList::vertexCount() const {
  size_t n = 0;
  for (const auto& b : batches_) n += b.vertices.size();
  return n;
}

// --- debug lines -----------------------------------------------------------------------------

namespace debug {
namespace {
struct State {
  bool enabled = false;
  std::vector<Line> lines;
  std::map<int, Provider> providers;
  int nextId = 1;
  double now = 0;  // time of the last take, for line durations
};
State& st() {
  static State s;
  return s;
}
// Lines beyond this are dropped so a runaway caller cannot grow memory without bound.
constexpr size_t kMaxLines = 1u << 18;
}  // namespace

void line(Vec3 a, Vec3 b, Color color, float seconds) {
  auto& s = st();
  if (s.lines.size() >= kMaxLines) return;
  // Time counts from the last take. With that at 10 and seconds at 2, the line lasts until 12:
  // takes before 12 keep it, and the first at or after 12 returns it one last time. An end time of
  // 0 means a single take.
  s.lines.push_back({a, b, color, seconds > 0 ? s.now + seconds : 0});
}

void ray(Vec3 origin, Vec3 direction, float length, Color color, float seconds) {
  line(origin, origin + direction.normalized() * length, color, seconds);
}

void box(const Mat4& toWorld, Vec3 c, Vec3 h, Color color) {
  Vec3 p[8];
  // The bits of i choose the signs: bit 0 for x, bit 1 for y, bit 2 for z, so corner 5 is (+x, -y,
  // +z). Each edge below joins two corners that differ in one bit.
  for (int i = 0; i < 8; ++i)
    p[i] = toWorld.transformPoint(c + Vec3{(i & 1) ? h.x : -h.x, (i & 2) ? h.y : -h.y, (i & 4) ? h.z : -h.z});
  static const int edges[12][2] = {{0, 1}, {2, 3}, {4, 5}, {6, 7}, {0, 2}, {1, 3},
                                   {4, 6}, {5, 7}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
  for (auto& e : edges) line(p[e[0]], p[e[1]], color);
}

namespace {
// u and v must be perpendicular unit vectors, or the result is an ellipse. The last step reaches a
// full turn and so closes the ring.
void circle(Vec3 c, Vec3 u, Vec3 v, float r, Color color, int segments) {
  Vec3 prev = c + u * r;
  for (int i = 1; i <= segments; ++i) {
    const float a = 2 * kPi * float(i) / float(segments);
    const Vec3 p = c + (u * std::cos(a) + v * std::sin(a)) * r;
    line(prev, p, color);
    prev = p;
  }
}
}  // namespace

void sphere(Vec3 c, float r, Color color, int segments) {
  segments = std::clamp(segments, 4, 128);
  circle(c, Vec3::right(), Vec3::up(), r, color, segments);
  circle(c, Vec3::right(), Vec3::forward(), r, color, segments);
  circle(c, Vec3::forward(), Vec3::up(), r, color, segments);
}

void capsule(Vec3 c, Vec3 axis, float halfHeight, float r, Color color) {
  axis = axis.normalized();
  if (axis.sqrMagnitude() == 0) axis = Vec3::up();
  // The cross product with up shrinks to nothing as the axis nears vertical, so steep axes take
  // right as their side instead.
  const Vec3 side = std::fabs(axis.y) < 0.9f ? cross(axis, Vec3::up()).normalized() : Vec3::right();
  const Vec3 side2 = cross(axis, side);
  const Vec3 top = c + axis * halfHeight, bottom = c - axis * halfHeight;
  // Each end gets three full circles rather than half ones, so half of the two upright circles
  // lies inside the body.
  for (Vec3 end : {top, bottom}) {
    circle(end, side, side2, r, color, 16);
    circle(end, side, axis, r, color, 16);
    circle(end, side2, axis, r, color, 16);
  }
  for (Vec3 d : {side, -side, side2, -side2}) line(bottom + d * r, top + d * r, color);
}

bool enabled() {
  return st().enabled;
}
void setEnabled(bool on) {
  st().enabled = on;
}
void toggle() {
  st().enabled = !st().enabled;
}

// --- providers -------------------------------------------------------------------------------

int addProvider(Provider provider) {
  auto& s = st();
  // Ids are not reused, not even after reset(), so removing with an old id cannot hit a newer
  // provider.
  const int id = s.nextId++;
  s.providers.emplace(id, std::move(provider));
  return id;
}

void removeProvider(int id) {
  st().providers.erase(id);
}

std::vector<Line> takeFrameLines(double now) {
  auto& s = st();
  // Set before the providers run, so that lines they add with a duration count from this take.
  s.now = now;
  if (s.enabled) {
    // A provider may remove itself while running: iterate over a copy of the ids.
    std::vector<int> ids;
    for (auto& [id, p] : s.providers) ids.push_back(id);
    for (int id : ids)
      if (auto it = s.providers.find(id); it != s.providers.end()) it->second();
  }
  // The copy is taken before expired lines are dropped, so a line added for one frame still comes
  // out once. Stored lines are returned even while the overlay is off; only the providers depend
  // on `enabled`.
  std::vector<Line> out = s.lines;
  std::vector<Line> keep;
  for (const Line& l : s.lines)
    if (l.until > now) keep.push_back(l);
  s.lines = std::move(keep);
  return out;
}

void reset() {
  auto& s = st();
  s.lines.clear();
  s.providers.clear();
  s.enabled = false;
  s.now = 0;
}

}  // namespace debug
}  // namespace ls::render
