#pragma once
// The payload codec shared by the game client and the game server.
//
// A body travels as Base64( AES-128-CBC( wrap( UTF-8 JSON ) ) ), where wrap is an 8-byte
// little-endian header (uncompressed length, stored length) followed by an LZ4 block, or by
// the bytes themselves when LZ4 cannot shrink them. The same 16 bytes are key and IV.
//
// Sections: key, wrapped blocks, cipher, Base64, whole payloads, URL and form escaping.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ls::wire {

using Bytes = std::vector<uint8_t>;

/// Result of a decoding step that can fail on bad input.
template <class T>
struct Decoded {
  std::optional<T> value;
  std::string error;  // empty on success
  bool ok() const { return value.has_value(); }
};

// --- key -------------------------------------------------------------------------------------

using Key = std::array<uint8_t, 16>;

/// The built-in key (also the IV). Kept here only; client and server both take it from
/// here unless a setting overrides it.
Key defaultKey();

/// Parses 32 hexadecimal digits. Empty optional for anything else.
std::optional<Key> parseKeyHex(std::string_view hex);

// --- wrapped blocks --------------------------------------------------------------------------

/// Default cap on the uncompressed length that unwrap accepts before allocating.
inline constexpr size_t kDefaultMaxUnwrapped = 16u * 1024u * 1024u;

Bytes wrap(std::span<const uint8_t> input);
/// Fails as "malformed" (short header, stored length beyond the input), "too large"
/// (claimed length above maxLength) or "corrupt" (the LZ4 block does not decode exactly).
Decoded<Bytes> unwrap(std::span<const uint8_t> input, size_t maxLength = kDefaultMaxUnwrapped);

// --- cipher ----------------------------------------------------------------------------------

/// AES-128-CBC with PKCS#7 padding. Enciphering and deciphering never fail outward: on an
/// engine failure (or a length that is not a multiple of 16, or bad padding) the input
/// bytes come back unchanged, so an unenciphered wrapped block still reads.
class Aes {
 public:
  Aes();                              // the built-in key as key and IV
  explicit Aes(const Key& keyAndIv);  // key and IV the same
  Aes(std::span<const uint8_t> key, std::span<const uint8_t> iv);
  static std::optional<Aes> fromBase64(std::string_view base64Key, std::string_view base64Iv);

  /// Empty input gives an empty result (absent).
  Bytes EncryptBytes(std::span<const uint8_t> bytes) const;
  Bytes DecryptBytes(std::span<const uint8_t> bytes) const;

  /// Base64 of (optionally enciphered) wrapped UTF-8 text.
  std::string Encrypt(std::string_view text, bool encrypt) const;
  /// Empty text gives an empty optional value with no error (absent); bad Base64 and bad
  /// blocks are errors.
  Decoded<std::optional<std::string>> Decrypt(std::string_view base64, bool decrypt,
                                              size_t maxLength = kDefaultMaxUnwrapped) const;

 private:
  std::array<uint8_t, 16> key_{};
  std::array<uint8_t, 16> iv_{};
};

// --- Base64 ----------------------------------------------------------------------------------

std::string base64Encode(std::span<const uint8_t> bytes);
/// Standard alphabet with "=" padding; rejects anything else.
Decoded<Bytes> base64Decode(std::string_view text);

// --- URL and form escaping -------------------------------------------------------------------

/// The client's URL escaping of a field value: blank to "+", bytes outside 0x20..0x7E and
/// the 25 reserved ASCII characters to "%xx" in lower-case hex.
std::string urlEscape(std::string_view text);
/// Undoes one level of %xx / "+" escaping. Fails on a "%" not followed by two hex digits.
Decoded<std::string> urlUnescape(std::string_view text);
/// Standard URI data escaping of a form value (unreserved characters kept, "%XX" upper-case).
std::string formEscape(std::string_view text);

/// Reads the value of `name` from an application/x-www-form-urlencoded body (form-decoded
/// once). Fails when the field is missing or badly escaped.
Decoded<std::string> formField(std::string_view body, std::string_view name);

/// The request body a client posts: "data=" + formEscape(urlEscape(Aes.Encrypt(json, true))).
std::string encodeRequestBody(const Aes& aes, std::string_view json);
/// The server side of the same: form field "data", unescaped once more, Base64, AES, unwrap.
Decoded<std::string> decodeRequestBody(const Aes& aes, std::string_view body,
                                       size_t maxLength = kDefaultMaxUnwrapped);

}  // namespace ls::wire
