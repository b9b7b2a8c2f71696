// The cipher: AES-128-CBC with PKCS#7 padding on nettle (the same library in the desktop and
// the browser build), and the whole text payloads built on it (Encrypt / Decrypt).
//
// Sections: key, cipher plumbing, Aes, text payloads.
#include <nettle/aes.h>
#include <nettle/cbc.h>

#include <cstring>

#include "internal.hpp"
#include "ls/core/assert.hpp"
#include "ls/core/log.hpp"
#include "ls/wire/codec.hpp"

namespace ls::wire {

// --- key -------------------------------------------------------------------------------------

Key defaultKey() {
  // The one place the built-in key lives. Client and server must agree on it; deployments
  // that want their own key pass one through their settings instead.
  return {0x4c, 0x6f, 0x6e, 0x67, 0x73, 0x68, 0x6f, 0x74, 0x2d, 0x77, 0x69, 0x72, 0x65, 0x2d, 0x31, 0x36};
}

std::optional<Key> parseKeyHex(std::string_view hex) {
  if (hex.size() != 32) return std::nullopt;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  Key key{};
  for (size_t i = 0; i < key.size(); ++i) {
    const int hi = nibble(hex[2 * i]);
    const int lo = nibble(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    key[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return key;
}

// --- cipher plumbing -------------------------------------------------------------------------

namespace {

constexpr size_t kBlock = AES_BLOCK_SIZE;

// nettle's CBC takes the block function through a generic context pointer.
void encryptBlocks(const void* ctx, size_t length, uint8_t* dst, const uint8_t* src) {
  aes128_encrypt(static_cast<const aes128_ctx*>(ctx), length, dst, src);
}
void decryptBlocks(const void* ctx, size_t length, uint8_t* dst, const uint8_t* src) {
  aes128_decrypt(static_cast<const aes128_ctx*>(ctx), length, dst, src);
}

/// CBC over whole blocks from `in` to `out` (which may be `in`), chained from `chain`.
void cbc(bool encrypt, const Key& key, const uint8_t* chain, const uint8_t* in, size_t size, uint8_t* out) {
  aes128_ctx ctx;
  uint8_t iv[kBlock];
  std::memcpy(iv, chain, kBlock);
  if (encrypt) {
    aes128_set_encrypt_key(&ctx, key.data());
    cbc_encrypt(&ctx, encryptBlocks, kBlock, iv, size, out, in);
  } else {
    aes128_set_decrypt_key(&ctx, key.data());
    cbc_decrypt(&ctx, decryptBlocks, kBlock, iv, size, out, in);
  }
}

/// The PKCS#7 pad length of a deciphered last block, 0 when its padding is wrong.
size_t padOf(const uint8_t* last) {
  const uint8_t pad = last[kBlock - 1];
  if (pad == 0 || pad > kBlock) return 0;
  for (size_t k = kBlock - pad; k < kBlock; ++k) {
    if (last[k] != pad) return 0;
  }
  return pad;
}

// Enciphers with PKCS#7 padding (always at least one byte of it, as every peer expects).
Bytes encipher(const Key& key, const Key& iv, std::span<const uint8_t> in) {
  const size_t pad = kBlock - in.size() % kBlock;
  Bytes out(in.begin(), in.end());
  out.insert(out.end(), pad, static_cast<uint8_t>(pad));
  cbc(true, key, iv.data(), out.data(), out.size(), out.data());
  return out;
}

// Deciphers `data` where it lies, or leaves it untouched and returns false when it cannot be
// ciphertext under this key: a length that is not whole blocks, or a last block whose
// PKCS#7 padding is wrong. That last block is deciphered alone first (CBC needs only the
// block before it), so the untouched input needs no copy for the fallback.
bool decipherInPlace(const Key& key, const Key& iv, Bytes& data) {
  const size_t n = data.size();
  if (n == 0 || n % kBlock != 0) return false;
  uint8_t last[kBlock];
  const uint8_t* chain = n == kBlock ? iv.data() : data.data() + n - 2 * kBlock;
  cbc(false, key, chain, data.data() + n - kBlock, kBlock, last);
  const size_t pad = padOf(last);
  if (pad == 0) return false;
  cbc(false, key, iv.data(), data.data(), n, data.data());
  data.resize(n - pad);
  return true;
}

Key toKey(std::span<const uint8_t> bytes) {
  LS_ASSERT(bytes.size() == 16, "Aes: key and IV are 16 bytes each");
  Key k{};
  std::memcpy(k.data(), bytes.data(), std::min(bytes.size(), k.size()));
  return k;
}

}  // namespace

// --- Aes -------------------------------------------------------------------------------------

Aes::Aes() : Aes(defaultKey()) {}
Aes::Aes(const Key& keyAndIv) : key_(keyAndIv), iv_(keyAndIv) {}
Aes::Aes(std::span<const uint8_t> key, std::span<const uint8_t> iv) : key_(toKey(key)), iv_(toKey(iv)) {}

std::optional<Aes> Aes::fromBase64(std::string_view base64Key, std::string_view base64Iv) {
  auto key = base64Decode(base64Key);
  auto iv = base64Decode(base64Iv);
  if (!key.ok() || !iv.ok() || key.value->size() != 16 || iv.value->size() != 16) return std::nullopt;
  return Aes(*key.value, *iv.value);
}

Bytes Aes::EncryptBytes(std::span<const uint8_t> bytes) const {
  if (bytes.empty()) return {};
  return encipher(key_, iv_, bytes);
}

Bytes Aes::DecryptBytes(std::span<const uint8_t> bytes) const {
  if (bytes.empty()) return {};
  // A length that is not a whole number of blocks, or a wrong padding, cannot be ciphertext:
  // it is most likely an unenciphered block, which must come back as it is.
  Bytes out(bytes.begin(), bytes.end());
  decipherInPlace(key_, iv_, out);
  return out;
}

// --- text payloads ---------------------------------------------------------------------------

std::string Aes::Encrypt(std::string_view text, bool encrypt) const {
  Bytes wrapped = wrap(detail::asBytes(text));
  if (!encrypt) return base64Encode(wrapped);
  return base64Encode(EncryptBytes(wrapped));
}

Decoded<std::optional<std::string>> Aes::Decrypt(std::string_view base64, bool decrypt,
                                                 size_t maxLength) const {
  Decoded<std::optional<std::string>> r;
  if (base64.empty()) {
    r.value.emplace();  // absent text, no failure
    return r;
  }
  auto raw = base64Decode(base64);
  if (!raw.ok()) {
    r.error = std::move(raw.error);
    return r;
  }
  // What does not decipher is read as an unenciphered block, as it came.
  if (decrypt) decipherInPlace(key_, iv_, *raw.value);
  std::string text;
  r.error = detail::unwrapInto(*raw.value, maxLength, text);
  // Rejections are reported through the result; the caller writes the one log line.
  if (r.error.empty()) r.value.emplace(std::move(text));
  return r;
}

}  // namespace ls::wire
