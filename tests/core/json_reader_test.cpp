// The one-pass JSON reader: syntax against a reference parser, the nesting bound, UTF-8
// repair, numbers, and records read while parsing under the same rules as trees.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "ls/core/json_reader.hpp"
#include "ls/core/utf8.hpp"

namespace {

using ls::json::Json;
using ls::json::kMaxDepth;

// --- records of the tests --------------------------------------------------------------------

struct Inner {
  int32_t x = 0;
  int32_t y = 0;
  LS_FIELDS(Inner, x, y)
};

struct Outer {
  int64_t id = 0;
  std::optional<std::string> name;
  // Defaults other than Inner's own zeros, so a partial "at" reveals whether its missing members
  // keep 7 and 8 or are reset.
  Inner at{7, 8};
  std::vector<Inner> path;
  std::optional<Inner> extra;
  // Neither zero nor whole, so a default that gets lost is visible in the written text.
  double scale = 1.5;
  bool on = false;
  // A narrow type whose limits, 0 and 255, are easy to step over in the number tests.
  uint8_t small = 0;
  LS_FIELDS(Outer, id, name, at, path, extra, scale, on, small)
};

/// Read through a codec of its own: "r,g,b" text, so the reader must hand it a tree.
struct Rgb {
  int r = 0, g = 0, b = 0;
};

/// An enumeration read by name through its own codec, not as a number.
enum class Shade : int32_t { light = 0, dark = 1 };

}  // namespace

namespace ls::json {
template <>
struct Codec<Rgb> {
  static void write(Json& out, const Rgb& c) {
    out = std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b);
  }
  // The type is tested first because get_ref on a value that is not a string is an error of its
  // own. The three numbers are stored as they are scanned, so a failed read can leave some of them
  // changed.
  static bool read(const Json& in, Rgb& c, ReadContext& ctx) {
    if (!in.is_string() ||
        std::sscanf(in.get_ref<const std::string&>().c_str(), "%d,%d,%d", &c.r, &c.g, &c.b) != 3)
      return ctx.fail("expected \"r,g,b\"");
    return true;
  }
};
template <>
struct Codec<Shade> {
  static void write(Json& out, Shade s) { out = s == Shade::dark ? "dark" : "light"; }
  static bool read(const Json& in, Shade& s, ReadContext& ctx) {
    // Comparing the tree with a text is simply false for another type, so a number such as 1 ends
    // up at the error without a separate type test.
    if (in == "dark") {
      s = Shade::dark;
    } else if (in == "light") {
      s = Shade::light;
    } else {
      return ctx.fail("expected light or dark");
    }
    return true;
  }
};
}  // namespace ls::json

namespace {

// Places the special codecs both directly in a record and inside an array, so their errors can be
// checked with a member name and with an index in the path.
struct Painted {
  Rgb colour;
  Shade shade = Shade::light;
  std::vector<Rgb> more;
  LS_FIELDS(Painted, colour, shade, more)
};

// The depth equals the number of brackets on one side: nested(2, "1") gives [[1]], and nested(1)
// gives [].
std::string nested(int depth, std::string_view inner = "") {
  return std::string(static_cast<size_t>(depth), '[') + std::string(inner) +
         std::string(static_cast<size_t>(depth), ']');
}

// The innermost {} is itself one level, so the loop adds only depth - 1 wrappers: objects(3) gives
// {"a":{"a":{}}}. The depth must be at least 1, or the count of closing braces would wrap around.
std::string objects(int depth) {
  std::string out;
  for (int i = 1; i < depth; ++i) out += R"({"a":)";
  return out + "{}" + std::string(static_cast<size_t>(depth - 1), '}');
}

// --- syntax ----------------------------------------------------------------------------------

TEST(JsonReader, BuildsTheSameTreesAsTheReferenceParserAndRefusesWhatItRefuses) {
  const char* texts[] = {
      // accepted
      "null", "true", "false", "0", "-0", "12", "-12", "1.5", "-1.5e-3", "2E+8", "1e2",
      "18446744073709551615", "18446744073709551616", "-9223372036854775808", "-9223372036854775809", R"("")",
      R"("a\"b\\c\/d\b\f\n\r\t")", R"("\u00e9\u4e2d\ud83d\ude00")", R"("\u0000")", "[]", "{}", " [ 1 , 2 ] ",
      "\t{\n\"a\" :\r[{}]}", R"({"a":1,"b":{"c":[true,null]},"a":2})", "\xEF\xBB\xBF{}", R"({"":0})",
      "[[[]]]", R"(["é"])",
      // refused
      "", " ", "[", "]", "{", "}", "[1,]", "[,1]", "[1 2]", R"({"a"})", R"({"a":})", R"({"a":1,})",
      R"({,"a":1})", R"({a:1})", "{'a':1}", "01", "1.", ".5", "-", "+1", "1e", "1e+", "0x10", "NaN",
      "Infinity", "tru", "nul", "truex", "[1]]", "{} {}", R"("abc)", R"("\x")", R"("\u12")", R"("\u12G4")",
      "\"a\nb\"", "\"\t\"", "[1,2", R"({"a":1 "b":2})", "//c\n1", "[1]x"};
  for (const char* text : texts) {
    SCOPED_TRACE(std::string("text: ") + text);
    // The last argument turns exceptions off, so refused text comes back as a discarded value, the
    // same signal the reader under test gives.
    const Json reference = Json::parse(text, nullptr, false);
    std::string error;
    const Json ours = ls::json::parse(text, &error);
    // Stops here on a disagreement, because comparing the two trees makes sense only when both
    // parsers accepted the text.
    ASSERT_EQ(ours.is_discarded(), reference.is_discarded()) << error;
    if (reference.is_discarded()) {
      EXPECT_NE(error.find("invalid JSON at offset"), std::string::npos) << error;
    } else {
      EXPECT_EQ(ours.dump(), reference.dump());
      // The dump alone cannot tell a signed from an unsigned integer, as both print the same
      // digits, so the type is compared as well.
      EXPECT_EQ(ours.type(), reference.type());
    }
  }
}

TEST(JsonReader, NestingDeeperThanTheBoundIsRefusedWhereverItIs) {
  struct Case {
    std::string text;
    int depth;
  };
  // The limit itself and one more are tried for arrays and for objects. The mixed case puts 64
  // objects inside 64 arrays and must count as 128, so both kinds share one counter.
  const Case cases[] = {
      {nested(kMaxDepth), kMaxDepth},
      {nested(kMaxDepth + 1), kMaxDepth + 1},
      {objects(kMaxDepth), kMaxDepth},
      {objects(kMaxDepth + 1), kMaxDepth + 1},
      {nested(kMaxDepth / 2, objects(kMaxDepth / 2)), kMaxDepth},
      {std::string(1'000'000, '['), 1'000'000},  // refused at the bound, long before the end
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 24) + "... depth " + std::to_string(c.depth));
    std::string error;
    const bool accepted = !ls::json::parse(c.text, &error).is_discarded();
    EXPECT_EQ(accepted, c.depth <= kMaxDepth) << error;
    if (!accepted) {
      EXPECT_NE(error.find("nested deeper than 128 levels"), std::string::npos) << error;
    }
    // As an unknown member of a record it sits one level lower, and is skipped or refused
    // by the same count.
    auto r = ls::json::fromText<Inner>(R"({"x":1,"junk":)" + c.text + "}");
    // The record's own braces add a level: text of depth 128 is accepted by itself but stands at
    // 129 inside the record and is refused.
    EXPECT_EQ(r.ok(), c.depth + 1 <= kMaxDepth) << r.error;
    if (!r.ok()) {
      EXPECT_NE(r.error.find("nested deeper than 128 levels"), std::string::npos) << r.error;
    }
  }
}

TEST(JsonReader, InvalidUtf8IsRepairedAsTheWriterRepairsIt) {
  struct Text {
    std::optional<std::string> text;
    LS_FIELDS(Text, text)
  };
  // In order: an overlong form, a cut-off three-byte sequence, an encoded surrogate, a cut-off
  // four-byte sequence, two bytes that do not occur in UTF-8, and a stray continuation byte.
  const std::string bad[] = {"\xC0\x80", "a\xE2\x82", "\xED\xA0\x80z", "\xF0\x9F\x98", "\xFF\xFE", "ok\x80"};
  for (const auto& s : bad) {
    // Raw bytes in the text read as the repaired text...
    auto raw = ls::json::fromText<Text>("{\"text\":\"" + s + "\"}");
    ASSERT_TRUE(raw.ok()) << raw.error;
    EXPECT_EQ(raw.record->text, ls::utf8::repaired(s));
    // ...which is what the writer puts on the wire for the same text.
    Text t;
    // The member holds the broken bytes as they are; the repair happens when toText writes them.
    t.text = s;
    auto written = ls::json::fromText<Text>(ls::json::toText(t));
    ASSERT_TRUE(written.ok()) << written.error;
    EXPECT_EQ(written.record->text, raw.record->text);
    // Trees and keys are repaired the same way.
    EXPECT_EQ(ls::json::parse("[\"" + s + "\"]")[0], *raw.record->text);
    // Keys matter because an unrepaired one would not be found under the text that the writer
    // produces.
    EXPECT_TRUE(ls::json::parse("{\"" + s + "\":1}").contains(*raw.record->text));
  }
  // Unpaired surrogate escapes are ill-formed text too.
  EXPECT_EQ(ls::json::parse(R"(["\ud800x\udc00"])")[0], "\xEF\xBF\xBDx\xEF\xBF\xBD");
  // The second escape is no low surrogate, so only the first becomes a replacement character and
  // the A survives. The expected text is split in two because an A directly after \xBD would be
  // read as another hex digit.
  EXPECT_EQ(ls::json::parse(R"(["\ud83d\u0041"])")[0],
            "\xEF\xBF\xBD"
            "A");
}

TEST(JsonReader, NumbersReadAsTheirTypeAllowsOrFailWithTheReason) {
  struct Case {
    const char* text;
    const char* error;  // nullptr: accepted
  };
  // 9223372036854775808 still fits an unsigned 64-bit integer, so it is an integer out of range,
  // while whole values written as 1.0 or 1e3 are not integers at all. Offsets count from zero: in
  // {"id":} the closing brace is at 6. A syntax error inside an unknown member is reported too.
  const Case cases[] = {
      {R"({"id":9223372036854775807})", nullptr},
      {R"({"id":-9223372036854775808})", nullptr},
      {R"({"id":9223372036854775808})", "id: integer out of range"},
      {R"({"id":-9223372036854775809})", "id: expected an integer"},  // beyond 64 bits: a double
      {R"({"id":1.0})", "id: expected an integer"},
      {R"({"id":1e3})", "id: expected an integer"},
      {R"({"small":255})", nullptr},
      {R"({"small":256})", "small: integer out of range"},
      {R"({"small":-1})", "small: integer out of range"},
      {R"({"scale":-2})", nullptr},
      {R"({"scale":1e400})", "scale: number out of range"},
      {R"({"scale":"1"})", "scale: expected a number"},
      {R"({"on":1})", "on: expected true or false"},
      {R"({"name":5})", "name: expected a string"},
      {R"({"path":[{"x":1},{"y":"2"}]})", "path[1].y: expected an integer"},
      {R"({"at":[]})", "at: expected an object"},
      {R"({"path":{}})", "path: expected an array"},
      {R"({"id":})", "invalid JSON at offset 6"},
      {R"({"id":1,"x":[1,}]})", "invalid JSON at offset 15: expected a value"},
  };
  for (const auto& c : cases) {
    auto r = ls::json::fromText<Outer>(c.text);
    if (c.error == nullptr) {
      EXPECT_TRUE(r.ok()) << c.text << " -> " << r.error;
    } else {
      EXPECT_FALSE(r.ok()) << c.text;
      // A failed read hands out no half-filled record.
      EXPECT_FALSE(r.record.has_value()) << c.text;
      EXPECT_NE(r.error.find(c.error), std::string::npos) << c.text << " -> " << r.error;
    }
  }
  // Acceptance alone does not show that the limits arrive intact, so the values are checked here;
  // scale also shows a whole number being read into a double.
  auto r = ls::json::fromText<Outer>(R"({"id":-9223372036854775808,"scale":-2,"small":255})");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.record->id, INT64_MIN);
  EXPECT_EQ(r.record->scale, -2.0);
  EXPECT_EQ(r.record->small, 255);
}

// --- records ---------------------------------------------------------------------------------

TEST(JsonReader, ReadsRecordsAsTheTreeCodecsReadTheSameText) {
  const char* texts[] = {
      "{}",
      "null",
      R"({"id":3,"name":"n","at":{"y":2},"path":[{"x":1},{}],"extra":{"x":4},"scale":2,"on":true,"small":9})",
      R"({"name":null,"extra":null,"path":null,"at":{}})",
      R"({"zz":{"a":[1,{"b":[]}]},"id":4,"more":"x","at":{"q":[],"x":5}})",
      R"({"at":{"x":1,"y":2},"at":{"x":3}})",  // a repeated key: the last counts, as a whole
      R"({"path":[{"x":1}],"path":[]})",
      R"({"id":"x"})",
      R"({"path":[1]})",
      R"([{"id":1}])",
      "7",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    auto streamed = ls::json::fromText<Outer>(text);
    // This call throws on bad syntax, so the table may hold only well-formed JSON; its failing
    // rows fail by type.
    const Json tree = Json::parse(text);
    std::optional<Outer> fromTree;
    bool treeOk = true;
    // JSON null is a successful read without a record, so the tree codec is not asked and fromTree
    // stays empty.
    if (!tree.is_null()) {
      Outer o;
      ls::json::ReadContext ctx;
      treeOk = ls::json::fromJson(tree, o, ctx);
      if (treeOk) fromTree = o;
    }
    ASSERT_EQ(streamed.ok(), treeOk) << streamed.error;
    ASSERT_EQ(streamed.record.has_value(), fromTree.has_value());
    if (fromTree) {
      // Outer has no comparison of its own, so the two records are compared through the text they
      // write.
      EXPECT_EQ(ls::json::toText(*streamed.record), ls::json::toText(*fromTree));
    }
  }
}

TEST(JsonReader, TypesWithCodecsOfTheirOwnReadTheirValueAsATree) {
  auto r = ls::json::fromText<Painted>(R"({"colour":"1,2,3","shade":"dark","more":["4,5,6"]})");
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.record->colour.g, 2);
  EXPECT_EQ(r.record->shade, Shade::dark);
  ASSERT_EQ(r.record->more.size(), 1u);
  EXPECT_EQ(r.record->more[0].b, 6);
  // Their errors carry the path where the reader met them.
  auto bad = ls::json::fromText<Painted>(R"({"more":["4,5,6","red"]})");
  // The index is that of the second element, counted from zero, followed by the codec's own
  // message.
  EXPECT_NE(bad.error.find("more[1]: expected \"r,g,b\""), std::string::npos) << bad.error;
  EXPECT_NE(ls::json::fromText<Painted>(R"({"shade":1})").error.find("shade: expected light or dark"),
            std::string::npos);
}

TEST(JsonReader, ElementsAreHandedOverOneAtATimeAndCanStopTheRead) {
  struct Run {
    // Takes the place of a vector: each element goes to onElement as soon as it is read, and the
    // record does not collect them.
    ls::json::Elements<Inner> path;
    int32_t after = 0;
    LS_FIELDS(Run, path, after)
  };
  std::vector<int32_t> seen;
  Run run;
  run.path.onElement = [&](Inner& p, ls::json::Reader& r) {
    // Returning the result of fail stops the read, and the reader puts the element's path in front
    // of the message.
    if (p.x < 0) return r.fail("x is negative");
    seen.push_back(p.x);
    return true;
  };
  auto ok = ls::json::readInto(R"({"path":[{"x":1},{"x":2,"junk":[[]]}],"after":3})", run);
  ASSERT_TRUE(ok.ok()) << ok.error;
  EXPECT_FALSE(ok.null);
  // The unknown "junk" member of the second element is skipped without disturbing the element or
  // the member after the array.
  EXPECT_EQ(seen, (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(run.after, 3);

  seen.clear();
  auto stopped = ls::json::readInto(R"({"path":[{"x":1},{"x":-5},{"x":9}]})", run);
  EXPECT_EQ(stopped.error, "path[1]: x is negative");
  // The first element was handed over before the second one failed. A handler's effects are not
  // undone by a later error, so callers must allow for a partial run.
  EXPECT_EQ(seen, (std::vector<int32_t>{1}));

  run.path.onElement = [](Inner&, ls::json::Reader&) { return false; };
  // A handler that returns false without giving a reason gets this standard message.
  EXPECT_EQ(ls::json::readInto(R"({"path":[{}]})", run).error, "path[0]: element refused");
  // A bad element is an error at its path before it is handed over; null is no elements.
  EXPECT_EQ(ls::json::readInto(R"({"path":[{"x":"1"}]})", run).error, "path[0].x: expected an integer");
  // The handler still refuses whatever it is given, so success here means that it was not called.
  EXPECT_TRUE(ls::json::readInto(R"({"path":null})", run).ok());
  EXPECT_TRUE(ls::json::readInto("null", run).null);
  // Handed-over elements cannot be taken back: a second "path" is refused, the handler kept.
  run.path.onElement = [](Inner&, ls::json::Reader&) { return true; };
  EXPECT_EQ(ls::json::readInto(R"({"path":[{"x":1}],"path":[{"x":2}]})", run).error, "repeated member path");
  // The refused read above must leave the handler in place, since the same record is used for one
  // read after another.
  EXPECT_TRUE(run.path.onElement);
}

}  // namespace
