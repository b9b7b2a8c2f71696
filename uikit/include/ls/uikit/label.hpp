#pragma once
// Fonts and text labels.
//
// Sections: Font, markup, Label.
//
// Label text is UTF-8. With `supportEncoding` on, "[rrggbb]" or "[rrggbbaa]" switches the colour
// of the text that follows and "[-]" returns to the colour before it; other bracketed text is
// shown as it stands. Glyph colours are the markup colour (or white) times the label colour;
// effect glyphs (shadow, outline) take the effect colours and ignore the markup.
// Sizes are UI units, one unit per pixel at the font size.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ls/engine/resources.hpp"
#include "ls/uikit/widget.hpp"

namespace ls::ui {

// --- Font ------------------------------------------------------------------------------------

/// A TrueType font. Metrics are given for a pixel height (the label's font size).
class Font final : public Resource {
 public:
  ~Font() override;
  /// Parses TTF bytes; nullptr when they are not a usable font.
  static std::shared_ptr<Font> fromBytes(std::string bytes);
  /// The font at a resource path (cached; "Fonts/DejaVuSans"), or nullptr with one log line.
  static std::shared_ptr<Font> load(std::string_view path);

  float advance(uint32_t codepoint, float size) const;
  float kerning(uint32_t a, uint32_t b, float size) const;
  float ascent(float size) const;
  float descent(float size) const;  // negative: below the baseline
  /// Bounding box of a glyph relative to the pen on the baseline, y up: (x0, y0, x1, y1).
  Vec4 glyphBox(uint32_t codepoint, float size) const;
  /// Renders the glyphs of `codepoints` at `size` into a one-channel bitmap (for the renderer):
  /// width × height bytes, and each glyph's pixel rectangle; false when they do not fit.
  struct BakedGlyph {
    uint32_t codepoint;
    int x0, y0, x1, y1;
  };
  bool bake(const std::vector<uint32_t>& codepoints, float size, int width, int height,
            std::vector<uint8_t>& pixels, std::vector<BakedGlyph>& glyphs) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

void clearFontCache();

// --- markup ----------------------------------------------------------------------------------

struct ColoredChar {
  uint32_t codepoint;
  Color color;
};

/// Decodes UTF-8 (each ill-formed sequence becomes one U+FFFD, as in ls/core/utf8.hpp) and
/// applies colour markup when `encoding` is on.
std::vector<ColoredChar> parseMarkup(std::string_view text, Color base, bool encoding);
/// The text without colour markup.
std::string stripMarkup(std::string_view text);

// --- Label -----------------------------------------------------------------------------------

enum class LabelEffect : int32_t { None = 0, Shadow = 1, Outline = 2, ShadowAndOutline = 3 };
/// Where shorter lines sit within the widest line of a label.
enum class TextAlignment : int32_t { Left = 0, Center = 1, Right = 2 };

class Label : public Widget {
 public:
  std::string text;
  std::string font = "Fonts/DejaVuSans";
  int fontSize = 20;
  /// Width beyond which lines wrap (UI units); 0 never wraps.
  int maxLineWidth = 0;
  float spacingY = 0.f;
  bool supportEncoding = true;
  /// The widget's size follows the printed text.
  bool resizeToText = true;
  LabelEffect effect = LabelEffect::None;
  /// The first effect colour: the shadow, or the outline when there is one.
  Color effectColor = Color::black();
  /// The second effect colour: the shadow under an outline (ShadowAndOutline).
  Color effectColor2 = Color::black();
  Vec2 effectDistance{1, 1};
  TextAlignment alignment = TextAlignment::Left;
  LS_FIELDS_DERIVED(Label, Widget, text, font, fontSize, maxLineWidth, spacingY, supportEncoding,
                    resizeToText, effect, effectColor, effectColor2, effectDistance, alignment)

  void setText(std::string_view t) {
    text = std::string(t);
    updateLayout();
  }
  /// Lays the text out and, with resizeToText, takes its size.
  void updateLayout() override;

  /// One printed character: its quad relative to the top-left corner of the text block
  /// (y grows upwards, so glyphs lie at negative y).
  struct Glyph {
    Rect rect;
    uint32_t codepoint;
    Color color;
  };
  /// Lays the text out (cached until something that affects it changes).
  const std::vector<Glyph>& glyphs() const;
  /// Printed lines without markup, after wrapping.
  const std::vector<std::string>& lines() const;
  /// Size of the printed text.
  Vec2 printedSize() const;
  /// Unit scale, whole-unit position, size of the printed text.
  void makePixelPerfect() override;
  /// Effect quads first (second effect, then first), then the glyphs.
  void appendQuads(std::vector<DrawQuad>& out) const override;

 private:
  void layout() const;
  mutable std::shared_ptr<Font> fontCache_;
  mutable std::string fontCachePath_;
  mutable std::vector<Glyph> glyphs_;
  mutable std::vector<std::string> lines_;
  mutable Vec2 printed_;
  mutable std::string laidText_;
  mutable int laidSize_ = -1, laidWidth_ = -1;
  mutable float laidSpacing_ = 0;
  mutable bool laidEncoding_ = true;
  mutable TextAlignment laidAlignment_ = TextAlignment::Left;
  mutable Color laidColor_;
};

}  // namespace ls::ui
