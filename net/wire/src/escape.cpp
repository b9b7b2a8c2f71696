// URL and form escaping of the posted field, and the whole request bodies built on them.
//
// A client posts "data=" + formEscape(urlEscape(base64)): the URL escaping is the client's
// own, and the form encoding escapes that text a second time. A server therefore form-decodes
// once (formField) and unescapes once more (urlUnescape) before reading the Base64.
//
// Sections: tables, urlEscape / urlUnescape / formEscape, formField, request bodies.
#include <array>
#include <cstring>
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
        r.error = "bad escape: \"%\" at offset " + std::to_string(i) + " is not followed by two hex digits";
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
  size_t start = 0;
  while (start <= body.size()) {
    size_t end = body.find('&', start);
    if (end == std::string_view::npos) end = body.size();
    const std::string_view pair = body.substr(start, end - start);
    const size_t eq = pair.find('=');
    const std::string_view rawKey = pair.substr(0, eq);
    const std::string_view rawValue = eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1);
    // Keys are short; one that does not decode cannot be the one asked for.
    auto key = urlUnescape(rawKey);
    if (key.ok() && *key.value == name) {
      auto value = urlUnescape(rawValue);
      if (!value.ok()) value.error = "form field \"" + std::string(name) + "\": " + value.error;
      return value;
    }
    start = end + 1;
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
  Decoded<std::string> r;
  auto field = formField(body, "data");
  if (field.ok()) {
    auto once = urlUnescape(*field.value);
    if (once.ok()) {
      auto text = aes.Decrypt(*once.value, true, maxLength);
      if (!text.ok()) {
        r.error = std::move(text.error);
      } else if (!text.value->has_value()) {
        r.error = "empty payload";
      } else {
        r.value = std::move(**text.value);
      }
      return r;
    }
    r.error = "form field \"data\": " + once.error;
  } else {
    r.error = std::move(field.error);
  }
  // The caller (the server's request line) reports the rejection: one line per request.
  return r;
}

}  // namespace ls::wire
