/*
 * Encodes code points as UTF-8 and replaces malformed sequences in text. appendRepaired alternates
 * between validPrefix, which measures the good run, and decode, which sizes the bad sequence to
 * skip. Valid text is copied in a single pass.
 */
#include "ls/core/utf8.hpp"

#include <cstring>

namespace ls::utf8 {

void append(std::string& out, char32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
  char b[4];
  size_t n;
  if (cp < 0x80) {
    b[0] = static_cast<char>(cp), n = 1;
  } else if (cp < 0x800) {
    b[0] = static_cast<char>(0xC0 | (cp >> 6));
    b[1] = static_cast<char>(0x80 | (cp & 0x3F)), n = 2;
  } else if (cp < 0x10000) {
    // For example, U+20AC becomes E2 82 AC: the top 4 bits, then two groups of 6.
    b[0] = static_cast<char>(0xE0 | (cp >> 12));
    b[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    b[2] = static_cast<char>(0x80 | (cp & 0x3F)), n = 3;
  } else {
    b[0] = static_cast<char>(0xF0 | (cp >> 18));
    b[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    b[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    b[3] = static_cast<char>(0x80 | (cp & 0x3F)), n = 4;
  }
  out.append(b, n);
}

size_t validPrefix(std::string_view text) {
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    // Eight ASCII bytes at a time: most text is ASCII.
    while (i + 8 <= n) {
      uint64_t word;
      std::memcpy(&word, text.data() + i, 8);
      // A set high bit means a non-ASCII byte among the eight; the code below steps up to it
      // singly.
      if (word & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i >= n) break;
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const CodePoint c = decode(text, i);
    if (!c.valid) return i;
    i += c.size;
  }
  return n;
}

void appendRepaired(std::string& out, std::string_view text) {
  while (!text.empty()) {
    const size_t good = validPrefix(text);
    out.append(text.data(), good);
    if (good == text.size()) return;
    const CodePoint bad = decode(text, good);
    append(out, kReplacement);
    // good can be 0, so the loop advances only because decode reports a nonzero size for a bad
    // sequence.
    text.remove_prefix(good + bad.size);
  }
}

}  // namespace ls::utf8
