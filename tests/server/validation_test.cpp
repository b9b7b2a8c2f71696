// Which uploaded run texts the server stores.
#include <gtest/gtest.h>

#include "helpers.hpp"
#include "ls/server/validation.hpp"

namespace ls::server {
namespace {

// Feeds hand-built JSON texts to validateRun and checks its verdict, its reason and the canonical
// text it writes. Small helpers build the inputs: runFrame gives a moving frame with a point,
// kIdle a stopped one, and frames joins them into a whole run. Tables of cases cover acceptance
// and the wording of reasons, while separate tests compare canonical texts and try the size limit.
struct Case {
  const char* name;
  std::string text;
  bool ok;
};

// Its tick is 40 and ticks may not go back, so frames put before it in a valid run need a tick of
// at most 40.
const std::string kIdle = R"({"tick":40,"state":0,"runData":null})";
// Member order and the lack of spaces matter: the canonical text is compared with this output
// character by character.
std::string runFrame(int tick, int x = 523, int y = 250, int z = -477) {
  return R"({"tick":)" + std::to_string(tick) + R"(,"state":1,"runData":{"ptJS":{"x":)" + std::to_string(x) +
         R"(,"y":)" + std::to_string(y) + R"(,"z":)" + std::to_string(z) + "}}}";
}
// Puts a comma before each frame but the first; an empty list gives {"frames":[]}.
std::string frames(const std::vector<std::string>& fs) {
  std::string s = R"({"frames":[)";
  for (size_t i = 0; i < fs.size(); ++i) s += (i ? "," : "") + fs[i];
  return s + "]}";
}

// An accepted run has at least one moving frame (state 1), ends on a stopped one (state 0), and
// has ticks that lie in 0 to 4600 and never fall, though they may repeat. Coordinates may reach
// 100000 either way: 100000 passes and 100001 does not.
TEST(ValidateRun, AcceptsFinishedRunsAndRefusesEverythingElse) {
  // Some rows aim at arithmetic traps. Tick 4294967297 is 2^32 + 1 and would turn into a valid 1
  // if cut to 32 bits. The coordinate -2147483647 - 1 is the lowest int, whose absolute value
  // doesn't fit in an int. The row with 100000 open brackets must come back as a refusal, not
  // exhaust the stack.
  const std::vector<Case> cases = {
      {"the example run", frames({runFrame(12), kIdle}), true},
      {"a lone stop", frames({kIdle}), false},
      {"only stops", frames({kIdle, kIdle}), false},
      {"frames sharing a tick", frames({runFrame(40), runFrame(40), kIdle}), true},
      {"tick 0 and the last tick allowed", frames({runFrame(0), R"({"tick":4600,"state":0,"runData":null})"}),
       true},
      {"coordinates at the bound", frames({runFrame(1, 100000, -100000, 100000), kIdle}), true},
      {"unknown members are skipped",
       R"({"v":[[{"a":null}],"x"],"frames":[{"tick":1,"state":1,"runData":{"ptJS":{"x":1,"y":2,"z":3,"w":[]},)"
       R"("q":{}},"extra":[1,{}]},{"tick":2,"state":0,"runData":null,"n":null}],"v":2})",
       true},
      {"missing members keep their defaults", R"({"frames":[{"state":1,"runData":{}},{"tick":5}]})", true},
      {"a repeated member counts by its last value",
       frames({runFrame(3), R"({"tick":9,"state":1,"state":0})"}), true},
      {"frames null", R"({"frames":null})", false},
      {"frames not an array", R"({"frames":{}})", false},
      {"a frame that is null", R"({"frames":[null]})", false},
      {"a frame that is a number", R"({"frames":[1]})", false},
      {"runData not an object", frames({R"({"tick":1,"state":1,"runData":[1]})", kIdle}), false},
      {"ptJS null", frames({R"({"tick":1,"state":1,"runData":{"ptJS":null}})", kIdle}), false},
      {"x as text", frames({R"({"tick":1,"state":1,"runData":{"ptJS":{"x":"1"}}})", kIdle}), false},
      {"trailing text", frames({runFrame(1), kIdle}) + "x", false},
      {"deep nesting under an unknown member", R"({"x":)" + std::string(100000, '[') + R"(,"frames":[]})",
       false},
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
    // The reason is empty exactly when the run is accepted, so callers can rely on having a text
    // for each refusal.
    EXPECT_EQ(r.reason.empty(), c.ok) << c.name;
  }
}

TEST(ValidateRun, StoresTheCanonicalText) {
  const RunCheck r =
      validateRun(R"({ "frames" : [ {"runData":{"ptJS":{"z":-477,"y":250,"x":523}},"state":1,"tick":12}, )"
                  R"({"state":0, "tick":40, "runData":null, "x":1} ], "y": {"a":[1]} })");
  ASSERT_TRUE(r.ok) << r.reason;
  // Members come back in the order tick, state, runData and x, y, z, without the spaces and
  // without the unknown "x" and "y" members.
  EXPECT_EQ(r.canonical, frames({runFrame(12), kIdle}));
  // Defaults are written out.
  EXPECT_EQ(
      validateRun(R"({"frames":[{"state":1,"runData":{}},{}]})").canonical,
      R"({"frames":[{"tick":0,"state":1,"runData":{"ptJS":{"x":0,"y":0,"z":0}}},{"tick":0,"state":0,"runData":null}]})");
  const std::string example = frames({runFrame(12), kIdle});
  // Canonical text passes through unchanged, so checking a run twice gives the same text as
  // checking it once.
  EXPECT_EQ(validateRun(example).canonical, example);
}

TEST(ValidateRun, TheCanonicalTextIsWhatTheRecordMapperWrites) {
  for (int seed : {0, 1, 99998, 123456789}) {
    const std::string run = sampleRun(seed, 20);
    const RunCheck r = validateRun(run);
    ASSERT_TRUE(r.ok) << r.reason;
    // The record mapper reads the same run and writes it again. Its text and the validator's must
    // match exactly, or one run could exist in two spellings.
    EXPECT_EQ(r.canonical, longshot::ToReplayText(*longshot::ReadReplayText(run).record));
  }
}

TEST(ValidateRun, ReasonsNameTheRule) {
  // Only a fragment of each reason is matched, so the rest of the wording may change. Frame
  // indexes count from 0: tick 4 after tick 5 is reported at frames[1]. The 200 brackets are never
  // closed, so the depth rule has to answer before the parser reaches that error.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {frames({kIdle}), "steering"},
      {frames({runFrame(5)}), "stop"},
      {frames({runFrame(5), runFrame(4), kIdle}), "frames[1]: tick goes back"},
      {R"({"x":)" + std::string(200, '[') + "}", "nested deeper"},
      {R"({"frames":[{"tick":"1"}]})", "frames[0].tick: expected an integer"},
  };
  for (const auto& [text, fragment] : cases) {
    const RunCheck r = validateRun(text);
    EXPECT_NE(r.reason.find(fragment), std::string::npos) << r.reason;
  }
}

TEST(ValidateRun, RefusesTextsOverTheSizeLimitBeforeParsing) {
  // About 300 KiB: accepted under the default limits and refused under the 200 KiB limit below, so
  // the limit alone makes the difference.
  const std::string big = sampleRunOfSize(300 * 1024);
  EXPECT_TRUE(validateRun(big).ok);
  RunLimits small;
  small.maxTextBytes = 200 * 1024;
  const RunCheck r = validateRun(big, small);
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.reason.find("exceeds"), std::string::npos) << r.reason;
  // Just over the default limit, with content that would otherwise be fine.
  std::string padded = frames({runFrame(1), kIdle});
  // Position 1 is just after the opening brace, so the text stays valid JSON with one more unknown
  // member, which would otherwise be skipped. The padding alone is 1 MiB, and the frames push the
  // text past that.
  padded.insert(1, R"("pad":")" + std::string(1024 * 1024, 'a') + R"(",)");
  EXPECT_FALSE(validateRun(padded).ok);
}

}  // namespace
}  // namespace ls::server
