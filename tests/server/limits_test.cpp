// The HTTP front under peers that misbehave: header bytes and count, deadlines that bytes do
// not restart, bodies declared too large, connection caps, graceful stop, counter lines.
// Deadlines are short here; checks wait on generous bounds so a loaded machine passes.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "front_fixture.hpp"
#include "helpers.hpp"
#include "ls/core/log.hpp"
#include "ls/server/http_server.hpp"

namespace ls::server {
namespace {

using namespace std::chrono_literals;

using test::eventually;
using test::kPatience;
using FrontTest = test::FrontFixture;

// Builds `count` distinct fields. With a one-digit number a field takes 8 bytes plus its value,
// with two digits 9 bytes plus its value.
std::string headers(int count, size_t valueBytes) {
  std::string h;
  for (int i = 0; i < count; ++i)
    h += "X-F" + std::to_string(i) + ": " + std::string(valueBytes, 'v') + "\r\n";
  return h;
}

// The rows break one limit at a time where they can. Nineteen fields plus Host make 20 and pass;
// 15 fields of 200 bytes are 3125 bytes, over the 2048 allowed although the count of 16 is fine.
TEST_F(FrontTest, HeaderBytesAndCountAreBounded) {
  start();
  struct Case {
    const char* name;
    std::string extra;
    int status;
  };
  // Host is one field of the 20 allowed.
  const std::vector<Case> cases = {
      {"fields at the count limit", headers(19, 10), 200},
      {"one field over the count", headers(20, 10), 431},
      {"many tiny fields", headers(5000, 0), 431},
      {"bytes over the limit in short lines", headers(15, 200), 431},
      {"one line over the limit", headers(1, 3000), 431},
  };
  for (const auto& c : cases) {
    const std::string reply = exchange("GET /health HTTP/1.1\r\nHost: x\r\n" + c.extra + "\r\n");
    EXPECT_EQ(test::statusOf(reply), c.status) << c.name << ": " << reply.substr(0, 40);
  }
  // Lower bounds, because a request may break both limits: the 5000 tiny fields are over 2048
  // bytes too, and which limit is met first is left to the server.
  EXPECT_GE(server_->counters()[Refusal::TooManyHeaders], 2u);
  EXPECT_GE(server_->counters()[Refusal::HeaderTooLarge], 1u);
}

TEST_F(FrontTest, HeadersMustBeCompleteInTimeHoweverOftenBytesArrive) {
  start();
  test::RawConnection slow(port_);
  // Ends the request line but not the header, and no blank line follows, so this request can never
  // become complete.
  ASSERT_TRUE(slow.send("GET /health HTTP/1.1\r\n"));
  const auto began = std::chrono::steady_clock::now();
  // One byte every 50 ms would keep a per-byte time-out alive for ever.
  bool open = true;
  while (open && std::chrono::steady_clock::now() - began < kPatience) {
    std::this_thread::sleep_for(50ms);
    // A send can still succeed just after the peer has closed, so the close is looked for as well.
    // With 400 ms allowed, about eight of these bytes get through.
    open = slow.send("X") && !slow.closedWithin(1ms);
  }
  EXPECT_FALSE(open) << "still open after " << kPatience.count() << " s";
  EXPECT_TRUE(eventually([&] { return server_->counters()[Refusal::HeaderTimeout] == 1u; }));
}

// Two kinds of silence, counted apart: a connection that never completed a header is a header
// time-out, while one that was served and then went quiet is an idle close. Each counter must be
// exactly 1.
TEST_F(FrontTest, IdleConnectionsAreClosedAndCounted) {
  start();
  test::RawConnection silent(port_);  // never sends a byte
  test::RawConnection kept(port_);
  kept.send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(test::statusOf(kept.readUntil("\r\n\r\n", kPatience)), 200);
  EXPECT_TRUE(silent.closedWithin(kPatience));
  EXPECT_TRUE(kept.closedWithin(kPatience));
  // The client may see the close a moment before the server has counted it.
  EXPECT_TRUE(eventually([&] { return server_->counters()[Refusal::HeaderTimeout] == 1u; }));
  EXPECT_TRUE(eventually([&] { return server_->counters()[Refusal::IdleClosed] == 1u; }));
}

TEST_F(FrontTest, ABodyMustArriveAtTheMinimumRate) {
  HttpOptions o = quick();
  o.bodyMinBytesPerSecond = 1'000'000;  // 60 KB: 60 ms plus the grace of 400 ms
  start(o);
  const std::string body = "data=" + std::string(60'000, 'A');
  test::RawConnection c(port_);
  const std::string request = post(body);
  // Half of the request is far more than its header, so the header deadline is met and the one
  // that runs out is the body's.
  ASSERT_TRUE(c.send(request.substr(0, request.size() / 2)));
  EXPECT_TRUE(c.closedWithin(kPatience));
  // A body that is too slow ends in a close without any reply, unlike the header and size limits,
  // which answer 431 and 413.
  EXPECT_TRUE(c.received().empty()) << c.received().substr(0, 40);
  EXPECT_TRUE(eventually([&] { return server_->counters()[Refusal::BodyTimeout] == 1u; }));
}

TEST_F(FrontTest, ADeclaredOversizeBodyIsRefusedAtOnceAndNeverInvitedWithContinue) {
  start();
  struct Case {
    const char* name;
    std::string request;
    int status;
  };
  // Announced but never sent. The 413 has to come from the declared length alone; a server that
  // waited for the bytes would let the exchange run out of time.
  const std::string big = "Content-Length: 1000000000000\r\n";
  // The limit is 64 KiB, so 5 MiB is too much as well. The chunked body holds just 5 bytes and is
  // refused all the same: without a declared length the size cannot be judged beforehand, hence
  // 411.
  const std::vector<Case> cases = {
      {"huge declared body",
       "POST /Server/WebService/main.asmx/SaveDataRunner HTTP/1.1\r\nHost: x\r\n" + big + "\r\n", 413},
      {"huge body with Expect",
       "POST /Server/WebService/main.asmx/SaveDataRunner HTTP/1.1\r\nHost: x\r\n" + big +
           "Expect: 100-continue\r\n\r\n",
       413},
      {"5 MiB with Expect",
       "POST /Server/WebService/main.asmx/SaveDataRunner HTTP/1.1\r\nHost: x\r\nContent-Length: 5242880\r\n"
       "Expect: 100-continue\r\n\r\n",
       413},
      {"chunked body",
       "POST /Server/WebService/main.asmx/SaveDataRunner HTTP/1.1\r\nHost: x\r\n"
       "Transfer-Encoding: chunked\r\n\r\n5\r\ndata=\r\n0\r\n\r\n",
       411},
      {"POST without a length",
       "POST /Server/WebService/main.asmx/SaveDataRunner HTTP/1.1\r\nHost: x\r\n\r\n", 411},
      {"not HTTP", "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\r\n\r\n", 400},
  };
  for (const auto& c : cases) {
    const std::string reply = exchange(c.request);
    EXPECT_EQ(test::statusOf(reply), c.status) << c.name << ": " << reply.substr(0, 40);
  }
  EXPECT_EQ(store_->count(), 0);
}

TEST_F(FrontTest, ABodyThatFitsIsInvitedWithContinue) {
  start();
  test::RawConnection c(port_);
  const std::string body = upload(7);
  const std::string request = post(body, "Expect: 100-continue\r\n");
  // Sends the header with its blank line and holds back the whole body until the server has asked
  // for it.
  ASSERT_TRUE(c.send(request.substr(0, request.size() - body.size())));
  EXPECT_EQ(test::statusOf(c.readUntil("\r\n\r\n", kPatience)), 100);
  ASSERT_TRUE(c.send(body));
  // Waits for a header of the final reply and not for a blank line, which the 100 Continue has
  // too. For the same reason the 200 is searched for in the text and not taken from the first
  // status line.
  const std::string all = c.readUntil("X-Request-Id", kPatience);
  EXPECT_NE(all.find("HTTP/1.1 200"), std::string::npos) << all.substr(0, 80);
  EXPECT_TRUE(eventually([&] { return store_->count() == 1; }));
}

TEST_F(FrontTest, ConnectionsAreCappedPerClient) {
  HttpOptions o = quick();
  o.headerTimeoutMs = 60'000;  // the held connections must outlive the test
  o.maxConnectionsPerClient = 3;
  start(o);
  std::vector<std::unique_ptr<test::RawConnection>> held;
  for (int i = 0; i < 3; ++i) held.push_back(std::make_unique<test::RawConnection>(port_, "127.0.0.2"));
  // The server counts a connection when it accepts it: wait until it has all three.
  ASSERT_TRUE(eventually([&] { return server_->counters().open == 3; }));
  test::RawConnection fourth(port_, "127.0.0.2");
  EXPECT_TRUE(fourth.closedWithin(kPatience)) << "a fourth from the same client is refused";
  EXPECT_EQ(test::statusOf(exchange("GET /health HTTP/1.1\r\nHost: x\r\n\r\n", "127.0.0.3")), 200)
      << "another client is served";
  EXPECT_EQ(server_->counters()[Refusal::ConnectionsPerClient], 1u);
  held.clear();
  ASSERT_TRUE(eventually([&] { return server_->counters().open == 0; }));
  EXPECT_EQ(test::statusOf(exchange("GET /health HTTP/1.1\r\nHost: x\r\n\r\n", "127.0.0.2")), 200);
}

TEST_F(FrontTest, OverTheTotalCapTheOldestSilentConnectionMakesRoom) {
  HttpOptions o = quick();
  o.headerTimeoutMs = 60'000;
  o.firstByteTimeoutMs = 60'000;  // only the cap closes connections here
  o.maxConnections = 4;
  start(o);
  // Two silent connections (the first the oldest) and two that began a request.
  std::vector<std::unique_ptr<test::RawConnection>> held;
  for (int i = 0; i < 4; ++i) {
    held.push_back(std::make_unique<test::RawConnection>(port_, "127.0.0." + std::to_string(10 + i)));
    if (i % 2 == 1) held.back()->send("GET /health HTTP/1.1\r\n");
    ASSERT_TRUE(eventually([&] { return server_->counters().open == static_cast<uint64_t>(i + 1); }));
  }
  EXPECT_EQ(test::statusOf(exchange("GET /health HTTP/1.1\r\nHost: x\r\n\r\n", "127.0.0.20")), 200)
      << "a newcomer is served";
  EXPECT_TRUE(held[0]->closedWithin(kPatience)) << "the oldest silent connection made room";
  EXPECT_FALSE(held[1]->closedWithin(100ms));
  EXPECT_FALSE(held[2]->closedNow()) << "a younger silent connection stays";
  EXPECT_FALSE(held[3]->closedNow());
  EXPECT_EQ(server_->counters()[Refusal::SilentClosed], 1u);

  // With nobody silent the cap holds: the newcomer is closed.
  held[2]->send("GET /health HTTP/1.1\r\n");
  ASSERT_TRUE(eventually([&] { return server_->counters().open == 3; }));
  held.push_back(std::make_unique<test::RawConnection>(port_, "127.0.0.21"));
  held.back()->send("GET /health HTTP/1.1\r\n");
  ASSERT_TRUE(eventually([&] { return server_->counters().open == 4; }));
  test::RawConnection refused(port_, "127.0.0.22");
  EXPECT_TRUE(refused.closedWithin(kPatience));
  EXPECT_EQ(server_->counters()[Refusal::ConnectionsTotal], 1u);
  EXPECT_EQ(server_->counters()[Refusal::SilentClosed], 1u);
}

TEST_F(FrontTest, AConnectionClosingAfterARefusalMakesRoomFirst) {
  HttpOptions o = quick();
  o.headerTimeoutMs = 60'000;
  o.firstByteTimeoutMs = 60'000;
  o.maxConnections = 3;
  start(o);
  // Refused and answered, but the client neither closes nor stops: the server lingers.
  test::RawConnection refused(port_, "127.0.0.10");
  refused.send("BREW /pot HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_EQ(test::readResponse(refused).status, 501);
  std::vector<std::unique_ptr<test::RawConnection>> busy;
  for (int i = 0; i < 2; ++i) {
    busy.push_back(std::make_unique<test::RawConnection>(port_, "127.0.0." + std::to_string(11 + i)));
    busy.back()->send("GET /health HTTP/1.1\r\n");
  }
  ASSERT_TRUE(eventually([&] { return server_->counters().open == 3; }));
  EXPECT_EQ(test::statusOf(exchange("GET /health HTTP/1.1\r\nHost: x\r\n\r\n", "127.0.0.20")), 200);
  EXPECT_TRUE(refused.closedWithin(kPatience));
  EXPECT_FALSE(busy[0]->closedNow());
  EXPECT_FALSE(busy[1]->closedNow());
}

TEST_F(FrontTest, UnderPressureSilentConnectionsGetTheShortFirstByteTime) {
  HttpOptions o = quick();
  o.headerTimeoutMs = 60'000;
  o.idleTimeoutMs = 60'000;
  o.firstByteTimeoutMs = 200;
  o.maxConnections = 8;
  start(o);
  // Below three quarters of the cap a silent connection has the whole header time.
  test::RawConnection calm(port_, "127.0.0.30");
  EXPECT_FALSE(calm.closedWithin(600ms));
  // At three quarters of the cap, a newcomer closes those silent beyond the short time, and
  // those that come now get only that time themselves.
  std::vector<std::unique_ptr<test::RawConnection>> crowd;
  // Five of them began a request (so they are not silent and stay), the last is silent.
  for (int i = 0; i < 6; ++i) {
    crowd.push_back(std::make_unique<test::RawConnection>(port_, "127.0.0.31"));
    if (i < 5) crowd.back()->send("GET /health HTTP/1.1\r\n");
  }
  EXPECT_TRUE(calm.closedWithin(kPatience));
  EXPECT_TRUE(crowd.back()->closedWithin(kPatience));
  EXPECT_FALSE(crowd.front()->closedNow()) << "one that began a request is not silent";
  EXPECT_GE(server_->counters()[Refusal::SilentClosed], 1u);
  // One that speaks is served.
  EXPECT_EQ(test::statusOf(exchange("GET /health HTTP/1.1\r\nHost: x\r\n\r\n", "127.0.0.33")), 200);
}

TEST_F(FrontTest, StopFinishesTheRequestInFlightAndClosesTheRest) {
  HttpOptions o = quick();
  // This deadline and the next two are raised beyond the test's length, so that stop() is the only
  // thing that can close these connections.
  o.headerTimeoutMs = 60'000;
  o.idleTimeoutMs = 60'000;
  o.bodyGraceMs = 60'000;
  start(o);
  test::RawConnection idle(port_);
  test::RawConnection trickling(port_);
  trickling.send("GET /health HTTP/1.1\r\nHo");
  test::RawConnection inFlight(port_);
  const std::string body = upload(3);
  // "100 Continue" tells that the server has read the header: the request is in flight.
  const std::string request = post(body, "Expect: 100-continue\r\n");
  ASSERT_TRUE(inFlight.send(request.substr(0, request.size() - body.size())));
  ASSERT_EQ(test::statusOf(inFlight.readUntil("\r\n\r\n", kPatience)), 100);
  // The last 10 bytes are held back, which leaves the request unfinished at the moment of stop().
  ASSERT_TRUE(inFlight.send(body.substr(0, body.size() - 10)));
  // The idle and the trickling connection have received nothing that proves they were accepted, so
  // the count has to show it before the server is stopped.
  ASSERT_TRUE(eventually([&] { return server_->counters().open == 3; }));

  const auto stopping = std::chrono::steady_clock::now();
  // Must return without waiting for the drain, because this same thread still has to send the rest
  // of the upload, and within the 3 s of drainTimeoutMs.
  server_->stop();
  EXPECT_TRUE(idle.closedWithin(kPatience));
  EXPECT_TRUE(trickling.closedWithin(kPatience));
  ASSERT_TRUE(inFlight.send(request.substr(request.size() - 10)));
  const std::string reply = inFlight.readUntil("X-Request-Id", kPatience);
  EXPECT_NE(reply.find("HTTP/1.1 200"), std::string::npos) << reply.substr(0, 80);
  EXPECT_NE(reply.find("Connection: close"), std::string::npos);
  // Returns once run() has ended, so the time measured next covers the whole drain.
  thread_.join();
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, kPatience);
  EXPECT_EQ(store_->count(), 1) << "the upload in flight was stored";
  test::RawConnection late(port_);
  // Either outcome is right: the connect fails, or it succeeds and is closed soon after.
  EXPECT_FALSE(late.connected() && !late.closedWithin(2s)) << "no longer accepting";
}

TEST_F(FrontTest, StopWithANoticeTellsHealthChecksFirstAndServesOnUntilItEnds) {
  HttpOptions o = quick();
  o.idleTimeoutMs = 60'000;
  o.drainNoticeMs = 60'000;  // ended by a second stop below
  start(o);
  const std::string health = "GET /health HTTP/1.1\r\nHost: x\r\n\r\n";
  test::RawConnection kept(port_);  // a proxy's connection, kept alive across the stop
  kept.send(health);
  ASSERT_EQ(test::readResponse(kept).status, 200);

  server_->stop();
  kept.send(health);
  const test::Response told = test::readResponse(kept);
  EXPECT_EQ(told.status, 503);
  EXPECT_EQ(told.body, R"({"status":"draining"})");
  EXPECT_NE(told.field("connection"), "close") << "the notice keeps connections";
  // Everything else is served as before, on kept and on new connections.
  kept.send(post(upload(5)));
  EXPECT_EQ(test::readResponse(kept).status, 200);
  EXPECT_EQ(test::statusOf(exchange(post(upload(6)))), 200);
  EXPECT_EQ(store_->count(), 2);
  EXPECT_TRUE(server_->running());

  server_->stop();  // the second cuts the notice short: idle connections close, run() ends
  EXPECT_TRUE(kept.closedWithin(kPatience));
  thread_.join();
  test::RawConnection late(port_);
  EXPECT_FALSE(late.connected() && !late.closedWithin(2s)) << "no longer accepting";
}

TEST_F(FrontTest, StopClosesWhatDoesNotFinishWithinTheDrainTime) {
  HttpOptions o = quick();
  // Keeps the body deadline out of the way, so the close can be put down to the drain time of 200
  // ms.
  o.bodyGraceMs = 60'000;
  o.drainTimeoutMs = 200;
  start(o);
  test::RawConnection stuck(port_);
  const std::string request = post(upload(4));
  ASSERT_TRUE(stuck.send(request.substr(0, request.size() - 5)));  // never finishes
  ASSERT_TRUE(eventually([&] { return server_->counters().open == 1; }));
  // An open connection has been accepted but perhaps not read yet. The pause lets the header
  // arrive, so that stop() meets a request in flight and not a fresh connection.
  std::this_thread::sleep_for(50ms);
  server_->stop();
  EXPECT_TRUE(stuck.closedWithin(kPatience));
  thread_.join();
}

TEST_F(FrontTest, ACounterLineReportsRefusalsByReason) {
  HttpOptions o = quick();
  o.countersIntervalMs = 100;
  // Opened before start(), since counter lines may begin as soon as the server runs.
  log::Capture capture;
  start(o);
  // 31 fields with Host against 20 allowed, yet only about 300 bytes, so the count limit is the
  // one that refuses it.
  exchange("GET /health HTTP/1.1\r\nHost: x\r\n" + headers(30, 1) + "\r\n");
  EXPECT_TRUE(eventually([&] { return capture.contains("too-many-headers=1"); }));
  // The interval is printed in whole seconds, so 100 ms reads as 0s.
  EXPECT_TRUE(capture.contains("counters 0s: open="));
}

TEST_F(FrontTest, RequestsAreAnsweredWithTheirId) {
  start();
  const std::string a = exchange("GET /health HTTP/1.1\r\nHost: x\r\n\r\n");
  const std::string b = exchange("GET /health HTTP/1.1\r\nHost: x\r\n\r\n");
  auto id = [](const std::string& r) {
    const size_t at = r.find("X-Request-Id: ");
    // "X-Request-Id: " is 14 characters long and the id is the 12 after it. A missing header gives
    // an empty string, which fails the size check.
    return at == std::string::npos ? std::string() : r.substr(at + 14, 12);
  };
  EXPECT_EQ(id(a).size(), 12u);
  EXPECT_NE(id(a), id(b));
}

TEST_F(FrontTest, BodiesStillToComeAreHeldAgainstTheBudget) {
  HttpOptions o = quick();
  o.bodyGraceMs = 60'000;
  o.headerTimeoutMs = 60'000;
  o.bodyBytesInFlight = 1u << 20;  // a client may hold 64 KiB, a network 256 KiB
  start(o);
  const std::string head =
      "POST /Server/WebService/main.asmx/SaveDataRunner HTTP/1.1\r\nHost: x\r\nContent-Length: 40000\r\n"
      "Expect: 100-continue\r\n\r\n";
  // Each connection declares 40,000 bytes and sends none: "100 Continue" says it is held.
  auto declare = [&](const std::string& from) {
    auto c = std::make_unique<test::RawConnection>(port_, from);
    c->send(head);
    const test::Response r = test::readResponse(*c);
    return std::make_pair(std::move(c), r);
  };
  struct Case {
    const char* who;
    std::string from;
    int status;
  };
  const std::vector<Case> cases = {
      {"a client", "127.0.0.2", 100},
      {"the same client again, over its share", "127.0.0.2", 503},
      {"others of its network", "127.0.0.3", 100},
      {"", "127.0.0.4", 100},
      {"", "127.0.0.5", 100},
      {"", "127.0.0.6", 100},
      {"", "127.0.0.7", 100},
      {"one more of that network, over its share", "127.0.0.8", 503},
      {"another network", "127.0.1.1", 100},
  };
  std::vector<std::unique_ptr<test::RawConnection>> held;
  for (const auto& c : cases) {
    auto [conn, r] = declare(c.from);
    EXPECT_EQ(r.status, c.status) << c.from << " " << c.who;
    if (c.status == 503) {
      EXPECT_EQ(r.field("retry-after"), "2") << c.from;
    }
    held.push_back(std::move(conn));
  }
  EXPECT_EQ(server_->counters()[Refusal::BytesInFlight], 2u);
  // A body that arrived (and was refused for what it holds) gives its bytes back.
  held[0]->send(std::string(40000, 'A'));
  EXPECT_EQ(test::readResponse(*held[0]).status, 400);
  EXPECT_EQ(declare("127.0.0.2").second.status, 100);
}

TEST_F(FrontTest, EachFunctionTakesBodiesUpToTheLargestRequestItDecodes) {
  HttpOptions o = quick();
  o.maxRequestBytes = 4u << 20;
  start(o);
  const std::string query = "POST /Server/WebService/main.asmx/GetDataRunner HTTP/1.1\r\nHost: x\r\n";
  const std::string save = "POST /Server/WebService/main.asmx/SaveDataRunner HTTP/1.1\r\nHost: x\r\n";
  const size_t queryLimit = formBodyLimit(ServiceOptions{}.maxQueryJson);
  EXPECT_LT(queryLimit, 512u * 1024u);
  auto status = [&](const std::string& line, size_t length) {
    return test::statusOf(
        exchange(line + "Content-Length: " + std::to_string(length) + "\r\nExpect: 100-continue\r\n\r\n"));
  };
  EXPECT_EQ(status(query, queryLimit), 100);
  EXPECT_EQ(status(query, queryLimit + 1), 413);
  EXPECT_EQ(status(save, 4u << 20), 100);
  EXPECT_EQ(status(save, (4u << 20) + 1), 413);
  // A real query is far below its limit, with room for the escaping of every character.
  const std::string body = wire::encodeRequestBody(wire::Aes(), std::string(60 * 1024, 'x'));
  EXPECT_LE(body.size(), queryLimit);
}

TEST_F(FrontTest, RequestLinesAreAllSampledOrOffWhileServerErrorsAreAlwaysLogged) {
  store_ = openRunStore("sqlite:" + dir_.path() + "/runs.sqlite");
  ServiceOptions so;
  so.configDir = dir_.path() + "/config";
  so.maxConfigFileBytes = 4;  // the file below is larger: a server error (500)
  std::filesystem::create_directory(so.configDir);
  std::ofstream(so.configDir + "/big.json") << R"({"levels":1})";
  so.verifier = acceptingVerifier();
  auto service = Service::create(store_, wire::Aes(), sampleRun(1), so);
  ASSERT_TRUE(service);
  struct Case {
    RequestLog mode;
    int sample;
    size_t lines;  // of 20 good requests and one that fails
  };
  for (const Case& c :
       {Case{RequestLog::All, 0, 21}, Case{RequestLog::Sampled, 5, 4 + 1}, Case{RequestLog::Off, 0, 1}}) {
    log::Capture capture;
    HttpOptions o = quick();
    o.requestLog = c.mode;
    o.requestLogSample = c.sample;
    HttpServer server(*service, o);
    ASSERT_TRUE(server.bind());
    std::thread serving([&] { server.run(); });
    ASSERT_TRUE(eventually([&] { return server.running(); }));
    {
      test::RawConnection conn(server.port());  // one connection: one event thread
      for (int i = 0; i < 20; ++i) {
        conn.send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n");
        ASSERT_EQ(test::readResponse(conn).status, 200);
      }
      conn.send("GET /api/config/GetFile?fileName=big.json HTTP/1.1\r\nHost: x\r\n\r\n");
      ASSERT_EQ(test::readResponse(conn).status, 500);
      EXPECT_TRUE(eventually([&] { return capture.count("GetFile 500") == 1; }));
    }
    server.stop();
    serving.join();
    EXPECT_EQ(capture.count(" rid="), c.lines) << static_cast<int>(c.mode);
  }
}

TEST_F(FrontTest, AGetRouteServesItsPrefixAlsoToHeadAndKeepsFramingItsOwn) {
  start(quick(), {}, [](HttpServer& s) {
    s.addGetRoute("/play/", [](const GetRequest& r) {
      GetReply out;
      out.reply = Reply{200, "page " + std::string(r.path) + " " + std::string(r.header("x-probe")),
                        "text/html", "page"};
      out.headers = {{"Cache-Control", "no-cache"},
                     {"Content-Length", "1"},
                     {"X-Bad\r\nInjected", "1"},
                     {"X-Split", "a\r\nInjected: b"}};
      return out;
    });
  });
  test::RawConnection c(port_);
  c.send("GET /play/index.html HTTP/1.1\r\nHost: x\r\nX-Probe: 7\r\n\r\n");
  auto r = test::readResponse(c);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "page /play/index.html 7");
  EXPECT_EQ(r.field("content-type"), "text/html");
  EXPECT_EQ(r.field("cache-control"), "no-cache");
  EXPECT_EQ(r.field("content-length"), std::to_string(r.body.size()));
  EXPECT_FALSE(r.has("injected"));
  EXPECT_FALSE(r.has("x-split"));
  c.send("HEAD /play/a HTTP/1.1\r\nHost: x\r\n\r\n");
  r = test::readResponse(c, true);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.field("content-length"), std::to_string(std::string("page /play/a ").size()));
  c.send("DELETE /play/a HTTP/1.1\r\nHost: x\r\n\r\n");
  r = test::readResponse(c);
  EXPECT_EQ(r.status, 405);
  EXPECT_EQ(r.field("allow"), "GET, HEAD, OPTIONS");
  c.send("GET /playground HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(test::readResponse(c).status, 404);
  c.send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(test::readResponse(c).body, R"({"status":"ok"})");
}

TEST(ByteBudget, BoundsTheWholeOneClientAndOneNetwork) {
  ByteBudget budget(1000, 300, 500);
  EXPECT_TRUE(budget.reserve("a", "n1", 300));
  EXPECT_FALSE(budget.reserve("a", "n1", 1)) << "the client's share";
  EXPECT_TRUE(budget.reserve("b", "n1", 200));
  EXPECT_FALSE(budget.reserve("c", "n1", 1)) << "the network's share";
  EXPECT_TRUE(budget.reserve("d", "n2", 300));
  EXPECT_TRUE(budget.reserve("e", "n3", 200));
  EXPECT_FALSE(budget.reserve("f", "n4", 1)) << "the whole";
  EXPECT_EQ(budget.used(), 1000u);
  budget.release("a", "n1", 300);
  EXPECT_TRUE(budget.reserve("c", "n1", 300));
  EXPECT_FALSE(budget.reserve("g", "n5", 1001)) << "more than all at once";
  EXPECT_EQ(budget.used(), 1000u);
}

TEST(ClientKey, IPv6ClientsCountByTheirPrefix) {
  // An IPv6 host can pick from many addresses within its /64, so the first four groups are the
  // key, also when the address is written with "::". An IPv4 address mapped into IPv6 counts as
  // the plain IPv4 one, and text that is no address is its own key.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"192.0.2.1", "192.0.2.1"},
      {"::ffff:192.0.2.1", "192.0.2.1"},
      {"2001:db8:1:2:3:4:5:6", "2001:db8:1:2::/64"},
      {"2001:db8:1:2::99", "2001:db8:1:2::/64"},
      {"not an address", "not an address"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(clientKey(in), out) << in;
}

TEST(NetworkKey, IPv4ByItsSlash24AndIPv6ByItsSlash48) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"192.0.2.77", "192.0.2.0/24"},
      {"::ffff:192.0.2.77", "192.0.2.0/24"},
      {"2001:db8:1:2:3:4:5:6", "2001:db8:1::/48"},
      {"2001:db8:1:2::/64", "2001:db8:1::/48"},  // a clientKey
      {"not an address", "not an address"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(networkKey(in), out) << in;
}

TEST(RateLimiter, ABucketRefillsAtItsRateAndForgetsQuietClients) {
  RateLimiter limiter({2, 60, 0});  // two at once, one a second, no network tier
  const auto t0 = RateLimiter::Clock::time_point{} + std::chrono::hours(1);
  EXPECT_TRUE(limiter.allow("192.0.2.1", t0));
  EXPECT_TRUE(limiter.allow("192.0.2.1", t0));
  EXPECT_FALSE(limiter.allow("192.0.2.1", t0));
  EXPECT_TRUE(limiter.allow("192.0.2.2", t0)) << "clients are apart";
  EXPECT_FALSE(limiter.allow("192.0.2.1", t0 + 500ms));
  EXPECT_TRUE(limiter.allow("192.0.2.1", t0 + 1000ms));
  EXPECT_TRUE(limiter.allow("192.0.2.3", t0 + 10s));
  EXPECT_EQ(limiter.tracked(), 1u) << "buckets that filled up again are forgotten";
  RateLimiter off({1, 0});
  for (int i = 0; i < 100; ++i) EXPECT_TRUE(off.allow("192.0.2.1", t0));
}

TEST(RateLimiter, ANetworkSharesItsShareAmongItsAddresses) {
  RateLimiter limiter({2, 60, 3});  // a /24 or /48 gets three clients' worth: 6 at once
  const auto t0 = RateLimiter::Clock::time_point{} + std::chrono::hours(1);
  int allowed = 0;
  for (int host = 1; host <= 20; ++host)
    for (int i = 0; i < 2; ++i) allowed += limiter.allow("198.51.100." + std::to_string(host), t0) ? 1 : 0;
  EXPECT_EQ(allowed, 6) << "twenty addresses of one /24";
  EXPECT_TRUE(limiter.allow("198.51.101.1", t0)) << "the next /24 is another network";
  // IPv6 clients by their /64, networks by their /48.
  allowed = 0;
  for (int subnet = 1; subnet <= 20; ++subnet)
    for (int i = 0; i < 2; ++i)
      allowed += limiter.allow(clientKey("2001:db8:5:" + std::to_string(subnet) + "::1"), t0) ? 1 : 0;
  EXPECT_EQ(allowed, 6);
  EXPECT_TRUE(limiter.allow(clientKey("2001:db8:6::1"), t0));
  // A refused request takes no token: the network's share is left for its other clients.
  RateLimiter second({1, 60, 2});
  EXPECT_TRUE(second.allow("203.0.113.1", t0));
  EXPECT_FALSE(second.allow("203.0.113.1", t0));
  EXPECT_TRUE(second.allow("203.0.113.2", t0));
}

TEST(RateLimiter, AFullTableNeverLetsNewcomersThrough) {
  // Room for four clients; every key below stays active.
  RateLimiter limiter({1, 1, 0}, 4);
  const auto t0 = RateLimiter::Clock::time_point{} + std::chrono::hours(1);
  for (int host = 1; host <= 4; ++host) EXPECT_TRUE(limiter.allow("10.0." + std::to_string(host) + ".1", t0));
  // New keys share one bucket (a network's worth: one) instead of passing freely.
  int allowed = 0;
  for (int host = 5; host < 1000; ++host) allowed += limiter.allow("10.0." + std::to_string(host) + ".1", t0);
  EXPECT_EQ(allowed, 1);
  EXPECT_GT(limiter.overflowed(), 900u);
  EXPECT_LE(limiter.tracked(), 4u);
  EXPECT_FALSE(limiter.allow("10.0.1.1", t0)) << "a known client keeps its own empty bucket";
  // Once quiet keys have filled up again they are dropped, and newcomers get their own.
  EXPECT_TRUE(limiter.allow("10.9.9.9", t0 + 24h));
  EXPECT_TRUE(limiter.allow("10.9.9.8", t0 + 24h));
  EXPECT_TRUE(limiter.allow("10.9.9.7", t0 + 24h));
}

}  // namespace
}  // namespace ls::server
