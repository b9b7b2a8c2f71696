// Wrapped blocks, the cipher, Base64 and whole text payloads, checked against the same
// pipeline written directly on LZ4 and OpenSSL (plain.hpp).
#include <gtest/gtest.h>

#include <random>

#include <string>
#include <vector>

#include "ls/core/log.hpp"
#include "ls/testing/alloc_probe.hpp"
#include "ls/wire/codec.hpp"
#include "plain.hpp"

namespace {

using ls::wire::Aes;
using ls::wire::Bytes;

Bytes bytesOf(std::string_view s) {
  return Bytes(s.begin(), s.end());
}

// Builds the eight-byte prefix of a block: the length of the original data, then the length of the
// body that follows, both little-endian. No relation between the two is enforced, so tests can
// pass contradictory lengths to forge bad blocks.
Bytes header(uint32_t raw, uint32_t stored) {
  Bytes b;
  plain::putLe32(b, raw);
  plain::putLe32(b, stored);
  return b;
}

// The size is checked only before each frame is added, so the result runs past approxSize by up to
// one frame and the closing text. The coordinates cycle with periods 37 and 91, which keeps the
// text varied but highly compressible. Each frame ends in a comma, so a last frame without one has
// to close the array for the text to be valid JSON.
std::string replayLikeText(size_t approxSize) {
  std::string s = "{\"frames\":[";
  for (int tick = 0; s.size() < approxSize; ++tick) {
    s += "{\"tick\":" + std::to_string(tick) +
         ",\"state\":1,\"runData\":{\"ptJS\":{\"x\":" + std::to_string(500 + tick % 37) +
         ",\"y\":250,\"z\":" + std::to_string(-400 - tick % 91) + "}}},";
  }
  s += "{\"tick\":99999,\"state\":0,\"runData\":null}]}";
  return s;
}

// --- wrapped blocks --------------------------------------------------------------------------

TEST(Wrap, EmptyInputIsEightZeroBytesAndUnwrapsToNothing) {
  const Bytes w = ls::wire::wrap({});
  // Both length fields are zero and no body follows.
  EXPECT_EQ(w, Bytes(8, 0));
  auto u = ls::wire::unwrap(w);
  ASSERT_TRUE(u.ok()) << u.error;
  EXPECT_TRUE(u.value->empty());
}

TEST(Wrap, InputsTooShortOrTooRandomToShrinkAreStoredAsTheyAre) {
  std::string random;
  uint32_t x = 12345;
  // A fixed seed gives the same 300 bytes on every run. The unsigned product wraps modulo 2^32,
  // and the top byte is taken because the low bits of such a generator repeat after short periods.
  for (int i = 0; i < 300; ++i) random += static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
  // LZ4 lets no match start within the last 12 bytes of a block, so even twelve equal bytes can
  // only be written as literals plus a token, which is longer than the input.
  for (const std::string& in :
       {std::string("a"), std::string("aaaaaaaaaaaa"), std::string("0123456789ab"), random}) {
    SCOPED_TRACE(in.size());
    const Bytes w = ls::wire::wrap(bytesOf(in));
    // Equal lengths in the header are what mark a body as stored without compression.
    Bytes expected = header(static_cast<uint32_t>(in.size()), static_cast<uint32_t>(in.size()));
    expected.insert(expected.end(), in.begin(), in.end());
    EXPECT_EQ(w, expected);
    EXPECT_EQ(*ls::wire::unwrap(w).value, bytesOf(in));
  }
}

TEST(Wrap, RepeatedBytesBecomeAShortLz4BlockThatPlainLz4Decodes) {
  const std::string in(10000, 'z');
  const Bytes w = ls::wire::wrap(bytesOf(in));
  ASSERT_GT(w.size(), 8u);
  EXPECT_LT(w.size(), 200u);
  EXPECT_EQ(plain::getLe32(w.data()), 10000u);
  // The second field counts the body alone, without the eight header bytes.
  EXPECT_EQ(plain::getLe32(w.data() + 4), w.size() - 8);
  EXPECT_EQ(w, plain::lz4Wrap(in));  // same compressor, same settings: identical bytes
  EXPECT_EQ(plain::lz4Unwrap(w), in);
}

TEST(Wrap, UnwrapsBlocksMadeByPlainLz4AndIgnoresTrailingBytes) {
  const std::string in = replayLikeText(5000);
  Bytes w = plain::lz4Wrap(in);
  // The stored length tells where the block ends, so these four bytes lie outside it and must not
  // reach the LZ4 decoder.
  w.insert(w.end(), {0xde, 0xad, 0xbe, 0xef});
  auto u = ls::wire::unwrap(w);
  ASSERT_TRUE(u.ok()) << u.error;
  EXPECT_EQ(std::string(u.value->begin(), u.value->end()), in);
}

TEST(Wrap, BadBlocksFailWithTheirReason) {
  const Bytes good = ls::wire::wrap(bytesOf(std::string(1000, 'q')));
  // One byte fewer than the header promises: the length check has to catch this, so the expected
  // reason is "malformed" and not "corrupt".
  Bytes truncated(good.begin(), good.end() - 1);
  Bytes longerClaim = good;
  // 1000 is 0x03E8, low byte first, so changing E8 03 to E9 03 claims 1001. The body is intact and
  // still yields 1000 bytes, so the mismatch shows only after decompression.
  longerClaim[0] = 0xE9, longerClaim[1] = 0x03;  // 1001 instead of 1000
  Bytes storedBeyond = header(3, 4);
  storedBeyond.insert(storedBeyond.end(), {'a', 'b', 'c'});
  // All four promised bytes are present, so this block passes the length check and fails in the
  // LZ4 decoder.
  Bytes garbage = header(100, 4);
  garbage.insert(garbage.end(), {0xff, 0xff, 0xff, 0xff});
  struct Case {
    const char* name;
    Bytes block;
    const char* error;
  } cases[] = {
      {"seven bytes", Bytes(7, 0), "malformed"},
      {"stored length beyond the data", storedBeyond, "malformed"},
      {"truncated LZ4 block", truncated, "malformed"},
      {"claimed length one more than the block gives", longerClaim, "corrupt"},
      {"LZ4 garbage", garbage, "corrupt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto u = ls::wire::unwrap(c.block);
    EXPECT_FALSE(u.ok());
    // Matching a fragment leaves the rest of the message free to change.
    EXPECT_NE(u.error.find(c.error), std::string::npos) << u.error;
  }
}

TEST(Wrap, AHugeLengthClaimIsRefusedBeforeAnythingIsAllocated) {
  Bytes hostile = header(0xFFFFFFFFu, 16);  // "4 GiB inside"
  // The 16 promised bytes are really there, so the claimed original length is the one thing wrong
  // with the block.
  hostile.resize(hostile.size() + 16, 0x1F);
  ls::testing::AllocWatch watch;
  auto capped = ls::wire::unwrap(hostile);
  EXPECT_NE(capped.error.find("too large"), std::string::npos) << capped.error;
  // Even without a cap, 16 LZ4 bytes cannot honestly expand to 4 GiB.
  auto uncapped = ls::wire::unwrap(hostile, SIZE_MAX);
  EXPECT_NE(uncapped.error.find("corrupt"), std::string::npos) << uncapped.error;
  // The limit leaves room for error messages, while a buffer sized from the claim would exceed it
  // many times over. It covers the capped and the uncapped call.
  EXPECT_LT(watch.largest(), 4096u);
}

TEST(Wrap, TheCapAppliesToStoredBlocksToo) {
  const Bytes w = ls::wire::wrap(bytesOf("0123456789"));
  // The cap is inclusive: ten bytes pass a cap of 10 and fail a cap of 9.
  EXPECT_TRUE(ls::wire::unwrap(w, 10).ok());
  EXPECT_FALSE(ls::wire::unwrap(w, 9).ok());
}

// --- cipher ----------------------------------------------------------------------------------

TEST(Cipher, MatchesPlainEvpAndRoundTrips) {
  const Aes aes;
  const auto key = ls::wire::defaultKey();
  // The sizes sit on both sides of a block edge: 15 bytes become 16, while 16 and 17 both become
  // 32.
  for (size_t n : {1u, 15u, 16u, 17u, 4096u}) {
    SCOPED_TRACE(n);
    const Bytes in(n, 0x5a);
    const Bytes enc = aes.EncryptBytes(in);
    EXPECT_EQ(enc.size(), (n / 16 + 1) * 16);  // a full padding block on exact multiples
    // The reference uses the key as the initialization vector too, so equality also pins that
    // choice for a default Aes.
    EXPECT_EQ(enc, plain::aesCbc(true, key.data(), in));
    EXPECT_EQ(aes.DecryptBytes(enc), in);
  }
}

TEST(Cipher, FailuresPassTheInputThroughUnchanged) {
  const Aes aes;
  // 17 bytes are not a whole number of 16-byte blocks, so there is nothing to decipher and the
  // input must come back.
  const Bytes notBlocks = bytesOf("seventeen bytes!!");
  EXPECT_EQ(aes.DecryptBytes(notBlocks), notBlocks);
  // Deciphered with the wrong key, the padding almost never checks out.
  const Bytes enc = Aes(ls::wire::Key{1, 2, 3}).EncryptBytes(bytesOf("hello world"));
  const Bytes wrong = aes.DecryptBytes(enc);
  // A wrong key can leave valid padding by chance, so garbage is accepted here as well as the
  // unchanged input; only recovering the text would fail.
  EXPECT_TRUE(wrong == enc || wrong != bytesOf("hello world"));
  // Empty input is a special case: padding alone would have produced one 16-byte block.
  EXPECT_TRUE(aes.EncryptBytes({}).empty());
  EXPECT_TRUE(aes.DecryptBytes({}).empty());
}

TEST(Cipher, KeysFromHexAndBase64) {
  const auto key = ls::wire::parseKeyHex("000102030405060708090a0b0c0d0E0F");
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ((*key)[15], 0x0f);
  // In order: no digits, 31 digits, 32 characters with a non-hex one, and 34 digits. Exactly 32
  // hex digits are required, in either case.
  for (const char* bad : {"", "000102030405060708090a0b0c0d0e0", "000102030405060708090a0b0c0d0e0g",
                          "000102030405060708090a0b0c0d0e0f00"}) {
    EXPECT_FALSE(ls::wire::parseKeyHex(bad).has_value()) << bad;
  }
  const std::string b64 = ls::wire::base64Encode(*key);
  auto fromB64 = Aes::fromBase64(b64, b64);
  ASSERT_TRUE(fromB64.has_value());
  EXPECT_EQ(fromB64->EncryptBytes(bytesOf("x")), Aes(*key).EncryptBytes(bytesOf("x")));
  // "AAAA" is valid Base64 but holds just three bytes, so the decoded length must be checked too.
  EXPECT_FALSE(Aes::fromBase64("AAAA", b64).has_value());
  EXPECT_FALSE(Aes::fromBase64(b64, "not base64").has_value());
}

// --- Base64 ----------------------------------------------------------------------------------

TEST(Base64, KnownVectorsBothWays) {
  // The last pair covers the two symbols that are not alphanumeric: FB FF splits into the six-bit
  // values 62, 63 and 60, giving "+/8" and one pad.
  const std::pair<const char*, const char*> vectors[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xfb\xff", "+/8="},
  };
  for (const auto& [raw, text] : vectors) {
    EXPECT_EQ(ls::wire::base64Encode(bytesOf(raw)), text);
    auto d = ls::wire::base64Decode(text);
    ASSERT_TRUE(d.ok()) << text;
    EXPECT_EQ(*d.value, bytesOf(raw));
  }
}

TEST(Base64, RejectsAnythingButCanonicalPaddedText) {
  // "Zh==" and "Zm9=" have the right shape but leave nonzero bits under the padding. Accepting
  // them would give one byte string several spellings: "Zg==" is the only one for "f".
  for (const char* bad : {"Zg", "Zg=", "Zm9v\n", " Zm9v", "Zm9v====", "Z===", "=Zm9", "Zm=v", "Zm9-", "Zm9_",
                          "Zh==", "Zm9=", "Zm8=Zm8="}) {
    EXPECT_FALSE(ls::wire::base64Decode(bad).ok()) << bad;
  }
}

TEST(Base64, AgreesWithEvpOnEveryLength) {
  Bytes data;
  for (int n = 0; n < 70; ++n) {
    EXPECT_EQ(ls::wire::base64Encode(data), plain::base64(data));
    // Appending after the comparison makes the lengths run from 0 to 69, through all three padding
    // cases.
    data.push_back(static_cast<uint8_t>(n * 37 + 11));
  }
}

// --- whole text payloads ---------------------------------------------------------------------

TEST(Payload, EmptyTextUnencryptedIsTheBase64OfEightZeroBytes) {
  EXPECT_EQ(Aes().Encrypt("", false), "AAAAAAAAAAA=");
}

TEST(Payload, OursReadsPlainPipelinePayloadsAndPlainReadsOurs) {
  const Aes aes;
  const auto key = ls::wire::defaultKey();
  // "{}" is too short to shrink and is stored, while the long text is compressed, so both block
  // forms pass through the cipher.
  for (const std::string& text : {std::string("{}"), std::string("{\"GID\":0}"), replayLikeText(20000)}) {
    SCOPED_TRACE(text.size());
    const std::string theirs = plain::base64(plain::aesCbc(true, key.data(), plain::lz4Wrap(text)));
    const std::string ours = aes.Encrypt(text, true);
    // With a fixed key and initialization vector, equal input gives equal ciphertext, so whole
    // payloads can be compared as text.
    EXPECT_EQ(ours, theirs);
    auto back = aes.Decrypt(theirs, true);
    ASSERT_TRUE(back.ok()) << back.error;
    // The outer value belongs to the result, the inner one tells whether there was a text at all.
    EXPECT_EQ(**back.value, text);
    EXPECT_EQ(plain::lz4Unwrap(plain::aesCbc(false, key.data(), plain::unbase64(ours))), text);
  }
}

TEST(Payload, AnUnencipheredBlockStillReadsWhenDecipheringIsAsked) {
  const Aes aes;
  // 11 + 8 bytes is not a whole number of cipher blocks, so deciphering is skipped for sure.
  const std::string unenciphered = aes.Encrypt("hello world", false);
  auto r = aes.Decrypt(unenciphered, true);
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(**r.value, "hello world");
}

TEST(Payload, DecipheringFallsBackExactlyAsDecryptBytesDoes) {
  // The text path deciphers in place and checks the padding first; on every input it must
  // end where deciphering a copy and unwrapping it ends.
  const Aes aes;
  std::mt19937 rng(5);
  // Whole blocks that are no ciphertext: a wrapped 24-byte text is 32 bytes.
  std::vector<Bytes> inputs = {ls::wire::wrap(Bytes(24, 'a'))};
  for (int trial = 0; trial < 600; ++trial) {
    Bytes text(rng() % 70);
    for (auto& b : text) b = static_cast<uint8_t>(rng());
    Bytes cipher = aes.EncryptBytes(ls::wire::wrap(text));
    inputs.push_back(cipher);
    // The mask lies in 1 to 255 and is never zero, so the chosen byte really changes.
    cipher[rng() % cipher.size()] ^= static_cast<uint8_t>(1 + rng() % 255);  // padding broken or garbage
    inputs.push_back(cipher);
    // Lengths of 16 to 64 in whole blocks get the noise past the length check and on to the
    // padding check.
    Bytes noise(16 * (1 + rng() % 4));
    for (auto& b : noise) b = static_cast<uint8_t>(rng());
    inputs.push_back(noise);
  }
  for (const Bytes& in : inputs) {
    const auto ours = aes.Decrypt(ls::wire::base64Encode(in), true);
    // When the padding is bad, DecryptBytes returns its input, so unwrap then judges the raw
    // bytes. The in-place path has to restore them to give the same verdict and message.
    const auto reference = ls::wire::unwrap(aes.DecryptBytes(in));
    ASSERT_EQ(ours.ok(), reference.ok()) << ours.error << " / " << reference.error;
    EXPECT_EQ(ours.error, reference.error);
    if (ours.ok()) {
      EXPECT_EQ(**ours.value, std::string(reference.value->begin(), reference.value->end()));
    }
  }
  // The whole blocks that are no ciphertext read as they came.
  EXPECT_EQ(**aes.Decrypt(ls::wire::base64Encode(inputs[0]), true).value, std::string(24, 'a'));
}

TEST(Payload, EmptyTextIsAbsentAndBadTextIsAnErrorLeftToTheCallerToLog) {
  const Aes aes;
  auto empty = aes.Decrypt("", true);
  ASSERT_TRUE(empty.ok());
  EXPECT_FALSE(empty.value->has_value());

  ls::log::Capture log;
  // "AAAA" decodes to three bytes and "AAAAAAAAAA==" to seven, one short of a block header.
  // Neither is a whole cipher block, so both reach unwrap as they are.
  for (const char* bad : {"not base64!", "AAAA", "AAAAAAAAAA=="}) {
    SCOPED_TRACE(bad);
    log.clear();
    auto r = aes.Decrypt(bad, true);
    EXPECT_FALSE(r.ok());
    EXPECT_FALSE(r.error.empty());
    EXPECT_TRUE(log.lines().empty());  // the caller writes its own single line
  }
}

TEST(Payload, UnicodeTextTravelsAsUtf8) {
  const Aes aes;
  // The "c" is written \x63 because a hex escape takes in every hex digit after it: "\x8dc" would
  // be read as one oversized escape.
  const std::string text = "{\"Name\":\"Ng\xe1\xbb\x8d\x63 \xf0\x9f\x8e\xaf\"}";
  EXPECT_EQ(**aes.Decrypt(aes.Encrypt(text, true), true).value, text);
}

}  // namespace
