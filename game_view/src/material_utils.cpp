/*
 * Edits the material lists of the renderers on an object and below it. Both public functions
 * gather those renderers through one helper, then either empty each list or append to it, and do
 * nothing on a null object.
 */
#include "ls/game_view/material_utils.hpp"

#include <vector>

#include "ls/render/components.hpp"

namespace longshot::Utils {

namespace {
/// The renderers of the object itself (active or not) and of its active descendants.
std::vector<ls::Renderer*> renderers(ls::SceneObject& target) {
  std::vector<ls::Renderer*> out = target.getComponents<ls::Renderer>();
  for (ls::SceneObject* child : target.children())
    for (ls::Renderer* r : child->getComponentsInChildren<ls::Renderer>(false)) out.push_back(r);
  return out;
}
}  // namespace

void RemoveAllMaterials(ls::SceneObject* targetGo) {
  if (!targetGo) return;
  for (ls::Renderer* r : renderers(*targetGo)) r->setSharedMaterials({});
}

void AddMaterial(ls::SceneObject* targetGo, const std::shared_ptr<ls::render::Material>& templateMaterial) {
  if (!targetGo || !templateMaterial) return;
  // Copied once, before the loop, so the renderers share an instance separate from the template.
  const std::shared_ptr<ls::render::Material> copy = templateMaterial->copy();
  for (ls::Renderer* r : renderers(*targetGo)) r->sharedMaterials.push_back(copy);
}

}  // namespace longshot::Utils
