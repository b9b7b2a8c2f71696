#include "text_case.hpp"

#include "ls/core/utf8.hpp"

namespace longshot::detail {

namespace {
char32_t upper(char32_t c) {
  if (c >= U'a' && c <= U'z') return c - 32;
  // Latin-1: à..þ without ÷; ÿ has its capital in Latin Extended-A.
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 32;
  if (c == 0xFF) return 0x178;
  // Latin Extended-A pairs capital (even) and small (odd) letters, except where the order
  // shifts by one (Ĺ..ň and Ź..ž) and at ı and ſ, which stay.
  if (c == 0x131) return U'I';  // dotless i
  if (c >= 0x100 && c <= 0x137) return c & ~char32_t{1};
  if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c & 1) ? c : c - 1;
  if (c >= 0x14A && c <= 0x177) return c & ~char32_t{1};
  // Vietnamese (and the rest of Latin Extended Additional): capital even, small odd.
  if (c >= 0x1E00 && c <= 0x1EFF && c != 0x1E9E && !(c >= 0x1E96 && c <= 0x1E9F)) return c & ~char32_t{1};
  if (c == 0x1A1 || c == 0x1B0) return c - 1;  // ơ, ư
  return c;
}
}  // namespace

std::string toUpper(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const ls::utf8::CodePoint cp = ls::utf8::decode(text, i);
    ls::utf8::append(out, upper(cp.value));
    i += cp.size;
  }
  return out;
}

}  // namespace longshot::detail
