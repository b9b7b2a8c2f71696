#pragma once
// The one UTF-8 codec of the project: the JSON reader, the wire helpers and the UI labels all
// decode through it, so that a bad byte becomes the same text everywhere.
//
// Ill-formed input is never refused: each maximal subpart of an ill-formed sequence (the
// longest prefix that could still have begun a well-formed sequence, at least one byte)
// becomes one U+FFFD, and decoding resumes at the byte that broke it. This is the practice
// the Unicode standard recommends, and the one the JSON writer follows when it replaces bad
// bytes, so a text reads the same whether it was repaired on writing or on reading.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ls::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

struct CodePoint {
  char32_t value;  // U+FFFD for an ill-formed sequence
  uint32_t size;   // bytes consumed, at least 1
  bool valid;
};

/// Decodes the sequence that starts at text[at] (at < text.size()). Overlong forms,
/// surrogates, values above U+10FFFF, stray continuation bytes and truncated sequences are
/// ill-formed.
inline CodePoint decode(std::string_view text, size_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data()) + at;
  const size_t left = text.size() - at;
  const unsigned b0 = p[0];
  if (b0 < 0x80) return {b0, 1, true};
  // The well-formed sequences, by their first byte: how many bytes follow and the range of
  // the second one (the later ones are always 80..BF).
  unsigned extra;
  unsigned lo = 0x80;
  unsigned hi = 0xBF;
  char32_t c;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    extra = 1, c = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    extra = 2, c = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;  // below: overlong
    if (b0 == 0xED) hi = 0x9F;  // above: surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    extra = 3, c = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;  // below: overlong
    if (b0 == 0xF4) hi = 0x8F;  // above: beyond U+10FFFF
  } else {
    return {kReplacement, 1, false};
  }
  for (unsigned k = 1; k <= extra; ++k) {
    if (k >= left) return {kReplacement, k, false};
    const unsigned b = p[k];
    if (b < lo || b > hi) return {kReplacement, k, false};
    c = c << 6 | (b & 0x3F);
    lo = 0x80, hi = 0xBF;
  }
  return {c, extra + 1, true};
}

/// Appends the UTF-8 form of `cp`; surrogates and values above U+10FFFF append U+FFFD.
void append(std::string& out, char32_t cp);

/// Length of the longest well-formed prefix of `text` (text.size() when all of it is).
size_t validPrefix(std::string_view text);

/// Appends `text` with every ill-formed sequence replaced (a plain copy when it is valid).
void appendRepaired(std::string& out, std::string_view text);

/// `text` with every ill-formed sequence replaced by U+FFFD.
inline std::string repaired(std::string_view text) {
  std::string out;
  appendRepaired(out, text);
  return out;
}

}  // namespace ls::utf8
