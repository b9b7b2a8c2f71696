// Static geometry merged into few draws: tracking what holds still, grouping and baking.
#include "static_batch.hpp"

#include <cmath>
#include <cstdint>

namespace ls::render {

namespace {

/// FNV-1a over raw bytes: tells whether a group's members changed since it was baked.
void mix(uint64_t& h, const void* data, size_t n) {
  const auto* p = static_cast<const unsigned char*>(data);
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
}
constexpr uint64_t kHashStart = 1469598103934665603ull;

bool sameMatrix(const Mat4& a, const Mat4& b) {
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r)
      if (a.m[c][r] != b.m[c][r]) return false;
  return true;
}

void mixAddress(uint64_t& h, const void* p) {
  const auto u = reinterpret_cast<uintptr_t>(p);
  mix(h, &u, sizeof u);
}

}  // namespace

void StaticBatcher::update(const std::vector<MeshRenderer*>& renderers) {
  ++frame_;
  draws_.clear();
  casters_.clear();
  for (auto& [k, g] : colour_) g.members.clear();
  for (auto& [k, g] : shadow_) g.members.clear();
  auto join = [](Group& g, Member m) {
    if (g.members.empty()) g.signature = kHashStart;
    mixAddress(g.signature, m.renderer);
    mix(g.signature, m.world.m, sizeof m.world.m);
    const Mesh* mesh = m.mesh.get();
    mixAddress(g.signature, mesh);
    mix(g.signature, &mesh->version, sizeof mesh->version);
    mix(g.signature, &m.material, sizeof m.material);
    g.members.push_back(std::move(m));
  };

  for (MeshRenderer* mr : renderers) {
    if (mr->sharedMaterials.empty()) continue;
    auto mesh = mr->resolvedMesh();
    if (!mesh || mesh->indices.empty() || mesh->submeshes.empty()) continue;
    const Mat4 world = mr->meshToWorld();
    const int layer = mr->object().layer();
    Tracked& t = tracked_[mr];
    bool same = t.seen + 1 == frame_ && sameMatrix(t.world, world) && t.mesh == mesh.get() &&
                t.meshVersion == mesh->version && t.layer == layer && t.cast == mr->castShadows &&
                t.receive == mr->receiveShadows && t.lightmap == mr->lightmapIndex &&
                t.lightmapScale == mr->lightmapScale && t.lightmapOffset == mr->lightmapOffset &&
                t.materials.size() == mr->sharedMaterials.size();
    for (size_t i = 0; same && i < t.materials.size(); ++i)
      same = t.materials[i] == mr->sharedMaterials[i].get();
    if (same) {
      ++t.still;
    } else {
      t.world = world;
      t.mesh = mesh.get();
      t.meshVersion = mesh->version;
      t.layer = layer;
      t.cast = mr->castShadows;
      t.receive = mr->receiveShadows;
      t.lightmap = mr->lightmapIndex;
      t.lightmapScale = mr->lightmapScale;
      t.lightmapOffset = mr->lightmapOffset;
      t.materials.clear();
      for (const auto& m : mr->sharedMaterials) t.materials.push_back(m.get());
      t.still = 0;
    }
    t.seen = frame_;

    const Material* first = mr->sharedMaterials[0].get();
    const bool casts = mr->castShadows && first && !first->transparent() && !first->unlit;
    // Transparent surfaces are drawn back to front one by one, so a renderer with any stays apart.
    bool mergeable = enabled_ && t.still >= kStillFrames;
    for (const auto& m : mr->sharedMaterials) mergeable = mergeable && m && !m->transparent();
    if (!mergeable) {
      draws_.push_back({mr, mesh, world, layer, &mr->sharedMaterials, 1});
      if (casts) casters_.push_back({mr, mesh, world, layer, nullptr, 1});
      continue;
    }
    for (size_t i = 0; i < mr->sharedMaterials.size(); ++i) {
      const ColourKey key{layer,
                          mr->sharedMaterials[i].get(),
                          mr->receiveShadows,
                          mr->lightmapIndex,
                          mr->lightmapScale.x,
                          mr->lightmapScale.y,
                          mr->lightmapOffset.x,
                          mr->lightmapOffset.y,
                          mesh->doubleSided};
      Group& g = colour_[key];
      if (g.members.empty()) g.materials = {mr->sharedMaterials[i]};
      join(g, {mr, mesh, world, i});
    }
    if (casts) join(shadow_[layer], {mr, mesh, world, 0});
  }

  auto settle = [this](auto& groups, bool wholeMesh, std::vector<Drawable>& out) {
    for (auto it = groups.begin(); it != groups.end();) {
      Group& g = it->second;
      if (g.members.empty()) {
        it = groups.erase(it);
        continue;
      }
      if (!g.mesh || g.built != g.signature) {
        bake(g, wholeMesh);
        ++bakes_;
      }
      const Member& m = g.members.front();
      out.push_back({m.renderer, g.mesh, Mat4::identity(), m.renderer->object().layer(),
                     wholeMesh ? nullptr : &g.materials, int(g.members.size())});
      ++it;
    }
  };
  settle(colour_, false, draws_);
  settle(shadow_, true, casters_);

  for (auto it = tracked_.begin(); it != tracked_.end();)
    it = it->second.seen == frame_ ? std::next(it) : tracked_.erase(it);
}

void StaticBatcher::bake(Group& g, bool wholeMesh) {
  auto out = std::make_shared<Mesh>();
  out->doubleSided = g.members.front().mesh->doubleSided;
  for (const Member& m : g.members) {
    const Mesh& src = *m.mesh;
    Mesh::Submesh range{0, uint32_t(src.indices.size())};
    if (!wholeMesh) range = src.submeshes[std::min(m.material, src.submeshes.size() - 1)];
    // Normals by the inverse transpose, so that scaled boxes keep their faces' directions; a
    // mirrored placement turns the winding round, which the baked triangles undo.
    const Mat4 inv = m.world.inverse();
    const float det =
        m.world.m[0][0] * (m.world.m[1][1] * m.world.m[2][2] - m.world.m[2][1] * m.world.m[1][2]) -
        m.world.m[1][0] * (m.world.m[0][1] * m.world.m[2][2] - m.world.m[2][1] * m.world.m[0][2]) +
        m.world.m[2][0] * (m.world.m[0][1] * m.world.m[1][2] - m.world.m[1][1] * m.world.m[0][2]);
    const bool flip = det < 0;
    const auto base = uint32_t(out->positions.size());
    for (size_t i = 0; i < src.positions.size(); ++i) {
      out->positions.push_back(m.world.transformPoint(src.positions[i]));
      const Vec3 n = i < src.normals.size() ? src.normals[i] : Vec3::up();
      const Vec3 wn{inv.m[0][0] * n.x + inv.m[0][1] * n.y + inv.m[0][2] * n.z,
                    inv.m[1][0] * n.x + inv.m[1][1] * n.y + inv.m[1][2] * n.z,
                    inv.m[2][0] * n.x + inv.m[2][1] * n.y + inv.m[2][2] * n.z};
      out->normals.push_back(wn.normalized());
      out->uvs.push_back(i < src.uvs.size() ? src.uvs[i] : Vec2{});
    }
    const uint32_t end =
        std::min<uint32_t>(range.firstIndex + range.indexCount, uint32_t(src.indices.size()));
    for (uint32_t i = range.firstIndex; i + 3 <= end; i += 3) {
      const uint32_t a = src.indices[i], b = src.indices[i + 1], c = src.indices[i + 2];
      const auto n = uint32_t(src.positions.size());
      if (a >= n || b >= n || c >= n) continue;
      out->indices.insert(out->indices.end(), {base + a, base + (flip ? c : b), base + (flip ? b : c)});
    }
  }
  out->finish();
  g.mesh = std::move(out);
  g.built = g.signature;
}

}  // namespace ls::render
