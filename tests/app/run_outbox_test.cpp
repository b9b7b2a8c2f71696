// The run outbox: a won run is on disk before it travels and leaves only once the server took
// it (or said it never will); it goes again on the next start and when the server answers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app_fixture.hpp"
#include "ls/app/run_outbox.hpp"
#include "ls/client/http.hpp"
#include "ls/core/json_reader.hpp"
#include "ls/core/log.hpp"
#include "ls/engine/prefs.hpp"
#include "ls/engine/scene.hpp"

namespace ls::app {
namespace {

namespace fs = std::filesystem;
using longshot::test::HeldTransport;
using Outcome = RunOutbox::Outcome;

class RunOutboxTest : public ::testing::Test, public longshot::test::ShellStage {
 public:
  void SetUp() override {
    auto t = std::make_unique<HeldTransport>();
    posts = t->posts;
    http()->SetTransport(std::move(t));
    http()->BaseURL = "http://game.test/";
    folder = ls::prefs::dataFolder() + "/outbox";
  }
  static longshot::HTTP* http() { return longshot::HTTP::Instance(); }
  std::shared_ptr<RunOutbox> outbox(RunOutboxOptions o = {}) {
    o.folder = folder;
    o.retrySeconds = 3600;  // no attempt by the clock alone within a test
    return std::make_shared<RunOutbox>(std::move(o));
  }
  std::vector<std::string> files() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  /// The run the next upload carries, answered with `reply` (a JSON reply or a transport result).
  std::string answerUpload(longshot::TransportResult reply) {
    EXPECT_FALSE(posts->empty());
    if (posts->empty()) return {};
    auto p = std::move(posts->front());
    posts->pop_front();
    EXPECT_EQ(p.function(), "SaveDataRunner");
    auto req = ls::json::fromText<longshot::SaveDataRunnerRequest>(p.json());
    p.done(std::move(reply));
    frame();
    return req.record && req.record->data ? *req.record->data : std::string();
  }
  static longshot::TransportResult taken() { return longshot::test::encodedReply(R"({"ErrorCode":0})"); }
  static longshot::TransportResult down() {
    longshot::TransportResult r;
    r.outcome = longshot::TransportOutcome::Error;
    r.error = "Couldn't connect to server";
    return r;
  }

  std::shared_ptr<std::deque<HeldTransport::Sent>> posts;
  std::string folder;
};

std::string run(int n) {
  return R"({"frames":[{"tick":)" + std::to_string(n) + R"(,"state":0,"runData":null}]})";
}

TEST_F(RunOutboxTest, ARunIsOnDiskBeforeItTravelsAndLeavesOnceTheServerTookIt) {
  auto box = outbox();
  std::vector<Outcome> told;
  box->Submit(run(1), [&](Outcome o) { told.push_back(o); });
  ASSERT_EQ(files().size(), 1u) << "kept before the answer";
  EXPECT_EQ(box->Waiting(), 1u);
  EXPECT_EQ(answerUpload(taken()), run(1));
  EXPECT_EQ(told, std::vector<Outcome>{Outcome::Uploaded});
  EXPECT_TRUE(files().empty());
  EXPECT_EQ(RunOutbox::OutcomeText(Outcome::Uploaded), ls::ui::localization::get("RUN_UPLOADED"));
}

TEST_F(RunOutboxTest, ARunTheServerCouldNotTakeGoesOnTheNextStartAndWhenTheServerAnswers) {
  std::vector<Outcome> told;
  {
    auto box = outbox();
    box->Submit(run(1), [&](Outcome o) { told.push_back(o); });
    answerUpload(down());
    box->Submit(run(2), [&](Outcome o) { told.push_back(o); });
    longshot::TransportResult busy;
    busy.outcome = longshot::TransportOutcome::Finished;
    busy.status = 503;
    answerUpload(busy);
    EXPECT_EQ(told, (std::vector<Outcome>{Outcome::Saved, Outcome::Saved}));
    box->Pump();
    EXPECT_TRUE(posts->empty()) << "a pause follows a failure";
    ASSERT_EQ(files().size(), 2u);
  }  // the game ends

  // The next start: the oldest run goes first, then the next, without a pause between.
  auto box = outbox();
  box->Pump();
  EXPECT_EQ(answerUpload(down()), run(1));
  box->Pump();
  EXPECT_TRUE(posts->empty());
  // The server answers another request: what waits goes at the next frame.
  box->Wake();
  box->Pump();
  EXPECT_EQ(answerUpload(taken()), run(1));
  box->Pump();
  EXPECT_EQ(answerUpload(taken()), run(2));
  EXPECT_TRUE(files().empty());
  box->Pump();
  EXPECT_TRUE(posts->empty());
}

TEST_F(RunOutboxTest, TheGameRootWakesItsOutboxWhenAnyReplyArrives) {
  ls::app::serverSettings().url = "http://game.test/";
  ASSERT_TRUE(ls::scenes::load("Splash"));
  frames(2);
  longshot::GameManager* gm = longshot::GameManager::Instance();
  ASSERT_TRUE(gm);
  ASSERT_EQ(http()->BaseURL, "http://game.test/");
  ASSERT_EQ(gm->Outbox().folder(), folder);
  gm->Outbox().Submit(run(7));
  answerUpload(down());
  frames(3);
  EXPECT_TRUE(posts->empty());
  // Any request the server answers, whatever its code.
  http()->SendRequest("ListRuns", std::string("{}"), nullptr, nullptr, false, "", false);
  ASSERT_EQ(posts->size(), 1u);
  auto p = std::move(posts->front());
  posts->pop_front();
  p.done(longshot::test::encodedReply(R"({"ErrorCode":5})"));
  frames(2);
  EXPECT_EQ(answerUpload(taken()), run(7));
  EXPECT_TRUE(files().empty());
}

TEST_F(RunOutboxTest, ARunTheServerCanNeverTakeIsDroppedWithOneLine) {
  struct Case {
    const char* what;
    longshot::TransportResult answer;
  };
  longshot::TransportResult badRequest;
  badRequest.outcome = longshot::TransportOutcome::Finished;
  badRequest.status = 400;
  const Case cases[] = {
      {"refused", longshot::test::encodedReply(R"({"ErrorMessage":"RUN_REJECTED","ErrorCode":1})")},
      {"undecodable for the server", badRequest},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto box = outbox();
    ls::log::Capture log;
    Outcome told = Outcome::Saved;
    box->Submit(run(3), [&](Outcome o) { told = o; });
    answerUpload(c.answer);
    EXPECT_EQ(told, Outcome::Refused);
    EXPECT_TRUE(files().empty());
    EXPECT_EQ(log.count("can never take"), 1u);
  }
  // A rate limit is not a refusal: the run waits.
  auto box = outbox();
  Outcome told = Outcome::Uploaded;
  box->Submit(run(4), [&](Outcome o) { told = o; });
  answerUpload(longshot::test::encodedReply(R"({"ErrorMessage":"UPLOAD_RATE_LIMITED","ErrorCode":1})", 429));
  EXPECT_EQ(told, Outcome::Saved);
  EXPECT_EQ(files().size(), 1u);
}

TEST_F(RunOutboxTest, TheOutboxIsBoundedByRunsAndBytesAndSkipsWhatItCannotRead) {
  RunOutboxOptions o;
  o.maxRuns = 3;
  auto box = outbox(o);
  ls::log::Capture log;
  for (int i = 1; i <= 5; ++i) {
    box->Submit(run(i));
    answerUpload(down());
  }
  EXPECT_EQ(files().size(), 3u);
  EXPECT_GE(log.count("the 1 oldest are dropped"), 1u);

  // A file that is no run is dropped, the runs after it still go.
  std::ofstream(folder + "/run-00000000000000000001-deadbeef.json") << "";
  auto next = outbox();
  next->Pump();
  EXPECT_EQ(answerUpload(taken()), run(3)) << "the two oldest went to the bound";
  EXPECT_TRUE(log.contains("is empty, unreadable or too long"));

  RunOutboxOptions tiny;
  tiny.maxBytes = 100;
  auto small = outbox(tiny);
  small->Submit(std::string(80, 'x'));
  answerUpload(down());
  EXPECT_LE(files().size(), 2u);
}

TEST_F(RunOutboxTest, AFolderThatCannotBeWrittenKeepsTheRunWhileTheGameRuns) {
  // A file where the folder belongs: nobody, not even root, writes a run under it.
  fs::create_directories(fs::path(folder).parent_path());
  std::ofstream(folder) << "not a folder";
  auto box = outbox();
  ls::log::Capture log;
  Outcome told = Outcome::Uploaded;
  box->Submit(run(5), [&](Outcome o) { told = o; });
  answerUpload(down());
  EXPECT_EQ(told, Outcome::InMemory);
  EXPECT_EQ(box->Waiting(), 1u);
  EXPECT_TRUE(log.contains("cannot write"));
  box->Wake();
  box->Pump();
  EXPECT_EQ(answerUpload(taken()), run(5));
  EXPECT_EQ(box->Waiting(), 0u);
}

TEST_F(RunOutboxTest, TwoGamesOnOneFolderNeverSendTheSameRunAtOnce) {
  auto first = outbox();
  first->Submit(run(6));
  answerUpload(down());
  first->Wake();
  first->Pump();
  ASSERT_EQ(posts->size(), 1u);  // the first game sends it again...
  auto second = outbox();
  second->Pump();
  EXPECT_EQ(posts->size(), 1u) << "...and the second leaves it alone";
  EXPECT_EQ(answerUpload(taken()), run(6));
  second->Wake();
  second->Pump();
  EXPECT_TRUE(posts->empty()) << "gone once taken";
}

}  // namespace
}  // namespace ls::app
