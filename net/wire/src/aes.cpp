// The cipher: AES-128-CBC with PKCS#7 padding on OpenSSL's EVP interface, and the whole
// text payloads built on it (Encrypt / Decrypt).
//
// Sections: key, EVP plumbing, Aes, text payloads.
#include <openssl/evp.h>

#include <climits>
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

// --- EVP plumbing ----------------------------------------------------------------------------

namespace {

// Fetching the cipher once avoids OpenSSL 3's implicit provider lookup on every call.
const EVP_CIPHER* aes128cbc() {
  static EVP_CIPHER* fetched = EVP_CIPHER_fetch(nullptr, "AES-128-CBC", nullptr);
  return fetched ? fetched : EVP_aes_128_cbc();
}

// One context per thread, reset between uses: creating a context costs more than a small
// payload's whole encryption, and Aes objects may be shared across threads.
struct ThreadContext {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ~ThreadContext() { EVP_CIPHER_CTX_free(ctx); }
};

EVP_CIPHER_CTX* threadContext() {
  thread_local ThreadContext holder;
  return holder.ctx;
}

constexpr size_t kBlock = 16;
// EVP takes int lengths; larger inputs are out of reach and pass through like any failure.
constexpr size_t kMaxCipherInput = static_cast<size_t>(INT_MAX) - 2 * kBlock;

// Returns false on any engine failure; `out` is then unspecified.
bool runCipher(bool encrypt, const Key& key, const Key& iv, std::span<const uint8_t> in, Bytes& out) {
  EVP_CIPHER_CTX* ctx = threadContext();
  if (ctx == nullptr || in.size() > kMaxCipherInput) return false;
  if (EVP_CipherInit_ex(ctx, aes128cbc(), nullptr, key.data(), iv.data(), encrypt ? 1 : 0) != 1) return false;
  out.resize(in.size() + kBlock);
  int n1 = 0;
  int n2 = 0;
  const bool ok = EVP_CipherUpdate(ctx, out.data(), &n1, in.data(), static_cast<int>(in.size())) == 1 &&
                  EVP_CipherFinal_ex(ctx, out.data() + n1, &n2) == 1;
  EVP_CIPHER_CTX_reset(ctx);
  if (!ok) return false;
  out.resize(static_cast<size_t>(n1) + static_cast<size_t>(n2));
  return true;
}

// Deciphers `data` where it lies, or leaves it untouched and returns false when it cannot be
// ciphertext under this key: a length that is not whole blocks, or a last block whose
// PKCS#7 padding is wrong. That last block is deciphered alone first (CBC needs only the
// block before it), so the untouched input needs no copy for the fallback.
bool decipherInPlace(const Key& key, const Key& iv, Bytes& data) {
  const size_t n = data.size();
  if (n == 0 || n % kBlock != 0 || n > kMaxCipherInput) return false;
  EVP_CIPHER_CTX* ctx = threadContext();
  if (ctx == nullptr) return false;
  auto run = [&](const uint8_t* chain, const uint8_t* in, size_t size, uint8_t* out) {
    int written = 0;
    const bool ok = EVP_CipherInit_ex(ctx, aes128cbc(), nullptr, key.data(), chain, 0) == 1 &&
                    EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
                    EVP_CipherUpdate(ctx, out, &written, in, static_cast<int>(size)) == 1 &&
                    static_cast<size_t>(written) == size;
    EVP_CIPHER_CTX_reset(ctx);
    return ok;
  };
  uint8_t last[kBlock];
  const uint8_t* chain = n == kBlock ? iv.data() : data.data() + n - 2 * kBlock;
  if (!run(chain, data.data() + n - kBlock, kBlock, last)) return false;
  const uint8_t pad = last[kBlock - 1];
  if (pad == 0 || pad > kBlock) return false;
  for (size_t k = kBlock - pad; k < kBlock; ++k) {
    if (last[k] != pad) return false;
  }
  if (!run(iv.data(), data.data(), n, data.data())) return false;  // EVP allows in == out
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
  Bytes out;
  if (!runCipher(true, key_, iv_, bytes, out)) return Bytes(bytes.begin(), bytes.end());
  return out;
}

Bytes Aes::DecryptBytes(std::span<const uint8_t> bytes) const {
  if (bytes.empty()) return {};
  Bytes out;
  // A length that is not a whole number of blocks cannot be ciphertext: it is most likely
  // an unenciphered block, which must come back as it is.
  if (bytes.size() % kBlock != 0 || !runCipher(false, key_, iv_, bytes, out)) {
    return Bytes(bytes.begin(), bytes.end());
  }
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
