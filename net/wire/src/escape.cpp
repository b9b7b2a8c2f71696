// URL and form escaping of the posted field, and the whole request bodies built on them.
//
// A client posts "data=" + formEscape(urlEscape(base64)): the URL escaping is the client's
// own, and the form encoding escapes that text a second time. A server therefore form-decodes
// once (formField) and unescapes once more (urlUnescape) before reading the Base64.
//
// Sections: tables, urlEscape / urlUnescape / formEscape, formField, request bodies.
#include <array>
#include <cstring>
#include <optional>
#include <string>

#include "internal.hpp"
#include "ls/core/log.hpp"
#include "ls/wire/codec.hpp"

namespace ls::wire {
namespace {

// --- tables ----------------------------------------------------------------------------------

constexpr char kLowerHex[] = "0123456789abcdef";
constexpr char kUpperHex[] = "0123456789ABCDEF";
constexpr std::string_view kReserved = "@&;:<>=?\"'/\\!#%+$,{}|^[]`";

constexpr std::array<bool, 256> makeUrlKeep() {
  std::array<bool, 256> t{};
  for (int c = 0x21; c <= 0x7E; ++c) t[c] = kReserved.find(static_cast<char>(c)) == std::string_view::npos;
  return t;
}
constexpr std::array<bool, 256> kUrlKeep = makeUrlKeep();

constexpr bool isUnreserved(uint8_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~';
}

constexpr std::array<int8_t, 256> makeHexValue() {
  std::array<int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (int c = 0; c < 10; ++c) t['0' + c] = static_cast<int8_t>(c);
  for (int c = 0; c < 6; ++c) t['a' + c] = t['A' + c] = static_cast<int8_t>(10 + c);
  return t;
}
constexpr std::array<int8_t, 256> kHexValue = makeHexValue();

constexpr uint64_t kOnes = 0x0101010101010101ull;

/// True when one of the eight bytes of `w` is '%' or '+', the bytes that unescaping changes.
inline bool wordHasEscape(uint64_t w) {
  auto hasZero = [](uint64_t v) { return (v - kOnes) & ~v & (kOnes * 0x80); };
  return (hasZero(w ^ (kOnes * '%')) | hasZero(w ^ (kOnes * '+'))) != 0;
}

std::string badEscape(size_t offset) {
  return "bad escape: \"%\" at offset " + std::to_string(offset) + " is not followed by two hex digits";
}

/// The raw (still escaped) value of the first field whose unescaped key is `name`.
std::optional<std::string_view> findField(std::string_view body, std::string_view name) {
  size_t start = 0;
  while (start <= body.size()) {
    size_t end = body.find('&', start);
    if (end == std::string_view::npos) end = body.size();
    const std::string_view pair = body.substr(start, end - start);
    const size_t eq = pair.find('=');
    const std::string_view rawKey = pair.substr(0, eq);
    // Keys are short; one that does not decode cannot be the one asked for.
    auto key = urlUnescape(rawKey);
    if (key.ok() && *key.value == name) {
      return eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1);
    }
    start = end + 1;
  }
  return std::nullopt;
}

/// urlUnescape(urlUnescape(text)) in one pass, with the error either level would report.
/// Runs of bytes that neither level changes are copied eight at a time.
Decoded<std::string> unescapeTwice(std::string_view text) {
  Decoded<std::string> r;
  std::string out(text.size(), '\0');  // never longer than its input
  char* o = out.data();
  const char* in = text.data();
  const size_t n = text.size();
  // The second level's state: after a '%' (at `percentAt` of the once-unescaped text) and
  // perhaps its first hex digit.
  enum { Plain, Percent, Digit } state = Plain;
  int high = 0;
  size_t percentAt = 0;
  size_t once = 0;  // bytes the first level has given so far
  size_t i = 0;
  while (i < n) {
    if (state == Plain) {
      while (n - i >= 8) {
        uint64_t w;
        std::memcpy(&w, in + i, 8);
        if (wordHasEscape(w)) break;
        std::memcpy(o, in + i, 8);
        o += 8, i += 8, once += 8;
      }
      if (i == n) break;
    }
    char c = in[i];
    if (c == '%') {
      const int hi = i + 2 < n ? kHexValue[static_cast<uint8_t>(in[i + 1])] : -1;
      const int lo = hi >= 0 ? kHexValue[static_cast<uint8_t>(in[i + 2])] : -1;
      if (lo < 0) {
        r.error = badEscape(i);
        return r;
      }
      c = static_cast<char>(hi << 4 | lo);
      i += 3;
    } else {
      if (c == '+') c = ' ';
      i += 1;
    }
    switch (state) {
      case Plain:
        if (c == '%') {
          state = Percent;
          percentAt = once;
        } else {
          *o++ = c == '+' ? ' ' : c;
        }
        break;
      case Percent:
        high = int{kHexValue[static_cast<uint8_t>(c)]};
        if (high < 0) {
          r.error = badEscape(percentAt);
          return r;
        }
        state = Digit;
        break;
      case Digit: {
        const int low = int{kHexValue[static_cast<uint8_t>(c)]};
        if (low < 0) {
          r.error = badEscape(percentAt);
          return r;
        }
        *o++ = static_cast<char>(high << 4 | low);
        state = Plain;
        break;
      }
    }
    ++once;
  }
  if (state != Plain) {
    r.error = badEscape(percentAt);
    return r;
  }
  out.resize(static_cast<size_t>(o - out.data()));
  r.value = std::move(out);
  return r;
}

// What one input byte becomes after urlEscape and then formEscape, computed by running the
// two functions themselves so that the fused path cannot drift from them.
struct TwiceEscaped {
  std::array<std::array<char, 6>, 256> text{};  // at most "%25xx"
  std::array<uint8_t, 256> size{};
};

const TwiceEscaped& twiceEscaped() {
  static const TwiceEscaped table = [] {
    TwiceEscaped t;
    for (int c = 0; c < 256; ++c) {
      const char ch = static_cast<char>(c);
      const std::string s = formEscape(urlEscape(std::string_view(&ch, 1)));
      t.size[c] = static_cast<uint8_t>(s.size());
      for (size_t i = 0; i < s.size(); ++i) t.text[c][i] = s[i];
    }
    return t;
  }();
  return table;
}

}  // namespace

// --- urlEscape / urlUnescape / formEscape ------------------------------------------------------

std::string urlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (const char ch : text) {
    const auto c = static_cast<uint8_t>(ch);
    if (kUrlKeep[c]) {
      out += ch;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kLowerHex[c >> 4];
      out += kLowerHex[c & 15];
    }
  }
  return out;
}

Decoded<std::string> urlUnescape(std::string_view text) {
  Decoded<std::string> r;
  // Written through a pointer into a buffer of the input's size (the output is never longer):
  // appending byte by byte costs several times more on payload-sized texts.
  std::string out(text.size(), '\0');
  char* o = out.data();
  const size_t n = text.size();
  for (size_t i = 0; i < n; ++i) {
    const char ch = text[i];
    if (ch == '%') {
      const int hi = i + 2 < n ? kHexValue[static_cast<uint8_t>(text[i + 1])] : -1;
      const int lo = hi >= 0 ? kHexValue[static_cast<uint8_t>(text[i + 2])] : -1;
      if (lo < 0) {
        r.error = badEscape(i);
        return r;
      }
      *o++ = static_cast<char>(hi << 4 | lo);
      i += 2;
    } else {
      *o++ = ch == '+' ? ' ' : ch;
    }
  }
  out.resize(static_cast<size_t>(o - out.data()));
  r.value = std::move(out);
  return r;
}

std::string formEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (const char ch : text) {
    const auto c = static_cast<uint8_t>(ch);
    if (isUnreserved(c)) {
      out += ch;
    } else {
      out += '%';
      out += kUpperHex[c >> 4];
      out += kUpperHex[c & 15];
    }
  }
  return out;
}

// --- formField ---------------------------------------------------------------------------------

Decoded<std::string> formField(std::string_view body, std::string_view name) {
  if (auto raw = findField(body, name)) {
    auto value = urlUnescape(*raw);
    if (!value.ok()) value.error = "form field \"" + std::string(name) + "\": " + value.error;
    return value;
  }
  Decoded<std::string> r;
  r.error = "form field \"" + std::string(name) + "\" is missing";
  return r;
}

// --- request bodies ----------------------------------------------------------------------------

std::string encodeRequestBody(const Aes& aes, std::string_view json) {
  const std::string payload = aes.Encrypt(json, true);
  const TwiceEscaped& t = twiceEscaped();
  // Two passes, measuring and then writing through a pointer: cheaper than appending piece by
  // piece, and the body gets exactly its size.
  size_t size = 5;
  for (const char ch : payload) size += t.size[static_cast<uint8_t>(ch)];
  std::string out(size + 6, '\0');  // slack for the fixed-size copy of the last piece
  std::memcpy(out.data(), "data=", 5);
  char* o = out.data() + 5;
  for (const char ch : payload) {
    const auto c = static_cast<uint8_t>(ch);
    std::memcpy(o, t.text[c].data(), 6);  // fixed-size copy; only the first size[c] bytes count
    o += t.size[c];
  }
  out.resize(size);
  return out;
}

Decoded<std::string> decodeRequestBody(const Aes& aes, std::string_view body, size_t maxLength) {
  // The caller (the server's request line) reports a rejection: one line per request.
  Decoded<std::string> r;
  auto raw = findField(body, "data");
  if (!raw) {
    r.error = "form field \"data\" is missing";
    return r;
  }
  // Both levels of escaping undone in one pass: the form's, then the client's own.
  auto payload = unescapeTwice(*raw);
  if (!payload.ok()) {
    r.error = "form field \"data\": " + payload.error;
    return r;
  }
  auto text = aes.Decrypt(*payload.value, true, maxLength);
  if (!text.ok()) {
    r.error = std::move(text.error);
  } else if (!text.value->has_value()) {
    r.error = "empty payload";
  } else {
    r.value = std::move(**text.value);
  }
  return r;
}

}  // namespace ls::wire
