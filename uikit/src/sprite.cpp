// Atlases (JSON) and sprite widgets.
#include "ls/uikit/sprite.hpp"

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
constexpr int kMaxTextureSize = 16384;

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

const SpriteRect* Atlas::find(std::string_view name) const {
  auto it = sprites.find(name);
  return it == sprites.end() ? nullptr : &it->second;
}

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
    if (it == j.end()) continue;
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
      s.border = {b[0], b[1], b[2], b[3]};
    }
    a->sprites.emplace(it.key(), s);
  }
  return a;
}

std::shared_ptr<Atlas> Atlas::load(std::string_view path) {
  auto& cache = atlasCache();
  std::string key(path);
  if (auto it = cache.find(key); it != cache.end()) return it->second;
  std::shared_ptr<Atlas> atlas;
  std::shared_ptr<Resource> r = resources::load(path);
  if (auto a = std::dynamic_pointer_cast<Atlas>(r)) {
    atlas = a;
  } else if (auto t = std::dynamic_pointer_cast<TextAsset>(r)) {
    // The engine reads *.json files as text before asking registered loaders, so an
    // *.atlas.json file may arrive here as text.
    std::string error;
    atlas = parse(t->text(), error);
    if (!atlas) log::warning("atlas '" + key + "': " + error);
  } else {
    log::warning("atlas '" + key + "' not found");
  }
  cache[key] = atlas;  // remember failures too: one log line per atlas
  return atlas;
}

const SpriteRect* Sprite::spriteRect() const {
  if (!atlasCache_ || atlasCachePath_ != atlas) {
    atlasCache_ = Atlas::load(atlas);
    atlasCachePath_ = atlas;
  }
  return atlasCache_ ? atlasCache_->find(spriteName) : nullptr;
}

void Sprite::makePixelPerfect() {
  if (const SpriteRect* r = spriteRect()) {
    width = r->rect.width;
    height = r->rect.height;
  }
  Widget::makePixelPerfect();
}

void Sprite::appendQuads(std::vector<DrawQuad>& out) const {
  const SpriteRect* r = spriteRect();
  if (!r) return;
  const float tw = static_cast<float>(atlasCache_->width), th = static_cast<float>(atlasCache_->height);
  Color c = color;
  c.a = finalAlpha();
  DrawQuad q;
  quadFor(localRect(), {r->rect.x / tw, r->rect.y / th},
          {(r->rect.x + r->rect.width) / tw, (r->rect.y + r->rect.height) / th}, c, atlasCache_->texture, q);
  out.push_back(std::move(q));
}

void clearAtlasCache() {
  atlasCache().clear();
}

}  // namespace ls::ui
