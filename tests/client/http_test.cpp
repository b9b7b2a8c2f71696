// The request client: what it posts, how it reads replies and transport outcomes, and a real
// upload and download through the game server over loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <thread>

#include "ls/client/http.hpp"
#include "ls/core/json_reader.hpp"
#include "ls/core/log.hpp"
#include "ls/server/http_server.hpp"
#include "ls/server/run_store.hpp"
#include "ls/server/service.hpp"
#include "ls/testing/runtime_fixture.hpp"
#include "ls/wire/replay.hpp"

namespace {

using longshot::ERROR_CODE;
using longshot::HTTP;
using longshot::TransportOutcome;
using longshot::TransportResult;

/// Answers each post at once with the next scripted result, keeping what was posted.
struct Scripted final : longshot::HttpTransport {
  struct Sent {
    std::string url, body;
  };
  std::shared_ptr<std::vector<Sent>> sent = std::make_shared<std::vector<Sent>>();
  std::shared_ptr<std::deque<TransportResult>> answers = std::make_shared<std::deque<TransportResult>>();
  void Post(std::string url, std::string body, int, Done done) override {
    sent->push_back({url, body});
    if (answers->empty()) return;  // never answers
    TransportResult r = answers->front();
    answers->pop_front();
    done(std::move(r));
  }
};

TransportResult finished(const std::string& replyJson) {
  TransportResult r;
  r.outcome = TransportOutcome::Finished;
  r.status = 200;
  r.body = ls::wire::Aes().Encrypt(replyJson, true);
  return r;
}
TransportResult outcome(TransportOutcome o, std::string body = {}) {
  TransportResult r;
  r.outcome = o;
  r.body = std::move(body);
  r.error = "scripted";
  return r;
}

struct Client : ::testing::Test {
  ls::testing::RuntimeFixture rt;
  HTTP* http = nullptr;
  Scripted* transport = nullptr;
  std::shared_ptr<std::vector<Scripted::Sent>> sent;
  std::shared_ptr<std::deque<TransportResult>> answers;
  void SetUp() override {
    http = HTTP::Instance();
    ASSERT_TRUE(http);
    auto t = std::make_unique<Scripted>();
    sent = t->sent;
    answers = t->answers;
    http->SetTransport(std::move(t));
    http->BaseURL = "http://game.test/";
  }
};

TEST_F(Client, AnUploadPostsTheRunInsideItsRequestRecord) {
  const std::string run = R"({"frames":[{"tick":40,"state":0,"runData":null}]})";
  HTTP::SaveDataRunner(run);
  ASSERT_EQ(sent->size(), 1u);
  EXPECT_EQ((*sent)[0].url, "http://game.test/Server/WebService/main.asmx/SaveDataRunner");
  auto json = ls::wire::decodeRequestBody(http->getAes(), (*sent)[0].body);
  ASSERT_TRUE(json.ok()) << json.error;
  EXPECT_EQ(*json.value, R"({"GID":0,"AccessToken":null,"GameVersion":16,"ConfigVersion":0,"data":")" +
                             std::string(R"({\"frames\":[{\"tick\":40,\"state\":0,\"runData\":null}]})") +
                             "\"}");
  EXPECT_TRUE(static_cast<bool>(http->RetryAction));
}

TEST_F(Client, RepliesReachTheHandlersTheirCodeCallsFor) {
  struct Case {
    const char* name;
    TransportResult answer;
    bool success;  // the success handler ran
    int failures;  // times the failure handler ran
    ERROR_CODE failCode;
  } cases[] = {
      {"ok", finished(R"({"ErrorMessage":null,"ErrorCode":0,"data":"x"})"), true, 0, ERROR_CODE::OK},
      {"no code reads as ok", finished(R"({"data":[1,2]})"), true, 0, ERROR_CODE::OK},
      {"message", finished(R"({"ErrorMessage":"RUN_REJECTED","ErrorCode":1})"), false, 1,
       ERROR_CODE::DISPLAY_MESSAGE},
      {"unknown error", finished(R"({"ErrorCode":5})"), false, 1, ERROR_CODE::UNKNOW_ERROR},
      {"bad token is the pipeline's own", finished(R"({"ErrorCode":4})"), false, 0, ERROR_CODE::OK},
      {"old game is the pipeline's own", finished(R"({"ErrorCode":3})"), false, 0, ERROR_CODE::OK},
      {"empty body says nothing", outcome(TransportOutcome::Finished), false, 0, ERROR_CODE::OK},
      {"undecodable body", outcome(TransportOutcome::Finished, "%%%"), false, 0, ERROR_CODE::OK},
      {"null reply", finished("null"), false, 0, ERROR_CODE::OK},
      {"time-out", outcome(TransportOutcome::TimedOut), false, 0, ERROR_CODE::OK},
      {"transport error", outcome(TransportOutcome::Error), false, 1, ERROR_CODE::UNKNOW_ERROR},
      {"aborted", outcome(TransportOutcome::Aborted), false, 1, ERROR_CODE::UNKNOW_ERROR},
  };
  for (const Case& c : cases) {
    answers->push_back(c.answer);
    bool succeeded = false;
    int failed = 0;
    ERROR_CODE code = ERROR_CODE::OK;
    http->SendRequest(
        "GetDataRunner", "{}", [&](const std::string&) { succeeded = true; },
        [&](ERROR_CODE e, const std::optional<std::string>&, const std::string&) {
          ++failed;
          code = e;
          return true;
        },
        false, "", false);
    EXPECT_EQ(http->RequestsInFlight(), 1u) << c.name;
    http->DrainCompletions();
    EXPECT_EQ(http->RequestsInFlight(), 0u) << c.name;
    EXPECT_EQ(succeeded, c.success) << c.name;
    EXPECT_EQ(failed, c.failures) << c.name;
    EXPECT_EQ(code, c.failCode) << c.name;
  }
}

TEST_F(Client, CompletionsWaitForTheMainThreadsFrame) {
  answers->push_back(finished(R"({"ErrorCode":0})"));
  bool succeeded = false;
  http->SendRequest(
      "GetDataRunner", "{}", [&](const std::string&) { succeeded = true; }, nullptr, false, "", false);
  EXPECT_FALSE(succeeded);
  rt->frame(1.f / 30);
  EXPECT_TRUE(succeeded);
}

TEST_F(Client, OnlyTheLastRetryableRequestCanBeRetriedAndAPassedReplyClearsIt) {
  http->SendRequest("A", "{}", nullptr, nullptr, false, "", true);
  http->SendRequest("B", "{}", nullptr, nullptr, false, "", true);
  ASSERT_TRUE(static_cast<bool>(http->RetryAction));
  http->RetryAction();
  ASSERT_EQ(sent->size(), 3u);
  EXPECT_NE((*sent)[2].url.find("/B"), std::string::npos);
  answers->push_back(finished(R"({"ErrorCode":0})"));
  http->SendRequest("C", "{}", nullptr, nullptr, false, "", true);
  http->DrainCompletions();
  EXPECT_FALSE(static_cast<bool>(http->RetryAction));
}

TEST_F(Client, WithoutAServerAddressARequestFailsAsATransportError) {
  http->BaseURL.clear();
  ERROR_CODE code = ERROR_CODE::OK;
  http->SendRequest(
      "GetDataRunner", "{}", nullptr,
      [&](ERROR_CODE e, const std::optional<std::string>&, const std::string&) {
        code = e;
        return true;
      },
      false, "", false);
  http->DrainCompletions();
  EXPECT_EQ(code, ERROR_CODE::UNKNOW_ERROR);
  EXPECT_TRUE(sent->empty());
}

// --- over loopback ---------------------------------------------------------------------------

TEST(ClientAndServer, AnUploadedRunIsHandedOutAgain) {
  const auto dir = std::filesystem::temp_directory_path() / ("ls-client-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::shared_ptr<ls::server::RunStore> store =
      ls::server::openRunStore("sqlite:" + (dir / "runs.sqlite").string());
  ASSERT_TRUE(store);
  const std::string seed = R"({"frames":[{"tick":3,"state":0,"runData":null}]})";
  auto service = ls::server::Service::create(store, ls::wire::Aes(), seed, {});
  ASSERT_TRUE(service);
  ls::server::HttpOptions options;
  options.port = 0;
  ls::server::HttpServer server(*service, options);
  ASSERT_TRUE(server.bind());
  std::thread serving([&] { server.run(); });

  {
    ls::testing::RuntimeFixture rt;
    HTTP* http = HTTP::Instance();
    http->BaseURL = "http://127.0.0.1:" + std::to_string(server.port()) + "/";
    auto waitFor = [&](const std::function<bool()>& done) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (!done() && std::chrono::steady_clock::now() < deadline) {
        rt->frame(1.f / 30);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      return done();
    };

    const std::string run =
        R"({"frames":[{"tick":12,"state":1,"runData":{"ptJS":{"x":523,"y":250,"z":-477}}},{"tick":40,"state":0,"runData":null}]})";
    http->GID = 7;  // the uploader's own runs are not handed back to it
    HTTP::SaveDataRunner(run);
    ASSERT_TRUE(waitFor([&] { return http->RequestsInFlight() == 0; }));
    ASSERT_FALSE(static_cast<bool>(http->RetryAction)) << "the upload did not pass";

    http->GID = 8;
    std::optional<std::string> downloaded;
    longshot::RequestBase request;
    http->UpdateRequestBaseData(request);
    http->SendRequest(
        "GetDataRunner", ls::json::toText(request),
        [&](const std::string& reply) {
          auto r = ls::json::fromText<longshot::GetDataDataRunnerResponse>(reply);
          if (r.record) downloaded = r.record->data;
        },
        nullptr, true, "Loading...", true);
    ASSERT_TRUE(waitFor([&] { return downloaded.has_value(); }));
    EXPECT_EQ(*downloaded, run);
  }
  server.stop();
  serving.join();
  std::filesystem::remove_all(dir);
}

}  // namespace
