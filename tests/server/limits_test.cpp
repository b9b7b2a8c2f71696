// The HTTP front under peers that misbehave: header bytes and count, deadlines that bytes do
// not restart, bodies declared too large, connection caps, graceful stop, counter lines.
// Deadlines are short here; checks wait on generous bounds so a loaded machine passes.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "helpers.hpp"
#include "ls/core/log.hpp"
#include "ls/server/http_server.hpp"

namespace ls::server {
namespace {

using namespace std::chrono_literals;

constexpr auto kPatience = 10s;  // an upper bound only a hang reaches

/// Waits until `done()` holds, at most kPatience; returns whether it came to hold.
template <class Pred>
bool eventually(Pred done) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

class FrontTest : public ::testing::Test {
 protected:
  static HttpOptions quick() {
    HttpOptions o;
    o.port = 0;
    o.threads = 2;
    o.headerTimeoutMs = 400;
    o.idleTimeoutMs = 400;
    o.bodyGraceMs = 400;
    o.maxHeaderBytes = 2048;
    o.maxHeaderCount = 20;
    o.maxRequestBytes = 64 * 1024;
    o.drainTimeoutMs = 3000;
    o.countersIntervalMs = 0;
    return o;
  }

  void start(HttpOptions o = quick()) {
    store_ = openRunStore("sqlite:" + dir_.path() + "/runs.sqlite");
    ASSERT_TRUE(store_);
    service_ = Service::create(store_, wire::Aes(), sampleRun(1), {});
    ASSERT_TRUE(service_);
    server_ = std::make_unique<HttpServer>(*service_, o);
    std::string error;
    ASSERT_TRUE(server_->bind(&error)) << error;
    thread_ = std::thread([this] { server_->run(); });
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!server_->running() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(server_->running());
    port_ = server_->port();
  }
  void TearDown() override {
    if (server_) server_->stop();
    if (thread_.joinable()) thread_.join();
  }

  /// Sends `request` on a fresh connection and returns what came back until it closed or
  /// a whole response arrived.
  std::string exchange(const std::string& request, const std::string& from = "127.0.0.1") {
    test::RawConnection c(port_, from);
    EXPECT_TRUE(c.connected());
    c.send(request);
    return c.readUntil("\r\n\r\n", kPatience);
  }

  std::string upload(int seed) const {
    return wire::encodeRequestBody(wire::Aes(), test::saveRequestJson(sampleRun(seed)));
  }

  static std::string post(const std::string& body, const std::string& extraHeaders = "") {
    return "POST /Server/WebService/main.asmx/SaveDataRunner HTTP/1.1\r\nHost: x\r\n"
           "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n" + extraHeaders + "\r\n" + body;
  }

  test::TempDir dir_;
  std::shared_ptr<RunStore> store_;
  std::unique_ptr<Service> service_;
  std::unique_ptr<HttpServer> server_;
  std::thread thread_;
  int port_ = 0;
};

std::string headers(int count, size_t valueBytes) {
  std::string h;
  for (int i = 0; i < count; ++i)
    h += "X-F" + std::to_string(i) + ": " + std::string(valueBytes, 'v') + "\r\n";
  return h;
}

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
  EXPECT_GE(server_->counters()[Refusal::TooManyHeaders], 2u);
  EXPECT_GE(server_->counters()[Refusal::HeaderTooLarge], 1u);
}

TEST_F(FrontTest, HeadersMustBeCompleteInTimeHoweverOftenBytesArrive) {
  start();
  test::RawConnection slow(port_);
  ASSERT_TRUE(slow.send("GET /health HTTP/1.1\r\n"));
  const auto began = std::chrono::steady_clock::now();
  // One byte every 50 ms would keep a per-byte time-out alive for ever.
  bool open = true;
  while (open && std::chrono::steady_clock::now() - began < kPatience) {
    std::this_thread::sleep_for(50ms);
    open = slow.send("X") && !slow.closedWithin(1ms);
  }
  EXPECT_FALSE(open) << "still open after " << kPatience.count() << " s";
  EXPECT_TRUE(eventually([&] { return server_->counters()[Refusal::HeaderTimeout] == 1u; }));
}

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
  ASSERT_TRUE(c.send(request.substr(0, request.size() / 2)));
  EXPECT_TRUE(c.closedWithin(kPatience));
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
  const std::string big = "Content-Length: 1000000000000\r\n";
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
  ASSERT_TRUE(c.send(request.substr(0, request.size() - body.size())));
  EXPECT_EQ(test::statusOf(c.readUntil("\r\n\r\n", kPatience)), 100);
  ASSERT_TRUE(c.send(body));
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
  for (int i = 0; i < 5; ++i) crowd.push_back(std::make_unique<test::RawConnection>(port_, "127.0.0.31"));
  EXPECT_TRUE(calm.closedWithin(kPatience));
  EXPECT_TRUE(crowd.back()->closedWithin(kPatience));
  EXPECT_GE(server_->counters()[Refusal::SilentClosed], 1u);
  // One that speaks is served.
  EXPECT_EQ(test::statusOf(exchange("GET /health HTTP/1.1\r\nHost: x\r\n\r\n", "127.0.0.33")), 200);
}

TEST_F(FrontTest, StopFinishesTheRequestInFlightAndClosesTheRest) {
  HttpOptions o = quick();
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
  ASSERT_TRUE(inFlight.send(body.substr(0, body.size() - 10)));
  ASSERT_TRUE(eventually([&] { return server_->counters().open == 3; }));

  const auto stopping = std::chrono::steady_clock::now();
  server_->stop();
  EXPECT_TRUE(idle.closedWithin(kPatience));
  EXPECT_TRUE(trickling.closedWithin(kPatience));
  ASSERT_TRUE(inFlight.send(request.substr(request.size() - 10)));
  const std::string reply = inFlight.readUntil("X-Request-Id", kPatience);
  EXPECT_NE(reply.find("HTTP/1.1 200"), std::string::npos) << reply.substr(0, 80);
  EXPECT_NE(reply.find("Connection: close"), std::string::npos);
  thread_.join();
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, kPatience);
  EXPECT_EQ(store_->count(), 1) << "the upload in flight was stored";
  test::RawConnection late(port_);
  EXPECT_FALSE(late.connected() && !late.closedWithin(2s)) << "no longer accepting";
}

TEST_F(FrontTest, StopClosesWhatDoesNotFinishWithinTheDrainTime) {
  HttpOptions o = quick();
  o.bodyGraceMs = 60'000;
  o.drainTimeoutMs = 200;
  start(o);
  test::RawConnection stuck(port_);
  const std::string request = post(upload(4));
  ASSERT_TRUE(stuck.send(request.substr(0, request.size() - 5)));  // never finishes
  ASSERT_TRUE(eventually([&] { return server_->counters().open == 1; }));
  std::this_thread::sleep_for(50ms);
  server_->stop();
  EXPECT_TRUE(stuck.closedWithin(kPatience));
  thread_.join();
}

TEST_F(FrontTest, ACounterLineReportsRefusalsByReason) {
  HttpOptions o = quick();
  o.countersIntervalMs = 100;
  log::Capture capture;
  start(o);
  exchange("GET /health HTTP/1.1\r\nHost: x\r\n" + headers(30, 1) + "\r\n");
  EXPECT_TRUE(eventually([&] { return capture.contains("too-many-headers=1"); }));
  EXPECT_TRUE(capture.contains("counters 0s: open="));
}

TEST_F(FrontTest, RequestsAreAnsweredWithTheirId) {
  start();
  const std::string a = exchange("GET /health HTTP/1.1\r\nHost: x\r\n\r\n");
  const std::string b = exchange("GET /health HTTP/1.1\r\nHost: x\r\n\r\n");
  auto id = [](const std::string& r) {
    const size_t at = r.find("X-Request-Id: ");
    return at == std::string::npos ? std::string() : r.substr(at + 14, 12);
  };
  EXPECT_EQ(id(a).size(), 12u);
  EXPECT_NE(id(a), id(b));
}

TEST(ClientKey, IPv6ClientsCountByTheirPrefix) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"192.0.2.1", "192.0.2.1"},
      {"::ffff:192.0.2.1", "192.0.2.1"},
      {"2001:db8:1:2:3:4:5:6", "2001:db8:1:2::/64"},
      {"2001:db8:1:2::99", "2001:db8:1:2::/64"},
      {"not an address", "not an address"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(clientKey(in), out) << in;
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
