// The shared UTF-8 codec: what each ill-formed sequence becomes, and that the JSON writer's
// own replacement of bad bytes gives the very same text.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ls/core/json.hpp"
#include "ls/core/utf8.hpp"

namespace {

using ls::utf8::decode;

std::string hex(std::string_view s) {
  std::string out;
  char b[4];
  for (unsigned char c : s) {
    std::snprintf(b, sizeof b, "%02X ", c);
    out += b;
  }
  return out;
}

// What the JSON writer makes of a text with bad bytes in it, taken out of its quotes.
std::string writerRepair(const std::string& s) {
  const std::string quoted =
      ls::json::Json(s).dump(-1, ' ', /*ensure_ascii=*/false, ls::json::Json::error_handler_t::replace);
  // The writer escapes quotes, backslashes and control bytes; undo that through its reader.
  return ls::json::Json::parse(quoted).get<std::string>();
}

TEST(Utf8, DecodesWellFormedSequencesAtTheirBounds) {
  struct Case {
    const char* bytes;
    char32_t value;
  };
  const Case cases[] = {
      {"\x7F", 0x7F},
      {"\xC2\x80", 0x80},
      {"\xDF\xBF", 0x7FF},
      {"\xE0\xA0\x80", 0x800},
      {"\xED\x9F\xBF", 0xD7FF},
      {"\xEE\x80\x80", 0xE000},
      {"\xEF\xBF\xBD", 0xFFFD},
      {"\xF0\x90\x80\x80", 0x10000},
      {"\xF4\x8F\xBF\xBF", 0x10FFFF},
  };
  for (const auto& c : cases) {
    const std::string_view s(c.bytes);
    const auto cp = decode(s, 0);
    EXPECT_TRUE(cp.valid) << hex(s);
    EXPECT_EQ(cp.value, c.value) << hex(s);
    EXPECT_EQ(cp.size, s.size()) << hex(s);
    std::string back;
    ls::utf8::append(back, c.value);
    EXPECT_EQ(back, s);
  }
}

TEST(Utf8, IllFormedSequencesBecomeOneReplacementPerMaximalSubpart) {
  struct Case {
    std::string bytes;
    uint32_t size;  // bytes taken by the first replacement
  };
  const Case cases[] = {
      {"\x80", 1},              // stray continuation byte
      {"\xC0\x80", 1},          // overlong two-byte form: C0 never starts a sequence
      {"\xC1\xBF", 1},          //
      {"\xE0\x80\x80", 1},      // overlong three-byte form: E0 needs A0..BF next
      {"\xF0\x80\x80\x80", 1},  // overlong four-byte form
      {"\xED\xA0\x80", 1},      // a surrogate
      {"\xF4\x90\x80\x80", 1},  // beyond U+10FFFF
      {"\xF5\x80", 1},          //
      {"\xFF", 1},              //
      {"\xE2\x82", 2},          // truncated: the two bytes could have begun a sequence
      {"\xF0\x9F\x98", 3},      //
      {"\xE2\x28\xA1", 1},      // broken by an ASCII byte, which is kept
      {"\xF0\x9F\x41", 2},      //
  };
  for (const auto& c : cases) {
    const auto cp = decode(c.bytes, 0);
    EXPECT_FALSE(cp.valid) << hex(c.bytes);
    EXPECT_EQ(cp.value, ls::utf8::kReplacement) << hex(c.bytes);
    EXPECT_EQ(cp.size, c.size) << hex(c.bytes);
  }
  EXPECT_EQ(ls::utf8::repaired("a\xE2\x28\xA1z"), "a\xEF\xBF\xBD(\xEF\xBF\xBDz");
  EXPECT_EQ(ls::utf8::repaired("\xC0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(ls::utf8::validPrefix("abc\xC3\xA9\xC3"), 5u);
  std::string surrogate;
  ls::utf8::append(surrogate, 0xD800);
  EXPECT_EQ(surrogate, "\xEF\xBF\xBD");
}

TEST(Utf8, RepairAgreesWithTheJsonWriterOnEveryShortText) {
  // Every one- and two-byte text, and longer ones over the bytes where the rules change,
  // with ASCII around them so that resuming after a bad byte is seen too.
  const std::vector<unsigned char> edges = {0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2,
                                            0xDF, 0xE0, 0xE1, 0xED, 0xEE, 0xEF, 0xF0, 0xF3, 0xF4, 0xF5, 0xFF};
  const std::vector<unsigned char> fewer = {0x41, 0x80, 0x8F, 0x90, 0xBF, 0xC2, 0xE0, 0xED, 0xF0, 0xF4, 0xFF};
  std::vector<std::string> texts;
  for (int a = 0; a < 256; ++a) {
    texts.push_back(std::string(1, static_cast<char>(a)));
    for (int b = 0; b < 256; ++b) texts.push_back({static_cast<char>(a), static_cast<char>(b)});
  }
  for (auto a : edges) {
    for (auto b : edges) {
      for (auto c : edges)
        texts.push_back({'x', static_cast<char>(a), static_cast<char>(b), static_cast<char>(c), 'y'});
    }
  }
  for (auto a : fewer) {
    for (auto b : fewer) {
      for (auto c : fewer) {
        for (auto d : fewer) {
          texts.push_back(
              {static_cast<char>(a), static_cast<char>(b), static_cast<char>(c), static_cast<char>(d)});
        }
      }
    }
  }
  size_t mismatches = 0;
  for (const auto& t : texts) {
    if (ls::utf8::repaired(t) != writerRepair(t) && ++mismatches <= 5) {
      ADD_FAILURE() << hex(t) << "-> ours " << hex(ls::utf8::repaired(t)) << ", writer "
                    << hex(writerRepair(t));
    }
    EXPECT_EQ(ls::utf8::validPrefix(t) == t.size(), ls::utf8::repaired(t) == t) << hex(t);
  }
  EXPECT_EQ(mismatches, 0u) << "of " << texts.size() << " texts";
}

}  // namespace
