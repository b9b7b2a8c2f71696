// The HTTP front on loopback: a libcurl client posting forms built with the codec.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "helpers.hpp"
#include "ls/core/log.hpp"
#include "ls/server/http_server.hpp"
#include "ls/server/log_lines.hpp"

namespace ls::server {
namespace {

using longshot::ERROR_CODE;
using test::decodeReply;

// Handed to Service::create as the run to fall back on. A reply equal to it tells a test that the
// service had no other player's run for the requester.
const std::string kSeed = sampleRun(424242, 3);

class HttpTest : public ::testing::Test {
 protected:
  void start(HttpOptions http = {}) {
    store_ = openRunStore("sqlite:" + dir_.path() + "/runs.sqlite");
    ASSERT_TRUE(store_);
    ServiceOptions o;
    o.configDir = dir_.path() + "/config";
    std::filesystem::create_directory(o.configDir);
    std::ofstream(o.configDir + "/levels.json") << R"({"levels":1})";
    o.verifier = acceptingVerifier();
    service_ = Service::create(store_, wire::Aes(), kSeed, o);
    ASSERT_TRUE(service_);
    http.port = 0;
    server_ = std::make_unique<HttpServer>(*service_, http);
    std::string error;
    ASSERT_TRUE(server_->bind(&error)) << error;
    thread_ = std::thread([this] { server_->run(); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!server_->running() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(server_->running()) << "the server did not start serving";
    base_ = "http://127.0.0.1:" + std::to_string(server_->port()) + http.basePath;
  }
  void TearDown() override {
    if (server_) server_->stop();
    if (thread_.joinable()) thread_.join();
  }

  std::string fn(const char* name) const { return base_ + "/Server/WebService/main.asmx/" + name; }

  test::TempDir dir_;
  std::shared_ptr<RunStore> store_;
  std::unique_ptr<Service> service_;
  std::unique_ptr<HttpServer> server_;
  std::thread thread_;
  std::string base_;
  // Default-constructed like the one given to the service, so both ends encode and decode alike.
  wire::Aes aes_;
};

TEST_F(HttpTest, ALargeRunUploadedByOnePlayerIsDownloadedByAnother) {
  start();
  const std::string run = sampleRunOfSize(200 * 1024);
  test::Client client;
  const auto body = wire::encodeRequestBody(aes_, test::saveRequestJson(run, 11));
  auto up = client.post(fn("SaveDataRunner"), body);
  ASSERT_TRUE(up.transportOk);
  EXPECT_EQ(up.status, 200);
  EXPECT_EQ(up.contentType, "text/plain");
  EXPECT_EQ(decodeReply<longshot::ExDataBase>(up.body).ErrorCode, ERROR_CODE::OK);

  auto own = client.post(fn("GetDataRunner"), wire::encodeRequestBody(aes_, test::getRequestJson(11)));
  EXPECT_EQ(decodeReply<longshot::GetDataDataRunnerResponse>(own.body).data, kSeed);
  // A run this server stored is handed out at once, without waiting for the next read of
  // the store.
  auto other = client.post(fn("GetDataRunner"), wire::encodeRequestBody(aes_, test::getRequestJson(12)));
  EXPECT_EQ(decodeReply<longshot::GetDataDataRunnerResponse>(other.body).data, run);
}

TEST_F(HttpTest, EveryRequestLogsOneLineWithoutPayloadOrKey) {
  start();
  // Opened after start(), so that nothing logged while the server came up can count towards the
  // exact three lines expected below.
  log::Capture capture;
  test::Client client;
  const std::string run = sampleRun(5);
  client.post(fn("SaveDataRunner"), wire::encodeRequestBody(aes_, test::saveRequestJson(run)));
  // Has the shape of a form but does not decode to a request, which gives the 400. The value
  // doubles as a marker that is searched for in the log lines.
  client.post(fn("SaveDataRunner"), "data=AAAA");
  client.get(base_ + "/api/config/GetFile?fileName=levels.json");
  // The server writes a request's line after its reply has gone out, so the last line can
  // arrive a moment after the client has read the reply.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (capture.count(" ms=") < 3 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  const auto lines = capture.lines();
  EXPECT_EQ(capture.count("127.0.0.1 rid="), 3u) << "each line names the client and the request";
  // The size of an encoded reply is left open here, but the other two are exact: a 400 has an
  // empty body, and the config file is the 12 bytes written by start().
  EXPECT_EQ(capture.count("SaveDataRunner 200 bytes="), 1u);
  EXPECT_EQ(capture.count("SaveDataRunner 400 bytes=0"), 1u);
  EXPECT_EQ(capture.count("GetFile 200 bytes=12"), 1u);
  EXPECT_EQ(capture.count(" ms="), 3u);
  EXPECT_EQ(lines.size(), 3u);  // one line per request, also for an undecodable body
  for (const auto& l : lines) {
    // "frames" stands for the content of the uploaded run and "AAAA" for the raw form value;
    // neither may reach the log, whether the request succeeded or not.
    EXPECT_EQ(l.text.find("frames"), std::string::npos) << l.text;
    EXPECT_EQ(l.text.find("AAAA"), std::string::npos) << l.text;
  }
}

TEST_F(HttpTest, OversizedBodiesAreRefusedAndTheServerKeepsServing) {
  HttpOptions o;
  o.maxRequestBytes = 64 * 1024;
  start(o);
  test::Client client;
  // The body is 102405 bytes against a limit of 65536. The empty store afterwards shows that the
  // refusal came before anything was saved.
  auto big = client.post(fn("SaveDataRunner"), "data=" + std::string(100 * 1024, 'A'));
  EXPECT_EQ(big.status, 413);
  EXPECT_EQ(store_->count(), 0);
  // A second client opens its own connection, so this check does not depend on what became of the
  // one that was refused.
  test::Client fresh;
  auto ok =
      fresh.post(fn("SaveDataRunner"), wire::encodeRequestBody(aes_, test::saveRequestJson(sampleRun(1))));
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(store_->count(), 1);
}

TEST_F(HttpTest, RoutesAndStatuses) {
  HttpOptions o;
  o.basePath = "/game/v1";
  start(o);
  test::Client client;
  const std::string get = wire::encodeRequestBody(aes_, test::getRequestJson());
  const std::string root = "http://127.0.0.1:" + std::to_string(server_->port());
  struct Case {
    const char* name;
    bool post;
    std::string url;
    std::string body;
    long status;
  };
  const std::vector<Case> cases = {
      {"function under the base path", true, fn("GetDataRunner"), get, 200},
      {"function without the base path", true, root + "/Server/WebService/main.asmx/GetDataRunner", get, 404},
      {"unknown function", true, fn("GetUserInfo"), get, 404},
      {"function by GET", false, fn("GetDataRunner"), "", 405},
      {"bad body", true, fn("GetDataRunner"), "data=%%%", 400},
      {"multipart body", true, fn("GetDataRunner"), "", 400},
      {"config file", false, base_ + "/api/config/GetFile?fileName=levels.json", "", 200},
      {"missing config file", false, base_ + "/api/config/GetFile?fileName=none.json", "", 404},
      {"escaped traversal", false, base_ + "/api/config/GetFile?fileName=..%2Flevels.json", "", 400},
      {"escaped NUL", false, base_ + "/api/config/GetFile?fileName=levels.json%00", "", 400},
      {"no file name", false, base_ + "/api/config/GetFile", "", 400},
      {"health", false, base_ + "/health", "", 200},
      {"health by POST", true, base_ + "/health", "x", 405},
      {"unknown path", false, base_ + "/other", "", 404},
  };
  for (const auto& c : cases) {
    test::Client::Response r;
    if (std::string(c.name) == "multipart body") {
      CURL* h = curl_easy_init();
      curl_mime* mime = curl_mime_init(h);
      curl_mimepart* part = curl_mime_addpart(mime);
      curl_mime_name(part, "data");
      curl_mime_data(part, "x", CURL_ZERO_TERMINATED);
      curl_easy_setopt(h, CURLOPT_URL, c.url.c_str());
      curl_easy_setopt(h, CURLOPT_MIMEPOST, mime);
      curl_easy_setopt(
          h, CURLOPT_WRITEFUNCTION, +[](char*, size_t s, size_t n, void*) { return s * n; });
      curl_easy_perform(h);
      curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &r.status);
      curl_mime_free(mime);
      curl_easy_cleanup(h);
    } else {
      r = c.post ? client.post(c.url, c.body) : client.get(c.url);
    }
    EXPECT_EQ(r.status, c.status) << c.name;
  }
}

TEST(HttpOptionsTest, BasePathsAreCheckedAndNormalised) {
  // An empty string means "no base path" and is a valid result, while {} is an empty optional and
  // means refused. So "/" becomes "", "/game/" loses its last slash, and a missing first slash, an
  // empty segment, ".." or a character such as a space or "?" is an error.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"", ""},     {"/", ""},     {"/game/", "/game"}, {"/a/b-c_d.e~", "/a/b-c_d.e~"},
      {"game", {}}, {"/a//b", {}}, {"/a/../b", {}},     {"/a/..", {}},
      {"/a b", {}}, {"/(x)", {}},  {"/a?b", {}},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normaliseBasePath(in), out) << in;
}

}  // namespace
}  // namespace ls::server

namespace ls::server {
namespace {

TEST(LogLines, StartWithAnRfc3339UtcTimeAndTheLevel) {
  using namespace std::chrono;
  const system_clock::time_point t =
      sys_days{year{2026} / 12 / 24} + hours{2} + minutes{30} + milliseconds{123};
  EXPECT_EQ(formatLogLine(t, log::Level::Warning, "x"), "2026-12-24T02:30:00.123Z W x");
  // The formatted second is cached per thread: the next second and a step back both show.
  EXPECT_EQ(rfc3339(t + milliseconds{1877}), "2026-12-24T02:30:02.000Z");
  // 365 days back lands on the same day of 2025, as no 29 February lies between. A cache that only
  // looked for later seconds would still print 2026.
  EXPECT_EQ(rfc3339(t - hours{24 * 365}), "2025-12-24T02:30:00.123Z");
  // Returns to the first second after the cache has held two others.
  EXPECT_EQ(formatLogLine(t, log::Level::Info, "y"), "2026-12-24T02:30:00.123Z I y");
}

}  // namespace
}  // namespace ls::server
