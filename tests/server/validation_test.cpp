// Which uploaded run texts the server stores.
#include <gtest/gtest.h>

#include "helpers.hpp"
#include "ls/server/validation.hpp"

namespace ls::server {
namespace {

struct Case {
  const char* name;
  std::string text;
  bool ok;
};

const std::string kIdle = R"({"tick":40,"state":0,"runData":null})";
std::string runFrame(int tick, int x = 523, int y = 250, int z = -477) {
  return R"({"tick":)" + std::to_string(tick) + R"(,"state":1,"runData":{"ptJS":{"x":)" + std::to_string(x) +
         R"(,"y":)" + std::to_string(y) + R"(,"z":)" + std::to_string(z) + "}}}";
}
std::string frames(const std::vector<std::string>& fs) {
  std::string s = R"({"frames":[)";
  for (size_t i = 0; i < fs.size(); ++i) s += (i ? "," : "") + fs[i];
  return s + "]}";
}

TEST(ValidateRun, AcceptsFinishedRunsAndRefusesEverythingElse) {
  const std::vector<Case> cases = {
      {"the example run", frames({runFrame(12), kIdle}), true},
      {"a lone stop", frames({kIdle}), true},
      {"frames sharing a tick", frames({runFrame(40), runFrame(40), kIdle}), true},
      {"tick 0 and the last tick allowed", frames({runFrame(0), R"({"tick":4600,"state":0,"runData":null})"}),
       true},
      {"coordinates at the bound", frames({runFrame(1, 100000, -100000, 100000), kIdle}), true},
      {"unknown members are skipped",
       R"({"frames":[{"tick":1,"state":0,"runData":null,"extra":[1,{}]}],"v":2})", true},
      {"no frames", R"({"frames":[]})", false},
      {"frames missing", "{}", false},
      {"null", "null", false},
      {"not JSON", "{frames", false},
      {"not an object", "[1,2]", false},
      {"ends running", frames({kIdle, runFrame(50)}), false},
      {"tick goes back", frames({runFrame(30), runFrame(29), R"({"tick":31,"state":0,"runData":null})"}),
       false},
      {"negative tick", frames({R"({"tick":-1,"state":0,"runData":null})"}), false},
      {"tick beyond the battle", frames({R"({"tick":4601,"state":0,"runData":null})"}), false},
      {"tick beyond 32 bits", frames({R"({"tick":4294967297,"state":0,"runData":null})"}), false},
      {"dead state", frames({R"({"tick":1,"state":2,"runData":null})"}), false},
      {"unknown state", frames({R"({"tick":1,"state":7,"runData":null})"}), false},
      {"run frame without a point", frames({R"({"tick":1,"state":1,"runData":null})", kIdle}), false},
      {"idle frame with a point", frames({R"({"tick":1,"state":0,"runData":{"ptJS":{"x":1,"y":1,"z":1}}})"}),
       false},
      {"coordinate out of bounds", frames({runFrame(1, 100001), kIdle}), false},
      {"coordinate far out of bounds", frames({runFrame(1, 0, 0, -2147483647 - 1), kIdle}), false},
      {"fractional tick", frames({R"({"tick":1.5,"state":0,"runData":null})"}), false},
      {"tick as text", frames({R"({"tick":"1","state":0,"runData":null})"}), false},
  };
  for (const auto& c : cases) {
    const RunCheck r = validateRun(c.text);
    EXPECT_EQ(r.ok, c.ok) << c.name << ": " << r.reason;
    EXPECT_EQ(r.reason.empty(), c.ok) << c.name;
  }
}

TEST(ValidateRun, StoresTheCanonicalText) {
  const RunCheck r = validateRun(R"({ "frames" : [ {"state":0, "tick":40, "runData":null, "x":1} ] })");
  ASSERT_TRUE(r.ok) << r.reason;
  EXPECT_EQ(r.canonical, frames({kIdle}));
  const std::string example = frames({runFrame(12), kIdle});
  EXPECT_EQ(validateRun(example).canonical, example);
}

TEST(ValidateRun, RefusesTextsOverTheSizeLimitBeforeParsing) {
  const std::string big = test::makeRunOfSize(300 * 1024);
  EXPECT_TRUE(validateRun(big).ok);
  RunLimits small;
  small.maxTextBytes = 200 * 1024;
  const RunCheck r = validateRun(big, small);
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.reason.find("exceeds"), std::string::npos) << r.reason;
  // Just over the default limit, with content that would otherwise be fine.
  std::string padded = frames({kIdle});
  padded.insert(1, R"("pad":")" + std::string(1024 * 1024, 'a') + R"(",)");
  EXPECT_FALSE(validateRun(padded).ok);
}

}  // namespace
}  // namespace ls::server
