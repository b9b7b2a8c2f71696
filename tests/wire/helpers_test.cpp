// ReadText, CommonHelper's codec members, Md5Hash and MatchCrypto.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "ls/core/utf8.hpp"
#include "ls/wire/codec_helpers.hpp"
#include "plain.hpp"

namespace {

using namespace longshot;

TEST(ReadTextTest, CompressesWithTheSharedCipherAndBack) {
  const std::string text = R"({"frames":[]})";
  const std::string packed = ReadText::CompressString(text, true);
  EXPECT_EQ(packed, ls::wire::Aes().Encrypt(text, true));
  EXPECT_EQ(**ReadText::DecompressString(packed, true).value, text);
  EXPECT_FALSE(ReadText::DecompressString("", true).value->has_value());
  EXPECT_FALSE(ReadText::DecompressString("%%%", true).ok());
}

TEST(ReadTextTest, DecompressByteArrayTakesRawBlocksEncipheredOrNot) {
  const std::string text(500, 'r');
  const Bytes wrapped = ls::wire::wrap(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  const Bytes enciphered = ReadText::aes().EncryptBytes(wrapped);
  EXPECT_EQ(*ReadText::DecompressByteArray(enciphered, true).value, Bytes(text.begin(), text.end()));
  EXPECT_EQ(*ReadText::DecompressByteArray(wrapped, false).value, Bytes(text.begin(), text.end()));
  EXPECT_FALSE(ReadText::DecompressByteArray(enciphered, false).ok());
  EXPECT_FALSE(ReadText::DecompressByteArray({}, true).ok());
}

TEST(CommonHelperTest, CompressTextIsWrappedUtf16LittleEndian) {
  // "A" and "é" and a character outside the basic plane (a surrogate pair).
  const std::string text = "A\xc3\xa9\xf0\x9f\x8e\xaf";
  const Bytes utf16 = {0x41, 0x00, 0xe9, 0x00, 0x3c, 0xd8, 0xaf, 0xdf};
  const std::string packed = CommonHelper::Compress(text);
  EXPECT_EQ(packed, ls::wire::base64Encode(ls::wire::wrap(utf16)));
  EXPECT_EQ(*CommonHelper::Decompress(packed).value, text);
  EXPECT_EQ(CommonHelper::Compress(""), "AAAAAAAAAAA=");
}

TEST(CommonHelperTest, BadUnicodeBecomesReplacementCharacters) {
  // A stray continuation byte, a truncated sequence and an encoded surrogate.
  const std::string bad =
      "a\x80"
      "b\xe2\x82"
      "c\xed\xa0\x80";
  // One U+FFFD for the stray byte and one for the truncated sequence; the surrogate's lead
  // byte cannot go on with A0, so each of its three bytes is one: the JSON reader and the
  // labels read them so too.
  EXPECT_EQ(*CommonHelper::Decompress(CommonHelper::Compress(bad)).value,
            "a\xef\xbf\xbd"
            "b\xef\xbf\xbd"
            "c\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd");
  EXPECT_EQ(*CommonHelper::Decompress(CommonHelper::Compress(bad)).value, ls::utf8::repaired(bad));
  // An unpaired surrogate and a dangling odd byte in the UTF-16 data.
  const Bytes odd = {0x00, 0xd8, 0x41, 0x00, 0x42};
  EXPECT_EQ(*CommonHelper::Decompress(CommonHelper::Compress(odd)).value,
            "\xef\xbf\xbd"
            "A\xef\xbf\xbd");
  EXPECT_FALSE(CommonHelper::Decompress("AAAA").ok());
}

TEST(CommonHelperTest, Md5MatchesKnownDigests) {
  EXPECT_EQ(CommonHelper::md5(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(CommonHelper::md5("abc"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(CommonHelper::encryptData("abc")[0], 0x90);
  EXPECT_EQ(Md5Hash::GetMd5Hash("abc"), CommonHelper::md5("abc"));
  EXPECT_EQ(MatchCrypto::MD5Hash("abc"), CommonHelper::md5("abc"));
  EXPECT_EQ(MatchCrypto::md5("abc"), CommonHelper::md5("abc"));
}

TEST(CommonHelperTest, VerifyIgnoresCaseButNotContent) {
  EXPECT_TRUE(Md5Hash::VerifyMd5Hash("abc", "900150983CD24FB0D6963F7D28E17F72"));
  EXPECT_FALSE(Md5Hash::VerifyMd5Hash("abd", "900150983cd24fb0d6963f7d28e17f72"));
  EXPECT_FALSE(Md5Hash::VerifyMd5Hash("abc", "900150983cd24fb0d6963f7d28e17f7"));
}

TEST(CommonHelperTest, KeyChatIsTheSameForEitherOrder) {
  EXPECT_EQ(CommonHelper::GetKeyChat(7, 3), "3_7");
  EXPECT_EQ(CommonHelper::GetKeyChat(3, 7), "3_7");
  EXPECT_EQ(CommonHelper::GetKeyChat(-1, -1), "-1_-1");
}

TEST(CommonHelperTest, SignedDigestsFillTheirPatternsWithTheShiftedGid) {
  const DigestSecrets s{.messagePattern = "<{0}|{1}>", .matchPattern = "m{1}g{0}r{2}d{3}", .addend = 100};
  EXPECT_EQ(CommonHelper::GetEncryptedData(7, "hi", s), CommonHelper::md5("<107|hi>"));
  EXPECT_EQ(MatchCrypto::GetEncryptedDataFromMatch(7, 55, 1, 9000000000, s),
            CommonHelper::md5("m55g107r1d9000000000"));
  // The addition wraps rather than overflowing.
  EXPECT_EQ(CommonHelper::GetEncryptedData(std::numeric_limits<int64_t>::max(), "", s),
            CommonHelper::md5("<-9223372036854775709|>"));
  // The built-in values differ per message and per identifier.
  EXPECT_NE(CommonHelper::GetEncryptedData(1, "a"), CommonHelper::GetEncryptedData(2, "a"));
  EXPECT_NE(CommonHelper::GetEncryptedData(1, "a"), CommonHelper::GetEncryptedData(1, "b"));
  EXPECT_NE(MatchCrypto::GetEncryptedDataFromMatch(1, 2, 3, 4),
            MatchCrypto::GetEncryptedDataFromMatch(1, 2, 3, 5));
}

}  // namespace
