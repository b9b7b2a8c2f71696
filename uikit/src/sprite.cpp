// Atlases (JSON) and sprite widgets.
#include "ls/uikit/sprite.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "ls/core/json_reader.hpp"
#include "ls/core/log.hpp"

namespace ls::ui {

namespace {
// Bounds on what an atlas file may declare, so a corrupt file cannot make us allocate or
// loop without limit.
constexpr size_t kMaxAtlasText = 4u << 20;
constexpr size_t kMaxSprites = 16384;
// Also the upper limit for each number in a sprite's rect and border.
constexpr int kMaxTextureSize = 16384;
// A tiled sprite stretched over a huge widget with a tiny tile would emit without end: past
// this many tiles per sprite the tile grows instead.
constexpr float kMaxTiles = 4096.f;

// Accepts exactly four finite numbers from 0 to the texture limit. On failure out may be partly
// filled, so callers must not use it.
bool readRect(const json::Json& j, float out[4]) {
  if (!j.is_array() || j.size() != 4) return false;
  for (size_t i = 0; i < 4; ++i) {
    if (!j[i].is_number()) return false;
    out[i] = j[i].get<float>();
    if (!std::isfinite(out[i]) || out[i] < 0 || out[i] > kMaxTextureSize) return false;
  }
  return true;
}

std::unordered_map<std::string, std::shared_ptr<Atlas>>& atlasCache() {
  static std::unordered_map<std::string, std::shared_ptr<Atlas>> c;
  return c;
}
}  // namespace

// The pointer leads into the atlas's own map, so it is good only while the atlas is alive and its
// sprites are unchanged.
const SpriteRect* Atlas::find(std::string_view name) const {
  auto it = sprites.find(name);
  return it == sprites.end() ? nullptr : &it->second;
}

// Returns a complete atlas or null with error set; one bad sprite refuses the whole file.
std::shared_ptr<Atlas> Atlas::parse(std::string_view text, std::string& error) {
  if (text.size() > kMaxAtlasText) {
    error = "atlas file too large";
    return nullptr;
  }
  json::Json j = json::parse(text);
  if (j.is_discarded() || !j.is_object()) {
    error = "atlas is not a JSON object";
    return nullptr;
  }
  auto a = std::make_shared<Atlas>();
  if (auto t = j.find("texture"); t != j.end() && t->is_string()) a->texture = t->get<std::string>();
  for (const char* key : {"width", "height"}) {
    auto it = j.find(key);
    // A size that is not given keeps the default of Atlas.
    if (it == j.end()) continue;
    // The range is checked on the 64-bit value before narrowing. Otherwise 4294967297 could wrap
    // to 1 and pass as a valid size.
    if (!it->is_number_integer() || it->get<int64_t>() < 1 || it->get<int64_t>() > kMaxTextureSize) {
      error = std::string("atlas ") + key + " must be an integer from 1 to 16384";
      return nullptr;
    }
    (key[0] == 'w' ? a->width : a->height) = static_cast<int>(it->get<int64_t>());
  }
  auto sp = j.find("sprites");
  if (sp == j.end() || !sp->is_object()) {
    error = "atlas has no \"sprites\" object";
    return nullptr;
  }
  if (sp->size() > kMaxSprites) {
    error = "atlas declares too many sprites";
    return nullptr;
  }
  for (auto it = sp->begin(); it != sp->end(); ++it) {
    float r[4];
    auto rj = it->find("rect");
    if (!it->is_object() || rj == it->end() || !readRect(*rj, r)) {
      error = "sprite '" + it.key() + "' needs \"rect\": [x, y, w, h] within the texture";
      return nullptr;
    }
    SpriteRect s;
    s.rect = {r[0], r[1], r[2], r[3]};
    if (auto bj = it->find("border"); bj != it->end()) {
      float b[4];
      if (!readRect(*bj, b)) {
        error = "sprite '" + it.key() + "' has a bad \"border\"";
        return nullptr;
      }
      // The order is left, bottom, right, top, which is how appendSliced reads x, y, z and w.
      s.border = {b[0], b[1], b[2], b[3]};
    }
    a->sprites.emplace(it.key(), s);
  }
  return a;
}

std::shared_ptr<Atlas> Atlas::load(std::string_view path) {
  auto& cache = atlasCache();
  std::string key(path);
  // A stored null counts as a hit, so a path that failed is not tried again until clearAtlasCache
  // is called.
  if (auto it = cache.find(key); it != cache.end()) return it->second;
  // The typed lookup finds the atlas file even when its image shares the path stem; a missing
  // or bad file has been reported by the resource system or the atlas loader.
  std::shared_ptr<Atlas> atlas = resources::load<Atlas>(path);
  cache[key] = atlas;  // remember failures too: one log line per atlas
  return atlas;
}

const SpriteRect* Sprite::spriteRect() const {
  // Looks the atlas up again when the path has changed or the last lookup failed; a repeated
  // failure costs just a map lookup in Atlas::load. The shared pointer held here also keeps the
  // returned SpriteRect alive.
  if (!atlasCache_ || atlasCachePath_ != atlas) {
    atlasCache_ = Atlas::load(atlas);
    atlasCachePath_ = atlas;
  }
  return atlasCache_ ? atlasCache_->find(spriteName) : nullptr;
}

void Sprite::makePixelPerfect() {
  if (const SpriteRect* r = spriteRect()) {
    // The size is taken from the atlas before the base class makes its own adjustment to it.
    // Without a sprite the current size goes in unchanged.
    width = r->rect.width;
    height = r->rect.height;
  }
  Widget::makePixelPerfect();
}

void Sprite::appendQuads(std::vector<DrawQuad>& out) const {
  // This call must come first, because it fills atlasCache_, which the lines below and the append
  // helpers use without a check.
  const SpriteRect* r = spriteRect();
  if (!r) return;
  const float tw = static_cast<float>(atlasCache_->width), th = static_cast<float>(atlasCache_->height);
  Color c = color;
  c.a = finalAlpha();
  // Texture coordinates are fractions of the atlas size: a sprite at x = 64 in an atlas 256 wide
  // starts at 0.25.
  const Rect uv{r->rect.x / tw, r->rect.y / th, r->rect.width / tw, r->rect.height / th};
  const bool bordered = r->border.x > 0 || r->border.y > 0 || r->border.z > 0 || r->border.w > 0;
  const float scale = borderScale > 0 ? borderScale : 1.f;
  switch (type) {
    case SpriteType::Sliced:
      // Without a border there is nothing to slice, and the sprite is drawn as one plain quad
      // after the switch.
      if (bordered) return appendSliced(*r, c, false, out);
      break;
    case SpriteType::Tiled:
      if (bordered) return appendSliced(*r, c, true, out);
      return appendTiles(localRect(), uv, {r->rect.width * scale, r->rect.height * scale}, c, out);
    case SpriteType::Filled: {
      // Clamping would let a NaN through, so values that are not finite are turned into 0 first,
      // which draws nothing.
      const float amount = std::clamp(std::isfinite(fillAmount) ? fillAmount : 0.f, 0.f, 1.f);
      if (amount <= 0) return;
      Rect area = localRect();
      Rect part = uv;
      if (fillDirection == FillDirection::Horizontal) {
        // Area and texture lose the same share, so the image is cropped and not squeezed. A width
        // of 200 at amount 0.25 has a cut of 150: normally the left 50 units remain, and with
        // invert the start moves by 150 and the right 50 remain.
        const float cut = area.width * (1 - amount), uvCut = uv.width * (1 - amount);
        if (!invert) {
          area.width -= cut;
          part.width -= uvCut;
        } else {
          area.x += cut;
          area.width -= cut;
          part.x += uvCut;
          part.width -= uvCut;
        }
      } else {
        const float cut = area.height * (1 - amount), uvCut = uv.height * (1 - amount);
        if (!invert) {
          area.height -= cut;
          part.height -= uvCut;
        } else {
          area.y += cut;
          area.height -= cut;
          part.y += uvCut;
          part.height -= uvCut;
        }
      }
      DrawQuad q;
      quadFor(area, {part.x, part.y}, {part.x + part.width, part.y + part.height}, c, atlasCache_->texture,
              q);
      out.push_back(std::move(q));
      return;
    }
    case SpriteType::Simple:
      break;
  }
  DrawQuad q;
  quadFor(localRect(), {uv.x, uv.y}, {uv.x + uv.width, uv.y + uv.height}, c, atlasCache_->texture, q);
  out.push_back(std::move(q));
}

void Sprite::appendSliced(const SpriteRect& r, Color c, bool tileCentre, std::vector<DrawQuad>& out) const {
  const float tw = static_cast<float>(atlasCache_->width), th = static_cast<float>(atlasCache_->height);
  const float scale = borderScale > 0 ? borderScale : 1.f;
  const Rect area = localRect();
  // Borders in UI units, shrunk in proportion where the widget is narrower than both together.
  float left = r.border.x * scale, right = r.border.z * scale;
  float bottom = r.border.y * scale, top = r.border.w * scale;
  // Borders of 30 and 30 in a width of 40 give k = 2/3, so each becomes 20 and the centre column
  // vanishes. Without this the columns would overlap. The second test avoids dividing by zero.
  if (left + right > area.width && left + right > 0) {
    const float k = area.width / (left + right);
    left *= k;
    right *= k;
  }
  if (bottom + top > area.height && bottom + top > 0) {
    const float k = area.height / (bottom + top);
    bottom *= k;
    top *= k;
  }
  // Four edges per axis bound three columns and three rows, with index 0 at the left and bottom.
  // The arrays u and v hold the matching texture edges, so one pair of indices picks both the cell
  // and its part of the image.
  const float x[4] = {area.x, area.x + left, area.x + area.width - right, area.x + area.width};
  const float y[4] = {area.y, area.y + bottom, area.y + area.height - top, area.y + area.height};
  // Texture edges use the border in atlas pixels, without scale or shrinking, so a resized border
  // still shows its whole strip of the image.
  const float u[4] = {r.rect.x / tw, (r.rect.x + r.border.x) / tw,
                      (r.rect.x + r.rect.width - r.border.z) / tw, (r.rect.x + r.rect.width) / tw};
  const float v[4] = {r.rect.y / th, (r.rect.y + r.border.y) / th,
                      (r.rect.y + r.rect.height - r.border.w) / th, (r.rect.y + r.rect.height) / th};
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 3; ++col) {
      const Rect cell{x[col], y[row], x[col + 1] - x[col], y[row + 1] - y[row]};
      // A side without a border gives cells of no size, which need no quad.
      if (cell.width <= 0 || cell.height <= 0) continue;
      if (row == 1 && col == 1) {
        // Turning fillCenter off leaves a frame with a hole.
        if (!fillCenter) continue;
        if (tileCentre) {
          const Rect cuv{u[1], v[1], u[2] - u[1], v[2] - v[1]};
          // One tile is the sprite's middle part at its scaled atlas size. Borders that use up the
          // whole sprite make it 0 or less, and appendTiles then draws nothing.
          const Vec2 tile{(r.rect.width - r.border.x - r.border.z) * scale,
                          (r.rect.height - r.border.y - r.border.w) * scale};
          appendTiles(cell, cuv, tile, c, out);
          continue;
        }
      }
      DrawQuad q;
      quadFor(cell, {u[col], v[row]}, {u[col + 1], v[row + 1]}, c, atlasCache_->texture, q);
      out.push_back(std::move(q));
    }
}

void Sprite::appendTiles(Rect area, Rect uv, Vec2 tile, Color c, std::vector<DrawQuad>& out) const {
  if (area.width <= 0 || area.height <= 0) return;
  // Written as a negated comparison so that NaN is refused along with zero and negative sizes; the
  // loops below could not advance with such a step.
  if (!(tile.x > 0) || !(tile.y > 0)) return;
  // Keep the count bounded: the tile grows until the area holds at most kMaxTiles of them.
  const float count = std::ceil(area.width / tile.x) * std::ceil(area.height / tile.y);
  if (count > kMaxTiles) {
    // The root spreads the growth over both axes. A grid of 128 by 128 makes 16384 tiles, four
    // times the limit, so each side doubles and 64 by 64 remain.
    const float grow = std::sqrt(count / kMaxTiles);
    tile.x *= grow;
    tile.y *= grow;
  }
  for (float y0 = 0; y0 < area.height; y0 += tile.y) {
    // The last row and column are cut to what is left. An area of 100 with tiles of 40 starts them
    // at 0, 40 and 80; the last is 20 wide and uses half of the texture width.
    const float h = std::min(tile.y, area.height - y0);
    for (float x0 = 0; x0 < area.width; x0 += tile.x) {
      const float w = std::min(tile.x, area.width - x0);
      // A partial last tile shows the matching part of the sprite, not a squeezed whole.
      DrawQuad q;
      quadFor({area.x + x0, area.y + y0, w, h}, {uv.x, uv.y},
              {uv.x + uv.width * (w / tile.x), uv.y + uv.height * (h / tile.y)}, c, atlasCache_->texture, q);
      out.push_back(std::move(q));
    }
  }
}

// Sprites that already hold an atlas keep it until their path changes; later calls to Atlas::load
// ask the resource system again.
void clearAtlasCache() {
  atlasCache().clear();
}

}  // namespace ls::ui
