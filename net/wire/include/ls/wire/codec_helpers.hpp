#pragma once
// Small static codec and hashing routines beside the payload codec: text compression with
// the shared cipher (ReadText), the codec members of CommonHelper, MD5 digests (Md5Hash) and
// the signed digests of messages and match results (MatchCrypto).
//
// CommonHelper is a namespace so that other libraries can add their own members to it.
//
// Sections: ReadText, digest secrets, CommonHelper, Md5Hash, MatchCrypto.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ls/wire/codec.hpp"

namespace longshot {

using ls::wire::Bytes;
using ls::wire::Decoded;

// --- ReadText --------------------------------------------------------------------------------

namespace ReadText {
/// The shared cipher with the built-in key.
const ls::wire::Aes& aes();
/// As Aes::Encrypt with the shared cipher.
std::string CompressString(std::string_view str, bool encrypt);
/// As Aes::Decrypt with the shared cipher: empty text is absent, bad input an error.
Decoded<std::optional<std::string>> DecompressString(std::string_view compressedStr, bool decrypt);
/// Deciphers (when asked) and unwraps raw bytes; no Base64 and no text decoding.
Decoded<Bytes> DecompressByteArray(std::span<const uint8_t> compressedData, bool decrypt);
}  // namespace ReadText

// --- digest secrets --------------------------------------------------------------------------

/// The fixed patterns and addend behind GetEncryptedData and GetEncryptedDataFromMatch. A
/// receiver that checks the digests must hold the same values. "{n}" marks the n-th value.
struct DigestSecrets {
  std::string messagePattern;  // {0} = gid + addend, {1} = data
  std::string matchPattern;    // {0} = gid + addend, {1} = matchID, {2} = result, {3} = damage
  int64_t addend = 0;
};
/// The built-in values (kept in one place, in the implementation).
const DigestSecrets& DefaultDigestSecrets();

// --- CommonHelper ----------------------------------------------------------------------------

namespace CommonHelper {
using Digest = std::array<uint8_t, 16>;

/// UTF-16LE bytes of the text (UTF-8 in, no byte-order mark), wrapped, as Base64. Not
/// enciphered. Invalid UTF-8 sequences become U+FFFD.
std::string Compress(std::string_view s);
/// The bytes wrapped, as Base64.
std::string Compress(std::span<const uint8_t> bytes);
/// Base64-decode, unwrap, read as UTF-16LE; returns UTF-8. Unpaired surrogates and a
/// dangling odd byte become U+FFFD.
Decoded<std::string> Decompress(std::string_view s, size_t maxLength = ls::wire::kDefaultMaxUnwrapped);

/// MD5 of the UTF-8 bytes.
Digest encryptData(std::string_view data);
/// The MD5 as 32 lower-case hex digits.
std::string md5(std::string_view data);
/// md5 of the message pattern filled with gid + addend (wrapping on overflow) and data.
std::string GetEncryptedData(int64_t gid, std::string_view data,
                             const DigestSecrets& secrets = DefaultDigestSecrets());
/// "smaller_larger" of two identifiers, the same for either order.
std::string GetKeyChat(int64_t gid1, int64_t gid2);
}  // namespace CommonHelper

// --- Md5Hash ---------------------------------------------------------------------------------

namespace Md5Hash {
std::string GetMd5Hash(std::string_view input);
/// Compares the digest of `input` with `hash`, ignoring case.
bool VerifyMd5Hash(std::string_view input, std::string_view hash);
}  // namespace Md5Hash

// --- MatchCrypto -----------------------------------------------------------------------------

namespace MatchCrypto {
inline std::string md5(std::string_view data) {
  return CommonHelper::md5(data);
}
inline CommonHelper::Digest encryptData(std::string_view data) {
  return CommonHelper::encryptData(data);
}
inline std::string MD5Hash(std::string_view input) {
  return Md5Hash::GetMd5Hash(input);
}
/// md5 of the match pattern filled with gid + addend, matchID, result and damage.
std::string GetEncryptedDataFromMatch(int64_t gid, int64_t matchID, int32_t result, int64_t damage,
                                      const DigestSecrets& secrets = DefaultDigestSecrets());
}  // namespace MatchCrypto

}  // namespace longshot
