// What servers on one store share: the service asks the shared buckets about what its own limits
// let through and takes a retention turn (on a scripted shared state), and the PostgreSQL state
// itself: buckets per client and per network counted across servers, the retention turn one
// server's at a time, and a database that fails a batch answered as not knowing.
#include <gtest/gtest.h>

#include <array>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "front_fixture.hpp"
#include "ls/server/cluster_state.hpp"
#include "ls/server/service.hpp"

namespace ls::server {
namespace {

using longshot::ERROR_CODE;
using namespace std::chrono_literals;

/// A shared state that answers what the test says and records what it was asked.
class ScriptedCluster final : public ClusterState {
 public:
  void take(SharedLimit which, const RateLimit&, std::string_view clientKey, Done done) override {
    Verdict v;
    {
      std::lock_guard lock(m);
      asked.emplace_back(which, std::string(clientKey));
      v = verdict;
    }
    // From another thread, as the real one answers.
    std::lock_guard lock(m);
    answering.emplace_back([done = std::move(done), v] { done(v); });
  }
  ~ScriptedCluster() override { drain(); }
  bool beginTurn(Turn which, std::chrono::milliseconds) override {
    std::lock_guard lock(m);
    const auto k = static_cast<size_t>(which);
    ++turnsAsked[k];
    return grantTurns[k];
  }
  void endTurn(Turn which) override {
    std::lock_guard lock(m);
    ++turnsEnded[static_cast<size_t>(which)];
  }
  int turnsAskedFor(Turn which) {
    std::lock_guard lock(m);
    return turnsAsked[static_cast<size_t>(which)];
  }
  int turnsEndedFor(Turn which) {
    std::lock_guard lock(m);
    return turnsEnded[static_cast<size_t>(which)];
  }
  void grant(Turn which) {
    std::lock_guard lock(m);
    grantTurns[static_cast<size_t>(which)] = true;
  }
  void drain() override {
    std::vector<std::thread> all;
    {
      std::lock_guard lock(m);
      all.swap(answering);
    }
    for (auto& t : all) t.join();
  }
  Counts counts() const override { return {}; }

  std::mutex m;
  std::vector<std::thread> answering;
  Verdict verdict = Verdict::Allowed;
  std::vector<std::pair<SharedLimit, std::string>> asked;
  std::array<bool, 2> grantTurns{};  // by Turn
  std::array<int, 2> turnsAsked{}, turnsEnded{};
};

class SharedLimitsTest : public ::testing::Test {
 protected:
  void start(ServiceOptions o) {
    service_.reset();
    store_.reset();
    store_ = openRunStore("sqlite:" + dir_.path() + "/runs.sqlite");
    ASSERT_TRUE(store_);
    o.events = openEventStore("sqlite:" + dir_.path() + "/runs.sqlite");
    o.cluster = cluster_;
    o.verifier = acceptingVerifier();
    o.refreshMs = 0;
    service_ = Service::create(store_, aes_, sampleRun(424242, 3), o);
    ASSERT_TRUE(service_);
  }

  /// The asynchronous path, as the HTTP front calls it.
  Reply call(const char* function, const std::string& json, const char* from) {
    std::promise<Reply> reply;
    service_->callAsync(function, wire::encodeRequestBody(aes_, json), CallContext{from},
                        [&reply](Reply r) { reply.set_value(std::move(r)); });
    auto f = reply.get_future();
    EXPECT_EQ(f.wait_for(10s), std::future_status::ready);
    return f.get();
  }

  static std::string eventsJson(int seq) {
    longshot::LogEventsRequest r;
    longshot::AnalyticsEvent e;
    e.name = "play_runner";
    e.session = "s1";
    e.seq = seq;
    e.time = 638'000'000'000'000'000;
    r.events = {e};
    return ls::json::toText(r);
  }

  test::TempDir dir_;
  wire::Aes aes_;
  std::shared_ptr<ScriptedCluster> cluster_ = std::make_shared<ScriptedCluster>();
  std::shared_ptr<RunStore> store_;
  std::unique_ptr<Service> service_;
};

TEST_F(SharedLimitsTest, EveryLimitedFunctionAsksTheSharedBucketsAndARefusalIsTheLimitsOwn) {
  start({});
  longshot::ListRunsRequest list;
  list.PageSize = 5;
  longshot::GetRunRequest chosen;
  chosen.ID = 1;
  struct Case {
    const char* function;
    std::string json;
    SharedLimit which;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"SaveDataRunner", test::saveRequestJson(sampleRun(1)), SharedLimit::Uploads,
       std::string(kUploadRateKey)},
      {"ListRuns", ls::json::toText(list), SharedLimit::Queries, std::string(kQueryRateKey)},
      {"GetRun", ls::json::toText(chosen), SharedLimit::Queries, std::string(kQueryRateKey)},
      {"LogEvents", eventsJson(1), SharedLimit::Events, std::string(kEventRateMessage)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.function);
    cluster_->asked.clear();
    cluster_->verdict = ClusterState::Verdict::Refused;
    const Reply refused = call(c.function, c.json, "198.51.100.7");
    EXPECT_EQ(refused.status, 429);
    EXPECT_EQ(test::decodeReply<longshot::ExDataBase>(refused.bytes()).ErrorMessage, c.message);
    ASSERT_EQ(cluster_->asked.size(), 1u);
    EXPECT_EQ(cluster_->asked[0], std::make_pair(c.which, std::string("198.51.100.7")));
    // Not knowing (the database away) leaves the server's own verdict standing.
    cluster_->verdict = ClusterState::Verdict::Unknown;
    EXPECT_EQ(call(c.function, c.json, "198.51.100.7").status, 200);
  }
  EXPECT_EQ(store_->count(), 1) << "the refused upload was not stored, the allowed one was";
}

TEST_F(SharedLimitsTest, WhatTheServersOwnLimitRefusesIsNeverAskedAboutAndUnsharedLimitsAskNothing) {
  ServiceOptions o;
  o.uploadRate = {2, 1};
  start(o);
  for (int i = 0; i < 3; ++i) call("SaveDataRunner", test::saveRequestJson(sampleRun(i)), "198.51.100.8");
  EXPECT_EQ(cluster_->asked.size(), 2u) << "the third was refused here, at no cost to the database";
  EXPECT_EQ(store_->count(), 2);

  o.shareLimits = false;
  start(o);
  cluster_->asked.clear();
  cluster_->verdict = ClusterState::Verdict::Refused;
  EXPECT_EQ(call("SaveDataRunner", test::saveRequestJson(sampleRun(9)), "198.51.100.9").status, 200);
  EXPECT_TRUE(cluster_->asked.empty());
}

TEST_F(SharedLimitsTest, BackgroundRetentionRunsOnlyOnTheServersTurn) {
  ServiceOptions o;
  o.retention.keepRuns = 1;
  o.pruneIntervalMs = 10;
  start(o);
  for (int i = 0; i < 3; ++i) store_->save(shownUpload(RunUpload{sampleRun(i), 1, {}}));
  ASSERT_TRUE(test::eventually([&] { return cluster_->turnsAskedFor(Turn::Retention) >= 3; }));
  EXPECT_EQ(store_->count(), 3) << "another server's turn: nothing pruned here";
  cluster_->grant(Turn::Retention);
  ASSERT_TRUE(test::eventually([&] { return store_->count() == 1; }));
  ASSERT_TRUE(test::eventually([&] { return cluster_->turnsEndedFor(Turn::Retention) >= 1; }))
      << "a pass taken is given back";
}

TEST_F(SharedLimitsTest, RunsStoredBeforeVerificationAreVerifiedOnlyOnTheServersTurn) {
  ServiceOptions o;
  o.verifyPauseMs = 1;
  o.verifyRescanMs = 10;
  start(o);
  // Stored by a server that did not verify: no verdict yet.
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(store_->save(RunUpload{sampleRun(i), 0, "203.0.113.1"}), SaveOutcome::Stored);
  auto unverified = [&] {
    const auto counts = store_->verdictCounts().value.value_or(std::vector<VerdictCount>{});
    for (const VerdictCount& c : counts)
      if (c.verdict.empty()) return c.runs;
    return int64_t{0};
  };
  ASSERT_TRUE(test::eventually([&] { return cluster_->turnsAskedFor(Turn::Verification) >= 3; }));
  EXPECT_EQ(unverified(), 3) << "another server's turn: nothing verified here";
  cluster_->grant(Turn::Verification);
  ASSERT_TRUE(test::eventually([&] { return unverified() == 0; }));
  ASSERT_TRUE(test::eventually([&] { return cluster_->turnsEndedFor(Turn::Verification) >= 1; }))
      << "the turn is given back once no run is left";
}

// --- the PostgreSQL state ----------------------------------------------------------------------------

class PgClusterStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (pg_.url().empty()) GTEST_SKIP() << test::PgSchema::kSkipMessage;
    std::string error;
    a_ = openClusterState(pg_.url(), {}, &error);
    ASSERT_TRUE(a_) << error;
    b_ = openClusterState(pg_.url(), {}, &error);  // a second server on the same store
    ASSERT_TRUE(b_) << error;
  }

  test::PgSchema pg_;
  std::unique_ptr<ClusterState> a_, b_;
};

TEST_F(PgClusterStateTest, ServersCountAClientsAndItsNetworksRequestsTogether) {
  using V = ClusterState::Verdict;
  const RateLimit limit{4, 1, 2};  // four at once (a network eight), refilled by one a minute
  // One client's requests spread over both servers: four in all.
  std::vector<V> spread;
  for (int i = 0; i < 6; ++i)
    spread.push_back((i % 2 ? a_ : b_)->take(SharedLimit::Uploads, limit, "192.0.2.1"));
  EXPECT_EQ(spread, (std::vector<V>{V::Allowed, V::Allowed, V::Allowed, V::Allowed, V::Refused, V::Refused}));
  // Its network has room for one more client's four, then none for a third.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(a_->take(SharedLimit::Uploads, limit, "192.0.2.2"), V::Allowed) << i;
  EXPECT_EQ(b_->take(SharedLimit::Uploads, limit, "192.0.2.3"), V::Refused);
  // Other networks, and the same client's other limits, have buckets of their own.
  EXPECT_EQ(b_->take(SharedLimit::Uploads, limit, "198.51.100.1"), V::Allowed);
  EXPECT_EQ(b_->take(SharedLimit::Queries, limit, "192.0.2.1"), V::Allowed);
  EXPECT_EQ(a_->take(SharedLimit::Uploads, {4, 0, 2}, "192.0.2.1"), V::Allowed) << "no limit at all";
}

TEST_F(PgClusterStateTest, TakesFromManyThreadsAtOnceAreCountedExactly) {
  const RateLimit limit{25, 1, 0};
  std::atomic<int> allowed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        if ((t % 2 ? a_ : b_)->take(SharedLimit::Queries, limit, "203.0.113.5") ==
            ClusterState::Verdict::Allowed)
          ++allowed;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(allowed.load(), 25);
  EXPECT_EQ(a_->counts().unknown + b_->counts().unknown, 0u);
}

TEST_F(PgClusterStateTest, ATurnIsOneServersAtATimeAndGoesWithItsServer) {
  const auto hour = std::chrono::milliseconds(3'600'000);
  ASSERT_TRUE(a_->beginTurn(Turn::Retention, hour));
  EXPECT_FALSE(b_->beginTurn(Turn::Retention, 0ms)) << "a pass is running";
  EXPECT_TRUE(b_->beginTurn(Turn::Verification, 0ms)) << "turns of another kind are apart";
  b_->endTurn(Turn::Verification);
  a_->endTurn(Turn::Retention);
  EXPECT_FALSE(b_->beginTurn(Turn::Retention, hour)) << "a pass began within the interval";
  ASSERT_TRUE(b_->beginTurn(Turn::Retention, 0ms));
  b_.reset();  // gone in its pass, without giving the turn back
  // The database lets the lock go once it has seen the connection end.
  EXPECT_TRUE(test::eventually([&] { return a_->beginTurn(Turn::Retention, 0ms); }));
  a_->endTurn(Turn::Retention);
}

TEST_F(PgClusterStateTest, ADatabaseThatFailsTheTakesIsAnsweredAsNotKnowingForAWhile) {
  PGconn* admin = PQconnectdb(pg_.url().c_str());
  ASSERT_EQ(PQstatus(admin), CONNECTION_OK);
  PGresult* def = PQexec(admin, "SELECT pg_get_functiondef('ls_take_tokens'::regproc)");
  ASSERT_EQ(PQresultStatus(def), PGRES_TUPLES_OK);
  const std::string function = PQgetvalue(def, 0, 0);
  PQclear(def);
  PQclear(PQexec(admin, "DROP FUNCTION ls_take_tokens"));
  const RateLimit limit{4, 1, 0};
  EXPECT_EQ(a_->take(SharedLimit::Uploads, limit, "192.0.2.9"), ClusterState::Verdict::Unknown);
  EXPECT_EQ(a_->take(SharedLimit::Uploads, limit, "192.0.2.9"), ClusterState::Verdict::Unknown);
  EXPECT_EQ(a_->counts().unknown, 2u);
  PGresult* back = PQexec(admin, function.c_str());
  EXPECT_EQ(PQresultStatus(back), PGRES_COMMAND_OK) << PQerrorMessage(admin);
  PQclear(back);
  PQfinish(admin);
  EXPECT_TRUE(test::eventually([&] {
    return a_->take(SharedLimit::Uploads, limit, "192.0.2.9") == ClusterState::Verdict::Allowed;
  })) << "asked again after a pause";
}

TEST(ClusterStateOpen, ASqliteStoreHasNothingToShare) {
  test::TempDir dir;
  std::string error;
  EXPECT_EQ(openClusterState("sqlite:" + dir.path() + "/runs.sqlite", {}, &error), nullptr);
  EXPECT_TRUE(error.empty());
}

}  // namespace
}  // namespace ls::server
