// Three servers on one PostgreSQL behind HAProxy, as scripts/cluster.sh starts them, each
// re-simulating uploads with a pool of verifiers of its own: real runs uploaded through the proxy
// are verified and handed out by every server (a forged one refused by each), a client's limits
// hold however its requests are spread, every server stays in rotation with its own limits while
// PostgreSQL is away, a server killed under upload load loses no acknowledged upload, and a
// rolling restart of every server loses no request.
#include <gtest/gtest.h>

#include <mutex>

#include "cluster_fixture.hpp"
#include "run_hash.hpp"

namespace ls::cluster::test {
namespace {

using longshot::ERROR_CODE;

/// The calls as a client of this build sends them (the verifiers know its version's level only).
std::string uploadOf(const std::string& run) {
  return server::test::saveRequestJson(run, 0, longshot::kGameVersion);
}
std::string handOut() {
  return server::test::getRequestJson(0, longshot::kGameVersion);
}

std::string hexHash(const std::string& run) {
  const auto hash = server::detail::hashRun(run);
  std::string out;
  char buf[3];
  for (uint8_t b : *hash) {
    std::snprintf(buf, sizeof buf, "%02x", b);
    out += buf;
  }
  return out;
}

class ClusterTest : public ::testing::Test {
 protected:
  void start(const std::vector<std::string>& serverArgs, bool ownDatabase = false) {
    for (const char* program : {"haproxy", "curl", "taskset"}) {
      if (haveProgram(program)) continue;
      // CI installs them; elsewhere a missing one is no fault of the servers.
      if (std::getenv("CI")) FAIL() << program << " is not installed";
      GTEST_SKIP() << program << " is not installed (scripts/install-deps.sh)";
    }
    ASSERT_TRUE(RealRuns::get().ok()) << "longshot-sim recorded no run";
    // Every server re-simulates uploads with a pool of verifier processes of its own.
    std::vector<std::string> args = {"--verifiers", "2"};
    args.insert(args.end(), serverArgs.begin(), serverArgs.end());
    std::string error;
    cluster_ = std::make_unique<Cluster>(3, args, error, ownDatabase);
    ASSERT_TRUE(cluster_->started()) << error;
  }

  static std::string run(size_t k) { return RealRuns::get().run(k); }

  std::unique_ptr<Cluster> cluster_;
};

TEST_F(ClusterTest, RunsUploadedThroughTheProxyAreHandedOutByEveryServer) {
  start({});
  // Six players: one uploader may hold five of the hundred candidates, so all six runs are
  // handed out only if the servers tell the players apart behind HAProxy.
  std::set<std::string> uploaded, storedBy;
  for (int i = 0; i < 6; ++i) {
    Client player("127.0.1." + std::to_string(i + 1));
    const std::string text = run(static_cast<size_t>(i));
    const Outcome o = Cluster::call(player, cluster_->url(), "SaveDataRunner", uploadOf(text));
    ASSERT_TRUE(o.ok()) << o.status << " " << o.errorMessage;
    uploaded.insert(text);
    storedBy.insert(o.instance);
  }
  EXPECT_EQ(storedBy.size(), 3u) << "HAProxy spread the uploads";
  for (int i = 1; i <= 3; ++i)
    EXPECT_EQ(cluster_->verifierProcesses(i), 2) << "server " << i << "'s own pool";
  // A run cut short of the finish reads as a run but does not finish: every server's verifiers
  // refuse it, and it is stored nowhere.
  longshot::ReplayData cut = *longshot::ReadReplayText(run(0)).record;
  cut.frames.resize(cut.frames.size() / 2);
  cut.frames.push_back({cut.frames.back().tick + 1, longshot::RunnerState::idle, std::nullopt});
  std::set<std::string> refusedBy;
  for (int i = 0; i < 3; ++i) {
    Client forger("127.0.1.50");
    const Outcome o =
        Cluster::call(forger, cluster_->url(), "SaveDataRunner", uploadOf(longshot::ToReplayText(cut)));
    EXPECT_EQ(o.errorMessage, "RUN_REJECTED");
    refusedBy.insert(o.instance);
  }
  EXPECT_EQ(refusedBy.size(), 3u);
  EXPECT_EQ(storedHashes(cluster_->database()).size(), uploaded.size());
  // Every server hands out every run, whichever server stored it (the others read them from the
  // store within about a second).
  Client sniper("127.0.1.100");
  std::map<std::string, std::set<std::string>> handedOut;
  auto allSeen = [&] {
    if (handedOut.size() < 3) return false;
    for (const auto& [instance, runs] : handedOut)
      if (runs != uploaded) return false;
    return true;
  };
  const auto deadline = Clock::now() + 20s;
  while (!allSeen() && Clock::now() < deadline) {
    const Outcome o = Cluster::call<longshot::GetDataDataRunnerResponse>(sniper, cluster_->url(),
                                                                         "GetDataRunner", handOut());
    ASSERT_TRUE(o.ok());
    if (uploaded.count(o.data)) handedOut[o.instance].insert(o.data);
  }
  EXPECT_TRUE(allSeen());
  for (const auto& [instance, runs] : handedOut) EXPECT_EQ(runs.size(), uploaded.size()) << instance;
}

TEST_F(ClusterTest, OneAddressGetsNoMoreThanItsLimitsBySpreadingItsRequestsOverTheServers) {
  start({"--upload-burst", "4", "--upload-per-minute", "1", "--queries-burst", "6", "--queries-per-minute",
         "1"});
  Client player("127.0.2.1");
  int stored = 0, limited = 0;
  std::set<std::string> refusedBy;
  for (int i = 0; i < 12; ++i) {
    // What the client writes into the forwarding header itself proves nothing.
    if (i == 6) player.addHeader("X-Forwarded-For: 198.51.100." + std::to_string(i));
    const Outcome o =
        Cluster::call(player, cluster_->url(), "SaveDataRunner", uploadOf(run(static_cast<size_t>(100 + i))));
    stored += o.ok();
    if (o.status == 429) {
      ++limited;
      refusedBy.insert(o.instance);
      EXPECT_EQ(o.errorMessage, "UPLOAD_RATE_LIMITED");
    }
  }
  EXPECT_EQ(stored, 4) << "the burst of one client, not one per server";
  EXPECT_EQ(limited, 8);
  EXPECT_EQ(refusedBy.size(), 3u) << "every server refused it";
  longshot::ListRunsRequest list;
  list.PageSize = 5;
  int pages = 0;
  for (int i = 0; i < 12; ++i)
    pages += Cluster::call(player, cluster_->url(), "ListRuns", ls::json::toText(list)).ok();
  EXPECT_EQ(pages, 6);
  // A server trusts the forwarding header from HAProxy alone: straight to a server, a peer
  // claiming to be other clients is still itself.
  Client direct("127.0.2.9");
  int directStored = 0;
  for (int i = 0; i < 6; ++i) {
    Client claimed("127.0.2.9");
    claimed.addHeader("X-Forwarded-For: 203.0.113." + std::to_string(i));
    directStored += Cluster::call(claimed, cluster_->instanceUrl(1 + i % 3), "SaveDataRunner",
                                  uploadOf(run(static_cast<size_t>(200 + i))))
                        .ok();
  }
  EXPECT_EQ(directStored, 4);
}

TEST_F(ClusterTest, WhilePostgreSqlIsAwayEveryServerStaysInRotationAndKeepsItsOwnLimits) {
  start({"--queries-burst", "2", "--queries-per-minute", "1", "--db-timeout-ms", "1000", "--read-deadline-ms",
         "300"},
        true);
  Client sniper("127.0.5.1");
  ASSERT_TRUE(Cluster::call(sniper, cluster_->url(), "SaveDataRunner", uploadOf(run(300))).ok());
  cluster_->signalDatabase(SIGSTOP);
  // Hand-outs go on (a cached run or the seed), through every server.
  std::set<std::string> answering;
  for (int i = 0; i < 30; ++i) {
    const Outcome o = Cluster::call<longshot::GetDataDataRunnerResponse>(sniper, cluster_->url(),
                                                                         "GetDataRunner", handOut());
    EXPECT_TRUE(o.ok()) << i;
    answering.insert(o.instance);
  }
  EXPECT_EQ(answering.size(), 3u);
  // Their health says degraded, and HAProxy keeps them all.
  Client direct("127.0.5.2");
  EXPECT_TRUE(server::test::eventually([&] {
    return direct.get(cluster_->instanceUrl(1) + "/health").find("degraded") != std::string::npos;
  }));
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(cluster_->proxyStatus(i).substr(0, 2), "UP") << i;
  // Each server counts one client's queries by itself now: two each, six in all.
  Client player("127.0.5.3");
  longshot::ListRunsRequest list;
  list.PageSize = 5;
  int limited = 0;
  for (int i = 0; i < 12; ++i)
    limited += Cluster::call(player, cluster_->url(), "ListRuns", ls::json::toText(list)).status == 429;
  EXPECT_EQ(limited, 6);
  cluster_->signalDatabase(SIGCONT);
}

/// Players uploading runs of their own as fast as they are answered, each run sent again until
/// it is acknowledged (the game's retry), every acknowledged run kept with its hash.
class Uploaders {
 public:
  /// Player p's n-th run is real run `first` + n * players + p (runs past the last come round
  /// again: stored already, they are acknowledged all the same).
  Uploaders(const std::string& url, int players, bool retry, size_t first) {
    for (int p = 0; p < players; ++p) {
      threads_.emplace_back([this, url, p, players, retry, first] {
        Client player("127.0.3." + std::to_string(p + 1));
        const RealRuns& runs = RealRuns::get();
        for (size_t n = 0; !stop_; ++n) {
          const size_t k = first + n * static_cast<size_t>(players) + static_cast<size_t>(p);
          const std::string run = runs.run(k % runs.count());
          for (;;) {
            const Outcome o = Cluster::call(player, url, "SaveDataRunner", uploadOf(run));
            if (o.ok()) {
              std::lock_guard lock(mutex_);
              acknowledged_.insert(hexHash(run));
              break;
            }
            ++failures_;
            if (!retry || hardStop_) break;
            std::this_thread::sleep_for(20ms);
          }
        }
      });
    }
  }
  ~Uploaders() { finish(); }

  /// Lets each player finish the run it is at (retrying it as long as need be, within a bound).
  void finish() {
    stop_ = true;
    std::thread watchdog([this] {
      const auto until = Clock::now() + 30s;
      while (!joined_ && Clock::now() < until) std::this_thread::sleep_for(10ms);
      hardStop_ = true;
    });
    for (auto& t : threads_)
      if (t.joinable()) t.join();
    joined_ = true;
    watchdog.join();
  }

  std::set<std::string> acknowledged() {
    std::lock_guard lock(mutex_);
    return acknowledged_;
  }
  int failures() const { return failures_; }
  bool gaveUp() const { return hardStop_ && !joined_; }

 private:
  std::atomic<bool> stop_{false}, hardStop_{false}, joined_{false};
  std::atomic<int> failures_{0};
  std::mutex mutex_;
  std::set<std::string> acknowledged_;
  std::vector<std::thread> threads_;
};

TEST_F(ClusterTest, AServerKilledUnderUploadLoadLosesNoAcknowledgedUpload) {
  start({"--upload-per-minute", "0"});
  Uploaders players(cluster_->url(), 6, true, 1000);
  std::this_thread::sleep_for(1s);
  const size_t before = players.acknowledged().size();
  ASSERT_TRUE(cluster_->instance(2, "kill"));
  std::this_thread::sleep_for(1500ms);
  players.finish();
  const std::set<std::string> acked = players.acknowledged();
  ASSERT_GT(before, 0u);
  EXPECT_GT(acked.size(), before) << "uploads went on without the killed server";
  const std::set<std::string> stored = storedHashes(cluster_->database());
  std::vector<std::string> lost;
  std::set_difference(acked.begin(), acked.end(), stored.begin(), stored.end(), std::back_inserter(lost));
  EXPECT_TRUE(lost.empty()) << lost.size() << " acknowledged uploads are not in the store";
  // How the kill showed: requests HAProxy sent again itself, and those the players sent again.
  RecordProperty("uploads_acknowledged", static_cast<int>(acked.size()));
  RecordProperty("client_retries", players.failures());
  RecordProperty("proxy_retries", static_cast<int>(cluster_->proxyCounter("wretr")));
  RecordProperty("proxy_redispatches", static_cast<int>(cluster_->proxyCounter("wredis")));
  std::printf(
      "kill -9 under upload load: %zu uploads acknowledged, %d sent again by the players, %ld retried "
      "and %ld redispatched by HAProxy\n",
      acked.size(), players.failures(), cluster_->proxyCounter("wretr"), cluster_->proxyCounter("wredis"));
  // The killed server comes back on its port and takes its share again.
  ASSERT_TRUE(cluster_->instance(2, "start"));
}

TEST_F(ClusterTest, ARollingRestartOfEveryServerLosesNoRequest) {
  start({"--upload-per-minute", "0", "--queries-per-minute", "0"});
  std::atomic<bool> stop{false};
  std::atomic<int> requests{0}, failed{0};
  std::mutex mutex;
  std::vector<std::string> failures;
  std::vector<std::thread> players;
  Uploaders uploaders(cluster_->url(), 2, false, 3000);  // never sent again: a failure is a loss
  for (int p = 0; p < 4; ++p) {
    players.emplace_back([&, p] {
      Client player("127.0.4." + std::to_string(p + 1));
      longshot::ListRunsRequest list;
      list.PageSize = 10;
      while (!stop) {
        const Outcome o = p % 2 ? Cluster::call(player, cluster_->url(), "ListRuns", ls::json::toText(list))
                                : Cluster::call<longshot::GetDataDataRunnerResponse>(
                                      player, cluster_->url(), "GetDataRunner", handOut());
        ++requests;
        if (!o.ok()) {
          ++failed;
          std::lock_guard lock(mutex);
          failures.push_back(std::to_string(o.status) + " from " + o.instance + " " + o.errorMessage);
        }
      }
    });
  }
  std::this_thread::sleep_for(300ms);
  for (int i = 1; i <= 3; ++i) {
    ASSERT_TRUE(cluster_->instance(i, "stop"));
    ASSERT_TRUE(cluster_->instance(i, "start"));
  }
  std::this_thread::sleep_for(300ms);
  stop = true;
  for (auto& t : players) t.join();
  uploaders.finish();
  EXPECT_EQ(failed.load(), 0) << (failures.empty() ? "" : failures.front());
  EXPECT_EQ(uploaders.failures(), 0);
  // Each server was out of HAProxy's rotation before it stopped accepting: no request had to be
  // sent again, or elsewhere.
  EXPECT_EQ(cluster_->proxyCounter("wretr"), 0);
  EXPECT_EQ(cluster_->proxyCounter("wredis"), 0);
  EXPECT_GT(requests.load(), 100);
  std::printf("rolling restart of 3 servers: %d queries and %zu uploads, %d failed\n", requests.load(),
              uploaders.acknowledged().size(), failed.load() + uploaders.failures());
  const std::set<std::string> stored = storedHashes(cluster_->database());
  for (const std::string& h : uploaders.acknowledged()) EXPECT_TRUE(stored.count(h)) << h;
}

}  // namespace
}  // namespace ls::cluster::test
