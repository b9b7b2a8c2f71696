// The verifier pool: verdicts from its processes, and every way a process can fail it.
#include "ls/server/verifier_pool.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <string>
#include <thread>

#include "ls/core/log.hpp"

namespace {

using ls::server::VerifierPool;
using ls::server::VerifierPoolOptions;
using ls::server::VerifyResult;
using Outcome = VerifyResult::Outcome;

#ifndef LONGSHOT_FAKE_VERIFIER
#define LONGSHOT_FAKE_VERIFIER ""
#endif

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

VerifierPoolOptions fake(int processes = 1) {
  VerifierPoolOptions o;
  o.command = {LONGSHOT_FAKE_VERIFIER};
  o.processes = processes;
  o.cpuMsPerRun = 300;
  o.wallMsPerRun = 800;
  o.startMs = 5000;
  return o;
}

/// A run whose last frame is at `tick` (the stand-in verifier's faults are chosen by it).
std::string endingAt(int tick) {
  return R"({"frames":[{"tick":1,"state":1,"runData":{"ptJS":{"x":1,"y":2,"z":3}}},{"tick":)" +
         std::to_string(tick) + R"(,"state":0,"runData":null}]})";
}
constexpr int kCrash = 4591, kSpin = 4592, kSleep = 4593, kGarbage = 4594, kWrongId = 4595, kRefuse = 4596,
              kHog = 4597, kLimits = 4598;

/// The result of one run, waited for.
VerifyResult verify(VerifierPool& pool, std::string run) {
  std::promise<VerifyResult> promise;
  auto result = promise.get_future();
  pool.submit(18, std::move(run), [&promise](VerifyResult r) { promise.set_value(std::move(r)); });
  return result.get();
}

std::unique_ptr<VerifierPool> startPool(VerifierPoolOptions o) {
  std::string why;
  auto pool = VerifierPool::start(std::move(o), &why);
  EXPECT_TRUE(pool) << why;
  return pool;
}

TEST(VerifierPool, RunsGetTheVerdictsOfItsProcesses) {
  VerifierPoolOptions o = fake(2);
  o.queue = 64;
  auto pool = startPool(o);
  ASSERT_TRUE(pool);
  EXPECT_EQ(pool->gameVersion(), 18);
  EXPECT_TRUE(pool->healthy());
  const VerifyResult ok = verify(*pool, endingAt(55));
  ASSERT_EQ(ok.outcome, Outcome::Verdict) << ok.why;
  EXPECT_TRUE(ok.verdict.accepted());
  EXPECT_EQ(ok.verdict.finishTick, 55);
  const VerifyResult refused = verify(*pool, endingAt(kRefuse));
  ASSERT_EQ(refused.outcome, Outcome::Verdict) << refused.why;
  EXPECT_EQ(refused.verdict.code, ls::wire::VerdictCode::NeverFinishes);
  // Many at once from many threads: each gets its own verdict.
  std::vector<std::future<VerifyResult>> many;
  std::vector<std::promise<VerifyResult>> promises(40);
  for (size_t i = 0; i < promises.size(); ++i) {
    many.push_back(promises[i].get_future());
    pool->submit(18, endingAt(static_cast<int>(i) + 1),
                 [&promises, i](VerifyResult r) { promises[i].set_value(std::move(r)); });
  }
  for (size_t i = 0; i < many.size(); ++i) {
    const VerifyResult r = many[i].get();
    ASSERT_EQ(r.outcome, Outcome::Verdict) << r.why;
    EXPECT_EQ(r.verdict.finishTick, static_cast<int32_t>(i + 1));
  }
  EXPECT_EQ(pool->counters().runs, 42u);
  EXPECT_EQ(pool->counters().accepted, 41u);
}

TEST(VerifierPool, AProcessThatCrashesLoopsSleepsOrBreaksTheProtocolIsReplacedAndItsRunFails) {
  ls::log::Capture log;
  VerifierPoolOptions o = fake(1);
  auto pool = startPool(o);
  ASSERT_TRUE(pool);
  struct Case {
    int run;
    const char* why;
  };
  const Case cases[] = {
      {kCrash, "signal 6"},           // abort: a signal
      {kSpin, "CPU time"},            // the CPU-time deadline
      {kSleep, "no verdict within"},  // the wall-clock deadline
      {kGarbage, "protocol"},         // a frame that is no answer
      {kWrongId, "another run"},      // an answer to another run
  };
  std::set<int> pids;
  for (const Case& c : cases) {
    const auto before = pool->processIds();
    ASSERT_EQ(before.size(), 1u) << c.run;
    pids.insert(before[0]);
    const VerifyResult r = verify(*pool, endingAt(c.run));
    EXPECT_EQ(r.outcome, Outcome::Failed) << c.run;
    EXPECT_NE(r.why.find(c.why), std::string::npos) << c.run << ": " << r.why;
    // The next run gets a fresh process, and its verdict.
    const VerifyResult next = verify(*pool, endingAt(5));
    ASSERT_EQ(next.outcome, Outcome::Verdict) << c.run << ": " << next.why;
    EXPECT_EQ(next.verdict.finishTick, 5);
    const auto after = pool->processIds();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_NE(after[0], before[0]) << c.run;
    EXPECT_NE(::kill(before[0], 0), 0) << c.run << ": the old process is gone and reaped";
  }
  const auto counters = pool->counters();
  EXPECT_EQ(counters.crashed, 3u);
  EXPECT_EQ(counters.timedOut, 2u);
  EXPECT_EQ(counters.started, 6u);
  EXPECT_TRUE(log.contains("a fresh one starts"));
}

TEST(VerifierPool, AFullQueueIsBusyAtOnce) {
  VerifierPoolOptions o = fake(1);
  o.queue = 1;
  auto pool = startPool(o);
  ASSERT_TRUE(pool);
  std::promise<VerifyResult> first, second;
  pool->submit(18, endingAt(kSleep), [&](VerifyResult r) { first.set_value(std::move(r)); });
  // The process holds the first run; the second waits in the queue.
  while (pool->counters().waiting > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  pool->submit(18, endingAt(7), [&](VerifyResult r) { second.set_value(std::move(r)); });
  const VerifyResult third = verify(*pool, endingAt(8));
  EXPECT_EQ(third.outcome, Outcome::Busy);
  EXPECT_EQ(pool->counters().busy, 1u);
  const VerifyResult queued = second.get_future().get();
  EXPECT_EQ(queued.outcome, Outcome::Verdict) << queued.why;
}

TEST(VerifierPool, ProcessesAreReplacedAfterTheirRunsAndStartWithTheirLimits) {
  const auto pidFile =
      std::filesystem::temp_directory_path() / ("ls-pool-pids-" + std::to_string(::getpid()));
  std::filesystem::remove(pidFile);
  VerifierPoolOptions o = fake(1);
  o.command = {LONGSHOT_FAKE_VERIFIER, "--pid-file", pidFile.string()};
  o.runsPerProcess = 3;
  o.memoryBytes = size_t{768} << 20;
  auto pool = startPool(o);
  ASSERT_TRUE(pool);
  for (int i = 0; i < 7; ++i) ASSERT_EQ(verify(*pool, endingAt(9)).outcome, Outcome::Verdict);
  const VerifyResult limits = verify(*pool, endingAt(kLimits));
  ASSERT_EQ(limits.outcome, Outcome::Verdict) << limits.why;
  if (!kSanitized) {
    EXPECT_EQ(limits.verdict.finishTick, 768);
  }
  EXPECT_EQ(limits.verdict.atTick, 0) << "no core dumps";
  EXPECT_EQ(limits.verdict.detail, "0") << "descriptors beyond its pipes reached the verifier";
  pool.reset();
  std::ifstream in(pidFile);
  int lines = 0;
  for (std::string line; std::getline(in, line);) ++lines;
  EXPECT_EQ(lines, 3);  // runs 1-3, 4-6, 7-8
  std::filesystem::remove(pidFile);

  if (!kSanitized) {
    VerifierPoolOptions small = fake(1);
    small.memoryBytes = size_t{256} << 20;
    small.wallMsPerRun = 5000;
    small.cpuMsPerRun = 5000;
    auto tight = startPool(small);
    ASSERT_TRUE(tight);
    EXPECT_EQ(verify(*tight, endingAt(kHog)).outcome, Outcome::Failed);
    EXPECT_EQ(verify(*tight, endingAt(10)).outcome, Outcome::Verdict);
  }
}

TEST(VerifierPool, APoolWhoseProgramCannotStartIsNotMade) {
  struct Case {
    std::vector<std::string> command;
    const char* why;
  };
  const Case cases[] = {
      {{"/nonexistent/longshot-verify"}, "exit status 127"},
      {{LONGSHOT_FAKE_VERIFIER, "--no-hello"}, "no hello"},
      {{LONGSHOT_FAKE_VERIFIER, "--bad-argument"}, "exit status 2"},
      {{}, "no verifier program"},
  };
  for (const Case& c : cases) {
    VerifierPoolOptions o = fake(1);
    o.command = c.command;
    o.startMs = 500;
    std::string why;
    EXPECT_FALSE(VerifierPool::start(o, &why));
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
  }
}

}  // namespace
