// The real server on a PostgreSQL cluster of its own that stops answering (every process of
// the cluster stopped with SIGSTOP, as a network partition that drops packets looks to the
// server): /health still answers and says degraded, GetDataRunner still hands out the run it
// has cached, the run list and uploads are answered as the store being unavailable, and all
// of it comes back once the cluster does.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "helpers.hpp"
#include "ls/server/sample_runs.hpp"
#include "ls/wire/codec.hpp"
#include "ls/wire/records.hpp"

namespace ls::server {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using longshot::ERROR_CODE;

/// A cluster made by scripts/pg-throwaway.sh with a state file of its own, so that it stands
/// beside the cluster the other tests share.
class PrivateCluster {
 public:
  PrivateCluster() {
    state_ = dir_.path() + "/cluster.state";
    const std::string out = dir_.path() + "/cluster.out";
    const std::string cmd = "LONGSHOT_PG_STATE_FILE='" + state_ +
                            "' bash -c 'source \"" LONGSHOT_SOURCE_DIR
                            "/scripts/pg-throwaway.sh\" start >/dev/null && echo \"$LONGSHOT_TEST_PG_URL\" &&"
                            " echo \"$LONGSHOT_PG_THROWAWAY_DIR\"' > '" +
                            out + "' 2>&1";
    if (std::system(cmd.c_str()) != 0) return;
    std::ifstream in(out);
    std::getline(in, url_);
    std::getline(in, folder_);
  }
  ~PrivateCluster() {
    if (folder_.empty()) return;
    signalAll(SIGCONT);
    const std::string cmd = "LONGSHOT_PG_STATE_FILE='" + state_ + "' LONGSHOT_PG_THROWAWAY_DIR='" + folder_ +
                            "' '" LONGSHOT_SOURCE_DIR "/scripts/pg-throwaway.sh' stop >/dev/null 2>&1";
    [[maybe_unused]] const int rc = std::system(cmd.c_str());
  }
  PrivateCluster(const PrivateCluster&) = delete;
  PrivateCluster& operator=(const PrivateCluster&) = delete;

  const std::string& url() const { return url_; }

  /// Sends `sig` to the postmaster and every process it started.
  void signalAll(int sig) {
    std::ifstream pidFile(folder_ + "/data/postmaster.pid");
    pid_t postmaster = 0;
    pidFile >> postmaster;
    if (postmaster <= 0) return;
    kill(postmaster, sig);
    DIR* proc = opendir("/proc");
    while (dirent* e = proc ? readdir(proc) : nullptr) {
      const pid_t pid = std::atoi(e->d_name);
      if (pid <= 0) continue;
      std::ifstream stat("/proc/" + std::string(e->d_name) + "/stat");
      std::string text((std::istreambuf_iterator<char>(stat)), {});
      // pid (comm) state ppid ...: the name may hold blanks, so read after its ")".
      const size_t close = text.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(text.substr(close + 1));
      char state = 0;
      pid_t parent = 0;
      rest >> state >> parent;
      if (parent == postmaster) kill(pid, sig);
    }
    if (proc) closedir(proc);
  }

 private:
  test::TempDir dir_;
  std::string state_, url_, folder_;
};

class FrozenStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string(LONGSHOT_SERVER_EXE).empty()) GTEST_SKIP() << "longshot-server is not built here";
    cluster_ = std::make_unique<PrivateCluster>();
    if (cluster_->url().empty()) {
      if (std::getenv("CI")) FAIL() << "no PostgreSQL cluster could be made (scripts/pg-throwaway.sh)";
      GTEST_SKIP() << "no PostgreSQL server binaries: the frozen-store test is skipped";
    }
    server_ = std::make_unique<test::ServerProcess>(
        std::vector<std::string>{"--port", "0", "--db", cluster_->url(), "--threads", "2", "--db-timeout-ms",
                                 "1000", "--read-deadline-ms", "300", "--db-connections", "2"},
        dir_.path() + "/server.log");
    ASSERT_GT(server_->port(), 0) << "the server did not start";
    base_ = "http://127.0.0.1:" + std::to_string(server_->port());
  }

  void TearDown() override {
    if (cluster_) cluster_->signalAll(SIGCONT);
    server_.reset();
  }

  struct Timed {
    test::Client::Response response;
    double ms;
  };
  Timed post(test::Client& client, const char* function, const std::string& json) {
    const auto t0 = Clock::now();
    auto r =
        client.post(base_ + "/Server/WebService/main.asmx/" + function, wire::encodeRequestBody(aes_, json));
    return {r, std::chrono::duration<double, std::milli>(Clock::now() - t0).count()};
  }
  Timed health(test::Client& client) {
    const auto t0 = Clock::now();
    auto r = client.get(base_ + "/health");
    return {r, std::chrono::duration<double, std::milli>(Clock::now() - t0).count()};
  }
  /// Polls /health until it answers `status` (true) or `within` passes (false).
  bool healthBecomes(test::Client& client, long status, std::chrono::milliseconds within) {
    const auto until = Clock::now() + within;
    while (Clock::now() < until) {
      if (health(client).response.status == status) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

  test::TempDir dir_;
  std::unique_ptr<PrivateCluster> cluster_;
  std::unique_ptr<test::ServerProcess> server_;
  std::string base_;
  wire::Aes aes_;
};

TEST_F(FrozenStoreTest, TheServerKeepsAnsweringWhileThePostgresClusterIsFrozenAndRecoversAfter) {
  test::Client uploader("127.0.0.2"), sniper("127.0.0.3"), newcomer("127.0.0.4");
  const std::string run = sampleRunOfSize(20'000, 7);
  auto up = post(uploader, "SaveDataRunner", test::saveRequestJson(run, 0, 16));
  ASSERT_EQ(test::decodeReply<longshot::ExDataBase>(up.response.body).ErrorCode, ERROR_CODE::OK);
  // Handed out once: its reply is in the cache now.
  auto got = post(sniper, "GetDataRunner", test::getRequestJson(0, 16));
  ASSERT_EQ(test::decodeReply<longshot::GetDataDataRunnerResponse>(got.response.body).data, run);
  ASSERT_EQ(health(sniper).response.status, 200);

  cluster_->signalAll(SIGSTOP);

  // Hand-outs go on from the cache, each within its read deadline (300 ms) and far from the
  // store's own time-out; a loaded machine gets a wide margin.
  for (test::Client* c : {&sniper, &newcomer}) {
    auto r = post(*c, "GetDataRunner", test::getRequestJson(0, 16));
    EXPECT_EQ(r.response.status, 200);
    EXPECT_EQ(test::decodeReply<longshot::GetDataDataRunnerResponse>(r.response.body).data, run);
    EXPECT_LT(r.ms, 3000.0);
  }
  auto h = health(newcomer);
  EXPECT_TRUE(h.response.status == 200 || h.response.status == 503);
  EXPECT_LT(h.ms, 1000.0) << "/health waited on the frozen store";
  // The list and uploads need the store: they are told so, within the store's time-out.
  auto list = post(sniper, "ListRuns", [] {
    longshot::ListRunsRequest r;
    r.GameVersion = 16;
    r.PageSize = 10;
    return ls::json::toText(r);
  }());
  EXPECT_EQ(test::decodeReply<longshot::ExDataBase>(list.response.body).ErrorCode, ERROR_CODE::UNKNOW_ERROR);
  EXPECT_LT(list.ms, 3000.0);
  auto frozenUpload = post(uploader, "SaveDataRunner", test::saveRequestJson(sampleRun(8), 0, 16));
  EXPECT_EQ(test::decodeReply<longshot::ExDataBase>(frozenUpload.response.body).ErrorCode,
            ERROR_CODE::UNKNOW_ERROR);
  EXPECT_LT(frozenUpload.ms, 5000.0);
  EXPECT_TRUE(healthBecomes(newcomer, 503, 10s)) << "/health never said degraded";
  EXPECT_NE(health(newcomer).response.body.find("degraded"), std::string::npos);

  cluster_->signalAll(SIGCONT);

  EXPECT_TRUE(healthBecomes(newcomer, 200, 20s)) << "/health did not recover";
  auto again = post(uploader, "SaveDataRunner", test::saveRequestJson(sampleRun(9), 0, 16));
  EXPECT_EQ(test::decodeReply<longshot::ExDataBase>(again.response.body).ErrorCode, ERROR_CODE::OK);
  EXPECT_EQ(server_->terminate(20s), 0);
}

}  // namespace
}  // namespace ls::server
