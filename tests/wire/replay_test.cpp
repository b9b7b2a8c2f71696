// The replay text and the fixed-point coordinates of the run record.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "ls/testing/alloc_probe.hpp"
#include "ls/wire/codec.hpp"
#include "ls/wire/records.hpp"
#include "ls/wire/replay.hpp"

namespace {

using namespace longshot;
using Frame = ReplayData::Frame;

constexpr const char* kExample =
    R"({"frames":[{"tick":12,"state":1,"runData":{"ptJS":{"x":523,"y":250,"z":-477}}},{"tick":40,"state":0,"runData":null}]})";

ReplayData example() {
  ReplayData r;
  r.frames.push_back({12, RunnerState::run, Frame::RunData{toFixedPoint(5.237f, 2.5f, -4.779f)}});
  r.frames.push_back({40, RunnerState::idle, std::nullopt});
  return r;
}

TEST(Replay, TheExampleRunWritesByteForByteAndReadsBack) {
  EXPECT_EQ(ToReplayText(example()), kExample);
  auto back = ReadReplayText(kExample);
  ASSERT_TRUE(back.ok()) << back.error;
  EXPECT_EQ(*back.record, example());
}

TEST(Replay, MissingMembersTakeTheDefaultsOfANewFrame) {
  auto r = ReadReplayText(R"({"frames":[{},{"tick":3,"runData":{}},{"extra":[{}],"state":1}]})");
  ASSERT_TRUE(r.ok()) << r.error;
  const auto& f = r.record->frames;
  ASSERT_EQ(f.size(), 3u);
  EXPECT_EQ(f[0], Frame{});
  EXPECT_EQ(f[1].tick, 3);
  ASSERT_TRUE(f[1].runData.has_value());
  EXPECT_EQ(f[1].runData->ptJS, Frame::Vector3{});
  EXPECT_EQ(f[2].state, RunnerState::run);
  EXPECT_TRUE(ReadReplayText("{}").record->frames.empty());
  EXPECT_FALSE(ReadReplayText("null").record.has_value());
}

TEST(Replay, BadTextIsAnErrorNamingWhere) {
  auto r = ReadReplayText(R"({"frames":[{"tick":1},{"tick":"x"}]})");
  EXPECT_FALSE(r.ok());
  EXPECT_NE(r.error.find("frames[1].tick"), std::string::npos) << r.error;
  EXPECT_FALSE(ReadReplayText(R"({"frames":[{"runData":{"ptJS":{"x":2147483648}}}]})").ok());
  EXPECT_FALSE(ReadReplayText(R"({"frames":{}})").ok());
}

TEST(Replay, NestingBeyondTheBoundIsRefusedBeforeAnythingOfItIsStored) {
  // Nesting within the bound under a key no record declares is skipped...
  std::string fine = R"({"frames":[],"junk":)" + std::string(100, '[') + std::string(100, ']') + "}";
  ASSERT_TRUE(ReadReplayText(fine).ok());
  // ...and a hostile upload's millions of brackets are refused at the bound, before any
  // buffer grows with them.
  std::string deep = R"({"frames":[],"junk":)";
  deep += std::string(1'572'800, '[') + std::string(1'572'800, ']') + "}";
  ls::testing::AllocWatch watch;
  auto r = ReadReplayText(deep);
  EXPECT_FALSE(r.ok());
  EXPECT_NE(r.error.find("nested deeper than"), std::string::npos) << r.error;
  EXPECT_LT(watch.largest(), 4096u);
}

TEST(FixedPoint, HundredthsTruncatedTowardZeroAndBack) {
  const Frame::Vector3 p = toFixedPoint(1.237f, 0.5f, -3.999f);
  EXPECT_EQ(p, (Frame::Vector3{123, 50, -399}));
  const WorldPoint w = fromFixedPoint(p);
  EXPECT_FLOAT_EQ(w.x, 1.23f);
  EXPECT_FLOAT_EQ(w.y, 0.5f);
  EXPECT_FLOAT_EQ(w.z, -3.99f);
  // The product is a float product, as in the battle: 2.3f * 100 is exactly 230 in float.
  EXPECT_EQ(toFixedPoint(2.3f, -0.009f, 0.0f), (Frame::Vector3{230, 0, 0}));
}

TEST(FixedPoint, OutOfRangeValuesSaturateInsteadOfOverflowing) {
  const float inf = std::numeric_limits<float>::infinity();
  const Frame::Vector3 p = toFixedPoint(inf, -1e30f, std::nanf(""));
  EXPECT_EQ(p.x, std::numeric_limits<int32_t>::max());
  EXPECT_EQ(p.y, std::numeric_limits<int32_t>::min());
  EXPECT_EQ(p.z, 0);
}

TEST(Replay, TravelsInsideASaveRequestThroughTheWholeCodec) {
  SaveDataRunnerRequest req;
  req.data = ToReplayText(example());
  const ls::wire::Aes aes;
  auto body = ls::wire::decodeRequestBody(aes, ls::wire::encodeRequestBody(aes, ls::json::toText(req)));
  ASSERT_TRUE(body.ok()) << body.error;
  auto back = ls::json::fromText<SaveDataRunnerRequest>(*body.value);
  ASSERT_TRUE(back.record.has_value());
  EXPECT_EQ(*ReadReplayText(*back.record->data).record, example());
}

}  // namespace

namespace {

TEST(ReplayRecording, AFrameOfTheSameTickReplacesTheLastOne) {
  using longshot::ReplayData;
  using longshot::RunnerState;
  ReplayData run;
  run.RecRun(3, {100, 0, 5});
  run.RecRun(3, {120, 0, 7});  // a second steering call before the next step: it is the one that moved
  run.RecRun(4, {140, 0, 9});
  run.RecIdle(4);  // run and stop in one tick: the body never moved by the run
  run.RecIdle(9);
  ASSERT_EQ(run.frames.size(), 3u);
  EXPECT_EQ(run.frames[0].tick, 3);
  ASSERT_TRUE(run.frames[0].runData);
  EXPECT_EQ(run.frames[0].runData->ptJS, (ReplayData::Frame::Vector3{120, 0, 7}));
  EXPECT_EQ(run.frames[1].tick, 4);
  EXPECT_EQ(run.frames[1].state, RunnerState::idle);
  EXPECT_FALSE(run.frames[1].runData);
  EXPECT_EQ(run.frames[2].tick, 9);
}

}  // namespace
