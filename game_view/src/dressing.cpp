// Level dressing: renderers for gameplay geometry that has none.
#include <map>

#include "ls/game_view/game_view.hpp"
#include "ls/nav/geometry.hpp"
#include "ls/physics/collider.hpp"
#include "ls/render/components.hpp"

namespace ls::view {

namespace {
// Ground below the course that only has a collider (lowlands, pits) reads as darker grass.
constexpr Color kPlainBoxColor{0.3f, 0.42f, 0.26f, 1};

std::shared_ptr<render::Material> materialFor(Color c) {
  // One shared material per colour, as a hand-made level would have.
  static std::map<uint32_t, std::weak_ptr<render::Material>> cache;
  const uint32_t key = c.toRgba8();
  if (auto m = cache[key].lock()) return m;
  auto m = std::make_shared<render::Material>(c);
  cache[key] = m;
  return m;
}
}  // namespace

void LevelDressing::sceneLoaded(Scene&) {
  dress();
}

int LevelDressing::dress() {
  int added = 0;
  std::vector<SceneObject*> objects;
  forEachObject(true, [&](SceneObject& o) { objects.push_back(&o); });
  for (SceneObject* o : objects) {
    if (o->getComponent<Renderer>()) continue;
    if (auto* g = o->getComponent<nav::NavGeometry>()) {
      auto& mr = o->addComponent<MeshRenderer>();
      mr.sharedMaterials = {materialFor(g->color)};
      if (g->kind == nav::NavShape::box) {
        mr.shape = render::PrimitiveShape::Box;
        mr.size = g->size;
        mr.center = g->center;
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
      mr.sharedMaterials = {materialFor(kPlainBoxColor)};
      mr.size = b->size;
      mr.center = b->center;
      ++added;
    }
  }
  return added;
}

}  // namespace ls::view
