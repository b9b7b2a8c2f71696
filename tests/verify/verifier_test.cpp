// The run verifier on real runs of the runner bot, and on runs forged from them.
#include "ls/verify/verifier.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ls/bots/battle_run.hpp"
#include "ls/core/log.hpp"
#include "ls/util/game_debug.hpp"
#include "ls/wire/records.hpp"
#include "ls/wire/replay.hpp"

namespace {

using longshot::BattleOptions;
using longshot::BattleOutcome;
using longshot::ReplayData;
using longshot::RunnerState;
using ls::wire::Verdict;
using ls::wire::VerdictCode;
using Frame = ReplayData::Frame;

struct Recorded {
  std::string what;
  std::string text;
  ReplayData run;
  int32_t finishTick = -1;
};

/// Twenty runs of the runner bot (sniper off, so that each one finishes): steering calls and the
/// joystick, at 30 and 240 frames a second, by the cover route with its stops and by the way
/// least seen; and four more at frame times drawn between 20 and 120 frames a second, as a
/// window's real clock gives them. They are recorded before the verifier makes its runtime (one
/// at a time).
class VerifierTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    // Every battle logs its start and its result.
    longshot::GameDebug::SetEnabled(false);
    previousSink_ = ls::log::setSink([](ls::log::Level, std::string_view) {});
    uint64_t seed = 1;
    // Frame times drawn anew each frame stand for a window's real clock.
    const struct {
      longshot::FrameRate rate;
      int runs;
    } kRates[] = {{{30, 30}, 5}, {{240, 240}, 5}, {{20, 120}, 2}};
    for (bool joystick : {false, true})
      for (const auto& [rate, count] : kRates)
        for (int i = 0; i < count; ++i, ++seed) {
          BattleOptions o;
          o.seed = seed;
          o.rate = rate;
          o.sniper = false;
          o.joystick = joystick;
          o.route = i % 2 ? longshot::RunnerBotRoute::LeastSeen : longshot::RunnerBotRoute::Covers;
          const BattleOutcome played = longshot::PlayBattle(o);
          Recorded r;
          r.what = std::string(joystick ? "joystick" : "calls") + ", " + o.rate.text() + ", seed " +
                   std::to_string(seed);
          ASSERT_EQ(played.reason, "finish") << r.what;
          ASSERT_TRUE(played.uploadedRun) << r.what;
          r.text = *played.uploadedRun;
          r.run = *longshot::ReadReplayText(r.text).record;
          r.finishTick = played.endTick;
          runs_->push_back(std::move(r));
        }
    verifier_ = new ls::verify::Verifier();
    ASSERT_TRUE(verifier_->ready()) << verifier_->why();
  }
  static void TearDownTestSuite() {
    delete verifier_;
    verifier_ = nullptr;
    ls::log::setSink(previousSink_);
  }

 protected:
  static Verdict verify(const ReplayData& run, int32_t version = longshot::kGameVersion) {
    return verifier_->verify(version, longshot::ToReplayText(run));
  }
  static const std::vector<Recorded>& runs() { return *runs_; }
  /// A run of the cover route at 30 fps through the steering calls: stops, starts and turns.
  static const Recorded& sample() { return runs().front(); }

  static inline std::vector<Recorded>* runs_ = new std::vector<Recorded>();
  static inline ls::verify::Verifier* verifier_ = nullptr;
  static inline ls::log::Sink previousSink_;
};

TEST_F(VerifierTest, RunsOfTheBotAreAcceptedWithTheTickTheyFinishedOnWhenPlayed) {
  ASSERT_EQ(runs().size(), 24u);
  for (const Recorded& r : runs()) {
    const Verdict v = verifier_->verify(longshot::kGameVersion, r.text);
    EXPECT_TRUE(v.accepted()) << r.what << ": " << ls::wire::describe(v);
    EXPECT_EQ(v.finishTick, r.finishTick) << r.what;
    EXPECT_EQ(v.finishTick, r.run.frames.back().tick) << r.what;
  }
}

int32_t steeringFrame(const ReplayData& run, size_t nth) {
  size_t seen = 0;
  for (size_t i = 0; i < run.frames.size(); ++i)
    if (run.frames[i].state == RunnerState::run && seen++ == nth) return static_cast<int32_t>(i);
  return -1;
}

struct Forgery {
  const char* what;
  VerdictCode code;
  /// Changes the sample run; returns the tick the refusal names (-1: none).
  int32_t (*forge)(ReplayData& run);
};

const Forgery kForgeries[] = {
    {"a point moved across the level in one tick", VerdictCode::ImpossibleSteering,
     [](ReplayData& r) {
       Frame& f = r.frames[static_cast<size_t>(steeringFrame(r, 40))];
       f.runData->ptJS.z += 15000;  // 150 units on, towards the finish
       return f.tick;
     }},
    {"steering off the mesh (every point far outside the level)", VerdictCode::ImpossibleSteering,
     [](ReplayData& r) {
       for (Frame& f : r.frames)
         if (f.runData) f.runData->ptJS = {90000, 0, 90000};
       return r.frames[static_cast<size_t>(steeringFrame(r, 0))].tick;
     }},
    {"every tick shifted past 90 s", VerdictCode::FinishesLate,
     [](ReplayData& r) {
       for (Frame& f : r.frames) f.tick += 4600;
       return r.frames.back().tick;
     }},
    {"the finish stop removed", VerdictCode::NeverFinishes,
     [](ReplayData& r) {
       r.frames.pop_back();
       return r.frames.back().tick;
     }},
    {"the run cut short of the finish with a stop", VerdictCode::NeverFinishes,
     [](ReplayData& r) {
       r.frames.resize(r.frames.size() / 2);
       r.frames.push_back({r.frames.back().tick + 1, RunnerState::idle, std::nullopt});
       return r.frames.back().tick;
     }},
    {"frames after the finish", VerdictCode::PastFinish,
     [](ReplayData& r) {
       const int32_t finish = r.frames.back().tick;
       r.frames.back() = {finish + 5, RunnerState::idle, std::nullopt};
       return finish;
     }},
    {"a frame duplicated", VerdictCode::TicksOutOfOrder,
     [](ReplayData& r) {
       r.frames.insert(r.frames.begin() + 30, r.frames[30]);
       return r.frames[30].tick;
     }},
    {"two frames swapped", VerdictCode::TicksOutOfOrder,
     [](ReplayData& r) {
       std::swap(r.frames[50], r.frames[51]);
       return r.frames[51].tick;
     }},
    {"a negative tick", VerdictCode::TicksOutOfOrder,
     [](ReplayData& r) {
       r.frames.front().tick = -3;
       return -3;
     }},
    {"more frames than a battle has ticks", VerdictCode::TooManyFrames,
     [](ReplayData& r) {
       const Frame last = r.frames.back();
       r.frames.resize(5000, r.frames[1]);
       for (size_t i = 0; i < r.frames.size(); ++i) r.frames[i].tick = static_cast<int32_t>(i);
       r.frames.back() = last;
       return -1;
     }},
    {"a run frame without its point", VerdictCode::ImpossibleSteering,
     [](ReplayData& r) {
       Frame& f = r.frames[static_cast<size_t>(steeringFrame(r, 10))];
       f.runData.reset();
       return f.tick;
     }},
    {"a dead body's frame", VerdictCode::ImpossibleSteering,
     [](ReplayData& r) {
       r.frames[20].state = RunnerState::dead;
       r.frames[20].runData.reset();
       return r.frames[20].tick;
     }},
};

TEST_F(VerifierTest, ForgedRunsAreRefusedWithTheirReason) {
  for (const Forgery& f : kForgeries) {
    ReplayData run = sample().run;
    const int32_t at = f.forge(run);
    const Verdict v = verify(run);
    EXPECT_EQ(v.code, f.code) << f.what << ": " << ls::wire::describe(v);
    if (at >= 0) {
      EXPECT_EQ(v.atTick, at) << f.what << ": " << ls::wire::describe(v);
    }
    EXPECT_FALSE(v.accepted()) << f.what;
  }
}

TEST_F(VerifierTest, ARunOfAnotherVersionOrNoRunAtAllIsRefusedUnplayed) {
  EXPECT_EQ(verify(sample().run, longshot::kGameVersion - 1).code, VerdictCode::UnknownVersion);
  EXPECT_EQ(verify(sample().run, longshot::kGameVersion + 1).code, VerdictCode::UnknownVersion);
  for (const char* text :
       {"", "null", "{\"frames\":[]}", "{\"frames\":{}}", "[1,2", "{\"frames\":[{\"tick\":\"x\"}]}"})
    EXPECT_EQ(verifier_->verify(longshot::kGameVersion, text).code, VerdictCode::Unreadable) << text;
  EXPECT_EQ(
      verifier_->verify(longshot::kGameVersion, std::string(ls::wire::kMaxVerifyRunBytes + 1, ' ')).code,
      VerdictCode::Unreadable);
}

TEST_F(VerifierTest, ARunShiftedLaterAsAWholeIsARunThatStartedLater) {
  // Waiting at the start is allowed: every tick one later finishes one tick later.
  ReplayData run = sample().run;
  for (Frame& f : run.frames) f.tick += 1;
  const Verdict v = verify(run);
  EXPECT_TRUE(v.accepted()) << ls::wire::describe(v);
  EXPECT_EQ(v.finishTick, sample().finishTick + 1);
}

TEST_F(VerifierTest, AVerdictNeverDependsOnTheRunsBeforeIt) {
  const Recorded& a = runs()[3];
  const Verdict first = verifier_->verify(longshot::kGameVersion, a.text);
  // Battles that stop early, run out, walk on past their frames or finish elsewhere.
  for (const Forgery& f : kForgeries) {
    ReplayData run = runs()[7].run;
    f.forge(run);
    verify(run);
  }
  for (const Recorded& r : runs()) verifier_->verify(longshot::kGameVersion, r.text);
  EXPECT_EQ(verifier_->verify(longshot::kGameVersion, a.text), first);
  ReplayData cut = a.run;
  cut.frames.pop_back();
  const Verdict cutFirst = verify(cut);
  verifier_->verify(longshot::kGameVersion, runs()[12].text);
  EXPECT_EQ(verify(cut), cutFirst);
}

// --- the pipe loop ---------------------------------------------------------------------------

struct Pipe {
  int read = -1, write = -1;
  Pipe() {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    read = fds[0];
    write = fds[1];
  }
  ~Pipe() {
    closeRead();
    closeWrite();
  }
  void closeRead() {
    if (read >= 0) ::close(read);
    read = -1;
  }
  void closeWrite() {
    if (write >= 0) ::close(write);
    write = -1;
  }
};

void writeAll(int fd, const std::string& bytes, size_t piece) {
  for (size_t at = 0; at < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + at, std::min(piece, bytes.size() - at));
    if (n <= 0) return;
    at += static_cast<size_t>(n);
  }
}

std::string readAll(int fd) {
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  return out;
}

TEST_F(VerifierTest, ThePipeLoopAnswersEachRequestInOrderAfterItsHello) {
  ReplayData late = sample().run;
  for (Frame& f : late.frames) f.tick += 4600;
  const std::string requests =
      ls::wire::encodeRequest({7, longshot::kGameVersion, sample().text}) +
      ls::wire::encodeRequest({8, longshot::kGameVersion, longshot::ToReplayText(late)}) +
      ls::wire::encodeRequest({9, 3, sample().text});
  Pipe in, out;
  // Written in small pieces, as a pipe may deliver them.
  std::thread writer([&] {
    writeAll(in.write, requests, 1000);
    in.closeWrite();
  });
  std::string answers;
  std::thread reader([&] { answers = readAll(out.read); });
  const ls::verify::Served served = ls::verify::serve(*verifier_, in.read, out.write);
  out.closeWrite();
  writer.join();
  reader.join();
  EXPECT_EQ(served.status, 0) << served.error;
  EXPECT_EQ(served.runs, 3u);
  EXPECT_EQ(served.accepted, 1u);

  ls::wire::FrameReader frames(ls::wire::kMaxAnswerBody);
  frames.feed({answers.data(), answers.size()});
  std::string why;
  auto hello = frames.next();
  ASSERT_TRUE(hello);
  EXPECT_EQ(ls::wire::decodeHello(*hello, why), longshot::kGameVersion);
  const std::pair<uint64_t, VerdictCode> expected[] = {
      {7, VerdictCode::Finishes}, {8, VerdictCode::FinishesLate}, {9, VerdictCode::UnknownVersion}};
  for (const auto& [id, code] : expected) {
    auto body = frames.next();
    ASSERT_TRUE(body) << id;
    auto answer = ls::wire::decodeAnswer(*body, why);
    ASSERT_TRUE(answer) << why;
    EXPECT_EQ(answer->id, id);
    EXPECT_EQ(answer->verdict.code, code) << id;
  }
  EXPECT_FALSE(frames.next());
}

TEST_F(VerifierTest, ThePipeLoopStopsOnAStreamOutOfStep) {
  // A hello where a request belongs, and a length beyond any request.
  for (const std::string& stream :
       {std::string("\x05\x00\x00\x00Hxxxx", 9), std::string("\xff\xff\xff\x7f", 4)}) {
    Pipe in, out;
    writeAll(in.write, stream, stream.size());
    in.closeWrite();
    std::string answers;
    std::thread reader([&] { answers = readAll(out.read); });
    const ls::verify::Served served = ls::verify::serve(*verifier_, in.read, out.write);
    out.closeWrite();
    reader.join();
    EXPECT_EQ(served.status, 1);
    EXPECT_FALSE(served.error.empty());
    EXPECT_EQ(served.runs, 0u);
  }
}

}  // namespace
