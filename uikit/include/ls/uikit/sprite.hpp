#pragma once
// Sprite atlases and sprite widgets.
//
// An atlas is content/resources/Atlases/<Name>.atlas.json:
//   { "texture": "Atlases/UI", "width": 256, "height": 256,
//     "sprites": { "White": { "rect": [x, y, w, h], "border": [left, bottom, right, top] } } }
// Sprite rectangles are texture pixels from the bottom-left corner. The image may share the
// atlas's path stem ("Atlases/Round.atlas.json" and "Atlases/Round.png").
//
// How a sprite fills its widget (SpriteType):
//   Simple  the whole sprite stretched over the widget.
//   Sliced  nine quads: the corners keep their size (the border, in UI units at borderScale),
//           the edges stretch along one axis and the centre along both; borders wider than the
//           widget shrink in proportion. A sprite without a border draws as Simple.
//   Tiled   the sprite repeated at its pixel size (times borderScale) from the bottom-left
//           corner; with a border, corners and edges as Sliced and the centre tiled.
//   Filled  a part of the sprite, cut along the fill direction at fillAmount (0..1).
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

enum class SpriteType : int32_t { Simple = 0, Sliced = 1, Tiled = 2, Filled = 3 };
enum class FillDirection : int32_t { Horizontal = 0, Vertical = 1 };

class Sprite : public Widget {
 public:
  std::string atlas = "Atlases/Default";
  std::string spriteName = "White";
  SpriteType type = SpriteType::Simple;
  /// Sliced and Tiled: draw the centre (off: a frame only).
  bool fillCenter = true;
  /// UI units per atlas pixel for borders and tiles (0.5 draws a 32-pixel corner 16 units wide).
  float borderScale = 1.f;
  FillDirection fillDirection = FillDirection::Horizontal;
  /// Filled: the shown part, 0 (nothing) to 1 (all), from the left or the bottom.
  float fillAmount = 1.f;
  /// Filled: cut from the right or the top instead.
  bool invert = false;
  LS_FIELDS_DERIVED(Sprite, Widget, atlas, spriteName, type, fillCenter, borderScale, fillDirection,
                    fillAmount, invert)

  void setSprite(std::string_view name) { spriteName = std::string(name); }
  /// The sprite's rectangle in its atlas, or nullptr when the atlas or the name is unknown.
  const SpriteRect* spriteRect() const;
  /// Takes the sprite's pixel size.
  void makePixelPerfect() override;
  void appendQuads(std::vector<DrawQuad>& out) const override;

 private:
  void appendSliced(const SpriteRect& r, Color c, bool tileCentre, std::vector<DrawQuad>& out) const;
  void appendTiles(Rect area, Rect uv, Vec2 tile, Color c, std::vector<DrawQuad>& out) const;
  mutable std::shared_ptr<Atlas> atlasCache_;
  mutable std::string atlasCachePath_;
};

}  // namespace ls::ui
