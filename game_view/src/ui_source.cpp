// UI panels as draw batches: textures by path, glyph atlases per font and size class.
//
// Sections: textures, glyph atlases, collect.
//
// Glyphs are baked at a few pixel heights (kBakeSizes) and each label draws from the smallest
// that is at least as large as the text appears on screen, so big titles stay sharp and small
// text is not shrunk from a huge bitmap.
#include <chrono>
#include <cmath>
#include <iterator>
#include <map>
#include <unordered_map>

#include "ls/core/log.hpp"
#include "ls/game_view/game_view.hpp"
#include "ls/uikit/label.hpp"
#include "ls/uikit/widget.hpp"

namespace ls::view {

namespace {

constexpr float kBakeSizes[] = {24.f, 48.f, 96.f, 160.f};
constexpr int kMaxAtlasSide = 2048;

/// The size class for text that appears `pixels` high (its font size on screen).
int sizeClass(float pixels) {
  const int n = static_cast<int>(std::size(kBakeSizes));
  for (int i = 0; i < n; ++i)
    if (pixels <= kBakeSizes[i] * 1.05f) return i;
  return n - 1;
}

struct GlyphAtlas {
  std::shared_ptr<ui::Font> font;
  float bakeSize = 24.f;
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
    while (!font->bake(codepoints, bakeSize, side, side, alpha, baked)) {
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
  std::map<std::pair<std::string, int>, GlyphAtlas> atlases;                      // by font and size class
  std::vector<ui::DrawQuad> quads;
  std::vector<int> classes;  // size class of each glyph quad
  double ms = 0;
  uint64_t msFrame = 0;

  std::shared_ptr<const render::Texture> texture(const std::string& path) {
    if (path.empty() || path.rfind("builtin:", 0) == 0) return nullptr;  // plain colour
    auto it = textures.find(path);
    if (it == textures.end()) it = textures.emplace(path, render::Texture::load(path)).first;
    return it->second;
  }

  GlyphAtlas* atlas(std::string_view fontPath, int size) {
    auto key = std::make_pair(std::string(fontPath), size);
    auto it = atlases.find(key);
    if (it == atlases.end()) {
      GlyphAtlas a;
      a.font = ui::Font::load(fontPath);
      a.bakeSize = kBakeSizes[size];
      it = atlases.emplace(std::move(key), std::move(a)).first;
    }
    return it->second.font ? &it->second : nullptr;
  }

  /// The on-screen font size of a glyph quad seen by `camera`, in pixels.
  static float screenFontSize(const ui::DrawQuad& q, const ui::Font& font, const Camera& camera) {
    const Vec4 box = font.glyphBox(q.glyph, 1.f);  // at a font size of 1
    const float unitHeight = box.w - box.y;
    if (!(unitHeight > 0)) return kBakeSizes[0];
    float pixels;
    if (camera.orthographic) {
      const float perWorld = camera.pixelHeight() / (2.f * std::max(1e-6f, camera.orthographicSize));
      pixels = distance(q.corners[1], q.corners[0]) * perWorld;
    } else {
      pixels =
          std::fabs(camera.worldToScreenPoint(q.corners[1]).y - camera.worldToScreenPoint(q.corners[0]).y);
    }
    return pixels / unitHeight;
  }
};

namespace {
/// A large blended sprite (a scope's mask, a crosshair, a glow) cut into cells of about
/// kTrimCell pixels: cells whose texels are all clear are left out, cells all opaque are drawn
/// without blending, the rest blended; pixels are the same, and a software rasterizer spends
/// most of a blended quad on the clear and opaque parts. False when it is not worth it (the
/// quad is small on screen), with nothing added.
constexpr float kTrimCell = 48.f;

bool trimmed(render::DrawList& out, const render::DrawBatch& state, const ui::DrawQuad& q,
             const Camera& camera) {
  const Vec3 a = camera.worldToScreenPoint(q.corners[0]), b = camera.worldToScreenPoint(q.corners[1]);
  const Vec3 d = camera.worldToScreenPoint(q.corners[3]);
  const float across = std::hypot(d.x - a.x, d.y - a.y), up = std::hypot(b.x - a.x, b.y - a.y);
  const int nx = std::clamp(int(across / kTrimCell), 1, 24), ny = std::clamp(int(up / kTrimCell), 1, 24);
  if (nx * ny < 4) return false;
  // Corners: bottom-left, top-left, top-right, bottom-right; u runs along the bottom edge, v up.
  const Vec3 o = q.corners[0], du = q.corners[3] - q.corners[0], dv = q.corners[1] - q.corners[0];
  render::DrawBatch opaque = state;
  opaque.blend = render::Blend::Opaque;
  const bool canBeOpaque = q.color.a >= 1.f;
  auto emit = [&](const render::DrawBatch& st, int i0, int i1, int j) {
    const float s0 = float(i0) / float(nx), s1 = float(i1) / float(nx);
    const float t0 = float(j) / float(ny), t1 = float(j + 1) / float(ny);
    const Vec3 c[4] = {o + du * s0 + dv * t0, o + du * s0 + dv * t1, o + du * s1 + dv * t1,
                       o + du * s1 + dv * t0};
    const Vec2 uvSpan = q.uvMax - q.uvMin;
    out.quad(st, c, {q.uvMin.x + uvSpan.x * s0, q.uvMin.y + uvSpan.y * t0},
             {q.uvMin.x + uvSpan.x * s1, q.uvMin.y + uvSpan.y * t1}, q.color);
  };
  using Cover = render::Texture::Cover;
  std::vector<Cover> cells(size_t(nx) * size_t(ny));
  const Vec2 span = q.uvMax - q.uvMin;
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i) {
      const Vec2 lo{q.uvMin.x + span.x * float(i) / float(nx), q.uvMin.y + span.y * float(j) / float(ny)};
      const Vec2 hi{q.uvMin.x + span.x * float(i + 1) / float(nx),
                    q.uvMin.y + span.y * float(j + 1) / float(ny)};
      Cover c = state.texture->coverOver(lo, hi);
      if (c == Cover::Opaque && !canBeOpaque) c = Cover::Mixed;
      cells[size_t(j) * size_t(nx) + size_t(i)] = c;
    }
  // Opaque runs first, then blended ones: the cells do not overlap, so their order is free.
  for (Cover want : {Cover::Opaque, Cover::Mixed})
    for (int j = 0; j < ny; ++j)
      for (int i = 0; i < nx;) {
        if (cells[size_t(j) * size_t(nx) + size_t(i)] != want) {
          ++i;
          continue;
        }
        int end = i + 1;
        while (end < nx && cells[size_t(j) * size_t(nx) + size_t(end)] == want) ++end;
        emit(want == Cover::Opaque ? opaque : state, i, end, j);
        i = end;
      }
  return true;
}
}  // namespace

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
    // A panel is a layer of its own: the renderer may keep one that stays the same drawn.
    const uint64_t layer = std::hash<const ui::Panel*>{}(panel) | 1;
    // Glyphs first: every new code point of a font is baked (in its size class) before any quad
    // of it is emitted.
    im.classes.assign(im.quads.size(), 0);
    std::map<std::pair<std::string_view, int>, std::vector<uint32_t>> wanted;
    std::string_view lastFont;
    GlyphAtlas* probe = nullptr;
    for (size_t i = 0; i < im.quads.size(); ++i) {
      const auto& q = im.quads[i];
      if (!q.glyph || q.texture.rfind("font:", 0) != 0) continue;
      const std::string_view font = std::string_view(q.texture).substr(5);
      if (font != lastFont) {
        lastFont = font;
        probe = im.atlas(font, 0);
      }
      if (!probe) continue;
      im.classes[i] = sizeClass(Impl::screenFontSize(q, *probe->font, camera));
      wanted[{font, im.classes[i]}].push_back(q.glyph);
    }
    for (auto& [key, cps] : wanted)
      if (GlyphAtlas* a = im.atlas(key.first, key.second)) a->ensure(cps);

    std::string_view drawFont;
    int drawClass = -1;
    GlyphAtlas* drawAtlas = nullptr;
    for (size_t i = 0; i < im.quads.size(); ++i) {
      const auto& q = im.quads[i];
      render::DrawBatch state;
      state.blend = render::Blend::Alpha;
      state.depthTest = false;
      state.layer = layer;
      state.clipped = q.clipped;
      state.clip = q.clip;
      Vec2 uvMin = q.uvMin, uvMax = q.uvMax;
      if (q.glyph) {
        if (q.texture.size() <= 5) continue;
        const std::string_view font = std::string_view(q.texture).substr(5);
        if (font != drawFont || im.classes[i] != drawClass) {
          drawFont = font;
          drawClass = im.classes[i];
          drawAtlas = im.atlas(font, drawClass);
        }
        GlyphAtlas* a = drawAtlas;
        if (!a) continue;
        auto g = a->uv.find(q.glyph);
        if (g == a->uv.end() || !a->texture) continue;
        state.texture = a->texture;
        uvMin = {g->second.x, g->second.y};
        uvMax = {g->second.z, g->second.w};
      } else {
        state.texture = im.texture(q.texture);
        // What covers its whole quad is drawn without blending: the same pixels, and a software
        // rasterizer need not read back what lies under it.
        if (q.color.a >= 1.f && (!state.texture || state.texture->opaqueOver(uvMin, uvMax)))
          state.blend = render::Blend::Opaque;
        else if (state.texture && trimmed(out, state, q, camera))
          continue;
      }
      out.quad(state, q.corners, uvMin, uvMax, q.color);
    }
  }
  im.ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace ls::view
