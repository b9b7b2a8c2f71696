#pragma once
// Textures and materials.
//
// Sections: Texture, Material, JSON codec.
//
// A material is shared: renderers hold std::shared_ptr<Material>, and a template copy or a
// second renderer that names the same material file draws with the same object, so changing it
// changes every user. Code that wants its own variant makes a copy (Material::copy, or
// Renderer::material(), which swaps in a private copy of the first shared material).
//
// Material file, content/resources/<Path>.mat.json:
//   { "color": [r, g, b, a] or "#rrggbb", "texture": "Textures/Ground", "textureScale": [1, 1],
//     "textureOffset": [0, 0], "textureScroll": [0, 0], "specular": 0, "shininess": 32,
//     "blend": "opaque" | "alpha" | "additive", "unlit": false }
// Texture files are PNG images, content/resources/<Path>.png. Primitive shapes measure their
// texture coordinates in units, so textureScale is repeats per unit on a box of any size.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ls/core/json.hpp"
#include "ls/engine/math.hpp"
#include "ls/engine/resources.hpp"

namespace ls::render {

// --- Texture ---------------------------------------------------------------------------------

/// RGBA8 pixels, rows from the top. The renderer uploads a texture on first use and again
/// whenever `version` changes (glyph atlases grow while text appears).
class Texture final : public Resource {
 public:
  /// Largest side accepted from a file or from code; bigger images are refused.
  static constexpr int kMaxSide = 8192;

  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;  // width * height * 4
  uint64_t version = 1;
  bool linearFilter = true;
  bool repeat = true;

  /// A texture from pixels (copied); nullptr when the size is not 1..kMaxSide or the data is short.
  static std::shared_ptr<Texture> fromPixels(int width, int height, const uint8_t* rgba, size_t bytes);
  /// Decodes PNG (or other stb_image formats) bytes; nullptr with `error` set on bad data.
  static std::shared_ptr<Texture> decode(std::string_view bytes, std::string& error);
  /// The texture at a resource path ("Textures/Ground"), cached by the resource system; nullptr
  /// and one log line when missing.
  static std::shared_ptr<Texture> load(std::string_view path);

  /// What a quad with these texture coordinates (v from the bottom, within 0..1) shows of the
  /// texture, judged by every texel it can sample (one beyond for filtering, rounded out to
  /// 2 × 2 blocks): only fully clear texels, only fully opaque ones, or a mix. A clear region
  /// of a blended quad changes nothing; an opaque one of an opaque colour needs no blending.
  enum class Cover { Clear, Opaque, Mixed };
  Cover coverOver(Vec2 uvMin, Vec2 uvMax) const;
  bool opaqueOver(Vec2 uvMin, Vec2 uvMax) const { return coverOver(uvMin, uvMax) == Cover::Opaque; }

 private:
  // Per 2 × 2 block of texels: blocks with a texel not fully opaque, and blocks with a texel not
  // fully clear, each summed over the rectangle from the top-left corner (rows of blocks + 1),
  // built on first use for this version of the pixels.
  mutable std::vector<uint32_t> seeThrough_, visible_;
  mutable uint64_t coverVersion_ = 0;
};

// --- Material --------------------------------------------------------------------------------

enum class Blend : int32_t { Opaque = 0, Alpha = 1, Additive = 2 };

class Material final : public Resource {
 public:
  Color color = Color::white();
  /// Resource path of a texture; empty for none.
  std::string texture;
  Vec2 textureScale{1, 1};
  Vec2 textureOffset{0, 0};
  /// Texture offset added per second of unscaled time (flowing water).
  Vec2 textureScroll{0, 0};
  /// Strength (0..1) and exponent of the sun's highlight; 0 for matt surfaces.
  float specular = 0.f;
  float shininess = 32.f;
  Blend blend = Blend::Opaque;
  /// Unlit materials ignore lights (effects, sky objects).
  bool unlit = false;
  /// Resource path the material was loaded from; empty for inline materials and copies.
  std::string source;

  Material() = default;
  explicit Material(Color c) : color(c) {}
  /// A new material with the same settings (not shared with anyone).
  std::shared_ptr<Material> copy() const;
  /// Drawn in the transparent pass (blended, after every opaque object).
  bool transparent() const { return blend != Blend::Opaque || color.a < 0.999f; }

  /// Reads a material object (the file format above); nullptr with `error` set on bad data.
  static std::shared_ptr<Material> parse(const json::Json& in, std::string& error);
  /// The material at a resource path ("Materials/Ground"): one shared object per path while
  /// anything holds it; nullptr and one log line when missing or malformed.
  static std::shared_ptr<Material> load(std::string_view path);
};

}  // namespace ls::render

namespace ls::json {
/// A material field: a resource path (shared), an inline material object (owned by the
/// component and its template copies), or null.
template <>
struct Codec<std::shared_ptr<ls::render::Material>> {
  static void write(Json& out, const std::shared_ptr<ls::render::Material>& m);
  static bool read(const Json& in, std::shared_ptr<ls::render::Material>& m, ReadContext& ctx);
};
template <>
struct Codec<ls::render::Blend> {
  static void write(Json& out, ls::render::Blend b);
  static bool read(const Json& in, ls::render::Blend& b, ReadContext& ctx);
};

}  // namespace ls::json
