#pragma once
// Sprite atlases and sprite widgets.
//
// An atlas is content/resources/Atlases/<Name>.atlas.json:
//   { "texture": "Atlases/UI", "width": 256, "height": 256,
//     "sprites": { "White": { "rect": [x, y, w, h], "border": [left, bottom, right, top] } } }
// Sprite rectangles are texture pixels from the bottom-left corner.
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "ls/engine/resources.hpp"
#include "ls/uikit/widget.hpp"

namespace ls::ui {

struct SpriteRect {
  Rect rect;
  Vec4 border;  // left, bottom, right, top (pixels)
};

class Atlas final : public Resource {
 public:
  std::string texture;
  int width = 1;
  int height = 1;
  std::map<std::string, SpriteRect, std::less<>> sprites;

  const SpriteRect* find(std::string_view name) const;
  /// Reads an atlas from JSON text; nullptr and `error` set when the text is not a valid atlas.
  static std::shared_ptr<Atlas> parse(std::string_view text, std::string& error);
  /// The atlas at a resource path (cached), or nullptr with one log line.
  static std::shared_ptr<Atlas> load(std::string_view path);
};

/// Forgets loaded atlases (a new runtime may read another content folder).
void clearAtlasCache();

class Sprite : public Widget {
 public:
  std::string atlas = "Atlases/Default";
  std::string spriteName = "White";
  LS_FIELDS_DERIVED(Sprite, Widget, atlas, spriteName)

  void setSprite(std::string_view name) { spriteName = std::string(name); }
  /// The sprite's rectangle in its atlas, or nullptr when the atlas or the name is unknown.
  const SpriteRect* spriteRect() const;
  /// Takes the sprite's pixel size.
  void makePixelPerfect() override;
  void appendQuads(std::vector<DrawQuad>& out) const override;

 private:
  mutable std::shared_ptr<Atlas> atlasCache_;
  mutable std::string atlasCachePath_;
};

}  // namespace ls::ui
