// Float text: the exact bytes for values whose text a reader can check by hand (the same as a
// browser's Number.prototype.toString), round trips over many bit patterns, what the parser
// refuses, and the JSON writer's numbers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "ls/core/float_text.hpp"
#include "ls/core/json.hpp"
#include "ls/core/json_reader.hpp"

namespace {

using ls::text::formatDouble;
using ls::text::formatFloat;
using ls::text::parseDouble;
using ls::text::parseFloat;

TEST(FloatText, WritesTheShortestTextInOneLayout) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {0.0, "0"},
      {-0.0, "-0"},
      {1.0, "1"},
      {-2.5, "-2.5"},
      {0.1, "0.1"},
      {0.1 + 0.2, "0.30000000000000004"},
      {123000.0, "123000"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {1.5e22, "1.5e+22"},
      {0.000001, "0.000001"},
      {1.5e-7, "1.5e-7"},
      {1e-7, "1e-7"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::nan(""), "nan"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (const Case& c : cases) EXPECT_EQ(formatDouble(c.value), c.text) << c.text;
}

TEST(FloatText, WritesFloatsWithTheFloatsOwnDigits) {
  struct Case {
    float value;
    const char* text;
  };
  const Case cases[] = {
      {0.1f, "0.1"},
      {1.0f / 3.0f, "0.33333334"},
      {16777216.0f, "16777216"},
      {3.4028235e38f, "3.4028235e+38"},
      {1e-45f, "1e-45"},
      {-0.02f, "-0.02"},
  };
  for (const Case& c : cases) EXPECT_EQ(formatFloat(c.value), c.text) << c.text;
}

TEST(FloatText, EveryFiniteValueReadsBackAsItself) {
  std::mt19937_64 bits(7);
  for (int i = 0; i < 20000; ++i) {
    const uint64_t b = bits();
    double d;
    std::memcpy(&d, &b, sizeof d);
    if (std::isfinite(d)) {
      const auto back = parseDouble(formatDouble(d));
      ASSERT_TRUE(back && std::memcmp(&*back, &d, sizeof d) == 0) << formatDouble(d);
    }
    const auto b32 = uint32_t(b >> 17);
    float f;
    std::memcpy(&f, &b32, sizeof f);
    if (std::isfinite(f)) {
      const auto back = parseFloat(formatFloat(f));
      ASSERT_TRUE(back && std::memcmp(&*back, &f, sizeof f) == 0) << formatFloat(f);
    }
  }
}

TEST(FloatText, ReadsJsonNumbersAndNothingElse) {
  EXPECT_EQ(parseDouble("-12.5e1"), -125.0);
  EXPECT_EQ(parseDouble("0"), 0.0);
  EXPECT_EQ(parseDouble("1E-2"), 0.01);
  EXPECT_EQ(parseDouble("4.9406564584124654e-324"), 5e-324);  // a denormal is kept
  EXPECT_EQ(parseFloat("0.1"), 0.1f);
  for (const char* bad : {"", "-", "+1", "01", ".5", "1.", "1e", "1e+", " 1", "1 ", "0x10", "inf", "nan",
                          "1,5", "1e400", "-1e400", "1e-400", "1e39"}) {
    const bool isFloatOnly = std::string(bad) == "1e39";
    if (!isFloatOnly) {
      EXPECT_FALSE(parseDouble(bad)) << bad;
    }
    EXPECT_FALSE(parseFloat(bad)) << bad;
  }
  EXPECT_EQ(parseDouble("0e400"), 0.0);  // zero written with a large exponent is still zero
}

TEST(FloatText, TheJsonWriterUsesItAndKeepsDoublesDoubles) {
  ls::json::Json j = {{"a", 0.1}, {"b", 2.0}, {"c", 1e21}, {"d", 3}, {"e", std::nan("")}, {"f", "x\"y"}};
  EXPECT_EQ(ls::json::writeText(j), R"({"a":0.1,"b":2.0,"c":1e+21,"d":3,"e":null,"f":"x\"y"})");
  // What it writes reads back as the same tree, a whole double still a double.
  std::string error;
  const ls::json::Json back = ls::json::parse(R"({"a":0.1,"b":2.0,"c":1e+21})", &error);
  ASSERT_TRUE(error.empty()) << error;
  EXPECT_TRUE(back["b"].is_number_float());
  EXPECT_EQ(back["a"].get<double>(), 0.1);
}

TEST(FloatText, TheJsonWritersLayoutAndEscapingAreNlohmanns) {
  const ls::json::Json j = {{"list", {1, -2, true, nullptr}},
                            {"empty", ls::json::Json::object()},
                            {"none", ls::json::Json::array()},
                            {"text", "tab\there \"quoted\" back\\slash caf\xc3\xa9 bad\xff byte \x7f"},
                            {"k\ney", 18446744073709551615ull}};
  const auto replace = ls::json::Json::error_handler_t::replace;
  EXPECT_EQ(ls::json::writeText(j, 1), j.dump(1, ' ', false, replace));
  EXPECT_EQ(ls::json::writeText(j), j.dump(-1, ' ', false, replace));
}

}  // namespace
