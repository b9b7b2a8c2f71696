// Soak: 8 concurrent clients upload 2,000 distinct runs to the real longshot-server while
// one server process is killed with SIGKILL and restarted; every acknowledged run must be
// in the store afterwards. Against SQLite with one server and PostgreSQL with two.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "helpers.hpp"
#include "ls/server/run_store.hpp"

namespace ls::server {
namespace {

constexpr int kRuns = 2000;
constexpr int kClients = 8;

class Soak {
 public:
  Soak(std::string location, int servers, std::string logPath)
      : location_(std::move(location)), log_(std::move(logPath)), ports_(servers) {
    for (int s = 0; s < servers; ++s) {
      processes_.push_back(spawn(0));
      ports_[s] = processes_.back()->port();
    }
  }

  /// Uploads every run; kills and restarts server 0 once `killAfter` runs are acknowledged.
  void run(int killAfter) {
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) clients.emplace_back([this] { client(); });
    while (acked_ < killAfter && !failed_) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const int port = ports_[0];
    ports_[0] = -1;  // clients wait while it is down
    processes_[0]->killHard();
    ackedBeforeKill_ = acked_;
    processes_[0] = spawn(port);
    ports_[0] = processes_[0]->port();
    for (auto& t : clients) t.join();
  }

  bool failed() const { return failed_; }
  int acked() const { return acked_; }
  int ackedBeforeKill() const { return ackedBeforeKill_; }
  int port(int s) const { return ports_[s]; }

 private:
  std::unique_ptr<test::ServerProcess> spawn(int port) {
    return std::make_unique<test::ServerProcess>(
        std::vector<std::string>{"--port", std::to_string(port), "--db", location_, "--threads", "4",
                                 "--upload-per-minute", "0"},
        log_);
  }

  void client() {
    test::Client http;
    wire::Aes aes;
    // Generous: only a hang should reach it, not a slow sanitizer build on two cores.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(240);
    for (int i = next_++; i < kRuns; i = next_++) {
      const std::string body = wire::encodeRequestBody(aes, test::saveRequestJson(sampleRun(i), i % 50 + 1));
      for (;;) {
        if (std::chrono::steady_clock::now() > deadline) {
          failed_ = true;
          return;
        }
        const int port = ports_[i % ports_.size()].load();
        if (port > 0) {
          auto r = http.post(
              "http://127.0.0.1:" + std::to_string(port) + "/Server/WebService/main.asmx/SaveDataRunner",
              body);
          if (r.transportOk && r.status == 200 &&
              test::decodeReply<longshot::ExDataBase>(r.body).ErrorCode == longshot::ERROR_CODE::OK) {
            ++acked_;
            break;
          }
        }
        // Not acknowledged (server down or restarting): the run counts as not sent; retry.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
  }

  std::string location_, log_;
  std::vector<std::atomic<int>> ports_;
  std::vector<std::unique_ptr<test::ServerProcess>> processes_;
  std::atomic<int> next_{0}, acked_{0};
  std::atomic<bool> failed_{false};
  int ackedBeforeKill_ = 0;
};

void expectEveryRunStored(const std::string& location) {
  auto store = openRunStore(location);
  ASSERT_TRUE(store);
  EXPECT_EQ(store->count(), kRuns);
  int missing = 0;
  for (int i = 0; i < kRuns; ++i) {
    if (store->save(sampleRun(i), i % 50 + 1) != SaveOutcome::Duplicate) ++missing;
  }
  EXPECT_EQ(missing, 0) << "acknowledged runs lost";
}

void soak(const std::string& location, int servers, const test::TempDir& dir) {
  if (std::string(LONGSHOT_SERVER_EXE).empty()) GTEST_SKIP() << "longshot-server is not built here";
  Soak s(location, servers, dir.path() + "/server.log");
  for (int i = 0; i < servers; ++i) ASSERT_GT(s.port(i), 0) << "server did not start, see its log";
  s.run(kRuns / 3);
  ASSERT_FALSE(s.failed()) << "clients could not upload everything in time";
  EXPECT_EQ(s.acked(), kRuns);
  EXPECT_GT(s.ackedBeforeKill(), 0);
  EXPECT_LT(s.ackedBeforeKill(), kRuns) << "the kill must land mid-way";
  expectEveryRunStored(location);
  // The restarted server hands out stored runs.
  test::Client http;
  auto r = http.post(
      "http://127.0.0.1:" + std::to_string(s.port(0)) + "/Server/WebService/main.asmx/GetDataRunner",
      wire::encodeRequestBody(wire::Aes(), test::getRequestJson(9999)));
  const auto reply = test::decodeReply<longshot::GetDataDataRunnerResponse>(r.body);
  EXPECT_NE(reply.data.value_or("").find(R"("frames")"), std::string::npos);
}

TEST(Soak, SqliteKeepsEveryAcknowledgedRunThroughAKill) {
  test::TempDir dir;
  soak("sqlite:" + dir.path() + "/runs.sqlite", 1, dir);
}

TEST(Soak, PostgresSharedByTwoServersKeepsEveryAcknowledgedRunThroughAKill) {
  test::PgSchema pg;
  if (pg.url().empty()) GTEST_SKIP() << test::PgSchema::kSkipMessage;
  test::TempDir dir;
  soak(pg.url(), 2, dir);
}

}  // namespace
}  // namespace ls::server
