// UI panels as draw batches: textures by path, glyph atlases per font.
//
// Sections: textures, glyph atlases, collect.
#include <chrono>
#include <map>
#include <unordered_map>

#include "ls/core/log.hpp"
#include "ls/game_view/game_view.hpp"
#include "ls/uikit/label.hpp"
#include "ls/uikit/widget.hpp"

namespace ls::view {

namespace {

// Glyphs are baked once at this pixel height and scaled to each label's size.
constexpr float kBakeSize = 32.f;
constexpr int kMaxAtlasSide = 2048;

struct GlyphAtlas {
  std::shared_ptr<ui::Font> font;
  std::shared_ptr<render::Texture> texture;
  std::vector<uint32_t> codepoints;
  std::unordered_map<uint32_t, Vec4> uv;  // u0, v0, u1, v1 (v from the bottom)
  int side = 256;
  bool full = false;  // the largest atlas could not hold every glyph seen

  void ensure(const std::vector<uint32_t>& wanted) {
    bool added = false;
    for (uint32_t cp : wanted)
      if (!uv.count(cp) && std::find(codepoints.begin(), codepoints.end(), cp) == codepoints.end()) {
        codepoints.push_back(cp);
        added = true;
      }
    if (!added || full) return;
    std::vector<uint8_t> alpha;
    std::vector<ui::Font::BakedGlyph> baked;
    while (!font->bake(codepoints, kBakeSize, side, side, alpha, baked)) {
      if (side >= kMaxAtlasSide) {
        log::warning("ui: too many distinct glyphs for one font atlas; later ones are not drawn");
        full = true;
        codepoints.resize(uv.size());
        return;
      }
      side *= 2;
    }
    std::vector<uint8_t> rgba(alpha.size() * 4, 255);
    for (size_t i = 0; i < alpha.size(); ++i) rgba[i * 4 + 3] = alpha[i];
    if (!texture) {
      texture = std::make_shared<render::Texture>();
      texture->repeat = false;
    }
    texture->width = texture->height = side;
    texture->pixels = std::move(rgba);
    ++texture->version;
    uv.clear();
    const float s = float(side);
    for (const auto& g : baked) uv[g.codepoint] = {g.x0 / s, 1.f - g.y1 / s, g.x1 / s, 1.f - g.y0 / s};
  }
};

}  // namespace

struct UiDrawSource::Impl {
  std::map<std::string, std::shared_ptr<render::Texture>, std::less<>> textures;  // null: missing
  std::map<std::string, GlyphAtlas, std::less<>> atlases;
  std::vector<ui::DrawQuad> quads;
  double ms = 0;
  uint64_t msFrame = 0;

  std::shared_ptr<const render::Texture> texture(const std::string& path) {
    if (path.empty() || path.rfind("builtin:", 0) == 0) return nullptr;  // plain colour
    auto it = textures.find(path);
    if (it == textures.end()) it = textures.emplace(path, render::Texture::load(path)).first;
    return it->second;
  }

  GlyphAtlas* atlas(std::string_view fontPath) {
    auto it = atlases.find(fontPath);
    if (it == atlases.end()) {
      GlyphAtlas a;
      a.font = ui::Font::load(fontPath);
      it = atlases.emplace(std::string(fontPath), std::move(a)).first;
    }
    return it->second.font ? &it->second : nullptr;
  }
};

UiDrawSource::UiDrawSource() : impl_(std::make_unique<Impl>()) {}
UiDrawSource::~UiDrawSource() = default;

double UiDrawSource::lastMilliseconds() const {
  return impl_->ms;
}

void UiDrawSource::collect(const Camera& camera, render::DrawList& out) {
  Impl& im = *impl_;
  const auto t0 = std::chrono::steady_clock::now();
  if (im.msFrame != Time::frameCount()) {
    im.msFrame = Time::frameCount();
    im.ms = 0;
  }
  for (ui::Panel* panel : ui::Panel::all()) {
    if (!panel->isActiveAndEnabled() || !camera.cullingMask.contains(panel->object().layer())) continue;
    im.quads = panel->drawList();
    // Glyphs first: every new code point of a font is baked before any quad of it is emitted.
    std::map<std::string_view, std::vector<uint32_t>> wanted;
    for (const auto& q : im.quads)
      if (q.glyph && q.texture.rfind("font:", 0) == 0)
        wanted[std::string_view(q.texture).substr(5)].push_back(q.glyph);
    for (auto& [font, cps] : wanted)
      if (GlyphAtlas* a = im.atlas(font)) a->ensure(cps);

    for (const auto& q : im.quads) {
      render::DrawBatch state;
      state.blend = render::Blend::Alpha;
      state.depthTest = false;
      state.clipped = q.clipped;
      state.clip = q.clip;
      Vec2 uvMin = q.uvMin, uvMax = q.uvMax;
      if (q.glyph) {
        GlyphAtlas* a = q.texture.size() > 5 ? im.atlas(std::string_view(q.texture).substr(5)) : nullptr;
        if (!a) continue;
        auto g = a->uv.find(q.glyph);
        if (g == a->uv.end() || !a->texture) continue;
        state.texture = a->texture;
        uvMin = {g->second.x, g->second.y};
        uvMax = {g->second.z, g->second.w};
      } else {
        state.texture = im.texture(q.texture);
      }
      out.quad(state, q.corners, uvMin, uvMax, q.color);
    }
  }
  im.ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace ls::view
