// ReadText, CommonHelper's codec members, Md5Hash and MatchCrypto.
//
// Sections: digest secrets, UTF-8 / UTF-16LE, ReadText, CommonHelper, Md5Hash, MatchCrypto.
#include "ls/wire/codec_helpers.hpp"

#include <nettle/md5.h>

#include <algorithm>
#include <cctype>
#include <initializer_list>

#include "internal.hpp"
#include "ls/core/log.hpp"
#include "ls/core/utf8.hpp"

namespace longshot {
namespace {

// --- digest secrets --------------------------------------------------------------------------

// The one place these values live. Whatever checks the digests must use the same ones.
const DigestSecrets kBuiltInSecrets{
    .messagePattern = "LSmsg#{0}#{1}#wire",
    .matchPattern = "m{1}g{0}d{3}r{2}#LSmatch",
    .addend = 1'357'911,
};

// One pass replaces each "{d}" with the value at that index, so "a{1}b{0}" with values x and y
// gives "aybx". Inserted values are not scanned again, so data that itself contains "{0}" stays
// literal. An index with no value is copied as written.
std::string fill(std::string_view pattern, std::initializer_list<std::string_view> values) {
  std::string out;
  out.reserve(pattern.size() + 32);
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '{' && i + 2 < pattern.size() && pattern[i + 2] == '}' && pattern[i + 1] >= '0' &&
        static_cast<size_t>(pattern[i + 1] - '0') < values.size()) {
      out += values.begin()[pattern[i + 1] - '0'];
      // Together with the loop's own step this skips all three characters of the placeholder.
      i += 2;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

// Decimal text of the shifted gid, the form both digests take: gid 5 with addend 10 gives "15".
std::string plusAddend(int64_t gid, int64_t addend) {
  // Wraps like two's-complement addition instead of overflowing.
  return std::to_string(static_cast<int64_t>(static_cast<uint64_t>(gid) + static_cast<uint64_t>(addend)));
}

// --- UTF-8 / UTF-16LE ------------------------------------------------------------------------

void putUtf16(Bytes& out, char16_t u) {
  // Low byte first: U+20AC is written as AC 20.
  out.push_back(static_cast<uint8_t>(u));
  out.push_back(static_cast<uint8_t>(u >> 8));
}

// Ill-formed UTF-8 becomes U+FFFD by the shared codec's rule, as everywhere else.
Bytes utf8ToUtf16le(std::string_view s) {
  Bytes out;
  // Enough for well-formed text: a one-byte character becomes two bytes, and a four-byte one
  // becomes four.
  out.reserve(s.size() * 2);
  for (size_t i = 0; i < s.size();) {
    const ls::utf8::CodePoint cp = ls::utf8::decode(s, i);
    // The only step of the loop, so it relies on decode reporting a non-zero size for ill-formed
    // bytes too.
    i += cp.size;
    const char32_t c = cp.value;
    if (c >= 0x10000) {
      // Code points above U+FFFF need a surrogate pair. U+1F600 leaves 0xF600, whose top bits 0x3D
      // give D83D and whose low ten bits 0x200 give DE00.
      putUtf16(out, static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      putUtf16(out, static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      putUtf16(out, static_cast<char16_t>(c));
    }
  }
  return out;
}

std::string utf16leToUtf8(std::span<const uint8_t> b) {
  std::string out;
  out.reserve(b.size());
  const size_t units = b.size() / 2;
  auto unit = [&](size_t k) { return static_cast<char16_t>(b[2 * k] | b[2 * k + 1] << 8); };
  for (size_t k = 0; k < units; ++k) {
    const char16_t u = unit(k);
    // The bound on k + 1 must be tested before unit(k + 1) is read, as a high surrogate may be the
    // last unit.
    if (u >= 0xD800 && u <= 0xDBFF && k + 1 < units && unit(k + 1) >= 0xDC00 && unit(k + 1) <= 0xDFFF) {
      ls::utf8::append(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (unit(k + 1) - 0xDC00));
      ++k;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      // An unpaired surrogate costs one replacement character, and the unit after it is still
      // decoded on its own.
      ls::utf8::append(out, ls::utf8::kReplacement);
    } else {
      ls::utf8::append(out, u);
    }
  }
  // A leftover odd byte is half a unit, so it is marked rather than dropped silently.
  if (b.size() % 2 != 0) ls::utf8::append(out, ls::utf8::kReplacement);
  return out;
}

CommonHelper::Digest md5Of(std::string_view data) {
  CommonHelper::Digest d{};
  static_assert(sizeof d == MD5_DIGEST_SIZE);
  md5_ctx ctx;
  md5_init(&ctx);
  md5_update(&ctx, data.size(), reinterpret_cast<const uint8_t*>(data.data()));
  md5_digest(&ctx, d.size(), d.data());
  return d;
}

// High nibble first with leading zeros kept, so 0x0A gives "0a" and a 16-byte digest always gives
// 32 characters.
std::string hexLower(std::span<const uint8_t> bytes) {
  constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const uint8_t b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

}  // namespace

const DigestSecrets& DefaultDigestSecrets() {
  return kBuiltInSecrets;
}

// --- ReadText --------------------------------------------------------------------------------

const ls::wire::Aes& ReadText::aes() {
  // Built on the first call and then shared by compression and decompression, so both directions
  // use the same settings.
  static const ls::wire::Aes shared;
  return shared;
}

std::string ReadText::CompressString(std::string_view str, bool encrypt) {
  return aes().Encrypt(str, encrypt);
}

// Two layers of result: the outer one tells whether decoding failed, while the inner optional can
// be empty even on success. Callers must test both.
Decoded<std::optional<std::string>> ReadText::DecompressString(std::string_view compressedStr, bool decrypt) {
  return aes().Decrypt(compressedStr, decrypt);
}

Decoded<Bytes> ReadText::DecompressByteArray(std::span<const uint8_t> compressedData, bool decrypt) {
  Decoded<Bytes> r;
  if (decrypt) {
    // Decryption comes first because the block's length header lies inside the encrypted data;
    // unwrap's checks then supply any error.
    r = ls::wire::unwrap(aes().DecryptBytes(compressedData));
  } else {
    r = ls::wire::unwrap(compressedData);
  }
  if (!r.ok()) ls::log::warning("wire: compressed bytes rejected: " + r.error);
  return r;
}

// --- CommonHelper ----------------------------------------------------------------------------

std::string CommonHelper::Compress(std::string_view s) {
  // The block holds UTF-16LE, so its lengths count those bytes: "abc" is wrapped as 6 bytes.
  return Compress(utf8ToUtf16le(s));
}

std::string CommonHelper::Compress(std::span<const uint8_t> bytes) {
  return ls::wire::base64Encode(ls::wire::wrap(bytes));
}

// Undoes Compress in reverse order. The limit applies to the unwrapped UTF-16LE bytes, not to the
// returned text, which can be longer: 100 bytes hold 50 units, which may take 150 bytes in UTF-8.
Decoded<std::string> CommonHelper::Decompress(std::string_view s, size_t maxLength) {
  Decoded<std::string> r;
  auto raw = ls::wire::base64Decode(s);
  if (raw.ok()) {
    auto bytes = ls::wire::unwrap(*raw.value, maxLength);
    if (bytes.ok()) {
      r.value = utf16leToUtf8(*bytes.value);
      return r;
    }
    r.error = std::move(bytes.error);
  } else {
    r.error = std::move(raw.error);
  }
  ls::log::warning("wire: compressed text rejected: " + r.error);
  return r;
}

// Returns the raw digest bytes; md5 gives the same digest as hex text.
CommonHelper::Digest CommonHelper::encryptData(std::string_view data) {
  return md5Of(data);
}

std::string CommonHelper::md5(std::string_view data) {
  return hexLower(md5Of(data));
}

std::string CommonHelper::GetEncryptedData(int64_t gid, std::string_view data, const DigestSecrets& secrets) {
  // The shifted gid is a temporary string that fill sees through a view, valid only until this
  // full expression ends.
  return md5(fill(secrets.messagePattern, {plusAddend(gid, secrets.addend), data}));
}

// Ordering the two ids makes the key independent of who comes first: (7, 3) and (3, 7) both give
// "3_7".
std::string CommonHelper::GetKeyChat(int64_t gid1, int64_t gid2) {
  return std::to_string(std::min(gid1, gid2)) + "_" + std::to_string(std::max(gid1, gid2));
}

// --- Md5Hash ---------------------------------------------------------------------------------

std::string Md5Hash::GetMd5Hash(std::string_view input) {
  return CommonHelper::md5(input);
}

bool Md5Hash::VerifyMd5Hash(std::string_view input, std::string_view hash) {
  const std::string mine = GetMd5Hash(input);
  // Passing both end iterators makes a hash of another length compare unequal instead of being
  // read past its end. Upper-case hex digits are accepted.
  return std::equal(mine.begin(), mine.end(), hash.begin(), hash.end(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  });
}

// --- MatchCrypto -----------------------------------------------------------------------------

std::string MatchCrypto::GetEncryptedDataFromMatch(int64_t gid, int64_t matchID, int32_t result,
                                                   int64_t damage, const DigestSecrets& secrets) {
  // The list order fixes the placeholder numbers, 0 for the gid to 3 for the damage, so reordering
  // it changes the digest.
  return CommonHelper::md5(
      fill(secrets.matchPattern, {plusAddend(gid, secrets.addend), std::to_string(matchID),
                                  std::to_string(result), std::to_string(damage)}));
}

}  // namespace longshot
