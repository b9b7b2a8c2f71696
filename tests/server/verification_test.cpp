// Verification around the service: an upload is stored only after its verdict, refusals and
// uploads nobody could verify get their codes, runs stored before are verified in the
// background and hidden until they pass. A scripted verifier stands in for the processes.
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "front_fixture.hpp"
#include "helpers.hpp"
#include "ls/core/log.hpp"
#include "ls/server/service.hpp"
#include "ls/wire/verdict.hpp"

namespace ls::server {
namespace {

using longshot::ERROR_CODE;
using test::decodeReply;
using wire::VerdictCode;
using Outcome = VerifyResult::Outcome;

/// Answers by a rule, on a thread of its own (as the pool does), and remembers what it saw.
class ScriptedVerifier final : public RunVerifier {
 public:
  using Rule = std::function<VerifyResult(int32_t gameVersion, const std::string& run)>;
  explicit ScriptedVerifier(Rule rule) : rule_(std::move(rule)), thread_([this] { loop(); }) {}
  ~ScriptedVerifier() override {
    {
      std::lock_guard lock(m_);
      stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }

  void submit(int32_t gameVersion, std::string run, std::function<void(VerifyResult)> done) override {
    {
      std::lock_guard lock(m_);
      seen_.push_back({gameVersion, run});
      jobs_.push_back({gameVersion, std::move(run), std::move(done)});
    }
    wake_.notify_all();
  }
  bool healthy() const override { return healthy_; }

  std::atomic<bool> healthy_{true};
  /// Each answer waits this long (an upload still at the verifier).
  std::atomic<int> delayMs{0};
  std::vector<std::pair<int32_t, std::string>> seen() {
    std::lock_guard lock(m_);
    return seen_;
  }

 private:
  struct Job {
    int32_t version;
    std::string run;
    std::function<void(VerifyResult)> done;
  };
  void loop() {
    std::unique_lock lock(m_);
    for (;;) {
      wake_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
      if (jobs_.empty()) return;
      Job job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(delayMs.load()));
      job.done(rule_(job.version, job.run));
      lock.lock();
    }
  }
  Rule rule_;
  std::mutex m_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  std::vector<std::pair<int32_t, std::string>> seen_;
  bool stopping_ = false;
  std::thread thread_;
};

VerifyResult verdict(VerdictCode code, int32_t finishTick = -1) {
  VerifyResult r;
  r.outcome = Outcome::Verdict;
  r.verdict.code = code;
  r.verdict.finishTick = finishTick;
  return r;
}

/// The last tick of a sample run (what the scripted verifier says it finishes on).
int32_t lastTick(const std::string& run) {
  return validateRun(run).lastTick;
}

const std::string kSeed = sampleRun(424242, 3);

class VerificationTest : public ::testing::Test {
 protected:
  void start(ScriptedVerifier::Rule rule, int verifyPauseMs = -1) {
    verifier_ = std::make_shared<ScriptedVerifier>(std::move(rule));
    ServiceOptions o;
    o.uploadRate.perMinute = 0;
    o.refreshMs = 0;
    o.verifier = verifier_;
    o.verifyPauseMs = verifyPauseMs;
    o.verifyRescanMs = 20;
    o.verifyBatch = 2;
    service_.reset();
    service_ = Service::create(store_, aes_, kSeed, o);
    ASSERT_TRUE(service_);
  }

  Reply upload(const std::string& run, int32_t version = longshot::kGameVersion) {
    return service_->call("SaveDataRunner",
                          wire::encodeRequestBody(aes_, test::saveRequestJson(run, 0, version)),
                          CallContext{"192.0.2.1"});
  }
  std::string handedOut() {
    const Reply r =
        service_->call("GetDataRunner", wire::encodeRequestBody(aes_, test::getRequestJson(9, 18)),
                       CallContext{"198.51.100.9"});
    return decodeReply<longshot::GetDataDataRunnerResponse>(r.bytes()).data.value_or("");
  }
  std::vector<VerdictCount> verdicts() {
    return store_->verdictCounts().value.value_or(std::vector<VerdictCount>{});
  }

  test::TempDir dir_;
  std::shared_ptr<RunStore> store_ = openRunStore("sqlite:" + dir_.path() + "/runs.sqlite");
  wire::Aes aes_;
  std::shared_ptr<ScriptedVerifier> verifier_;
  std::unique_ptr<Service> service_;
};

TEST_F(VerificationTest, ARunIsStoredOnlyWithTheVerdictThatItFinishes) {
  start([](int32_t, const std::string& run) { return verdict(VerdictCode::Finishes, lastTick(run)); });
  const Reply r = upload(sampleRun(1));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(decodeReply<longshot::ExDataBase>(r.bytes()).ErrorCode, ERROR_CODE::OK);
  // The verifier saw the run as stored (its canonical text) and the client's version.
  const auto seen = verifier_->seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].first, longshot::kGameVersion);
  EXPECT_EQ(seen[0].second, sampleRun(1));
  EXPECT_EQ(verdicts(), (std::vector<VerdictCount>{{"finishes", 1}}));
  EXPECT_EQ(handedOut(), sampleRun(1));
}

TEST_F(VerificationTest, ARefusedRunIsNotStoredAndItsUploaderIsToldWhy) {
  start([](int32_t, const std::string& run) {
    // The code is carried in the run's first point, so each upload gets another refusal.
    const auto read = longshot::ReadReplayText(run);
    return verdict(static_cast<VerdictCode>(read.record->frames.front().runData->ptJS.z));
  });
  for (int code = 1; code < wire::kVerdictCodes; ++code) {
    longshot::ReplayData run = *longshot::ReadReplayText(sampleRun(code)).record;
    run.frames.front().runData->ptJS.z = code;
    const auto text = longshot::ToReplayText(run);
    const auto name = wire::verdictName(static_cast<VerdictCode>(code));
    // The run of another version: an older client is told to update, a newer one refused.
    for (int32_t version : {longshot::kGameVersion, longshot::kGameVersion + 1}) {
      const Reply r = upload(text, version);
      EXPECT_EQ(r.status, 200) << name;
      const auto reply = decodeReply<longshot::ExDataBase>(r.bytes());
      EXPECT_EQ(reply.ErrorCode, ERROR_CODE::DISPLAY_MESSAGE) << name;
      EXPECT_EQ(reply.ErrorMessage, std::string(kRunRejectedKey)) << name;
      EXPECT_NE(r.note.find(name), std::string::npos) << r.note;
    }
  }
  longshot::ReplayData old = *longshot::ReadReplayText(sampleRun(50)).record;
  old.frames.front().runData->ptJS.z = static_cast<int>(VerdictCode::UnknownVersion);
  const Reply r = upload(longshot::ToReplayText(old), longshot::kGameVersion - 1);
  EXPECT_EQ(decodeReply<longshot::ExDataBase>(r.bytes()).ErrorCode, ERROR_CODE::GAME_VERSION_INVALID);
  EXPECT_TRUE(verdicts().empty()) << "nothing is stored of a refused run";
  EXPECT_EQ(handedOut(), kSeed);
}

TEST_F(VerificationTest, AnUploadNobodyCouldVerifyIsBusyTryAgainAndNotStored) {
  start([](int32_t, const std::string& run) {
    VerifyResult r;
    r.outcome = run == sampleRun(1) ? Outcome::Busy : Outcome::Failed;
    r.why = "scripted";
    return r;
  });
  for (int seed : {1, 2}) {
    const Reply r = upload(sampleRun(seed));
    EXPECT_EQ(r.status, 503) << seed;
    EXPECT_TRUE(r.bytes().empty()) << "the game reads a 503 without a reply as busy: it keeps the run";
    EXPECT_NE(r.note.find("busy"), std::string::npos) << r.note;
  }
  EXPECT_TRUE(verdicts().empty());
}

TEST_F(VerificationTest, HealthSaysDegradedWhileNoVerifierRuns) {
  start([](int32_t, const std::string& run) { return verdict(VerdictCode::Finishes, lastTick(run)); });
  EXPECT_EQ(service_->health().status, 200);
  verifier_->healthy_ = false;
  const Reply r = service_->health();
  EXPECT_EQ(r.status, 503);
  EXPECT_NE(r.body.find("verifier"), std::string::npos) << r.body;
}

TEST_F(VerificationTest, DrainWaitsForUploadsStillAtTheVerifier) {
  start([](int32_t, const std::string& run) { return verdict(VerdictCode::Finishes, lastTick(run)); });
  verifier_->delayMs = 200;
  std::atomic<int> replies{0};
  for (int i = 0; i < 3; ++i)
    service_->callAsync("SaveDataRunner",
                        wire::encodeRequestBody(aes_, test::saveRequestJson(sampleRun(i), 0, 18)),
                        CallContext{"192.0.2.1"}, [&](Reply) { ++replies; });
  service_->drain();
  EXPECT_EQ(replies, 3);
  EXPECT_EQ(store_->count(), 3);
}

TEST_F(VerificationTest, RunsStoredBeforeAreVerifiedInTheBackgroundAndHiddenUntilTheyPass) {
  // Stored by a server that did not verify: no verdict yet.
  for (int i = 0; i < 5; ++i)
    ASSERT_EQ(store_->save(RunUpload{sampleRun(100 + i), 0, "203.0.113.1", 18}), SaveOutcome::Stored);
  std::atomic<bool> open{false};
  start(
      [&](int32_t version, const std::string& run) {
        // Until the gate opens every process is busy: the runs wait, still hidden.
        if (!open) {
          VerifyResult r;
          r.outcome = Outcome::Busy;
          return r;
        }
        if (run == sampleRun(101)) return verdict(VerdictCode::TicksOutOfOrder);
        if (run == sampleRun(102)) {
          VerifyResult r;  // the verifier failed on it: it waits for the next pass
          r.outcome = Outcome::Failed;
          return r;
        }
        EXPECT_EQ(version, 18);
        return verdict(VerdictCode::Finishes, lastTick(run));
      },
      /*verifyPauseMs=*/1);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(handedOut(), kSeed) << "nothing is handed out before its verdict";
  EXPECT_EQ(verdicts(), (std::vector<VerdictCount>{{"", 5}}));
  open = true;
  ASSERT_TRUE(test::eventually([&] {
    return verdicts() == std::vector<VerdictCount>{{"", 1}, {"finishes", 3}, {"ticks-out-of-order", 1}};
  })) << verdicts().size();
  std::set<std::string> out;
  for (int i = 0; i < 40; ++i) out.insert(handedOut());
  EXPECT_EQ(out, (std::set<std::string>{sampleRun(100), sampleRun(103), sampleRun(104)}));
  // A fresh upload meanwhile is verified as ever.
  EXPECT_EQ(decodeReply<longshot::ExDataBase>(upload(sampleRun(1)).bytes()).ErrorCode, ERROR_CODE::OK);
}

/// The HTTP front says when to try again.
class VerificationFrontTest : public test::FrontFixture {};

TEST_F(VerificationFrontTest, AnUploadNobodyCouldVerifyGets503WithRetryAfter) {
  ServiceOptions so;
  so.verifier = std::make_shared<ScriptedVerifier>([](int32_t, const std::string&) {
    VerifyResult r;
    r.outcome = Outcome::Failed;
    return r;
  });
  start(quick(), so);
  test::RawConnection c(port_);
  ASSERT_TRUE(c.send(post(upload(1))));
  const test::Response r = test::readResponse(c);
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(r.field("retry-after"), "2");
}

// --- the real server, its verifier processes standing in ----------------------------------------

#ifdef LONGSHOT_FAKE_VERIFIER
/// A sample run whose stop is at `tick`: the stand-in verifier's faults are chosen by it.
std::string stoppingAt(int tick) {
  longshot::ReplayData run = *longshot::ReadReplayText(sampleRun(7)).record;
  run.frames.back().tick = tick;
  return longshot::ToReplayText(run);
}

TEST(VerifiedServer, AVerifierThatCrashesOrLoopsIsReplacedAndItsUploadToldToTryAgain) {
  if (std::string(LONGSHOT_SERVER_EXE).empty()) GTEST_SKIP() << "longshot-server is not built here";
  test::TempDir dir;
  const std::string location = "sqlite:" + dir.path() + "/runs.sqlite";
  const std::string log = dir.path() + "/server.log";
  test::ServerProcess server(
      {"--port", "0", "--db", location, "--threads", "2", "--verifier", LONGSHOT_FAKE_VERIFIER, "--verifiers",
       "1", "--verify-cpu-ms", "300", "--verify-wall-ms", "1500"},
      log);
  ASSERT_GT(server.port(), 0);
  const wire::Aes aes;
  auto send = [&](const std::string& run) {
    test::RawConnection c(server.port());
    const std::string body = wire::encodeRequestBody(aes, test::saveRequestJson(run, 0, 18));
    c.send(
        "POST /Server/WebService/main.asmx/SaveDataRunner HTTP/1.1\r\nHost: x\r\nContent-Type: "
        "application/x-www-form-urlencoded\r\nContent-Length: " +
        std::to_string(body.size()) + "\r\n\r\n" + body);
    return test::readResponse(c);
  };
  // A crash (4591) and a loop (4592): each upload is told to try again, and the next one is
  // verified by a fresh process and stored.
  for (int fault : {4591, 4592}) {
    const test::Response refused = send(stoppingAt(fault));
    EXPECT_EQ(refused.status, 503) << fault;
    EXPECT_EQ(refused.field("retry-after"), "2") << fault;
    const test::Response next = send(sampleRun(fault));
    ASSERT_EQ(next.status, 200) << fault;
    EXPECT_EQ(decodeReply<longshot::ExDataBase>(next.body).ErrorCode, ERROR_CODE::OK) << fault;
  }
  // A refusal is for good (the game drops the run).
  const test::Response refused = send(stoppingAt(4596));
  ASSERT_EQ(refused.status, 200);
  EXPECT_EQ(decodeReply<longshot::ExDataBase>(refused.body).ErrorMessage, std::string(kRunRejectedKey));
  EXPECT_EQ(server.terminate(std::chrono::seconds(10)), 0);
  // Nothing without a verdict: only the two runs verified are stored.
  auto store = openRunStore(location);
  ASSERT_TRUE(store);
  EXPECT_EQ(store->verdictCounts().value, (std::vector<VerdictCount>{{"finishes", 2}}));
}

TEST(VerifiedServer, AServerWhoseVerifierCannotStartDoesNotStart) {
  if (std::string(LONGSHOT_SERVER_EXE).empty()) GTEST_SKIP() << "longshot-server is not built here";
  test::TempDir dir;
  const auto [status, out] =
      test::runServerOnce({"--port", "0", "--db", "sqlite:" + dir.path() + "/runs.sqlite", "--verifier",
                           dir.path() + "/no-such-verifier"});
  EXPECT_EQ(status, 1) << out;
  EXPECT_NE(out.find("cannot start"), std::string::npos) << out;
}
#endif

}  // namespace
}  // namespace ls::server
