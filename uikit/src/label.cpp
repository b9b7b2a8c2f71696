// Fonts (stb_truetype), colour markup, and label layout with wrapping.
//
// Sections: Font, markup, Label layout, Label quads.
#include "ls/uikit/label.hpp"

#include <stb/stb_truetype.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <unordered_map>

#include "ls/core/log.hpp"
#include "ls/core/utf8.hpp"

namespace ls::ui {

// --- Font ------------------------------------------------------------------------------------

namespace {
// 64 MiB; fromBytes refuses anything larger.
constexpr size_t kMaxFontBytes = 64u << 20;
// Without a font file labels still measure: a fixed advance keeps layout and hit sizes sane.
constexpr float kFallbackAdvance = 0.5f;
// Both fallbacks are fractions of the font size: at size 20 each character advances 10 units and
// the baseline lies 16 below the top of the line.
constexpr float kFallbackAscent = 0.8f;

// Keyed by the path as the caller wrote it. The shared pointers keep fonts alive until
// clearFontCache, and a null entry records a load that failed.
std::unordered_map<std::string, std::shared_ptr<Font>>& fontCache() {
  static std::unordered_map<std::string, std::shared_ptr<Font>> c;
  return c;
}
}  // namespace

// stb_truetype does not copy the font data: info points into bytes, so the string must stay
// unchanged for as long as info is used.
struct Font::Impl {
  std::string bytes;
  stbtt_fontinfo info{};
  // Scale from font units to pixels that makes ascent to descent span the given size. A font with
  // ascent 800 and descent -200 at size 20 gets 20 / 1000 = 0.02.
  float scaleFor(float size) const { return stbtt_ScaleForPixelHeight(&info, size); }
};

// Defined here because destroying the unique_ptr needs the complete Impl type.
Font::~Font() = default;

std::shared_ptr<Font> Font::fromBytes(std::string bytes) {
  if (bytes.size() < 12 || bytes.size() > kMaxFontBytes) return nullptr;
  auto f = std::shared_ptr<Font>(new Font());
  f->impl_ = std::make_unique<Impl>();
  // The string is moved into its final place before its address is taken, since info keeps that
  // address.
  f->impl_->bytes = std::move(bytes);
  const auto* data = reinterpret_cast<const unsigned char*>(f->impl_->bytes.data());
  // Index 0 selects the first font when the data is a collection; a negative offset means no font
  // was recognised.
  const int offset = stbtt_GetFontOffsetForIndex(data, 0);
  if (offset < 0 || !stbtt_InitFont(&f->impl_->info, data, offset)) return nullptr;
  return f;
}

std::shared_ptr<Font> Font::load(std::string_view path) {
  auto& cache = fontCache();
  std::string key(path);
  // A cached null is returned too, so a missing font is searched for and warned about once, not on
  // each request.
  if (auto it = cache.find(key); it != cache.end()) return it->second;
  std::shared_ptr<Font> font = resources::load<Font>(path);
  if (!font) {
    // The engine does not know .ttf files unless the toolkit registered its loader; read
    // the file directly as a fallback.
    std::ifstream in(resources::contentPath("resources/" + key + ".ttf"), std::ios::binary);
    if (in) {
      std::ostringstream ss;
      ss << in.rdbuf();
      font = fromBytes(ss.str());
    }
  }
  if (!font) log::warning("font '" + key + "' not found or not a TrueType font");
  cache[key] = font;
  return font;
}

// Fonts still held elsewhere through a shared pointer stay alive; the next load of a path reads it
// again and may yield a different object.
void clearFontCache() {
  fontCache().clear();
}

float Font::advance(uint32_t cp, float size) const {
  int adv = 0, lsb = 0;
  stbtt_GetCodepointHMetrics(&impl_->info, static_cast<int>(cp), &adv, &lsb);
  return static_cast<float>(adv) * impl_->scaleFor(size);
}

float Font::kerning(uint32_t a, uint32_t b, float size) const {
  // Adjustment between a and b, to be added to the pen before b is placed. It is negative for
  // pairs that move closer together.
  return static_cast<float>(
             stbtt_GetCodepointKernAdvance(&impl_->info, static_cast<int>(a), static_cast<int>(b))) *
         impl_->scaleFor(size);
}

float Font::ascent(float size) const {
  int asc = 0, desc = 0, gap = 0;
  stbtt_GetFontVMetrics(&impl_->info, &asc, &desc, &gap);
  return static_cast<float>(asc) * impl_->scaleFor(size);
}

float Font::descent(float size) const {
  int asc = 0, desc = 0, gap = 0;
  stbtt_GetFontVMetrics(&impl_->info, &asc, &desc, &gap);
  // stb_truetype measures from the baseline upwards, so the descent is normally negative.
  return static_cast<float>(desc) * impl_->scaleFor(size);
}

Vec4 Font::glyphBox(uint32_t cp, float size) const {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  // A glyph without an outline, such as a space, gives an empty box, which Label::layout skips.
  // Otherwise the box runs from bottom left to top right around the baseline, y up.
  if (!stbtt_GetCodepointBox(&impl_->info, static_cast<int>(cp), &x0, &y0, &x1, &y1)) return {};
  const float s = impl_->scaleFor(size);
  return {x0 * s, y0 * s, x1 * s, y1 * s};
}

// Packs the glyphs in the order given, left to right in rows, with one empty pixel between
// neighbours and around the edge. False means they did not fit; if that shows up midway, pixels
// and glyphs hold the part already done.
bool Font::bake(const std::vector<uint32_t>& codepoints, float size, int width, int height,
                std::vector<uint8_t>& pixels, std::vector<BakedGlyph>& glyphs) const {
  if (width <= 0 || height <= 0 || width > 8192 || height > 8192) return false;
  pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
  glyphs.clear();
  const float s = impl_->scaleFor(size);
  int x = 1, y = 1, rowHeight = 0;
  for (uint32_t cp : codepoints) {
    int x0, y0, x1, y1;
    stbtt_GetCodepointBitmapBox(&impl_->info, static_cast<int>(cp), s, s, &x0, &y0, &x1, &y1);
    const int gw = x1 - x0, gh = y1 - y0;
    // With width 32 and glyphs 14 wide, the first sits at x 1 and the second at 16. The third
    // would need 31 + 14 + 1 = 46, so it starts a new row below the tallest glyph of this one.
    if (x + gw + 1 > width) {
      x = 1;
      y += rowHeight + 1;
      rowHeight = 0;
    }
    // The second test catches a glyph too wide even for an empty row, which wrapping cannot help.
    if (y + gh + 1 > height || gw + 2 > width) return false;
    // Renders straight into the atlas: the stride is the atlas width, so each glyph row lands in
    // the right atlas row.
    stbtt_MakeCodepointBitmap(&impl_->info, pixels.data() + y * width + x, gw, gh, width, s, s,
                              static_cast<int>(cp));
    glyphs.push_back({cp, x, y, x + gw, y + gh});
    x += gw + 1;
    rowHeight = std::max(rowHeight, gh);
  }
  return true;
}

// --- markup ----------------------------------------------------------------------------------

namespace {
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Six digits leave alpha at 255, so "ff8000" becomes 255, 128, 0, 255. The output is written only
// on success.
bool parseHexColor(std::string_view s, Color& out) {
  if (s.size() != 6 && s.size() != 8) return false;
  uint8_t v[4] = {0, 0, 0, 255};
  for (size_t i = 0; i < s.size(); i += 2) {
    int hi = hexValue(s[i]), lo = hexValue(s[i + 1]);
    if (hi < 0 || lo < 0) return false;
    v[i / 2] = static_cast<uint8_t>(hi * 16 + lo);
  }
  out = Color::fromRgba8(v[0], v[1], v[2], v[3]);
  return true;
}

/// Length of a markup tag at `i` ("[rrggbb]", "[rrggbbaa]", "[-]"), 0 if none starts there.
size_t markupAt(std::string_view s, size_t i, Color* color, bool* pop) {
  if (s[i] != '[') return 0;
  // The whole text up to the next bracket must be a valid tag: "[-]" returns 3 and "[ff8000]"
  // returns 8, but "[note]" returns 0 and stays visible text. The outputs are set only for a
  // non-zero result.
  size_t close = s.find(']', i + 1);
  if (close == std::string_view::npos) return 0;
  std::string_view body = s.substr(i + 1, close - i - 1);
  if (body == "-") {
    *pop = true;
    return close - i + 1;
  }
  Color c;
  if (parseHexColor(body, c)) {
    *pop = false;
    *color = c;
    return close - i + 1;
  }
  return 0;
}
}  // namespace

// Colour tags push onto a stack and "[-]" pops. "[ff0000]A[00ff00]B[-]C[-]D" gives A red, B green,
// C red and D the base colour. With encoding off, tags are kept as plain characters.
std::vector<ColoredChar> parseMarkup(std::string_view text, Color base, bool encoding) {
  std::vector<ColoredChar> out;
  out.reserve(text.size());
  std::vector<Color> stack{base};
  size_t i = 0;
  while (i < text.size()) {
    if (encoding) {
      Color c;
      bool pop = false;
      if (size_t n = markupAt(text, i, &c, &pop)) {
        if (pop) {
          // The base colour is never popped, so surplus "[-]" tags are harmless and stack.back()
          // always exists.
          if (stack.size() > 1) stack.pop_back();
        } else {
          stack.push_back(c);
        }
        i += n;
        continue;
      }
    }
    const utf8::CodePoint cp = utf8::decode(text, i);
    i += cp.size;
    out.push_back({cp.value, stack.back()});
  }
  return out;
}

// Uses the same parser as the label layout, so exactly the tags a label would hide are removed.
std::string stripMarkup(std::string_view text) {
  std::string out;
  for (const auto& c : parseMarkup(text, Color::white(), true)) utf8::append(out, c.codepoint);
  return out;
}

// --- Label layout ----------------------------------------------------------------------------

namespace {
// One character during line breaking. Its advance is stored so that a word moved to the next line
// can be measured again without asking the font.
struct Item {
  uint32_t cp;
  Color color;
  float advance;
};

bool isSpace(uint32_t cp) {
  return cp == ' ' || cp == '\t';
}
}  // namespace

// The accessors call this first, and it returns early while its inputs are unchanged. Any new
// property that affects the glyphs has to join both the comparison and the stored copies below.
void Label::layout() const {
  const int size = std::max(1, fontSize);
  if (fontCache_ == nullptr || fontCachePath_ != font) {
    fontCache_ = Font::load(font);
    fontCachePath_ = font;
    // The size is at least 1, so -1 never matches and a changed font forces a new layout even when
    // text and size are the same.
    laidSize_ = -1;
  }
  if (laidText_ == text && laidSize_ == size && laidWidth_ == maxLineWidth && laidSpacing_ == spacingY &&
      laidEncoding_ == supportEncoding && laidColor_ == color && laidAlignment_ == alignment)
    return;
  laidAlignment_ = alignment;
  laidText_ = text;
  laidSize_ = size;
  laidWidth_ = maxLineWidth;
  laidSpacing_ = spacingY;
  laidEncoding_ = supportEncoding;
  laidColor_ = color;

  const Font* f = fontCache_.get();
  const float fs = static_cast<float>(size);
  auto advanceOf = [&](uint32_t cp) { return f ? f->advance(cp, fs) : fs * kFallbackAdvance; };

  // Break into lines: explicit newlines, then at the last space before the width, or inside a
  // word that is wider than a line on its own.
  std::vector<std::vector<Item>> lines(1);
  // Zero or a negative maximum means no limit, which switches wrapping off.
  const float limit = static_cast<float>(std::max(0, maxLineWidth));
  float lineWidth = 0;
  for (const ColoredChar& c : parseMarkup(text, Color::white(), supportEncoding)) {
    if (c.codepoint == '\n') {
      lines.emplace_back();
      lineWidth = 0;
      continue;
    }
    if (c.codepoint == '\r') continue;
    Item it{c.codepoint, c.color, advanceOf(c.codepoint)};
    auto& line = lines.back();
    // A line must hold something before it can break, so a character wider than the limit still
    // gets placed. Spaces never cause a break; they may overhang and are trimmed later.
    if (limit > 0 && !line.empty() && lineWidth + it.advance > limit && !isSpace(it.cp)) {
      // With limit 50 and advance 10, "ab cdef" overflows at e. The last space is at index 2, so
      // "ab" stays, "cd" moves down and the width restarts at 20. Without a space, the line stays
      // whole and the new one starts empty.
      size_t space = line.size();
      for (size_t k = line.size(); k-- > 0;)
        if (isSpace(line[k].cp)) {
          space = k;
          break;
        }
      std::vector<Item> next;
      if (space < line.size()) {
        next.assign(line.begin() + static_cast<std::ptrdiff_t>(space) + 1, line.end());
        line.resize(space);
      }
      lines.push_back(std::move(next));
      lineWidth = 0;
      for (const Item& m : lines.back()) lineWidth += m.advance;
    }
    // With a limit set, this drops indentation after an explicit newline; the first line keeps its
    // leading spaces.
    if (limit > 0 && lines.back().empty() && isSpace(it.cp) && lines.size() > 1)
      continue;  // no leading space
    lines.back().push_back(it);
    lineWidth += it.advance;
  }

  glyphs_.clear();
  lines_.clear();
  const float lineHeight = fs + spacingY;
  const float ascent = f ? f->ascent(fs) : fs * kFallbackAscent;
  float maxWidth = 0;
  std::vector<std::pair<size_t, float>> lineStarts;  // first glyph and width of each line
  for (size_t li = 0; li < lines.size(); ++li) {
    auto& line = lines[li];
    lineStarts.emplace_back(glyphs_.size(), 0.f);
    while (!line.empty() && isSpace(line.back().cp) && limit > 0) line.pop_back();
    // Coordinates start at the top of the text and go down as negative y. With size 20, spacing 4
    // and ascent 16, the baselines are at -16, -40 and -64.
    const float baseline = -ascent - static_cast<float>(li) * lineHeight;
    float pen = 0;
    std::string plain;
    for (size_t k = 0; k < line.size(); ++k) {
      const Item& it = line[k];
      utf8::append(plain, it.cp);
      if (k > 0 && f) pen += f->kerning(line[k - 1].cp, it.cp, fs);
      if (!isSpace(it.cp)) {
        Vec4 box = f ? f->glyphBox(it.cp, fs) : Vec4{0, 0, it.advance, fs * kFallbackAscent};
        // Characters with nothing to draw add no glyph but still move the pen below.
        if (box.z > box.x && box.w > box.y) {
          // The markup was parsed with white as its base, so this multiplication gives plain text
          // the label colour and tints tagged text with it.
          Color c = it.color * color;
          glyphs_.push_back({{pen + box.x, baseline + box.y, box.z - box.x, box.w - box.y}, it.cp, c});
        }
      }
      pen += it.advance;
    }
    maxWidth = std::max(maxWidth, pen);
    lineStarts.back().second = pen;
    lines_.push_back(std::move(plain));
  }
  if (alignment != TextAlignment::Left)
    for (size_t li = 0; li < lineStarts.size(); ++li) {
      // A line's glyphs end where the next line's begin, so a line without glyphs gives an empty
      // range.
      const size_t end = li + 1 < lineStarts.size() ? lineStarts[li + 1].first : glyphs_.size();
      // Lines align to the widest line, not to the widget. With a widest line of 100, a line of 60
      // moves by 20 when centred and by 40 when aligned right.
      const float shift =
          (maxWidth - lineStarts[li].second) * (alignment == TextAlignment::Center ? 0.5f : 1.f);
      for (size_t g = lineStarts[li].first; g < end; ++g) glyphs_[g].rect.x += shift;
    }
  // No spacing follows the last line: three lines at size 20 and spacing 4 measure 3 * 24 - 4 =
  // 68. Empty text still counts as one line.
  printed_ = {maxWidth, static_cast<float>(lines.size()) * lineHeight - spacingY};
}

// The reference is to the cached list, which the next layout with changed inputs refills.
const std::vector<Label::Glyph>& Label::glyphs() const {
  layout();
  return glyphs_;
}

const std::vector<std::string>& Label::lines() const {
  layout();
  return lines_;
}

Vec2 Label::printedSize() const {
  layout();
  return printed_;
}

void Label::updateLayout() {
  layout();
  if (resizeToText) {
    // Rounds up so that a fraction is not cut off: 60.2 becomes 61.
    width = std::ceil(printed_.x);
    height = std::ceil(printed_.y);
  }
}

// Unlike updateLayout, this takes the text's size whether or not resizeToText is set. Position is
// rounded in x and y only; z is kept.
void Label::makePixelPerfect() {
  object().setLocalScale(Vec3::one());
  layout();
  width = std::ceil(printed_.x);
  height = std::ceil(printed_.y);
  Vec3 p = object().localPosition();
  object().setLocalPosition({std::round(p.x), std::round(p.y), p.z});
}

// --- Label quads -----------------------------------------------------------------------------

void Label::appendQuads(std::vector<DrawQuad>& out) const {
  layout();
  const Rect r = localRect();
  // The top edge is y plus height because y points up; the glyph rectangles hang down from this
  // corner.
  const Vec2 topLeft{r.x, r.y + r.height};
  const float a = finalAlpha();  // label alpha times panel alpha
  const float panelAlpha = panel() ? panel()->alpha : 1.f;
  const std::string texture = "font:" + font;
  auto emit = [&](Vec2 offset, const Color* override) {
    for (const Glyph& g : glyphs_) {
      Color c = override ? *override : g.color;
      // Glyph colours already carry the label colour; effects take the label's alpha too.
      c.a *= override ? a : panelAlpha;
      DrawQuad q;
      // The quad spans the full 0 to 1 texture range and names its glyph by code point instead of
      // carrying atlas coordinates.
      quadFor({topLeft.x + g.rect.x + offset.x, topLeft.y + g.rect.y + offset.y, g.rect.width, g.rect.height},
              {0, 0}, {1, 1}, c, texture, q);
      q.glyph = g.codepoint;
      out.push_back(std::move(q));
    }
  };
  const Vec2 d = effectDistance;
  // Quads are appended back to front, with the text itself last. A glyph yields 2 quads with a
  // shadow, 5 with an outline and 6 with both.
  if (effect == LabelEffect::ShadowAndOutline) emit({d.x * 2, -d.y * 2}, &effectColor2);
  if (effect == LabelEffect::Shadow) emit({d.x, -d.y}, &effectColor);
  if (effect == LabelEffect::Outline || effect == LabelEffect::ShadowAndOutline)
    for (Vec2 o : {Vec2{d.x, d.y}, Vec2{-d.x, d.y}, Vec2{d.x, -d.y}, Vec2{-d.x, -d.y}}) emit(o, &effectColor);
  emit({0, 0}, nullptr);
}

}  // namespace ls::ui
