// Meshes: primitive builders, the primitive cache, content mesh files.
//
// Sections: finishing, primitives, primitive cache, parsing and loading, codec.
#include "ls/render/mesh.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

#include "ls/core/json_reader.hpp"
#include "ls/core/log.hpp"

namespace ls::render {

// --- finishing -------------------------------------------------------------------------------

void Mesh::finish() {
  // A count that differs from the positions triggers the computation, not just an empty array. The
  // primitives bring their own normals and skip it.
  if (normals.size() != positions.size()) {
    // Area-weighted vertex normals; the sign follows the file's winding (clockwise faces the
    // viewer in this left-handed world, so the normal is (b - a) x (c - a)).
    normals.assign(positions.size(), Vec3{});
    // The indices are used unchecked, so they must already be within the positions; parse() makes
    // sure of that for files.
    for (size_t i = 0; i + 2 < indices.size(); i += 3) {
      const Vec3 a = positions[indices[i]], b = positions[indices[i + 1]], c = positions[indices[i + 2]];
      // Left unnormalized on purpose of the weighting: its length is twice the triangle's area, so
      // large triangles count for more in the sum. Corners (0,0,0), (0,0,1), (1,0,1) give (0,1,0),
      // a face that looks up.
      const Vec3 n = cross(b - a, c - a);
      for (int k = 0; k < 3; ++k) normals[indices[i + k]] += n;
    }
    for (auto& n : normals) {
      n = n.normalized();
      // A vertex that no triangle uses, or whose triangles cancel out or have no area, ends with a
      // zero sum; up stands in so that it still has a direction.
      if (n.sqrMagnitude() == 0) n = Vec3::up();
    }
  }
  if (uvs.size() != positions.size()) {
    // Planar projection from above: good enough for tiling textures on ground pieces.
    uvs.resize(positions.size());
    for (size_t i = 0; i < positions.size(); ++i) uvs[i] = {positions[i].x, positions[i].z};
  }
  // Covers the indices present now. Later calls keep existing submeshes, so code that adds indices
  // afterwards has to adjust these itself.
  if (submeshes.empty()) submeshes.push_back({0, uint32_t(indices.size())});
  // An empty mesh, such as the None shape, has no first position to start from and gets a zero
  // box.
  if (positions.empty()) {
    boundsMin = boundsMax = Vec3{};
  } else {
    boundsMin = boundsMax = positions[0];
    for (const Vec3& p : positions) {
      boundsMin = {std::min(boundsMin.x, p.x), std::min(boundsMin.y, p.y), std::min(boundsMin.z, p.z)};
      boundsMax = {std::max(boundsMax.x, p.x), std::max(boundsMax.y, p.y), std::max(boundsMax.z, p.z)};
    }
  }
  // A new mesh therefore leaves here with version 2, and calling finish() again after editing the
  // arrays also marks them for upload.
  ++version;
}

// --- primitives ------------------------------------------------------------------------------

namespace {

// The corners must run clockwise seen from the side n points to. Each quad gets four vertices of
// its own, so neighbouring faces keep separate normals and a hard edge. uvScale is the face's size
// in units: a 3 x 2 face has coordinates up to (3, 2), or one repeat per unit.
void addQuad(Mesh& m, Vec3 a, Vec3 b, Vec3 c, Vec3 d, Vec3 n, Vec2 uvScale) {
  const auto base = uint32_t(m.positions.size());
  for (Vec3 p : {a, b, c, d}) {
    m.positions.push_back(p);
    m.normals.push_back(n);
  }
  m.uvs.insert(m.uvs.end(), {{0, 0}, {0, uvScale.y}, {uvScale.x, uvScale.y}, {uvScale.x, 0}});
  m.indices.insert(m.indices.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
}

// A face split into a grid of cells no longer than kCell units: huge single triangles that
// cross the near plane (a level's ground seen from above) clip badly on some software
// rasterizers, and smaller cells keep depth precision even across the face.
constexpr float kCell = 8.f;

void addGrid(Mesh& m, Vec3 a, Vec3 b, Vec3 c, Vec3 d, Vec3 n, Vec2 uvScale) {
  // a..d: bottom-left, top-left, top-right, bottom-right.
  const int nu = std::clamp(int(std::ceil(distance(a, d) / kCell)), 1, 64);
  const int nv = std::clamp(int(std::ceil(distance(a, b) / kCell)), 1, 64);
  if (nu == 1 && nv == 1) return addQuad(m, a, b, c, d, n, uvScale);
  const auto base = uint32_t(m.positions.size());
  for (int j = 0; j <= nv; ++j)
    for (int i = 0; i <= nu; ++i) {
      const float u = float(i) / float(nu), v = float(j) / float(nv);
      // Walks along the bottom and top edges by u, then between those two points by v.
      // Neighbouring cells share these vertices, which gives (nu + 1) * (nv + 1) in all.
      const Vec3 bottom = a + (d - a) * u, top = b + (c - b) * u;
      m.positions.push_back(bottom + (top - bottom) * v);
      m.normals.push_back(n);
      m.uvs.push_back({u * uvScale.x, v * uvScale.y});
    }
  const auto row = uint32_t(nu + 1);
  for (uint32_t j = 0; j < uint32_t(nv); ++j)
    for (uint32_t i = 0; i < uint32_t(nu); ++i) {
      // p is the cell's bottom-left corner and p + row the one above it. With nu = 3 a row has 4
      // vertices, so the first cell gives 0, 4, 5 and 0, 5, 1, the same winding as addQuad.
      const uint32_t p = base + j * row + i;
      m.indices.insert(m.indices.end(), {p, p + row, p + row + 1, p, p + row + 1, p + 1});
    }
}

// Each face passes its own width and height as the texture scale, so the left and right faces use
// z where the front and back use x. The corner order decides the winding while the normal is given
// separately, so both must be changed together.
void buildBox(Mesh& m, Vec3 s) {
  const Vec3 h = s * 0.5f;
  // Each face: corners bottom-left, top-left, top-right, bottom-right seen from outside.
  addGrid(m, {-h.x, -h.y, -h.z}, {-h.x, h.y, -h.z}, {h.x, h.y, -h.z}, {h.x, -h.y, -h.z}, Vec3::back(),
          {s.x, s.y});
  addGrid(m, {h.x, -h.y, h.z}, {h.x, h.y, h.z}, {-h.x, h.y, h.z}, {-h.x, -h.y, h.z}, Vec3::forward(),
          {s.x, s.y});
  addGrid(m, {-h.x, -h.y, h.z}, {-h.x, h.y, h.z}, {-h.x, h.y, -h.z}, {-h.x, -h.y, -h.z}, Vec3::left(),
          {s.z, s.y});
  addGrid(m, {h.x, -h.y, -h.z}, {h.x, h.y, -h.z}, {h.x, h.y, h.z}, {h.x, -h.y, h.z}, Vec3::right(),
          {s.z, s.y});
  addGrid(m, {-h.x, h.y, -h.z}, {-h.x, h.y, h.z}, {h.x, h.y, h.z}, {h.x, h.y, -h.z}, Vec3::up(), {s.x, s.z});
  addGrid(m, {-h.x, -h.y, h.z}, {-h.x, -h.y, -h.z}, {h.x, -h.y, -h.z}, {h.x, -h.y, h.z}, Vec3::down(),
          {s.x, s.z});
}

// Latitude rings of a sphere (halfSpan 0) or a capsule (the two hemispheres pushed apart by
// halfSpan along Y), `stacks` even.
void buildRounded(Mesh& m, float radius, float halfSpan, int slices, int stacks) {
  struct Ring {
    float theta;
    float offset;
  };
  std::vector<Ring> rings;
  for (int i = 0; i <= stacks / 2; ++i)
    rings.push_back({-90.f + 180.f * float(i) / float(stacks), -halfSpan});
  for (int i = stacks / 2 + (halfSpan > 0 ? 0 : 1); i <= stacks; ++i)
    rings.push_back({-90.f + 180.f * float(i) / float(stacks), halfSpan});
  const float totalHeight = 2 * (radius + halfSpan);
  for (const Ring& r : rings) {
    const float t = r.theta * kDeg2Rad;
    for (int k = 0; k <= slices; ++k) {
      const float phi = 2 * kPi * float(k) / float(slices);
      const Vec3 n{std::cos(t) * std::sin(phi), std::sin(t), std::cos(t) * std::cos(phi)};
      const Vec3 p = n * radius + Vec3{0, r.offset, 0};
      m.positions.push_back(p);
      m.normals.push_back(n);
      m.uvs.push_back(
          {float(k) / float(slices), totalHeight > 0 ? (p.y + totalHeight / 2) / totalHeight : 0});
    }
  }
  const auto row = uint32_t(slices + 1);
  for (uint32_t j = 0; j + 1 < rings.size(); ++j)
    for (uint32_t k = 0; k < uint32_t(slices); ++k) {
      const uint32_t a = j * row + k, b = a + 1, c = a + row + 1, d = a + row;
      m.indices.insert(m.indices.end(), {a, c, d, a, b, c});
    }
}

void buildCylinder(Mesh& m, float radius, float height, int slices) {
  const float h = height / 2;
  for (int side = 0; side < 2; ++side) {
    const auto base = uint32_t(m.positions.size());
    for (int k = 0; k <= slices; ++k) {
      const float phi = 2 * kPi * float(k) / float(slices);
      const Vec3 n{std::sin(phi), 0, std::cos(phi)};
      const float y = side == 0 ? -h : h;
      m.positions.push_back(n * radius + Vec3{0, y, 0});
      m.normals.push_back(n);
      m.uvs.push_back({float(k) / float(slices), float(side)});
    }
    if (side == 1)
      for (uint32_t k = 0; k < uint32_t(slices); ++k) {
        const uint32_t a = k, b = k + 1, c = base + k + 1, d = base + k;
        m.indices.insert(m.indices.end(), {a, c, d, a, b, c});
      }
  }
  for (int cap = 0; cap < 2; ++cap) {
    const float y = cap == 0 ? -h : h;
    const Vec3 n = cap == 0 ? Vec3::down() : Vec3::up();
    const auto centre = uint32_t(m.positions.size());
    m.positions.push_back({0, y, 0});
    m.normals.push_back(n);
    m.uvs.push_back({0.5f, 0.5f});
    for (int k = 0; k <= slices; ++k) {
      const float phi = 2 * kPi * float(k) / float(slices);
      m.positions.push_back({std::sin(phi) * radius, y, std::cos(phi) * radius});
      m.normals.push_back(n);
      m.uvs.push_back({0.5f + 0.5f * std::sin(phi), 0.5f + 0.5f * std::cos(phi)});
    }
    // Clockwise seen from outside: the top cap from above, the bottom one from below.
    for (uint32_t k = 0; k < uint32_t(slices); ++k) {
      if (cap == 1)
        m.indices.insert(m.indices.end(), {centre, centre + 1 + k, centre + 2 + k});
      else
        m.indices.insert(m.indices.end(), {centre, centre + 2 + k, centre + 1 + k});
    }
  }
}

}  // namespace

std::shared_ptr<Mesh> Mesh::primitive(PrimitiveShape shape, Vec3 size) {
  auto m = std::make_shared<Mesh>();
  const Vec3 s{std::fabs(size.x), std::fabs(size.y), std::fabs(size.z)};
  switch (shape) {
    case PrimitiveShape::None:
      break;
    case PrimitiveShape::Box:
      buildBox(*m, s);
      break;
    case PrimitiveShape::Sphere:
      buildRounded(*m, s.x / 2, 0, 24, 12);
      break;
    case PrimitiveShape::Capsule: {
      const float r = s.x / 2;
      buildRounded(*m, r, std::max(0.f, s.y / 2 - r), 20, 10);
      break;
    }
    case PrimitiveShape::Plane:
      addQuad(*m, {-s.x / 2, 0, -s.z / 2}, {-s.x / 2, 0, s.z / 2}, {s.x / 2, 0, s.z / 2},
              {s.x / 2, 0, -s.z / 2}, Vec3::up(), {s.x, s.z});
      break;
    case PrimitiveShape::Cylinder:
      buildCylinder(*m, s.x / 2, s.y, 20);
      break;
  }
  m->doubleSided = shape == PrimitiveShape::Plane;
  m->finish();
  return m;
}

// --- primitive cache -------------------------------------------------------------------------

std::shared_ptr<const Mesh> Mesh::cachedPrimitive(PrimitiveShape shape, Vec3 size) {
  // Levels reuse a handful of sizes; the cache keeps one mesh (and so one GPU buffer) each.
  using Key = std::tuple<int, float, float, float>;
  // Weak pointers let a mesh go once its last user drops it. The key holds the size as given, so
  // spheres of (1, 1, 1) and (1, 2, 1) are separate entries although they look the same.
  static std::map<Key, std::weak_ptr<const Mesh>> cache;
  const Key key{int(shape), size.x, size.y, size.z};
  if (auto it = cache.find(key); it != cache.end())
    if (auto m = it->second.lock()) return m;
  std::shared_ptr<const Mesh> m = primitive(shape, size);
  cache[key] = m;
  // Entries of freed meshes stay behind until the map passes 4096, when they are swept out. The
  // new mesh survives the sweep because m still holds it.
  if (cache.size() > 4096)
    for (auto it = cache.begin(); it != cache.end();)
      it = it->second.expired() ? cache.erase(it) : std::next(it);
  return m;
}

// --- parsing and loading ---------------------------------------------------------------------

namespace {
// Reads exactly n numbers into floats that must lie side by side from `out`. A failure can leave
// some of them written; parse() then throws the whole mesh away.
bool readFloats(const json::Json& v, float* out, int n) {
  if (!v.is_array() || int(v.size()) != n) return false;
  for (int i = 0; i < n; ++i) {
    if (!v[size_t(i)].is_number()) return false;
    out[i] = v[size_t(i)].get<float>();
    // Tested after the conversion, since a number such as 1e300 is finite as a double but too
    // large for a float.
    if (!std::isfinite(out[i])) return false;
  }
  return true;
}
}  // namespace

std::shared_ptr<Mesh> Mesh::parse(const json::Json& in, std::string& error) {
  if (!in.is_object()) return error = "a mesh must be a JSON object", nullptr;
  auto m = std::make_shared<Mesh>();
  auto verts = in.find("vertices");
  auto idx = in.find("indices");
  if (verts == in.end() || !verts->is_array()) return error = "\"vertices\" must be an array", nullptr;
  if (idx == in.end() || !idx->is_array()) return error = "\"indices\" must be an array", nullptr;
  // The limits are checked before any array is sized from the file.
  if (verts->size() > kMaxVertices) return error = "too many vertices", nullptr;
  if (idx->size() > kMaxIndices) return error = "too many indices", nullptr;
  if (idx->size() % 3 != 0) return error = "index count is not a multiple of 3", nullptr;
  m->positions.resize(verts->size());
  for (size_t i = 0; i < verts->size(); ++i)
    if (!readFloats((*verts)[i], &m->positions[i].x, 3))
      return error = "vertices[" + std::to_string(i) + "] is not three finite numbers", nullptr;
  m->indices.reserve(idx->size());
  for (size_t i = 0; i < idx->size(); ++i) {
    const auto& v = (*idx)[i];
    // The type is tested before the value is read, and the sign before the cast to unsigned, where
    // -1 would become a huge number. With 3 vertices, 0 to 2 pass. finish() relies on this check
    // when it looks up positions.
    if (!v.is_number_integer() || v.get<int64_t>() < 0 || uint64_t(v.get<int64_t>()) >= m->positions.size())
      return error = "indices[" + std::to_string(i) + "] is not a vertex index", nullptr;
    m->indices.push_back(uint32_t(v.get<int64_t>()));
  }
  // null counts as absent, and finish() then computes the normals. An array of the wrong length is
  // an error rather than a reason to compute them.
  if (auto n = in.find("normals"); n != in.end() && !n->is_null()) {
    if (!n->is_array() || n->size() != m->positions.size())
      return error = "\"normals\" must have one entry per vertex", nullptr;
    m->normals.resize(n->size());
    for (size_t i = 0; i < n->size(); ++i)
      if (!readFloats((*n)[i], &m->normals[i].x, 3))
        return error = "normals[" + std::to_string(i) + "] is not three finite numbers", nullptr;
  }
  if (auto u = in.find("uvs"); u != in.end() && !u->is_null()) {
    if (!u->is_array() || u->size() != m->positions.size())
      return error = "\"uvs\" must have one entry per vertex", nullptr;
    m->uvs.resize(u->size());
    for (size_t i = 0; i < u->size(); ++i)
      if (!readFloats((*u)[i], &m->uvs[i].x, 2))
        return error = "uvs[" + std::to_string(i) + "] is not two finite numbers", nullptr;
  }
  // An empty array is accepted and ends up like a missing one, with finish() adding a submesh of
  // all indices.
  if (auto s = in.find("submeshes"); s != in.end() && !s->is_null()) {
    if (!s->is_array() || s->size() > kMaxSubmeshes)
      return error = "\"submeshes\" must be a short array", nullptr;
    for (size_t i = 0; i < s->size(); ++i) {
      const auto& e = (*s)[i];
      if (!e.is_array() || e.size() != 2 || !e[0].is_number_unsigned() || !e[1].is_number_unsigned())
        return error = "submeshes[" + std::to_string(i) + "] must be [firstIndex, indexCount]", nullptr;
      const uint64_t first = e[0].get<uint64_t>(), count = e[1].get<uint64_t>();
      // Subtracting avoids first + count, which could wrap round; the test before it keeps the
      // difference from going below zero. With 12 indices [6, 6] passes and [6, 9] fails, as only
      // 6 remain. Both numbers must be multiples of 3 so that a submesh holds whole triangles.
      if (first > m->indices.size() || count > m->indices.size() - first || first % 3 || count % 3)
        return error = "submeshes[" + std::to_string(i) + "] is outside the indices", nullptr;
      m->submeshes.push_back({uint32_t(first), uint32_t(count)});
    }
  }
  // Comes last because it fills in whatever the file left out, working from the checked arrays.
  m->finish();
  return m;
}

// While anything holds the mesh, callers naming the same path get the same object, so an edit
// shows for all of them. Failures are not stored and are tried again on the next call.
std::shared_ptr<Mesh> Mesh::load(std::string_view path) {
  static std::map<std::string, std::weak_ptr<Mesh>, std::less<>> cache;
  if (auto it = cache.find(path); it != cache.end())
    if (auto m = it->second.lock()) return m;
  // "<path>.mesh.json" is a JSON text to the resource system, found as "<path>.mesh".
  auto text = resources::load<TextAsset>(std::string(path) + ".mesh");
  if (!text) {
    log::warning("mesh " + std::string(path) + " not found");
    return nullptr;
  }
  json::Json j = json::parse(text->text());
  // Preset for text that is not JSON, where parse() does not run; otherwise parse() puts its own
  // message here when it fails.
  std::string error = "not valid JSON";
  std::shared_ptr<Mesh> m = j.is_discarded() ? nullptr : parse(j, error);
  if (!m) {
    log::warning("mesh " + std::string(path) + ": " + error);
    return nullptr;
  }
  cache[std::string(path)] = m;
  return m;
}

}  // namespace ls::render

// --- codec -----------------------------------------------------------------------------------

namespace ls::json {
namespace {
// Indexed by the number of the PrimitiveShape value, so the order must follow the enum. A new
// shape also needs the two limits in read() raised.
const char* const kShapeNames[] = {"none", "box", "sphere", "capsule", "plane", "cylinder"};
}

void Codec<ls::render::PrimitiveShape>::write(Json& out, ls::render::PrimitiveShape s) {
  out = kShapeNames[int(s)];
}

bool Codec<ls::render::PrimitiveShape>::read(const Json& in, ls::render::PrimitiveShape& s,
                                             ReadContext& ctx) {
  // Names must match exactly, so "Box" is refused. Numbers from 0 to 5 are accepted as well, and s
  // keeps its old value when the read fails.
  if (in.is_string()) {
    const auto& t = in.get_ref<const std::string&>();
    for (int i = 0; i < 6; ++i)
      if (t == kShapeNames[i]) {
        s = ls::render::PrimitiveShape(i);
        return true;
      }
    return ctx.fail("unknown shape \"" + t + "\"");
  }
  int32_t v = 0;
  if (!Codec<int32_t>::read(in, v, ctx)) return false;
  if (v < 0 || v > 5) return ctx.fail("shape out of range");
  s = ls::render::PrimitiveShape(v);
  return true;
}
}  // namespace ls::json
