// Renderer, MeshRenderer, Light, Sky and BlobShadow; registration for content files.
#include "ls/render/components.hpp"

#include <fstream>
#include <sstream>

#include "ls/core/log.hpp"
#include "named_enum.hpp"

namespace ls {

// The first shared material is copied once and the copy takes its place in slot 0, so the caller
// can change it without touching other users. An empty list or slot gives nullptr.
render::Material* Renderer::material() {
  if (sharedMaterials.empty() || !sharedMaterials[0]) return nullptr;
  // Comparing the slot with the copy notices when another material has been put there since; that
  // one is then copied in turn, so edits reach the material in use.
  if (!owned_.p || sharedMaterials[0] != owned_.p) {
    owned_.p = sharedMaterials[0]->copy();
    sharedMaterials[0] = owned_.p;
  }
  return owned_.p.get();
}

std::shared_ptr<const render::Mesh> MeshRenderer::resolvedMesh() const {
  if (custom_) return custom_;
  if (!mesh.empty()) {
    if (cache_ && cachePath_ == mesh) return cache_;
    cache_ = render::Mesh::load(mesh);
    cachePath_ = mesh;  // remembered even when missing, so a bad path logs once
    cacheShape_ = render::PrimitiveShape::None;
    return cache_;
  }
  if (shape == render::PrimitiveShape::None) return nullptr;
  // A non-empty cachePath_ means the cache holds a mesh from a file, so clearing `mesh` leads back
  // to the primitive.
  if (!cache_ || !cachePath_.empty() || cacheShape_ != shape || !(cacheSize_ == size)) {
    cache_ = render::Mesh::cachedPrimitive(shape, size);
    cachePath_.clear();
    cacheShape_ = shape;
    cacheSize_ = size;
  }
  return cache_;
}

Mat4 MeshRenderer::meshToWorld() const {
  const Mat4& w = object().localToWorld();
  if (center == Vec3{}) return w;
  // The shift applies before the object's transform, so center turns and scales with the object.
  return w * Mat4::translate(center);
}

namespace render {

void registerComponents() {
  registerComponent<MeshRenderer>("MeshRenderer");
  registerComponent<Light>("Light");
  registerComponent<Sky>("Sky");
  registerComponent<BlobShadow>("BlobShadow");
  resources::registerLoader(".png", [](const std::string& file) -> std::shared_ptr<Resource> {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    std::string error;
    // A file that cannot be opened leaves the bytes empty, which decode refuses, so unreadable and
    // damaged files are reported alike.
    auto t = Texture::decode(bytes.str(), error);
    if (!t) log::warning("texture " + file + ": " + error);
    return t;
  });
}

}  // namespace render
}  // namespace ls

namespace ls::json {

namespace {
const char* const kShadowNames[] = {"none", "blob", "map"};
}

void Codec<ls::render::ShadowMode>::write(Json& out, ls::render::ShadowMode m) {
  out = kShadowNames[int(m)];
}

bool Codec<ls::render::ShadowMode>::read(const Json& in, ls::render::ShadowMode& m, ReadContext& ctx) {
  return ls::render::detail::readNamed(in, m, kShadowNames, "shadow mode", ctx);
}

}  // namespace ls::json
