// Base64, standard alphabet with "=" padding, strict: decoding refuses line breaks, blanks,
// missing or misplaced padding and non-zero bits after the last byte, so that every
// accepted text is exactly what an encoder produces.
#include <array>

#include "ls/wire/codec.hpp"

namespace ls::wire {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr uint8_t kInvalid = 0xFF;

constexpr std::array<uint8_t, 256> makeDecodeTable() {
  std::array<uint8_t, 256> t{};
  for (auto& v : t) v = kInvalid;
  for (uint8_t i = 0; i < 64; ++i) t[static_cast<uint8_t>(kAlphabet[i])] = i;
  return t;
}
constexpr std::array<uint8_t, 256> kDecode = makeDecodeTable();

}  // namespace

std::string base64Encode(std::span<const uint8_t> bytes) {
  const size_t n = bytes.size();
  std::string out((n + 2) / 3 * 4, '\0');
  const uint8_t* in = bytes.data();
  char* o = out.data();
  size_t i = 0;
  for (; i + 3 <= n; i += 3, o += 4) {
    const uint32_t v = static_cast<uint32_t>(in[i]) << 16 | static_cast<uint32_t>(in[i + 1]) << 8 | in[i + 2];
    o[0] = kAlphabet[v >> 18];
    o[1] = kAlphabet[(v >> 12) & 63];
    o[2] = kAlphabet[(v >> 6) & 63];
    o[3] = kAlphabet[v & 63];
  }
  if (const size_t rest = n - i; rest > 0) {
    const uint32_t v =
        static_cast<uint32_t>(in[i]) << 16 | (rest == 2 ? static_cast<uint32_t>(in[i + 1]) << 8 : 0);
    o[0] = kAlphabet[v >> 18];
    o[1] = kAlphabet[(v >> 12) & 63];
    o[2] = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    o[3] = '=';
  }
  return out;
}

Decoded<Bytes> base64Decode(std::string_view text) {
  Decoded<Bytes> r;
  const size_t n = text.size();
  if (n % 4 != 0) {
    r.error = "invalid Base64: length is not a multiple of 4";
    return r;
  }
  size_t pad = 0;
  if (n > 0 && text[n - 1] == '=') pad = text[n - 2] == '=' ? 2 : 1;
  Bytes out(n / 4 * 3 - pad);
  const auto* in = reinterpret_cast<const uint8_t*>(text.data());
  uint8_t* o = out.data();
  const size_t full = pad ? n - 4 : n;  // quads without padding
  uint8_t bad = 0;                      // OR of all table entries: any invalid sets the top bit
  size_t i = 0;
  for (; i < full; i += 4, o += 3) {
    const uint8_t a = kDecode[in[i]], b = kDecode[in[i + 1]], c = kDecode[in[i + 2]], d = kDecode[in[i + 3]];
    bad |= a | b | c | d;
    const uint32_t v =
        static_cast<uint32_t>(a) << 18 | static_cast<uint32_t>(b) << 12 | static_cast<uint32_t>(c) << 6 | d;
    o[0] = static_cast<uint8_t>(v >> 16);
    o[1] = static_cast<uint8_t>(v >> 8);
    o[2] = static_cast<uint8_t>(v);
  }
  if (pad) {
    const uint8_t a = kDecode[in[i]], b = kDecode[in[i + 1]];
    const uint8_t c = pad == 1 ? kDecode[in[i + 2]] : 0;
    bad |= a | b | c;
    if (!(bad & 0x80)) {
      // Bits below the last whole byte must be zero, or two texts would decode the same.
      if ((pad == 2 && (b & 0x0F)) || (pad == 1 && (c & 0x03))) {
        r.error = "invalid Base64: non-zero bits after the last byte";
        return r;
      }
      o[0] = static_cast<uint8_t>(a << 2 | b >> 4);
      if (pad == 1) o[1] = static_cast<uint8_t>(b << 4 | c >> 2);
    }
  }
  if (bad & 0x80) {
    r.error = "invalid Base64: character outside the standard alphabet or misplaced \"=\"";
    return r;
  }
  r.value = std::move(out);
  return r;
}

}  // namespace ls::wire
