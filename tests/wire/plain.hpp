/*
 * Turns text into a payload and back in three steps that undo each other in reverse order. Writing
 * goes through lz4Wrap, aesCbc with encrypt set, and base64; reading goes through unbase64, aesCbc
 * with encrypt false, and lz4Unwrap. The functions share no state, so a test can join or swap
 * single steps with the codec's own. Failures come back as an empty buffer or the text
 * "<corrupt>".
 */
#pragma once
// The payload pipeline written directly on LZ4 and OpenSSL EVP, independent of ls::wire,
// as a reference for what the codec must produce and accept.
#include <lz4.h>
#include <openssl/evp.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace plain {

using Bytes = std::vector<uint8_t>;

inline void putLe32(Bytes& b, uint32_t v) {
  // Shifting fixes the byte order whatever the machine's own: 1000 is written as E8 03 00 00.
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline uint32_t getLe32(const uint8_t* p) {
  // The cast matters for the top byte: as a promoted int, a value of 128 or more would be shifted
  // into the sign bit.
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

inline Bytes lz4Wrap(std::string_view text) {
  Bytes out;
  putLe32(out, static_cast<uint32_t>(text.size()));
  std::vector<char> dst(text.size());
  const int n = text.empty() ? 0
                             : LZ4_compress_default(text.data(), dst.data(), static_cast<int>(text.size()),
                                                    static_cast<int>(text.size()));
  // The output buffer is only as large as the input, so LZ4 returns 0 when the result does not
  // fit. Equal size also counts as no gain, which keeps "stored less than raw" as the mark of a
  // compressed body.
  if (n <= 0 || static_cast<size_t>(n) >= text.size()) {
    putLe32(out, static_cast<uint32_t>(text.size()));
    out.insert(out.end(), text.begin(), text.end());
  } else {
    putLe32(out, static_cast<uint32_t>(n));
    out.insert(out.end(), dst.begin(), dst.begin() + n);
  }
  return out;
}

// The block must hold the full header and as many bytes as its stored length says.
inline std::string lz4Unwrap(const Bytes& b) {
  const uint32_t raw = getLe32(b.data());
  const uint32_t stored = getLe32(b.data() + 4);
  if (stored >= raw) return std::string(b.begin() + 8, b.begin() + 8 + stored);
  std::string out(raw, '\0');
  const int n = LZ4_decompress_safe(reinterpret_cast<const char*>(b.data() + 8), out.data(),
                                    static_cast<int>(stored), static_cast<int>(raw));
  // Covers a negative return for malformed data and a result shorter than claimed.
  if (n != static_cast<int>(raw)) return "<corrupt>";
  return out;
}

inline Bytes aesCbc(bool encrypt, const uint8_t* key, const Bytes& in) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // Padding adds 1 to 16 bytes, so this is enough for either direction.
  Bytes out(in.size() + 16);
  int n1 = 0, n2 = 0;
  // The key is passed a second time as the initialization vector.
  EVP_CipherInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key, key, encrypt ? 1 : 0);
  const bool ok = EVP_CipherUpdate(ctx, out.data(), &n1, in.data(), static_cast<int>(in.size())) == 1 &&
                  EVP_CipherFinal_ex(ctx, out.data() + n1, &n2) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) return {};
  out.resize(static_cast<size_t>(n1 + n2));
  return out;
}

inline std::string base64(const Bytes& in) {
  // Four characters for every started group of three bytes, plus the NUL: 8 bytes need 13, cut to
  // 12 below.
  std::string out(4 * ((in.size() + 2) / 3) + 1, '\0');
  const int n =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), in.data(), static_cast<int>(in.size()));
  out.resize(static_cast<size_t>(n));  // drop the trailing NUL
  return out;
}

inline Bytes unbase64(std::string_view text) {
  Bytes out(text.size() / 4 * 3);
  const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  if (n < 0) return {};
  // EVP_DecodeBlock counts the padding as bytes: drop one per "=".
  size_t len = static_cast<size_t>(n);
  // "Zg==" decodes to a count of 3, and its two pads bring that down to 1.
  for (size_t i = text.size(); i > 0 && text[i - 1] == '='; --i) --len;
  out.resize(len);
  return out;
}

}  // namespace plain
