// Textures (PNG through stb_image) and materials (JSON files and inline objects).
//
// Sections: Texture, Material parsing, material cache, codecs.
#include "ls/render/material.hpp"

#include <stb/stb_image.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>

#include "ls/core/json_reader.hpp"
#include "ls/core/log.hpp"
#include "ls/engine/content.hpp"
#include "named_enum.hpp"

namespace ls::render {

// --- Texture ---------------------------------------------------------------------------------

std::shared_ptr<Texture> Texture::fromPixels(int width, int height, const uint8_t* rgba, size_t bytes) {
  if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) return nullptr;
  const size_t need = size_t(width) * size_t(height) * 4;
  // Data beyond the needed size is ignored: a 2 x 2 texture takes 16 bytes, and fewer are refused.
  if (!rgba || bytes < need) return nullptr;
  auto t = std::make_shared<Texture>();
  t->width = width;
  t->height = height;
  t->pixels.assign(rgba, rgba + need);
  return t;
}

std::shared_ptr<Texture> Texture::decode(std::string_view bytes, std::string& error) {
  // stb takes the length as an int, so a longer buffer has to be turned away before the casts
  // below.
  if (bytes.empty() || bytes.size() > size_t(std::numeric_limits<int>::max())) {
    error = "empty or oversized image data";
    return nullptr;
  }
  int w = 0, h = 0, n = 0;
  const auto* data = reinterpret_cast<const stbi_uc*>(bytes.data());
  // Check the header's size before decoding so a crafted header cannot make stb allocate a huge
  // buffer.
  if (!stbi_info_from_memory(data, int(bytes.size()), &w, &h, &n)) {
    error = std::string("not a readable image: ") + stbi_failure_reason();
    return nullptr;
  }
  if (w < 1 || h < 1 || w > kMaxSide || h > kMaxSide) {
    error = "image size " + std::to_string(w) + "x" + std::to_string(h) + " out of range";
    return nullptr;
  }
  // The final 4 asks for RGBA whatever the file holds. n still reports the file's own channel
  // count, so it must not be used to work out the buffer size.
  stbi_uc* px = stbi_load_from_memory(data, int(bytes.size()), &w, &h, &n, 4);
  if (!px) {
    error = std::string("image decode failed: ") + stbi_failure_reason();
    return nullptr;
  }
  // fromPixels copies the data, so the stb buffer can be freed straight after, whether or not a
  // texture came back.
  auto t = fromPixels(w, h, px, size_t(w) * size_t(h) * 4);
  stbi_image_free(px);
  return t;
}

// The PNG loader set up by registerComponents() does the decoding behind this call, so it has to
// be registered first. The warning here is repeated on each failed call.
std::shared_ptr<Texture> Texture::load(std::string_view path) {
  auto t = resources::load<Texture>(path);
  if (!t) log::warning("texture " + std::string(path) + " not found");
  return t;
}

Texture::Cover Texture::coverOver(Vec2 uvMin, Vec2 uvMax) const {
  if (width < 1 || height < 1 || pixels.size() < size_t(width) * size_t(height) * 4) return Cover::Mixed;
  const float u0 = std::min(uvMin.x, uvMax.x), u1 = std::max(uvMin.x, uvMax.x);
  const float v0 = std::min(uvMin.y, uvMax.y), v1 = std::max(uvMin.y, uvMax.y);
  if (!(u0 >= 0 && v0 >= 0 && u1 <= 1 && v1 <= 1)) return Cover::Mixed;  // NaN or wrapping: unknown
  const int bw = (width + 1) / 2, bh = (height + 1) / 2;
  const size_t row = size_t(bw) + 1;
  if (coverVersion_ != version || seeThrough_.size() != row * (size_t(bh) + 1)) {
    seeThrough_.assign(row * (size_t(bh) + 1), 0);
    visible_.assign(row * (size_t(bh) + 1), 0);
    for (int by = 0; by < bh; ++by) {
      uint32_t runSee = 0, runVis = 0;
      for (int bx = 0; bx < bw; ++bx) {
        bool see = false, vis = false;
        for (int y = by * 2; y < std::min(height, by * 2 + 2); ++y)
          for (int x = bx * 2; x < std::min(width, bx * 2 + 2); ++x) {
            const uint8_t a = pixels[(size_t(y) * size_t(width) + size_t(x)) * 4 + 3];
            see = see || a < 255;
            vis = vis || a > 0;
          }
        runSee += see;
        runVis += vis;
        const size_t at = (size_t(by) + 1) * row + size_t(bx) + 1, above = size_t(by) * row + size_t(bx) + 1;
        seeThrough_[at] = seeThrough_[above] + runSee;
        visible_[at] = visible_[above] + runVis;
      }
    }
    coverVersion_ = version;
  }
  // Texel columns and rows (rows from the top) the quad reaches, one more on each side for the
  // filter's reach, as whole blocks.
  auto clampTo = [](float v, int hi) { return std::clamp(int(v), 0, hi); };
  const int x0 = clampTo(std::floor(u0 * float(width)) - 1, width);
  const int x1 = clampTo(std::ceil(u1 * float(width)) + 1, width);
  const int y0 = clampTo(std::floor((1 - v1) * float(height)) - 1, height);
  const int y1 = clampTo(std::ceil((1 - v0) * float(height)) + 1, height);
  if (x1 <= x0 || y1 <= y0) return Cover::Mixed;
  const int bx0 = x0 / 2, bx1 = (x1 + 1) / 2, by0 = y0 / 2, by1 = (y1 + 1) / 2;
  auto sum = [&](const std::vector<uint32_t>& t) {
    auto at = [&](int x, int y) { return t[size_t(y) * row + size_t(x)]; };
    return at(bx1, by1) - at(bx0, by1) - at(bx1, by0) + at(bx0, by0);
  };
  if (sum(seeThrough_) == 0) return Cover::Opaque;
  if (sum(visible_) == 0) return Cover::Clear;
  return Cover::Mixed;
}

// --- Material parsing ------------------------------------------------------------------------

std::shared_ptr<Material> Material::copy() const {
  auto m = std::make_shared<Material>(*this);
  // With a source left in place the codec would write the copy as a path, and its own settings
  // would be lost on saving.
  m->source.clear();
  return m;
}

std::shared_ptr<Material> Material::parse(const json::Json& in, std::string& error) {
  if (!in.is_object()) {
    error = "a material must be a JSON object";
    return nullptr;
  }
  auto m = std::make_shared<Material>();
  ContentContext ctx;
  // Reads one optional field with the codec of the member's type. An absent key counts as success
  // and keeps the default, so {} is a valid white, opaque material; keys not asked for below are
  // ignored.
  auto field = [&](const char* key, auto& member) {
    auto it = in.find(key);
    if (it == in.end()) return true;
    json::ReadContext::Scope scope(ctx, key);
    return json::Codec<std::decay_t<decltype(member)>>::read(*it, member, ctx);
  };
  // The chain stops at the first field that fails, so the error describes that one and the
  // half-filled material is dropped.
  if (!field("color", m->color) || !field("texture", m->texture) || !field("textureScale", m->textureScale) ||
      !field("textureOffset", m->textureOffset) || !field("textureScroll", m->textureScroll) ||
      !field("specular", m->specular) || !field("shininess", m->shininess) || !field("blend", m->blend) ||
      !field("unlit", m->unlit)) {
    error = ctx.error();
    return nullptr;
  }
  // Out-of-range values would only make the shader produce NaN or blinding highlights.
  m->specular = std::clamp(m->specular, 0.f, 1.f);
  // The exponent has a floor of 1: a file with 0 ends up at 1, and one with 5000 at 1024.
  m->shininess = std::clamp(m->shininess, 1.f, 1024.f);
  return m;
}

// --- material cache --------------------------------------------------------------------------

namespace {
// One material per path while anyone holds it, so every renderer naming the file shares it.
std::map<std::string, std::weak_ptr<Material>, std::less<>>& materialCache() {
  // std::less<> lets find() take a string_view without building a string first.
  static std::map<std::string, std::weak_ptr<Material>, std::less<>> cache;
  return cache;
}
}  // namespace

std::shared_ptr<Material> Material::load(std::string_view path) {
  auto& cache = materialCache();
  // An entry can outlive its material. lock() then gives null and the file is read again, with the
  // new object replacing the stale entry at the end.
  if (auto it = cache.find(path); it != cache.end())
    if (auto m = it->second.lock()) return m;
  // "<path>.mat.json" is a JSON text to the resource system, found as "<path>.mat".
  auto text = resources::load<TextAsset>(std::string(path) + ".mat");
  if (!text) {
    log::warning("material " + std::string(path) + " not found");
    return nullptr;
  }
  json::Json j = json::parse(text->text());
  if (j.is_discarded()) {
    log::warning("material " + std::string(path) + ": not valid JSON");
    return nullptr;
  }
  std::string error;
  auto m = parse(j, error);
  if (!m) {
    log::warning("material " + std::string(path) + ": " + error);
    return nullptr;
  }
  // Set only once parsing has succeeded. This path is what the codec writes, and what tells a
  // shared file material from an inline one.
  m->source = std::string(path);
  // Only successes are stored, so a missing or malformed file is tried again, and logged again, on
  // the next call.
  cache[std::string(path)] = m;
  return m;
}

}  // namespace ls::render

// --- codecs ----------------------------------------------------------------------------------

namespace ls::json {

// Writes the three forms that read() accepts: null for no material, the path for one from a file,
// and a full object for an inline one. Changes made to a material that has a source are not
// written, since only its path goes out.
void Codec<std::shared_ptr<ls::render::Material>>::write(Json& out,
                                                         const std::shared_ptr<ls::render::Material>& m) {
  if (!m) {
    out = nullptr;
  } else if (!m->source.empty()) {
    out = m->source;
  } else {
    out = Json::object();
    Codec<Color>::write(out["color"], m->color);
    out["texture"] = m->texture;
    Codec<Vec2>::write(out["textureScale"], m->textureScale);
    Codec<Vec2>::write(out["textureOffset"], m->textureOffset);
    Codec<Vec2>::write(out["textureScroll"], m->textureScroll);
    out["specular"] = m->specular;
    out["shininess"] = m->shininess;
    Codec<ls::render::Blend>::write(out["blend"], m->blend);
    out["unlit"] = m->unlit;
  }
}

// A path gives the object shared by everyone who names it, while an inline object gives a new
// material on each read.
bool Codec<std::shared_ptr<ls::render::Material>>::read(const Json& in,
                                                        std::shared_ptr<ls::render::Material>& m,
                                                        ReadContext& ctx) {
  if (in.is_null()) {
    m.reset();
    return true;
  }
  if (in.is_string()) {
    m = ls::render::Material::load(in.get_ref<const std::string&>());
    // A missing material file is bad content, not a reason to drop the whole object: the
    // slot stays empty and the load above logged it.
    return true;
  }
  std::string error;
  // Numbers, arrays and other odd values also land here, and parse refuses whatever is not an
  // object. On failure m has already been replaced by null, so the earlier material is gone.
  m = ls::render::Material::parse(in, error);
  if (!m) return ctx.fail(error);
  return true;
}

namespace {
// Indexed by the number of the Blend value, so the order must match the enum: Additive is 2 and
// finds "additive". A new blend mode needs its name at the same position.
const char* const kBlendNames[] = {"opaque", "alpha", "additive"};
}  // namespace

void Codec<ls::render::Blend>::write(Json& out, ls::render::Blend b) {
  out = kBlendNames[int(b)];
}

bool Codec<ls::render::Blend>::read(const Json& in, ls::render::Blend& b, ReadContext& ctx) {
  return ls::render::detail::readNamed(in, b, kBlendNames, "blend", ctx);
}

}  // namespace ls::json
