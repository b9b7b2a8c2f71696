/*
 * Round-trips structs through JSON text with toText and fromText, using the field lists declared
 * by LS_FIELDS. Derived joins inheritance, an enum, a vector of structs, optionals and a float in
 * one type, so the tests can share it. Reading has three outcomes to tell apart: a record, success
 * without a record, and an error text that names the place of the bad value.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ls/core/json_reader.hpp"

namespace {

enum class Mood : int32_t { calm = 0, angry = 1 };

struct Point {
  int32_t x = 0;
  int32_t y = 0;
  LS_FIELDS(Point, x, y)
};

struct Base {
  int64_t id = 0;
  std::optional<std::string> token;
  LS_FIELDS(Base, id, token)
};

struct Derived : Base {
  Mood mood = Mood::calm;
  std::vector<Point> points;
  std::optional<Point> extra;
  float scale = 1.5f;
  LS_FIELDS_DERIVED(Derived, Base, mood, points, extra, scale)
};

TEST(JsonMapper, WritesInheritedFieldsFirstInDeclarationOrder) {
  Derived d;
  d.id = 7;
  d.mood = Mood::angry;
  d.points = {{1, 2}};
  EXPECT_EQ(ls::json::toText(d),
            R"({"id":7,"token":null,"mood":1,"points":[{"x":1,"y":2}],"extra":null,"scale":1.5})");
}

TEST(JsonMapper, ReadSkipsUnknownKeysAndKeepsDefaultsForMissingOnes) {
  // The values of junk and more must be skipped whole, nested levels included, or id and extra
  // behind them would be lost.
  auto r = ls::json::fromText<Derived>(R"({"junk":{"a":[1,2,{"b":3}]},"id":9,"more":[1],"extra":{"x":4}})");
  ASSERT_TRUE(r.ok()) << r.error;
  ASSERT_TRUE(r.record);
  EXPECT_EQ(r.record->id, 9);
  EXPECT_FALSE(r.record->token);
  EXPECT_EQ(r.record->mood, Mood::calm);
  ASSERT_TRUE(r.record->extra);
  EXPECT_EQ(r.record->extra->x, 4);
  EXPECT_EQ(r.record->extra->y, 0);
  EXPECT_FLOAT_EQ(r.record->scale, 1.5f);
}

TEST(JsonMapper, NullTextReadsAsNoRecord) {
  auto r = ls::json::fromText<Derived>("null");
  EXPECT_TRUE(r.ok());
  EXPECT_FALSE(r.record);
}

TEST(JsonMapper, BadValuesAreErrorsWithTheirPath) {
  struct Case {
    const char* text;
    const char* fragment;
  };
  // 4294967296 is 2^32, too large for the int32_t x, and it sits in the second point, so the
  // reported path must carry index 1.
  const Case cases[] = {
      {R"({"id":"seven"})", "id: expected an integer"},
      {R"({"points":[{"x":1},{"x":4294967296}]})", "points[1].x: integer out of range"},
      {R"({"points":{}})", "points: expected an array"},
      {R"({"id":1.5})", "id: expected an integer"},
      {R"({"id":)", "invalid JSON"},
      {R"([1,2])", "expected an object"},
  };
  for (const auto& c : cases) {
    auto r = ls::json::fromText<Derived>(c.text);
    EXPECT_FALSE(r.ok()) << c.text;
    EXPECT_NE(r.error.find(c.fragment), std::string::npos) << c.text << " -> " << r.error;
  }
}

}  // namespace
