// Level dressing: renderers for gameplay geometry that has none, by the scene's look rules.
#include <map>

#include "ls/game_view/game_view.hpp"
#include "ls/nav/geometry.hpp"
#include "ls/physics/collider.hpp"
#include "ls/render/components.hpp"

namespace ls::view {

namespace {
// Ground below the course that only has a collider (lowlands, pits) reads as darker grass.
constexpr Color kPlainBoxColor{0.3f, 0.42f, 0.26f, 1};
// A blob shadow reaches a little beyond the box it lies under, as a soft contact shadow does.
constexpr float kBlobMargin = 0.8f;

std::shared_ptr<render::Material> materialFor(Color c) {
  // One shared material per colour, as a hand-made level would have.
  static std::map<uint32_t, std::weak_ptr<render::Material>> cache;
  const uint32_t key = c.toRgba8();
  if (auto m = cache[key].lock()) return m;
  auto m = std::make_shared<render::Material>(c);
  cache[key] = m;
  return m;
}

const LevelLook* sceneLook() {
  for (LevelLook* look : findComponents<LevelLook>(true))
    if (look->enabled()) return look;
  return nullptr;
}

/// The rule's materials when it names any that loaded, else the plain colour.
std::vector<std::shared_ptr<render::Material>> materialsFor(const LookRule* rule, Color fallback) {
  std::vector<std::shared_ptr<render::Material>> out;
  if (rule)
    for (const auto& m : rule->materials)
      if (m) out.push_back(m);
  if (out.empty()) out.push_back(materialFor(fallback));
  return out;
}

void addBlob(SceneObject& o, Vec3 center, Vec3 size) {
  if (o.getComponent<BlobShadow>()) return;
  auto& blob = o.addComponent<BlobShadow>();
  blob.size = {size.x + kBlobMargin, size.z + kBlobMargin};
  blob.center = center - Vec3{0, size.y * 0.5f, 0};
}
}  // namespace

bool matchesName(std::string_view pattern, std::string_view name) {
  // Greedy matching with backtracking to the last '*': linear for the patterns levels use.
  size_t p = 0, n = 0, star = std::string_view::npos, resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
    } else if (p < pattern.size() && pattern[p] == name[n]) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

const LookRule* LevelLook::ruleFor(std::string_view name) const {
  for (const LookRule& r : rules)
    if (matchesName(r.match, name)) return &r;
  return nullptr;
}

void LevelDressing::sceneLoaded(Scene&) {
  dress();
}

int LevelDressing::dress() {
  int added = 0;
  const LevelLook* look = sceneLook();
  std::vector<SceneObject*> objects;
  forEachObject(true, [&](SceneObject& o) { objects.push_back(&o); });
  for (SceneObject* o : objects) {
    if (o->getComponent<Renderer>()) continue;
    const LookRule* rule = look ? look->ruleFor(o->name()) : nullptr;
    if (auto* g = o->getComponent<nav::NavGeometry>()) {
      auto& mr = o->addComponent<MeshRenderer>();
      mr.sharedMaterials = materialsFor(rule, g->color);
      mr.castShadows = !rule || rule->castShadows;
      mr.receiveShadows = !rule || rule->receiveShadows;
      if (g->kind == nav::NavShape::box) {
        mr.shape = render::PrimitiveShape::Box;
        mr.size = g->size;
        mr.center = g->center;
        if (rule && rule->blob) addBlob(*o, g->center, g->size);
      } else {
        auto mesh = std::make_shared<render::Mesh>();
        mesh->positions = g->vertices;
        for (int32_t i : g->indices)
          if (i >= 0 && size_t(i) < g->vertices.size()) mesh->indices.push_back(uint32_t(i));
        mesh->indices.resize(mesh->indices.size() / 3 * 3);
        mesh->finish();
        mr.setMesh(mesh);
      }
      ++added;
    } else if (auto* b = o->getComponent<BoxCollider>(); b && !b->isTrigger) {
      auto& mr = o->addComponent<MeshRenderer>();
      mr.sharedMaterials = materialsFor(rule, kPlainBoxColor);
      mr.castShadows = !rule || rule->castShadows;
      mr.receiveShadows = !rule || rule->receiveShadows;
      mr.size = b->size;
      mr.center = b->center;
      if (rule && rule->blob) addBlob(*o, b->center, b->size);
      ++added;
    }
  }
  return added;
}

}  // namespace ls::view
