// Verdict names and the verifier pipe's frames: what the server and its verifiers exchange.
#include "ls/wire/verdict.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace ls::wire;

TEST(Verdict, EveryCodeHasAStoredNameThatReadsBack) {
  for (int i = 0; i < kVerdictCodes; ++i) {
    const auto code = static_cast<VerdictCode>(i);
    const std::string_view name = verdictName(code);
    EXPECT_NE(name, "unknown") << i;
    EXPECT_EQ(verdictFromName(name), code) << name;
    EXPECT_EQ(verdictFromNumber(static_cast<uint8_t>(i)), code);
  }
  EXPECT_EQ(verdictFromNumber(kVerdictCodes), std::nullopt);
  EXPECT_EQ(verdictFromName("finished"), std::nullopt);
  EXPECT_EQ(verdictName(static_cast<VerdictCode>(200)), "unknown");
}

TEST(Verdict, DescriptionsSayTheTickOrTheReason) {
  Verdict ok;
  ok.code = VerdictCode::Finishes;
  ok.finishTick = 2723;
  EXPECT_EQ(describe(ok), "reaches the finish at tick 2723 (54.46 s)");
  Verdict bad;
  bad.code = VerdictCode::ImpossibleSteering;
  bad.atTick = 12;
  bad.detail = "steering point 40.00 units from the body";
  EXPECT_EQ(
      describe(bad),
      "refused: steering that no joystick can produce in a tick (at tick 12): steering point 40.00 units "
      "from the body");
  bad.code = VerdictCode::UnknownVersion;
  bad.atTick = -1;
  bad.detail.clear();
  EXPECT_EQ(describe(bad), "refused: content version unknown");
}

/// Every frame fed one byte at a time and all at once gives the same bodies.
std::vector<std::string> split(const std::string& stream, size_t piece) {
  FrameReader reader(kMaxRequestBody);
  std::vector<std::string> bodies;
  for (size_t at = 0; at < stream.size(); at += piece) {
    reader.feed({stream.data() + at, std::min(piece, stream.size() - at)});
    while (auto body = reader.next()) bodies.push_back(*body);
  }
  EXPECT_FALSE(reader.failed()) << reader.error();
  return bodies;
}

TEST(VerifierFrames, RequestsAnswersAndHelloReadBackWhateverPiecesTheyArriveIn) {
  const VerifyRequest request{0x0102030405060708ull, -7, R"({"frames":[{"tick":1}]})"};
  VerifyAnswer answer;
  answer.id = 99;
  answer.verdict = {VerdictCode::PastFinish, 1500, 1499, "the last frame is at tick 1510"};
  const std::string stream = encodeHello(18) + encodeRequest(request) + encodeAnswer(answer);
  for (size_t piece : {size_t{1}, size_t{3}, size_t{7}, stream.size()}) {
    const auto bodies = split(stream, piece);
    ASSERT_EQ(bodies.size(), 3u) << piece;
    std::string why;
    EXPECT_EQ(decodeHello(bodies[0], why), 18);
    const auto r = decodeRequest(bodies[1], why);
    ASSERT_TRUE(r) << why;
    EXPECT_EQ(r->id, request.id);
    EXPECT_EQ(r->gameVersion, -7);
    EXPECT_EQ(r->run, request.run);
    const auto a = decodeAnswer(bodies[2], why);
    ASSERT_TRUE(a) << why;
    EXPECT_EQ(a->id, 99u);
    EXPECT_EQ(a->verdict, answer.verdict);
  }
}

TEST(VerifierFrames, ALengthBeyondTheBoundFailsTheStreamBeforeItsBodyIsHeld) {
  FrameReader reader(kMaxAnswerBody);
  const std::string header("\xff\xff\xff\x7f", 4);  // 2 GiB announced
  reader.feed({header.data(), header.size()});
  EXPECT_EQ(reader.next(), std::nullopt);
  EXPECT_TRUE(reader.failed());
  // Once out of step it stays failed, whatever follows.
  const std::string hello = encodeHello(18);
  reader.feed({hello.data(), hello.size()});
  EXPECT_EQ(reader.next(), std::nullopt);

  FrameReader empty(kMaxAnswerBody);
  const std::string zero(4, '\0');
  empty.feed({zero.data(), zero.size()});
  EXPECT_EQ(empty.next(), std::nullopt);
  EXPECT_TRUE(empty.failed());
}

TEST(VerifierFrames, WantedNeverReadsPastTheFrameUnderWay) {
  FrameReader reader(kMaxRequestBody);
  EXPECT_EQ(reader.wanted(), 4u);
  const std::string frame = encodeRequest({1, 18, std::string(100, 'x')});
  reader.feed({frame.data(), 6});
  EXPECT_EQ(reader.wanted(), frame.size() - 6);
  reader.feed({frame.data() + 6, frame.size() - 6});
  EXPECT_TRUE(reader.next());
  EXPECT_EQ(reader.wanted(), 4u);
}

TEST(VerifierFrames, BodiesOfTheWrongKindOrSizeAreRefused) {
  std::string why;
  struct Case {
    const char* what;
    std::string body;
  };
  const std::string answer = encodeAnswer({5, {VerdictCode::Finishes, 10, -1, ""}}).substr(4);
  std::string badCode = answer;
  badCode[9] = static_cast<char>(kVerdictCodes);
  const Case cases[] = {
      {"an answer read as a request", answer},
      {"a request without its header", std::string("R\x01", 2)},
  };
  for (const Case& c : cases) EXPECT_FALSE(decodeRequest(c.body, why)) << c.what;
  EXPECT_FALSE(decodeAnswer(badCode, why));
  EXPECT_NE(why.find("verdict code"), std::string::npos) << why;
  EXPECT_FALSE(decodeAnswer(answer.substr(0, 17), why));
  EXPECT_FALSE(decodeHello(answer, why));
  // A detail longer than an answer may carry is cut, so the answer still fits its bound.
  VerifyAnswer longDetail{1, {VerdictCode::Unreadable, -1, -1, std::string(4000, 'd')}};
  const std::string body = encodeAnswer(longDetail).substr(4);
  EXPECT_EQ(body.size(), kMaxAnswerBody);
  const auto back = decodeAnswer(body, why);
  ASSERT_TRUE(back) << why;
  EXPECT_EQ(back->verdict.detail.size(), kMaxVerdictDetail);
}

}  // namespace
