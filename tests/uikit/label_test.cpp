// Labels: colour markup, effect colours, wrapping, UTF-8, pixel-perfect sizing; sprites and atlases.
#include <string>
#include <vector>

#include "ls/uikit/label.hpp"
#include "ls/uikit/sprite.hpp"
#include "ui_fixture.hpp"

namespace ls::test {
namespace {

using ui::Label;

// Creates a child object of parent and puts the label on it. The caller gets a reference to the
// component, not ownership. No layout call is made here: tests read glyphs() or printedSize()
// straight away and expect them to match the current text.
Label& makeLabel(UiTest& t, SceneObject& parent, std::string text) {
  SceneObject& o = t.uiObject("Label", {}, &parent);
  Label& l = o.addComponent<Label>();
  l.setText(text);
  return l;
}

struct MarkupCase {
  const char* text;
  // The length of this list is also the expected number of printed characters, so a tag that is
  // wrongly printed or swallowed fails the size check.
  std::vector<Color> colors;  // per printed character
};

class Markup : public ::testing::TestWithParam<MarkupCase> {};

TEST_P(Markup, ColoursFollowTheTags) {
  const auto chars = ui::parseMarkup(GetParam().text, Color::white(), true);
  // Must stop on a mismatch, because the loop uses one index for both lists.
  ASSERT_EQ(chars.size(), GetParam().colors.size());
  for (size_t i = 0; i < chars.size(); ++i) EXPECT_EQ(chars[i].color, GetParam().colors[i]) << "char " << i;
}

const Color W = Color::white();
const Color R = Color::red();
const Color G{0, 1, 0, 1};
// Colours behave as a stack. In the second case a is red, b is green after the second tag, the
// first [-] returns to red for c, and the next returns to the white base for d. In the last case
// the fourth pair, hex 80, is the alpha: 128 / 255.
INSTANTIATE_TEST_SUITE_P(Cases, Markup,
                         ::testing::Values(MarkupCase{"[ff0000]ab[-]c", {R, R, W}},
                                           MarkupCase{"[ff0000]a[00ff00]b[-]c[-]d", {R, G, R, W}},
                                           MarkupCase{"[-]a", {W}},  // a stray pop keeps the base colour
                                           MarkupCase{"[zz0000]",
                                                      std::vector<Color>(8, W)},  // not a tag: printed
                                           MarkupCase{"[ff0000", std::vector<Color>(7, W)},
                                           MarkupCase{"[ff000080]a", {Color{1, 0, 0, 128 / 255.f}}}));

// The malformed literal is written in pieces because a hex escape takes in every hex digit that
// follows: "\x80b" would be read as one oversized escape, as b is a hex digit too.
TEST(MarkupText, StripsTagsAndDecodesUtf8) {
  EXPECT_EQ(ui::stripMarkup("[ff0000]Tiếng Việt[-]!"), "Tiếng Việt!");
  // A lone continuation byte, each byte of an overlong form and a truncated sequence become
  // one replacement character each, as the wire reads them.
  const auto chars = ui::parseMarkup(
      "a\x80"
      "b\xC0\xAF"
      "c\xE1\xBA",
      Color::white(), true);
  std::vector<uint32_t> codepoints;
  for (const auto& c : chars) codepoints.push_back(c.codepoint);
  // Seven code points: a, one for the lone 80, b, one each for C0 and AF, c, and a single one for
  // the cut-off pair E1 BA.
  EXPECT_EQ(codepoints, (std::vector<uint32_t>{'a', 0xFFFD, 'b', 0xFFFD, 0xFFFD, 'c', 0xFFFD}));
  // Without encoding the tags are text.
  EXPECT_EQ(ui::parseMarkup("[-]", Color::white(), false).size(), 3u);
}

TEST_F(UiTest, LabelGlyphsCarryMarkupColoursTimesTheLabelColour) {
  ui::Panel& p = panel("P", 0);
  Label& l = makeLabel(*this, p.object(), "[ff0000]red[-] plain");
  // The label colour is multiplied in per channel: red stays {1, 0, 0} and its alpha becomes 1 ×
  // 0.5.
  l.color = Color{1, 1, 1, 0.5f};
  const auto& g = l.glyphs();
  ASSERT_EQ(g.size(), 8u);  // the space prints nothing
  for (int i = 0; i < 3; ++i) EXPECT_EQ(g[i].color, (Color{1, 0, 0, 0.5f}));
  for (int i = 3; i < 8; ++i) EXPECT_EQ(g[i].color, (Color{1, 1, 1, 0.5f}));
  // The space has no glyph but stays in the line's text, while the tags are gone from both.
  EXPECT_EQ(l.lines(), std::vector<std::string>{"red plain"});
}

TEST_F(UiTest, EffectQuadsUseTheEffectColoursBehindTheText) {
  ui::Panel& p = panel("P", 0);
  Label& l = makeLabel(*this, p.object(), "[ff0000]ab[-]");
  l.effect = ui::LabelEffect::ShadowAndOutline;
  l.effectColor = Color{0.49f, 0.36f, 0.23f, 1};
  l.effectColor2 = Color::black();
  std::vector<ui::DrawQuad> q;
  l.appendQuads(q);
  // Second effect (2 glyphs), outline (4 × 2), then the text itself (2).
  ASSERT_EQ(q.size(), 12u);
  // Later quads are drawn over earlier ones, so the order is from back to front: 0 and 1 are the
  // second effect, 2 to 9 the outline, 10 and 11 the text in its markup colour.
  EXPECT_EQ(q[0].color, Color::black());
  for (size_t i = 2; i < 10; ++i) EXPECT_EQ(q[i].color, l.effectColor);
  EXPECT_EQ(q[10].color, Color::red());
  EXPECT_EQ(q[11].glyph, static_cast<uint32_t>('b'));
  // A plain shadow takes the first effect colour.
  l.effect = ui::LabelEffect::Shadow;
  // appendQuads adds to the vector without emptying it; left as it was, the count below would be
  // 16 instead of 4.
  q.clear();
  l.appendQuads(q);
  ASSERT_EQ(q.size(), 4u);
  EXPECT_EQ(q[0].color, l.effectColor);
}

TEST_F(UiTest, LabelWrapsAtTheMaximumLineWidth) {
  ui::Panel& p = panel("P", 0);
  Label& l = makeLabel(*this, p.object(), "one two three four");
  const float single = l.printedSize().x;
  // Half of the unwrapped width, so the text cannot fit on one line whatever the font's metrics
  // are.
  l.maxLineWidth = static_cast<int>(single / 2);
  l.updateLayout();
  const auto& lines = l.lines();
  ASSERT_GE(lines.size(), 2u);
  // The space at which a line is broken belongs to neither line. front() and back() also rely on
  // no line being empty.
  for (const auto& s : lines) EXPECT_EQ(s.front() == ' ' || s.back() == ' ', false) << s;
  EXPECT_LE(l.printedSize().x, static_cast<float>(l.maxLineWidth));
  // The label's height follows the line count: three lines at font size 20 would give 60.
  EXPECT_EQ(l.height, std::ceil(static_cast<float>(lines.size()) * static_cast<float>(l.fontSize)));
  // A word longer than the line is cut inside.
  l.setText("abcdefghijklmnopqrstuvwxyz");
  l.maxLineWidth = 40;
  l.updateLayout();
  EXPECT_GT(l.lines().size(), 2u);
  // The 2 units of slack allow for a glyph's rectangle reaching a little past the advance that
  // wrapping measures.
  for (const auto& g : l.glyphs()) EXPECT_LE(g.rect.x + g.rect.width, 40.f + 2.f);
  // Explicit line breaks always break.
  l.maxLineWidth = 0;
  // A maxLineWidth of 0 means no width limit, so only the line feed can split this text.
  l.setText("a\nb");
  EXPECT_EQ(l.lines().size(), 2u);
}

TEST_F(UiTest, ShorterLinesAlignWithinTheWidestLine) {
  ui::Panel& p = panel("P", 0);
  Label& l = makeLabel(*this, p.object(), "iii\nWWWWWW");
  // Fetches the glyphs anew on each call, since a changed alignment moves them.
  auto firstX = [&] { return l.glyphs().front().rect.x; };  // first glyph of the short line
  const float left = firstX();
  const float wide = l.printedSize().x;
  l.alignment = ui::TextAlignment::Center;
  const float centred = firstX();
  l.alignment = ui::TextAlignment::Right;
  const float right = firstX();
  EXPECT_GT(centred, left + 10);
  // Centring shifts the short line by half of the free space and right alignment by all of it.
  // With 60 units free the shifts would be 30 and 60.
  EXPECT_NEAR(right - left, 2 * (centred - left), 0.01f);
  EXPECT_EQ(l.printedSize().x, wide);  // the block keeps its size
  // The last glyph belongs to the widest line, which fills the block, so it must end at the
  // block's right edge give or take its side bearing.
  EXPECT_NEAR(l.glyphs().back().rect.x + l.glyphs().back().rect.width, wide, 3.f);
}

TEST_F(UiTest, MakePixelPerfectFitsTheTextAndWholeUnits) {
  ui::Panel& p = panel("P", 0);
  Label& l = makeLabel(*this, p.object(), "Hello");
  // Switched off so that layout does not replace the width of 3 set next; makePixelPerfect has to
  // fit it to the text by itself.
  l.resizeToText = false;
  l.width = 3;
  l.object().setLocalScale({2, 2, 2});
  l.object().setLocalPosition({10.4f, -3.6f, 0});
  l.makePixelPerfect();
  EXPECT_EQ(l.object().localScale(), Vec3::one());
  EXPECT_EQ(l.width, std::ceil(l.printedSize().x));
  // Positions are rounded to the nearest whole unit, not cut off: 10.4 becomes 10 and -3.6 becomes
  // -4.
  EXPECT_EQ(l.object().localPosition(), (Vec3{10, -4, 0}));
  EXPECT_GT(l.width, 30.f);  // real font metrics, not the fallback
}

TEST_F(UiTest, SpritesComeFromAtlasesByName) {
  ui::Panel& p = panel("P", 0);
  SceneObject& o = uiObject("S", {}, &p.object());
  auto& s = o.addComponent<ui::Sprite>();
  s.width = s.height = 50;
  s.makePixelPerfect();
  EXPECT_EQ(s.width, 4.f);  // the default atlas's white sprite is 4 × 4 pixels
  std::vector<ui::DrawQuad> q;
  s.appendQuads(q);
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q[0].uvMax, (Vec2{1, 1}));
  // An unknown sprite name is no error here; the sprite simply adds no quads.
  s.setSprite("Missing");
  q.clear();
  s.appendQuads(q);
  EXPECT_TRUE(q.empty());
}

TEST(AtlasFile, BadFilesAreRefusedWithAReason) {
  // Each entry fails for its own reason: the root is no object, sprites is a number, the width is
  // negative, the rect has three numbers, the rect is far too wide, and the text is not JSON.
  const char* bad[] = {"[]",
                       "{\"sprites\": 3}",
                       "{\"width\": -1, \"sprites\": {}}",
                       "{\"sprites\": {\"a\": {\"rect\": [0, 0, 1]}}}",
                       "{\"sprites\": {\"a\": {\"rect\": [0, 0, 1e9, 1]}}}",
                       "not json"};
  for (const char* text : bad) {
    // Declared inside the loop so that a message left by an earlier text cannot pass for this
    // one's.
    std::string error;
    EXPECT_EQ(ui::Atlas::parse(text, error), nullptr) << text;
    EXPECT_FALSE(error.empty()) << text;
  }
  std::string error;
  auto a =
      ui::Atlas::parse(R"({"texture":"T","width":8,"height":8,"sprites":{"x":{"rect":[0,0,2,3]}}})", error);
  ASSERT_NE(a, nullptr) << error;
  ASSERT_NE(a->find("x"), nullptr);
  // A rect lists x, y, width and height, so the 3 is the fourth number.
  EXPECT_EQ(a->find("x")->rect.height, 3.f);
}

TEST_F(UiTest, PanelDrawListIsInDepthOrderAndClipped) {
  ui::Panel& p = panel("P", 0);
  p.clipping = ui::Clipping::Soft;
  p.baseClipRegion = {0, 0, 200, 100};
  // Created in the order 5, 1, 3, so a list left in creation order would fail the checks below.
  for (int d : {5, 1, 3}) {
    auto& s = uiObject("S" + std::to_string(d), {}, &p.object()).addComponent<ui::Sprite>();
    s.depth = d;
  }
  frame();
  ASSERT_EQ(p.widgets().size(), 3u);
  // Depths ascend, so the widget in front comes last. After the 1 becomes 9, the next frame() must
  // give 3, 5, 9.
  EXPECT_EQ(p.widgets()[0]->depth, 1);
  EXPECT_EQ(p.widgets()[2]->depth, 5);
  p.widgets()[0]->depth = 9;  // a changed depth re-sorts
  frame();
  EXPECT_EQ(p.widgets()[2]->depth, 9);
  auto quads = p.drawList();
  ASSERT_EQ(quads.size(), 3u);
  EXPECT_TRUE(quads[0].clipped);
  // The quad's clip holds minimum x and y, then maximum x and y, in a space 2 wide. At 1080 units
  // across, 200 units come to 200 × 2 / 1080, about 0.370.
  EXPECT_NEAR(quads[0].clip.z - quads[0].clip.x, 200 * 2.f / 1080, 1e-5f);
}

}  // namespace
}  // namespace ls::test
