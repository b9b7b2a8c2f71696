// The client's URL escaping, the form encoding on top of it, and whole request bodies.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "ls/core/log.hpp"
#include "ls/wire/codec.hpp"

namespace {

using ls::wire::Aes;
using ls::wire::Decoded;

// The server's decoding written step by step from the public pieces: the request body path
// does the same in fewer passes and must not differ from it in any outcome or message.
Decoded<std::string> decodeStepByStep(const Aes& aes, std::string_view body) {
  Decoded<std::string> r;
  // This removes the outer, form layer of escaping; urlUnescape below removes the inner one.
  auto field = ls::wire::formField(body, "data");
  if (!field.ok()) {
    r.error = field.error;
    return r;
  }
  auto once = ls::wire::urlUnescape(*field.value);
  if (!once.ok()) {
    // Messages are compared for equality with those of decodeRequestBody, so this prefix must stay
    // the same in both.
    r.error = "form field \"data\": " + once.error;
    return r;
  }
  auto text = aes.Decrypt(*once.value, true);
  if (!text.ok()) {
    r.error = text.error;
  } else if (!text.value->has_value()) {
    // For Decrypt an absent text is a success, but a request needs one, so it becomes an error
    // here.
    r.error = "empty payload";
  } else {
    r.value = **text.value;
  }
  return r;
}

TEST(UrlEscape, ReservedAndNonPrintableBytesBecomeLowerCaseHex) {
  // The string that starts with a NUL is given its length of 5, since the constructor would
  // otherwise stop at the first byte. Escaping works byte by byte, so a two-byte UTF-8 character
  // becomes two escapes.
  const std::pair<std::string, std::string> cases[] = {
      {"abcXYZ019-_.~*()", "abcXYZ019-_.~*()"},
      {"a b", "a+b"},
      {"+/=", "%2b%2f%3d"},
      {"@&;:<>=?\"'/\\!#%+$,{}|^[]`",
       "%40%26%3b%3a%3c%3e%3d%3f%22%27%2f%5c%21%23%25%2b%24%2c%7b%7d%7c%5e%5b%5d%60"},
      {std::string("\x00\x1f\x7f\x80\xff", 5), "%00%1f%7f%80%ff"},
      {"\xc3\xa9", "%c3%a9"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(ls::wire::urlEscape(in), out) << in;
}

TEST(UrlEscape, OnBase64OnlyPlusSlashAndEqualsChange) {
  EXPECT_EQ(ls::wire::urlEscape("Ab+9/z=="), "Ab%2b9%2fz%3d%3d");
}

TEST(UrlEscape, UnescapeUndoesEveryByteAndRejectsBrokenEscapes) {
  std::string all;
  // The counter is an int because an eight-bit one would wrap before reaching 256 and the loop
  // would never end.
  for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
  EXPECT_EQ(*ls::wire::urlUnescape(ls::wire::urlEscape(all)).value, all);
  // Hex digits count in either case, and a bare "+" is a space while an escaped one stays a plus.
  EXPECT_EQ(*ls::wire::urlUnescape("%2B%2b+x").value, "++ x");
  for (const char* bad : {"%", "%2", "abc%g0", "%%41"}) EXPECT_FALSE(ls::wire::urlUnescape(bad).ok()) << bad;
}

TEST(FormEscape, KeepsUnreservedAndEscapesTheRestUpperCase) {
  EXPECT_EQ(ls::wire::formEscape("aZ09-_.~"), "aZ09-_.~");
  // A "%" from the inner escaping becomes "%25", which lets the two layers be undone separately.
  // Unlike urlEscape, this one writes a space as "%20" and escapes "*".
  EXPECT_EQ(ls::wire::formEscape("%2b *"), "%252b%20%2A");
  std::string all;
  for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
  EXPECT_EQ(*ls::wire::urlUnescape(ls::wire::formEscape(all)).value, all);
}

TEST(FormField, FindsTheNamedFieldAndDecodesItOnce) {
  EXPECT_EQ(*ls::wire::formField("data=a%2Bb+c", "data").value, "a+b c");
  // The first of two equal names wins, and "%252b" stops at "%2b": the second layer is left for
  // the caller.
  EXPECT_EQ(*ls::wire::formField("x=1&data=%252b&data=second", "data").value, "%2b");
  // Names are unescaped before they are compared, and "%61" is "a".
  EXPECT_EQ(*ls::wire::formField("d%61ta=v", "data").value, "v");
  // A name without "=" counts as present with an empty value, unlike a missing field, which is an
  // error.
  EXPECT_EQ(*ls::wire::formField("data", "data").value, "");
  EXPECT_EQ(*ls::wire::formField("a=1&data=", "data").value, "");
  EXPECT_FALSE(ls::wire::formField("", "data").ok());
  // Names must match whole: neither a shared beginning nor a shared ending is enough.
  EXPECT_FALSE(ls::wire::formField("datum=1&xdata=2", "data").ok());
  EXPECT_FALSE(ls::wire::formField("data=%zz", "data").ok());
}

TEST(RequestBody, IsTheFieldDataEscapedTwice) {
  const Aes aes;
  const std::string json = "{\"GID\":0,\"AccessToken\":null,\"GameVersion\":16,\"ConfigVersion\":0}";
  const std::string payload = aes.Encrypt(json, true);
  const std::string body = ls::wire::encodeRequestBody(aes, json);
  EXPECT_EQ(body, "data=" + ls::wire::formEscape(ls::wire::urlEscape(payload)));
  // The search starts at 5, the length of "data=", to skip the separator. A "+" in the payload
  // becomes "%2b" and then "%252b", so none of these characters is left bare.
  EXPECT_EQ(body.find_first_of("+/= ", 5), std::string::npos);
  auto back = ls::wire::decodeRequestBody(aes, body);
  ASSERT_TRUE(back.ok()) << back.error;
  EXPECT_EQ(*back.value, json);
}

TEST(RequestBody, EveryByteOfAnyTextSurvivesTheRoundTrip) {
  const Aes aes;
  std::string text;
  // 131 is odd, so i * 131 takes all 256 byte values in every 256 steps, zero included.
  for (int i = 0; i < 3000; ++i) text += static_cast<char>((i * 131) & 0xFF);
  auto back = ls::wire::decodeRequestBody(aes, ls::wire::encodeRequestBody(aes, text));
  ASSERT_TRUE(back.ok()) << back.error;
  EXPECT_EQ(*back.value, text);
}

TEST(RequestBody, BadBodiesAreErrorsReportedThroughTheResultOnly) {
  const Aes aes;
  const std::string good = ls::wire::encodeRequestBody(aes, "{}");
  const std::string wrongKey = ls::wire::encodeRequestBody(Aes(ls::wire::Key{9}), std::string(40, 'x'));
  // The two broken escapes fail in different layers: "%2" already in the form decoding, while
  // "%25zz" passes it as "%zz" and fails in the inner one.
  struct Case {
    const char* name;
    std::string body;
  } cases[] = {
      {"no data field", "other=1"},
      {"empty data", "data="},
      {"broken form escape", "data=%2"},
      {"broken inner escape", "data=%25zz"},
      {"not Base64", "data=****"},
      {"truncated", good.substr(0, good.size() - 8)},
      {"enciphered with another key", wrongKey},
  };
  ls::log::Capture log;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    auto r = ls::wire::decodeRequestBody(aes, c.body);
    EXPECT_FALSE(r.ok());
    EXPECT_FALSE(r.error.empty());
    EXPECT_TRUE(log.lines().empty());  // the server writes the request's single line
  }
}

TEST(RequestBody, DecodesExactlyAsTheStepsDoneOneByOne) {
  const Aes aes;
  std::mt19937 rng(11);
  std::vector<std::string> bodies = {"data=%",    "data=%2", "data=%25",    "data=%252",      "data=%25zz",
                                     "data=%%41", "data=+",  "data=%2B%2b", "x=1&d%61ta=%25", "data"};
  // Whole bodies of many lengths (every alignment of the escapes), then each with bytes
  // changed to the ones that unescaping looks at.
  std::string json;
  for (int len = 0; len < 120; ++len) {
    // Twelve characters and the literal's terminating NUL make 13 choices, so the texts contain
    // zero bytes too. They grow by one character a turn, from 1 to 120.
    json += static_cast<char>("{}\"ab1 +/%=&"[rng() % 13]);
    bodies.push_back(ls::wire::encodeRequestBody(aes, json));
  }
  // Skips the ten handwritten bodies, so the 10 must follow that list: "data" is shorter than the
  // offset of 5 used below, and its size minus 5 would wrap around. A copy is needed because the
  // loop appends to bodies, which can invalidate references into it.
  const std::vector<std::string> grown(bodies.begin() + 10, bodies.end());
  const char swaps[] = {'%', '+', '2', '5', 'z', 'B', 'f', '='};
  for (const std::string& body : grown) {
    for (int k = 0; k < 12; ++k) {
      std::string changed = body;
      // Changes start after "data=", so the field is still found and the damage falls in its
      // value.
      changed[5 + rng() % (changed.size() - 5)] = swaps[rng() % sizeof swaps];
      bodies.push_back(changed);
    }
  }
  for (const auto& body : bodies) {
    SCOPED_TRACE(body);
    const auto fused = ls::wire::decodeRequestBody(aes, body);
    const auto steps = decodeStepByStep(aes, body);
    EXPECT_EQ(fused.ok(), steps.ok());
    EXPECT_EQ(fused.error, steps.error);
    if (fused.ok() && steps.ok()) {
      EXPECT_EQ(*fused.value, *steps.value);
    }
  }
}

}  // namespace
