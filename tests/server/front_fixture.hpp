#pragma once
// The HTTP front in this process on a free port, for tests that talk to it byte by byte:
// short deadlines, a small store, and a reader of whole responses.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <thread>

#include "helpers.hpp"
#include "ls/server/http_server.hpp"

namespace ls::server::test {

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

/// One response as it came: status, fields (names in lower case), body.
struct Response {
  int status = 0;  // 0: none came whole
  std::multimap<std::string, std::string> fields;
  std::string body;
  bool has(const std::string& name) const { return fields.count(name) > 0; }
  std::string field(const std::string& name) const {
    auto it = fields.find(name);
    return it == fields.end() ? std::string() : it->second;
  }
};

/// Reads one response from `c`; a reply to HEAD (or a 1xx, 204) has no body whatever its
/// Content-Length says.
inline Response readResponse(RawConnection& c, bool toHead = false,
                             std::chrono::milliseconds timeout = kPatience) {
  Response r;
  const std::string all = c.readUntil("\r\n\r\n", timeout);
  const size_t end = all.find("\r\n\r\n");
  if (end == std::string::npos || !all.starts_with("HTTP/1.1 ")) return r;
  size_t at = all.find("\r\n") + 2;
  while (at < end) {
    const size_t eol = all.find("\r\n", at);
    const std::string line = all.substr(at, eol - at);
    const size_t colon = line.find(':');
    std::string name = line.substr(0, colon);
    for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    const size_t v = line.find_first_not_of(' ', colon + 1);
    r.fields.emplace(name, v == std::string::npos ? "" : line.substr(v));
    at = eol + 2;
  }
  const int status = std::atoi(all.c_str() + 9);
  size_t length = 0;
  if (!toHead && status >= 200 && status != 204 && r.has("content-length"))
    length = std::strtoul(r.field("content-length").c_str(), nullptr, 10);
  if (!c.readAtLeast(end + 4 + length, timeout)) return r;
  r.body = c.received().substr(end + 4, length);
  c.take(end + 4 + length);
  r.status = status;
  return r;
}

class FrontFixture : public ::testing::Test {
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

  /// `before` may add routes before the server binds.
  void start(HttpOptions o = quick(), ServiceOptions so = {},
             const std::function<void(HttpServer&)>& before = nullptr) {
    store_ = openRunStore("sqlite:" + dir_.path() + "/runs.sqlite");
    ASSERT_TRUE(store_);
    if (!so.verifier) so.verifier = acceptingVerifier();
    service_ = Service::create(store_, wire::Aes(), sampleRun(1), std::move(so));
    ASSERT_TRUE(service_);
    server_ = std::make_unique<HttpServer>(*service_, o);
    if (before) before(*server_);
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
  /// a whole response head arrived.
  std::string exchange(const std::string& request, const std::string& from = "127.0.0.1") {
    RawConnection c(port_, from);
    EXPECT_TRUE(c.connected());
    c.send(request);
    return c.readUntil("\r\n\r\n", kPatience);
  }

  std::string upload(int seed) const {
    return wire::encodeRequestBody(wire::Aes(), saveRequestJson(sampleRun(seed)));
  }

  static std::string post(const std::string& body, const std::string& extraHeaders = "",
                          const std::string& function = "SaveDataRunner") {
    return "POST /Server/WebService/main.asmx/" + function +
           " HTTP/1.1\r\nHost: x\r\n"
           "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n" + extraHeaders + "\r\n" + body;
  }

  TempDir dir_;
  std::shared_ptr<RunStore> store_;
  std::unique_ptr<Service> service_;
  std::unique_ptr<HttpServer> server_;
  std::thread thread_;
  int port_ = 0;
};

}  // namespace ls::server::test
