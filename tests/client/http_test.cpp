// The request pipeline: what it posts, every transport outcome and reply code with the popups
// and handler calls it leads to, retry, and the real transport against a fault-injecting server
// and against the game server (both in this process, over loopback).
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <thread>

#include "fault_server.hpp"
#include "ls/client/http.hpp"
#include "ls/client/report_time.hpp"
#include "ls/core/json_reader.hpp"
#include "ls/core/log.hpp"
#include "ls/engine/resources.hpp"
#include "ls/server/http_server.hpp"
#include "ls/server/run_store.hpp"
#include "ls/server/sample_runs.hpp"
#include "ls/server/service.hpp"
#include "ls/testing/runtime_fixture.hpp"
#include "ls/ui/ui.hpp"
#include "ls/uikit/localization.hpp"
#include "ls/util/general_utils.hpp"
#include "ls/wire/replay.hpp"

// The case tables name only the columns a case sets; the rest keep their defaults on purpose.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace longshot {
namespace {

using test::FaultServer;
namespace loc = ls::ui::localization;

// --- fixtures --------------------------------------------------------------------------------

/// Answers each post at once with the next scripted result, keeping what was posted.
struct Scripted final : HttpTransport {
  struct Sent {
    std::string url, body;
    double timeout = 0;
  };
  std::shared_ptr<std::vector<Sent>> sent = std::make_shared<std::vector<Sent>>();
  std::shared_ptr<std::deque<TransportResult>> answers = std::make_shared<std::deque<TransportResult>>();
  /// Posts that found no answer waiting: the test may answer them later.
  std::shared_ptr<std::deque<Done>> held = std::make_shared<std::deque<Done>>();
  void Post(std::string url, std::string body, double timeout, Done done) override {
    sent->push_back({url, body, timeout});
    if (answers->empty()) {
      held->push_back(std::move(done));
      return;
    }
    TransportResult r = answers->front();
    answers->pop_front();
    done(std::move(r));
  }
};

// A reply body in the form the client decodes: the JSON text encrypted with a default-constructed
// Aes. The tests need equal input to give equal text, since the "null" rows expect the popup to
// show the result of a second, separate call.
std::string encoded(const std::string& replyJson) {
  return ls::wire::Aes().Encrypt(replyJson, true);
}
// Finished says only that a reply arrived. The HTTP status is a separate field, so a 500 or 502 is
// built here too and takes the same path as a 200.
TransportResult finished(const std::string& body, long status = 200) {
  TransportResult r;
  r.outcome = TransportOutcome::Finished;
  r.status = status;
  r.body = body;
  return r;
}
// Fills error and detail for each outcome, not just for Error. The time-out and abort rows
// therefore also prove that these two texts stay out of their popups; the transport error row
// shows them joined by a line break.
TransportResult outcome(TransportOutcome o) {
  TransportResult r;
  r.outcome = o;
  r.error = "Failure when receiving data from the peer";
  r.detail = "Connection reset by peer";
  return r;
}

/// A runtime on the game's content with its UI types, the localization table and a popup root,
/// and the request client on a scripted transport.
struct Stage {
  ls::testing::RuntimeFixture rt{ls::testing::FixtureOptions{
      .contentDir = LONGSHOT_CONTENT_DIR, .then = [](ls::Runtime&) { registerUiComponents(); }}};
  HTTP* http = nullptr;
  std::shared_ptr<std::vector<Scripted::Sent>> sent;
  std::shared_ptr<std::deque<TransportResult>> answers;
  std::shared_ptr<std::deque<HttpTransport::Done>> held;

  Stage() {
    loc::loadResource("GoogleDrive/KxLocalization/Localization", false);
    auto root = ls::resources::load<ls::Template>("GUI/PopupRoot");
    ls::instantiate(root->root());
    http = HTTP::Instance();
    auto t = std::make_unique<Scripted>();
    sent = t->sent;
    answers = t->answers;
    held = t->held;
    http->SetTransport(std::move(t));
    http->BaseURL = "http://game.test/";
    rt->frame(1.f / 30);
  }
  void frame() { rt->frame(1.f / 30); }
  /// Frames until `done` holds, in real time (for real sockets); false after 20 s.
  bool waitFor(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      frame();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return done();
  }
};

std::string shownText() {
  PopupNetworkError* p = PopupNetworkError::instance.get();
  return p && p->lbMessage ? p->lbMessage->text : "";
}
std::string shownTitle() {
  PopupNetworkError* p = PopupNetworkError::instance.get();
  return p && p->lbTitle ? p->lbTitle->text : "";
}

/// What one completion should have led to.
struct Expect {
  int successes = 0;
  int failures = 0;
  ERROR_CODE failCode = ERROR_CODE::UNKNOW_ERROR;
  /// The failure popup's text: "" for none; "key:K" for the localized text of K; otherwise the
  /// text itself.
  std::string popup;
  bool retryButton = false;  // TRY AGAIN is offered
  bool retryKept = false;    // RetryAction is still set afterwards
};

/// The request every case sends, how its handlers answer, and the checks.
struct Send {
  // The name matters to the outcome: TOKEN_INVALID brings up a popup for GetDataRunner but not for
  // GetUserInfo.
  std::string function = "GetDataRunner";
  bool loading = true;
  bool retry = true;
  // True tells the client that the handler took care of the error. For a reply with code 1 this
  // suppresses the popup; code 4 shows its popup regardless, as the handler is not called there.
  bool handlerReturns = false;
  bool handlerThrows = false;
};

// The counters and the code are captured by reference and must outlive the request, which
// completes in a later frame. The Send is captured by value, so the failure handler has its own
// copy.
void sendAndCount(HTTP& http, const Send& s, int& successes, int& failures, ERROR_CODE& code) {
  http.SendRequest(
      s.function, std::string("{}"), [&](const std::string&) { ++successes; },
      [&, s](ERROR_CODE e, const std::optional<std::string>&, const std::string&) -> bool {
        // Counted before the throw, so the row with the throwing handler still expects one
        // failure.
        ++failures;
        code = e;
        if (s.handlerThrows) throw std::runtime_error("the handler broke");
        return s.handlerReturns;
      },
      s.loading, "Loading...", s.retry);
}

void check(Stage& st, const std::string& name, const Expect& e, int successes, int failures,
           ERROR_CODE code) {
  SCOPED_TRACE(name);
  EXPECT_EQ(successes, e.successes);
  EXPECT_EQ(failures, e.failures);
  if (e.failures) {
    EXPECT_EQ(code, e.failCode);
  }
  EXPECT_FALSE(PopupNetworkLoading::instance) << "the loading popup stays open";
  EXPECT_FALSE(PopupConfirm::instance) << "a failure shows the failure popup, not a confirmation";
  const std::string shown = shownText();
  if (e.popup.empty()) {
    EXPECT_EQ(shown, "") << "no popup was expected";
  } else if (e.popup.rfind("key:", 0) == 0) {
    EXPECT_EQ(shown, loc::get(e.popup.substr(4)));
  } else {
    EXPECT_EQ(shown, e.popup);
  }
  if (PopupNetworkError* p = PopupNetworkError::instance.get()) {
    EXPECT_EQ(p->HasRetry(), e.retryButton);
    EXPECT_FALSE(p->HasOffer());
    // BACK is always there, and it is all it takes: nothing quits.
    ASSERT_TRUE(p->btnBack && p->btnBack->activeSelf());
    p->ButtonBack();
    EXPECT_FALSE(PopupNetworkError::instance);
  }
  EXPECT_FALSE(st.rt->quitRequested()) << "a failure never quits the game";
  EXPECT_EQ(static_cast<bool>(st.http->RetryAction), e.retryKept);
}

// --- what is posted --------------------------------------------------------------------------

TEST(Pipeline, AnUploadPostsTheRunInsideItsRequestRecordWithTheWholeRequestTimeOut) {
  Stage st;
  st.http->ConfigVersionSource = [] { return 3; };
  const std::string run = R"({"frames":[{"tick":40,"state":0,"runData":null}]})";
  HTTP::SaveDataRunner(run);
  ASSERT_EQ(st.sent->size(), 1u);
  EXPECT_EQ((*st.sent)[0].url, "http://game.test/Server/WebService/main.asmx/SaveDataRunner");
  EXPECT_EQ((*st.sent)[0].timeout, 20.0);
  auto json = ls::wire::decodeRequestBody(st.http->getAes(), (*st.sent)[0].body);
  ASSERT_TRUE(json.ok()) << json.error;
  EXPECT_EQ(*json.value, R"({"GID":0,"AccessToken":null,"GameVersion":)" + std::to_string(kGameVersion) +
                             R"(,"ConfigVersion":3,"data":")" +
                             std::string(R"({\"frames\":[{\"tick\":40,\"state\":0,\"runData\":null}]})") +
                             "\"}");
  // Quiet: the result popup stays reachable, and the run outbox keeps the run until it went.
  EXPECT_FALSE(static_cast<bool>(st.http->RetryAction));
  EXPECT_FALSE(PopupNetworkLoading::instance);
}

TEST(Pipeline, AWaitingRequestShowsTheLoadingPopupWhichCancelGivesUp) {
  Stage st;
  int successes = 0;
  ERROR_CODE failed = ERROR_CODE::OK;
  st.http->SendRequest(
      "GetDataRunner", std::string("{}"), [&](const std::string&) { ++successes; },
      [&](ERROR_CODE c, const std::optional<std::string>&, const std::string&) {
        failed = c;
        return false;
      },
      true, "Loading...", true);
  ASSERT_TRUE(PopupNetworkLoading::instance);
  EXPECT_EQ(PopupNetworkLoading::instance->waitTime, 999.f);
  EXPECT_EQ(PopupNetworkLoading::instance->lbMessage->text, "Loading...");
  ASSERT_TRUE(PopupNetworkLoading::instance->btnCancel);
  EXPECT_TRUE(PopupNetworkLoading::instance->btnCancel->activeSelf());
  PopupNetworkLoading::instance->ButtonCancel();
  EXPECT_FALSE(PopupNetworkLoading::instance);
  EXPECT_EQ(failed, ERROR_CODE::UNKNOW_ERROR) << "the handler hears of it at once";
  failed = ERROR_CODE::OK;
  // The reply comes after all: it starts nothing, shows nothing, tells nobody.
  ASSERT_EQ(st.held->size(), 1u);
  st.held->front()(finished(encoded(R"({"ErrorCode":0})")));
  st.frame();
  EXPECT_EQ(successes, 0);
  EXPECT_EQ(failed, ERROR_CODE::OK);
  EXPECT_FALSE(PopupNetworkError::instance);
  EXPECT_EQ(st.http->RequestsInFlight(), 0u);
}

TEST(Pipeline, TheFormBodyIsTheCodecsOwnWithNoHeaderOrFieldAddedByTheTransport) {
  Stage st;
  FaultServer server;
  // Queues the reply before the request goes out, so the server has it ready when the connection
  // arrives.
  server.then({FaultServer::Act::Reply, 200, encoded(R"({"ErrorCode":0})")});
  st.http->SetTransport(MakeCurlTransport());
  st.http->BaseURL = server.url();
  RequestBase request;
  st.http->UpdateRequestBaseData(request);
  const std::string json = ls::json::toText(request);
  st.http->SendRequest("GetDataRunner", json, nullptr, nullptr, false, "", false);
  ASSERT_TRUE(st.waitFor([&] { return st.http->RequestsInFlight() == 0; }));
  const auto seen = server.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].requestLine, "POST /Server/WebService/main.asmx/GetDataRunner HTTP/1.1");
  // Encodes the same JSON a second time and expects identical bytes, so a change made by the
  // transport to the body would show up here.
  EXPECT_EQ(seen[0].body, ls::wire::encodeRequestBody(ls::wire::Aes(), json));
  EXPECT_EQ(seen[0].body.rfind("data=", 0), 0u);
  // An ampersand separates form fields, so its absence means that "data" is the only one.
  EXPECT_EQ(seen[0].body.find('&'), std::string::npos);
  EXPECT_NE(seen[0].headers.find("Content-Type: application/x-www-form-urlencoded"), std::string::npos);
  // libcurl can add an Expect header of its own to larger posts, and the request must go out
  // without it.
  EXPECT_EQ(seen[0].headers.find("Expect"), std::string::npos);
}

// --- every outcome, scripted -----------------------------------------------------------------

TEST(Pipeline, EachOutcomeLeadsToItsPopupAndHandlerCallsAndNoneQuits) {
  const std::string tokenMessage = encoded(R"({"ErrorMessage":"TOKEN_INVALID","ErrorCode":1})");
  const std::string valid = encoded(R"({"ErrorCode":0})");
  constexpr ERROR_CODE kUnknown = ERROR_CODE::UNKNOW_ERROR;
  struct Case {
    const char* name;
    TransportResult answer;
    Send send;
    Expect expect;
  } cases[] = {
      {"ok", finished(encoded(R"({"ErrorMessage":null,"ErrorCode":0,"data":"x"})")), {}, {.successes = 1}},
      {"no code reads as ok", finished(encoded(R"({"data":[1,{"a":2}]})")), {}, {.successes = 1}},
      {"a busy status with a readable reply is read",
       finished(encoded(R"({"ErrorMessage":"REQUEST_RATE_LIMITED","ErrorCode":1})"), 429),
       {},
       {.failures = 1, .failCode = ERROR_CODE::DISPLAY_MESSAGE, .popup = "key:REQUEST_RATE_LIMITED"}},
      // The transport's failures.
      {"time-out",
       outcome(TransportOutcome::TimedOut),
       {},
       {.failures = 1, .popup = "key:NETWORK_TIMEOUT", .retryButton = true, .retryKept = true}},
      {"time-out, not retryable",
       outcome(TransportOutcome::TimedOut),
       {.retry = false},
       {.failures = 1, .popup = "key:NETWORK_TIMEOUT"}},
      {"time-out of a quiet request",
       outcome(TransportOutcome::TimedOut),
       {.loading = false, .retry = false},
       {.failures = 1}},
      {"transport error",
       outcome(TransportOutcome::Error),
       {},
       {.failures = 1, .popup = "key:NETWORK_UNREACHABLE", .retryButton = true, .retryKept = true}},
      {"transport error the handler took",
       outcome(TransportOutcome::Error),
       {.handlerReturns = true},
       {.failures = 1, .retryKept = true}},
      {"aborted",
       outcome(TransportOutcome::Aborted),
       {.retry = false},
       {.failures = 1, .popup = "key:NETWORK_FAIL_UNKNOWN_DESC"}},
      // Finished transfers without a readable reply.
      {"HTTP 500 with an empty body",
       finished("", 500),
       {},
       {.failures = 1, .popup = "key:NETWORK_SERVER_BUSY", .retryButton = true}},
      {"HTTP 200 with an empty body",
       finished("", 200),
       {},
       {.failures = 1, .popup = "key:NETWORK_REPLY_UNREADABLE", .retryButton = true}},
      {"a redirect",
       finished("", 302),
       {},
       {.failures = 1, .popup = "key:NETWORK_REPLY_UNREADABLE", .retryButton = true}},
      {"an HTML page",
       finished("<html><body>Not Found</body></html>", 404),
       {},
       {.failures = 1, .popup = "key:NETWORK_REPLY_UNREADABLE", .retryButton = true}},
      {"an HTML error page",
       finished("<html><body>Internal Server Error</body></html>", 500),
       {},
       {.failures = 1, .popup = "key:NETWORK_SERVER_BUSY", .retryButton = true}},
      {"a cut payload",
       finished(valid.substr(0, valid.size() / 2)),
       {},
       {.failures = 1, .popup = "key:NETWORK_REPLY_UNREADABLE", .retryButton = true}},
      {"a payload and a line break",
       finished(valid + "\r\n"),
       {},
       {.failures = 1, .popup = "key:NETWORK_REPLY_UNREADABLE", .retryButton = true}},
      {"another key",
       finished(FaultServer::answerFor(FaultServer::Fault::OtherKey).body),
       {},
       {.failures = 1, .popup = "key:NETWORK_REPLY_UNREADABLE", .retryButton = true}},
      {"JSON null",
       finished(encoded("null")),
       {},
       {.failures = 1, .popup = "key:NETWORK_REPLY_UNREADABLE", .retryButton = true}},
      {"JSON null without a loading popup", finished(encoded("null")), {.loading = false}, {.failures = 1}},
      {"a reply that is not JSON",
       finished(encoded("{\"ErrorCode\":")),
       {},
       {.failures = 1, .popup = "key:NETWORK_REPLY_UNREADABLE", .retryButton = true}},
      {"a code that is a string",
       finished(encoded(R"({"ErrorCode":"0"})")),
       {},
       {.failures = 1, .popup = "key:NETWORK_REPLY_UNREADABLE", .retryButton = true}},
      {"a failure handler that throws",
       finished(encoded(R"({"ErrorCode":5})")),
       {.handlerThrows = true},
       {.failures = 1, .popup = "key:NETWORK_SERVER_ERROR", .retryButton = true}},
      // The codes.
      {"code 2",
       finished(encoded(R"({"ErrorCode":2})")),
       {},
       {.failures = 1,
        .failCode = ERROR_CODE::CONFIG_VERSION_INVALID,
        .popup = "key:CONFIG_VERSION_INVALID"}},
      {"code 3, the game out of date",
       finished(encoded(R"({"ErrorCode":3})")),
       {},
       {.failures = 1,
        .failCode = ERROR_CODE::GAME_VERSION_INVALID,
        .popup = "key:client_upgrade_notify_desc"}},
      {"code 4",
       finished(encoded(R"({"ErrorCode":4})")),
       {},
       {.failures = 1, .failCode = ERROR_CODE::INVALIDATE_ACCESS_TOKEN, .popup = "key:TOKEN_INVALID"}},
      {"a message",
       finished(encoded(R"({"ErrorMessage":"RUN_REJECTED","ErrorCode":1})")),
       {},
       {.failures = 1, .failCode = ERROR_CODE::DISPLAY_MESSAGE, .popup = "key:RUN_REJECTED"}},
      {"a message the handler took",
       finished(encoded(R"({"ErrorMessage":"RUN_REJECTED","ErrorCode":1})")),
       {.handlerReturns = true},
       {.failures = 1, .failCode = ERROR_CODE::DISPLAY_MESSAGE}},
      {"an empty message",
       finished(encoded(R"({"ErrorMessage":"","ErrorCode":1})")),
       {},
       {.failures = 1, .failCode = ERROR_CODE::DISPLAY_MESSAGE, .popup = "key:NETWORK_SERVER_ERROR"}},
      {"words of the server's own",
       finished(encoded(R"({"ErrorMessage":"Back at five.","ErrorCode":1})")),
       {},
       {.failures = 1, .failCode = ERROR_CODE::DISPLAY_MESSAGE, .popup = "Back at five."}},
      {"GetUserInfo's TOKEN_INVALID",
       finished(tokenMessage),
       {.function = "GetUserInfo"},
       {.failures = 1, .failCode = ERROR_CODE::DISPLAY_MESSAGE}},
      {"TOKEN_INVALID of another function",
       finished(tokenMessage),
       {},
       {.failures = 1, .failCode = ERROR_CODE::DISPLAY_MESSAGE, .popup = "key:TOKEN_INVALID"}},
      {"code 5",
       finished(encoded(R"({"ErrorMessage":"boom","ErrorCode":5})")),
       {},
       {.failures = 1, .failCode = kUnknown, .popup = "key:NETWORK_SERVER_ERROR", .retryButton = true}},
      {"an unlisted code",
       finished(encoded(R"({"ErrorCode":99})")),
       {},
       {.failures = 1,
        .failCode = static_cast<ERROR_CODE>(99),
        .popup = "key:NETWORK_SERVER_ERROR",
        .retryButton = true}},
  };
  for (const Case& c : cases) {
    Stage st;
    st.answers->push_back(c.answer);
    int successes = 0, failures = 0;
    ERROR_CODE code = ERROR_CODE::OK;
    ls::log::Capture log;
    sendAndCount(*st.http, c.send, successes, failures, code);
    EXPECT_EQ(static_cast<bool>(PopupNetworkLoading::instance), c.send.loading) << c.name;
    EXPECT_EQ(successes + failures, 0) << c.name << ": handled before the main thread's frame";
    st.frame();
    check(st, c.name, c.expect, successes, failures, code);
    if (std::string(c.name) == "GetUserInfo's TOKEN_INVALID") {
      EXPECT_TRUE(log.contains("GetUserInfo But Token_Invalid, just dont show popup"));
    }
    if (c.expect.failures) {
      EXPECT_TRUE(log.contains("request " + c.send.function + " failed ("))
          << c.name << ": one line says why";
    }
  }
}

TEST(Pipeline, OutsideTextIsCutBeforeItIsLoggedOrShown) {
  Stage st;
  const std::string huge(10 * 1024 * 1024, 'm');
  st.answers->push_back(finished(encoded(R"({"ErrorMessage":")" + huge + R"(","ErrorCode":1})")));
  ls::log::Capture log;
  ::testing::internal::CaptureStdout();
  int successes = 0, failures = 0;
  ERROR_CODE code = ERROR_CODE::OK;
  sendAndCount(*st.http, {}, successes, failures, code);
  st.frame();
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_LT(out.size(), 4096u) << "standard output";
  size_t longest = 0;
  for (const auto& line : log.lines()) longest = std::max(longest, line.text.size());
  EXPECT_LT(longest, 1024u) << "the log";
  EXPECT_EQ(shownText(), std::string(120, 'm') + "...") << "a server's own words, a line or two";
  EXPECT_EQ(ClipForLog("\xC3\xA9\xC3\xA9", 3), "\xC3\xA9... (4 bytes)") << "cut at a whole character";
  EXPECT_EQ(ClipForLog("short", 10), "short");
}

TEST(Pipeline, AQuietRequestLeavesTheLoadingPopupOfAnotherOneOpen) {
  Stage st;
  st.http->SendRequest("GetDataRunner", std::string("{}"), nullptr, nullptr, true, "Loading...", true);
  ASSERT_TRUE(PopupNetworkLoading::instance);
  // An upload from the outbox ends while the player still waits for the run.
  st.answers->push_back(finished(encoded(R"({"ErrorCode":0})")));
  st.http->SendRequest("SaveDataRunner", std::string("{}"), nullptr, nullptr, false, "", false);
  st.frame();
  EXPECT_TRUE(PopupNetworkLoading::instance);
  st.held->front()(finished(encoded(R"({"ErrorCode":0})")));
  st.frame();
  EXPECT_FALSE(PopupNetworkLoading::instance);
}

TEST(Pipeline, TryAgainResendsTheSameRequestWithANewLoadingPopupAndAPassedReplyClearsIt) {
  Stage st;
  st.answers->push_back(outcome(TransportOutcome::TimedOut));
  int successes = 0;
  st.http->SendRequest(
      "GetDataRunner", std::string(R"({"GID":1})"), [&](const std::string&) { ++successes; }, nullptr, true,
      "Loading...", true);
  st.frame();
  ASSERT_EQ(shownText(), loc::get("NETWORK_TIMEOUT"));
  ASSERT_TRUE(PopupNetworkError::instance->HasRetry());
  st.answers->push_back(finished(encoded(R"({"ErrorCode":0})")));
  PopupNetworkError::instance->ButtonRetry();
  ASSERT_EQ(st.sent->size(), 2u);
  EXPECT_EQ((*st.sent)[1].url, (*st.sent)[0].url);
  EXPECT_EQ((*st.sent)[1].body, (*st.sent)[0].body);
  EXPECT_TRUE(PopupNetworkLoading::instance) << "the retry opens its own loading popup";
  EXPECT_FALSE(PopupNetworkError::instance);
  st.frame();
  EXPECT_EQ(successes, 1);
  EXPECT_FALSE(static_cast<bool>(st.http->RetryAction));
  EXPECT_FALSE(PopupNetworkLoading::instance);
}

TEST(Pipeline, AReaderThatRefusesTheReplyFailsItAsUnreadableAndTheOfferIsShown) {
  Stage st;
  // "data" is an object where the run's text belongs.
  st.answers->push_back(finished(encoded(R"({"ErrorCode":0,"data":{}})")));
  int runs = 0, offers = 0;
  FailureKind kind = FailureKind::Cancelled;
  RequestOptions options;
  options.showLoadingPopup = true;
  options.retry = true;
  options.offerLabelKey = "PracticeRunBtn";
  options.offer = [&] { ++offers; };
  st.http->Send(
      "GetDataRunner", std::string("{}"),
      ReadReplyAs<GetDataDataRunnerResponse>([&](const GetDataDataRunnerResponse&) { ++runs; }),
      [&](const NetworkFailure& f) {
        kind = f.kind;
        return false;
      },
      options);
  st.frame();
  EXPECT_EQ(runs, 0);
  EXPECT_EQ(kind, FailureKind::Unreadable);
  ASSERT_TRUE(PopupNetworkError::instance);
  EXPECT_EQ(shownText(), loc::get("NETWORK_REPLY_UNREADABLE"));
  EXPECT_EQ(shownTitle(), loc::get("NETWORK_FAIL_TITLE"));
  EXPECT_TRUE(PopupNetworkError::instance->HasRetry());
  EXPECT_TRUE(PopupNetworkError::instance->HasOffer());
  PopupNetworkError::instance->ButtonOffer();
  EXPECT_EQ(offers, 1);
  EXPECT_FALSE(st.rt->quitRequested());
}

TEST(Pipeline, OnlyTheLastSendIsRetryableAndASendWithoutRetryClearsIt) {
  Stage st;
  // No answers are queued, so these requests stay open and only the sending side can change
  // RetryAction.
  st.http->SendRequest("A", std::string("{}"), nullptr, nullptr, false, "", true);
  st.http->SendRequest("B", std::string("{}"), nullptr, nullptr, false, "", true);
  ASSERT_TRUE(static_cast<bool>(st.http->RetryAction));
  st.http->RetryAction();
  ASSERT_EQ(st.sent->size(), 3u);
  // Three sends are A, B and the retry; the third going to B shows that the second send replaced
  // the action of the first.
  EXPECT_NE((*st.sent)[2].url.find("/B"), std::string::npos);
  st.http->SendRequest("C", std::string("{}"), nullptr, nullptr, false, "", false);
  EXPECT_FALSE(static_cast<bool>(st.http->RetryAction));
}

TEST(Pipeline, WithoutAServerAddressARequestFailsAsATransportError) {
  Stage st;
  // Cleared after the stage has set it, so that the request has no server to go to.
  st.http->BaseURL.clear();
  ERROR_CODE code = ERROR_CODE::OK;
  st.http->SendRequest(
      "GetDataRunner", std::string("{}"), nullptr,
      [&](ERROR_CODE e, const std::optional<std::string>&, const std::string&) {
        code = e;
        return true;
      },
      false, "", false);
  st.frame();
  EXPECT_EQ(code, ERROR_CODE::UNKNOW_ERROR);
  // The failure comes from the client before the transport is asked, yet it still reaches the
  // handler through the frame.
  EXPECT_TRUE(st.sent->empty());
}

TEST(Pipeline, ARequestSentWhileTheAddressIsComingWaitsForItOrFailsWhenItWillNotCome) {
  Stage st;
  bool coming = true;
  st.http->BaseURL.clear();
  st.http->AddressComing = [&] { return coming; };
  int successes = 0;
  st.http->SendRequest(
      "GetDataRunner", std::string("{}"), [&](const std::string&) { ++successes; }, nullptr, true,
      "Loading...", true);
  st.frame();
  EXPECT_TRUE(st.sent->empty());
  EXPECT_TRUE(PopupNetworkLoading::instance) << "the player waits as for any reply";
  st.answers->push_back(finished(encoded(R"({"ErrorCode":0})")));
  st.http->SetBaseURL("http://game.test/");
  ASSERT_EQ(st.sent->size(), 1u);
  EXPECT_EQ((*st.sent)[0].url, "http://game.test/Server/WebService/main.asmx/GetDataRunner");
  st.frame();
  EXPECT_EQ(successes, 1);

  // The game's server could not start: what waits fails as unreachable.
  st.http->BaseURL.clear();
  st.http->SendRequest("GetDataRunner", std::string("{}"), nullptr, nullptr, true, "Loading...", true);
  st.frame();
  EXPECT_FALSE(PopupNetworkError::instance);
  coming = false;
  st.frame();
  ASSERT_TRUE(PopupNetworkError::instance);
  EXPECT_EQ(shownText(), loc::get("NETWORK_UNREACHABLE"));
}

// --- the server clock ------------------------------------------------------------------------

TEST(Pipeline, UpdateInfoTakesOverTheServerClockThenRefreshesThePlayerData) {
  Stage st;
  std::vector<std::string> calls;
  st.http->OnServerClockUpdated = [&] { calls.push_back("clock"); };
  st.http->UserInfo.CallSyncObjectNetwork = [&] { calls.push_back("sync"); };
  UserInfo fresh;
  constexpr int64_t kHour = 3600 * TimeUtils::kTicksPerSecond;
  // Puts the server one hour ahead of the local clock, so the stored difference should be server
  // minus local, or plus one hour.
  fresh.ServerTimeTick = LocalClockTicks() + kHour;
  HTTP::UpdateInfo(&fresh);
  // The local clock is read at several moments during the test, so the comparisons allow five
  // seconds instead of asking for equality.
  EXPECT_NEAR(static_cast<double>(st.http->ServerTimeDiffTick), static_cast<double>(kHour),
              5.0 * TimeUtils::kTicksPerSecond);
  EXPECT_NEAR(static_cast<double>(st.http->ServerTime() - LocalClockTicks()), static_cast<double>(kHour),
              5.0 * TimeUtils::kTicksPerSecond);
  // The time of the last update is kept on the server's clock; on the local clock it would be an
  // hour off.
  EXPECT_NEAR(static_cast<double>(st.http->lastUpdateTime - st.http->ServerTime()), 0.0,
              5.0 * TimeUtils::kTicksPerSecond);
  // The clock listener must run first, so that whatever the sync triggers already sees the new
  // time.
  EXPECT_EQ(calls, (std::vector<std::string>{"clock", "sync"}));
  HTTP::UpdateInfo(nullptr);  // no record: the clock stays and nothing is refreshed
  // With a null record the clock listener is still told, and only the player data sync is left
  // out.
  EXPECT_EQ(calls, (std::vector<std::string>{"clock", "sync", "clock"}));
}

TEST(Pipeline, AReplysServerTimeBecomesTheClockThatTimeTextsCountFrom) {
  Stage st;
  int told = 0;
  st.http->OnServerClockUpdated = [&] { ++told; };
  constexpr int64_t kSecond = TimeUtils::kTicksPerSecond, kMinute = 60 * kSecond, kHour = 60 * kMinute;
  // The server's clock runs three hours behind this machine's.
  st.http->SyncServerClock(LocalClockTicks() - 3 * kHour);
  EXPECT_EQ(told, 1);
  EXPECT_NEAR(double(st.http->ServerTimeDiffTick), double(-3 * kHour), 5.0 * kSecond);
  st.http->SyncServerClock(0);  // a reply without a time changes nothing
  // A zero time leaves the listener silent too, so the count stays at one.
  EXPECT_EQ(told, 1);
  // Taken once and used as the base for each age below. The clock moves on while the test runs, so
  // the real ages can only be slightly larger than written: 5 minutes 30 seconds goes just past
  // the half and reads as 6 minutes, and 90 minutes reads as 2 hours.
  const int64_t serverNow = st.http->ServerTime();
  const std::pair<int64_t, const char*> cases[] = {
      {30 * kSecond, "Just now"},  // on the local clock this would be 3 hours ago and more
      {5 * kMinute + 30 * kSecond, "6 minutes ago"},
      {90 * kMinute, "2 hours ago"},
      {-10 * kMinute, "Just now"},  // a time ahead of the server's
  };
  // The age is subtracted from the server's time, so the negative entry lies ten minutes in the
  // future.
  for (const auto& [ago, text] : cases) EXPECT_EQ(Utils::GetReportTimeString(serverNow - ago), text) << ago;
  // The short form takes "now" from the client's server clock. Giving that time explicitly must
  // yield the same text, which avoids writing a date into the test.
  EXPECT_EQ(Utils::GetReportTimeString(serverNow - 5 * 24 * kHour),
            Utils::GetReportTimeString(serverNow - 5 * 24 * kHour, serverNow))
      << "older than four days: the date, as the two-argument form writes it";
}

TEST(TimeUtilsTest, ConversionsFollowTheMarksOfTheirTimestamps) {
  const char* before = std::getenv("TZ");
  // Copied before setenv, which may invalidate the text that getenv returned. Afterwards the old
  // pointer serves only to tell whether TZ was set at all.
  const std::string saved = before ? before : "";
  ::setenv("TZ", "XYZ-3", 1);  // three hours east of UTC, no daylight saving
  ::tzset();
  constexpr int64_t kHour = 3600 * TimeUtils::kTicksPerSecond;
  // The time zone is a fixed offset, so any instant will do and the results can be compared
  // exactly.
  const int64_t t = 638'000'000'000'000'000;
  EXPECT_EQ(TimeUtils::ConvertServerToLocalTime({t, TimeKind::Utc}),
            (Timestamp{t + 3 * kHour, TimeKind::Local}));
  // An unmarked time counts as UTC here but as local time in the opposite conversion below: each
  // direction assumes the kind it converts from. A time already marked with the target kind passes
  // through unchanged.
  EXPECT_EQ(TimeUtils::ConvertServerToLocalTime({t, TimeKind::Unspecified}),
            (Timestamp{t + 3 * kHour, TimeKind::Local}));
  EXPECT_EQ(TimeUtils::ConvertServerToLocalTime({t, TimeKind::Local}), (Timestamp{t, TimeKind::Local}));
  EXPECT_EQ(TimeUtils::ConvertLocalToServerTimeZone({t, TimeKind::Utc}), (Timestamp{t, TimeKind::Utc}));
  EXPECT_EQ(TimeUtils::ConvertLocalToServerTimeZone({t, TimeKind::Local}),
            (Timestamp{t - 3 * kHour, TimeKind::Utc}));
  EXPECT_EQ(TimeUtils::ConvertLocalToServerTimeZone({t, TimeKind::Unspecified}),
            (Timestamp{t - 3 * kHour, TimeKind::Utc}));
  // The two clocks are read one after the other, hence the tolerance of a minute.
  EXPECT_NEAR(static_cast<double>(TimeUtils::LocalNow().ticks - TimeUtils::Now().ticks), 3.0 * kHour,
              60.0 * TimeUtils::kTicksPerSecond);
  // An unset TZ is removed again rather than set to an empty string, which would mean something
  // else. The checks above use EXPECT, so a failure there does not skip this restoring.
  if (before)
    ::setenv("TZ", saved.c_str(), 1);
  else
    ::unsetenv("TZ");
  ::tzset();

  // Ticks from the start of year 1 to 1970-01-01, used to turn Unix seconds into ticks.
  constexpr int64_t kUnixEpochTicks = 621'355'968'000'000'000;
  // 1735603200 seconds are exactly 20088 days, which is midnight of 31 December 2024. As 2024 is a
  // leap year, that is day 366; the count starts at 1, as the next check shows.
  EXPECT_EQ(TimeUtils::DayOfYear(kUnixEpochTicks + int64_t{1735603200} * TimeUtils::kTicksPerSecond), 366)
      << "2024-12-31";
  EXPECT_EQ(TimeUtils::DayOfYear(kUnixEpochTicks), 1) << "1970-01-01";
}

// --- the real transport against a fault-injecting server -------------------------------------

/// What the player is told of each fault of a hostile server: the key of the failure popup's
/// text and whether TRY AGAIN is offered.
struct Told {
  const char* key;
  bool retry;
};
Told toldOf(FaultServer::Fault f) {
  using F = FaultServer::Fault;
  switch (f) {
    case F::Unreachable:
    case F::Reset:
      return {"NETWORK_UNREACHABLE", true};
    case F::Stall:
      return {"NETWORK_TIMEOUT", true};
    case F::Html500:
    case F::Empty500:
      return {"NETWORK_SERVER_BUSY", true};
    case F::Code5:
    case F::Code99:
      return {"NETWORK_SERVER_ERROR", true};
    case F::OutOfDate:
      return {"client_upgrade_notify_desc", false};
    case F::HugeMessage:
      return {"", false};  // the server's own words, cut
    default:
      return {"NETWORK_REPLY_UNREADABLE", true};
  }
}

TEST(Pipeline, TheRealTransportMeetsEveryFaultOfAHostileServerWithAMessageAndAWayBack) {
  FaultServer server;
  for (const FaultServer::Fault fault : FaultServer::allFaults()) {
    const std::string name = FaultServer::name(fault);
    SCOPED_TRACE(name);
    Stage st;
    st.http->SetTransport(MakeCurlTransport());
    const bool unreachable = fault == FaultServer::Fault::Unreachable;
    st.http->BaseURL = unreachable ? FaultServer::unreachableUrl() : server.url();
    // Short only where the time-out is the point: a loaded machine may be slow to answer.
    st.http->requestTimeOut = fault == FaultServer::Fault::Stall ? 0.3 : 10;
    if (!unreachable) server.then(FaultServer::answerFor(fault));
    int runs = 0, failures = 0;
    RequestOptions options;
    options.showLoadingPopup = true;
    options.retry = true;
    ls::log::Capture log;
    ::testing::internal::CaptureStdout();
    st.http->Send(
        "GetDataRunner", std::string("{}"),
        ReadReplyAs<GetDataDataRunnerResponse>([&](const GetDataDataRunnerResponse&) { ++runs; }),
        [&](const NetworkFailure&) {
          ++failures;
          return false;
        },
        options);
    EXPECT_TRUE(st.waitFor([&] { return st.http->RequestsInFlight() == 0; }));
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(failures, 1);
    ASSERT_TRUE(PopupNetworkError::instance) << "the player is told";
    const Told told = toldOf(fault);
    if (*told.key) {
      EXPECT_EQ(shownText(), loc::get(told.key));
    } else {
      EXPECT_EQ(shownText(), std::string(120, 'M') + "...");
    }
    EXPECT_EQ(PopupNetworkError::instance->HasRetry(), told.retry);
    EXPECT_TRUE(PopupNetworkError::instance->btnBack->activeSelf());
    PopupNetworkError::instance->ButtonBack();
    EXPECT_FALSE(st.rt->quitRequested());
    for (const auto& line : log.lines()) EXPECT_LT(line.text.size(), 1024u);
    EXPECT_LT(out.size(), 4096u);
  }
}

TEST(Pipeline, RequestsRunSideBySideOnTheWorkerAndCompleteOnTheMainThread) {
  Stage st;
  FaultServer server;
  st.http->SetTransport(MakeCurlTransport());
  st.http->BaseURL = server.url();
  // The answer is bound to a path rather than queued, because requests running side by side may
  // arrive in any order.
  server.always("/Stalled", {FaultServer::Act::Stall});  // one never answers...
  const std::thread::id main = std::this_thread::get_id();
  std::vector<std::thread::id> ranOn;
  // Must outlast the seven quick replies. If the stalled request timed out earlier, the final
  // count of one request in flight would no longer hold.
  st.http->requestTimeOut = 5;
  st.http->SendRequest("Stalled", std::string("{}"), nullptr, nullptr, false, "", false);
  server.always("/Quick", {FaultServer::Act::Reply, 200, encoded(R"({"ErrorCode":0})")});
  for (int i = 0; i < 7; ++i) {
    st.http->SendRequest(
        "Quick", std::string("{}"), [&](const std::string&) { ranOn.push_back(std::this_thread::get_id()); },
        nullptr, false, "", false);
  }
  // ...and the other seven are answered meanwhile.
  EXPECT_TRUE(st.waitFor([&] { return ranOn.size() == 7; }));
  // The one left is the stalled request, which shows that the others did not have to wait behind
  // it.
  EXPECT_EQ(st.http->RequestsInFlight(), 1u);
  // The handlers append to ranOn without a lock, which is correct only because they run on this
  // thread.
  for (auto id : ranOn) EXPECT_EQ(id, main);
}

// --- against the game server -----------------------------------------------------------------

TEST(Pipeline, AnUploadedRunIsHandedOutAgainByTheGameServerAndListedForItsUploader) {
  struct Scratch {
    std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("ls-client-" + std::to_string(::getpid()));
    Scratch() { std::filesystem::create_directories(dir); }
    ~Scratch() { std::filesystem::remove_all(dir); }
  } scratch;
  const auto& dir = scratch.dir;
  std::shared_ptr<ls::server::RunStore> store =
      ls::server::openRunStore("sqlite:" + (dir / "runs.sqlite").string());
  ASSERT_TRUE(store);
  const std::string seed = R"({"frames":[{"tick":3,"state":0,"runData":null}]})";
  // The run below is made up: the pipeline test is about the client, not about verification.
  ls::server::ServiceOptions so;
  so.verifier = ls::server::acceptingVerifier();
  auto service = ls::server::Service::create(store, ls::wire::Aes(), seed, so);
  ASSERT_TRUE(service);
  ls::server::HttpOptions options;
  options.port = 0;
  ls::server::HttpServer server(*service, options);
  ASSERT_TRUE(server.bind());
  std::thread serving([&] { server.run(); });
  {
    Stage st;
    st.http->SetTransport(MakeCurlTransport());
    st.http->BaseURL = "http://127.0.0.1:" + std::to_string(server.port()) + "/";
    const std::string run =
        R"({"frames":[{"tick":12,"state":1,"runData":{"ptJS":{"x":523,"y":250,"z":-477}}},{"tick":40,"state":0,"runData":null}]})";
    st.http->GID = 7;  // the uploader's own runs are not handed back to it
    HTTP::SaveDataRunner(run);
    ASSERT_TRUE(st.waitFor([&] { return st.http->RequestsInFlight() == 0; }));
    ASSERT_FALSE(static_cast<bool>(st.http->RetryAction)) << "the upload did not pass";
    EXPECT_FALSE(PopupNetworkError::instance);

    st.http->GID = 8;
    std::optional<std::string> downloaded;
    RequestBase request;
    st.http->UpdateRequestBaseData(request);
    st.http->SendRequest(
        "GetDataRunner", request,
        [&](const std::string& reply) {
          auto r = ls::json::fromText<GetDataDataRunnerResponse>(reply);
          if (r.record) downloaded = r.record->data;
        },
        nullptr, true, "Loading...", true);
    ASSERT_TRUE(st.waitFor([&] { return downloaded.has_value(); }));
    EXPECT_EQ(*downloaded, run);

    // The uploader finds it in the run list, marked as its own, and downloads it by its id.
    st.http->GID = 7;
    std::optional<ListRunsResponse> listed;
    ListRunsRequest list;
    st.http->UpdateRequestBaseData(list);
    st.http->SendRequest(
        "ListRuns", list,
        [&](const std::string& reply) { listed = ls::json::fromText<ListRunsResponse>(reply).record; },
        nullptr, true, "Loading...", true);
    ASSERT_TRUE(st.waitFor([&] { return listed.has_value(); }));
    ASSERT_EQ(listed->Runs.size(), 1u);
    EXPECT_TRUE(listed->Runs[0].IsOwn);
    EXPECT_EQ(listed->Runs[0].FinishTick, 40);
    EXPECT_FALSE(listed->HasMore);
    std::optional<std::string> chosen;
    GetRunRequest get;
    st.http->UpdateRequestBaseData(get);
    get.ID = listed->Runs[0].ID;
    st.http->SendRequest(
        "GetRun", get,
        [&](const std::string& reply) {
          auto r = ls::json::fromText<GetDataDataRunnerResponse>(reply);
          if (r.record) chosen = r.record->data;
        },
        nullptr, true, "Loading...", true);
    ASSERT_TRUE(st.waitFor([&] { return chosen.has_value(); }));
    EXPECT_EQ(*chosen, run);
  }
  server.stop();
  serving.join();
}

}  // namespace
}  // namespace longshot
