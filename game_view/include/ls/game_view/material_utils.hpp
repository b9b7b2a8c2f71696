#pragma once
// The material members of Utils, beside the renderers they change (util itself does not see
// drawing).
#include <memory>

#include "ls/engine/object.hpp"
#include "ls/render/material.hpp"

namespace longshot::Utils {

/// Every renderer on `targetGo` and its active descendants gets an empty material list.
void RemoveAllMaterials(ls::SceneObject* targetGo);
/// One new copy of `templateMaterial` becomes the last material of every renderer on `targetGo`
/// and its active descendants (the same copy for all of them). Nothing without a material.
void AddMaterial(ls::SceneObject* targetGo, const std::shared_ptr<ls::render::Material>& templateMaterial);

}  // namespace longshot::Utils
