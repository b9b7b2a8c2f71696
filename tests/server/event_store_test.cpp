// The event store contract on every backend (SQLite always, PostgreSQL when
// LONGSHOT_TEST_PG_URL names a server): batches stored once, counted by name, pruned, kept
// across reopening, beside the runs at the same location.
#include <gtest/gtest.h>

#include <thread>

#include "backend_test.hpp"
#include "helpers.hpp"
#include "ls/server/event_store.hpp"
#include "ls/server/run_store.hpp"

namespace ls::server {
namespace {

using test::Backend;

// Holds the event store to one set of checks on each backend, then runs the report command on a
// SQLite store. The fixture opens store_ at the location its base class has prepared; tests save
// batches made by batchOf() and read them back as totals and counts by name. Session and sequence
// number together identify an event, so a test that wants new events changes one of the two.
EventBatch batchOf(const std::string& session,
                   std::initializer_list<std::pair<int64_t, const char*>> events) {
  EventBatch b;
  b.gid = 3;
  b.gameVersion = 16;
  b.uploader = "192.0.2.1";
  // The last field grows with seq, so a higher number is also a later event.
  for (const auto& [seq, name] : events)
    b.events.push_back({name, session, seq, 638'000'000'000'000'000 + seq});
  return b;
}

class EventStoreTest : public test::BackendTest {
 protected:
  EventStoreTest() : BackendTest("store.sqlite") {}

  // Called by the base's SetUp() once location_ is set, and not at all when the PostgreSQL half is
  // skipped.
  void SetUpStore() override {
    std::string error;
    store_ = openEventStore(location_, &error);
    ASSERT_TRUE(store_) << error;
  }
  // A name with no stored events counts as 0.
  int64_t named(const char* name) {
    auto c = store_->countByName();
    EXPECT_TRUE(c.ok);
    auto it = c.value->find(name);
    return it == c.value->end() ? 0 : it->second;
  }

  // Destroyed before the base's members, so the store is closed before its folder or schema is
  // removed.
  std::unique_ptr<EventStore> store_;
};

TEST_P(EventStoreTest, ABatchIsStoredOnceAndCountedByName) {
  // Starts at a value no count can have, so the check below proves that save() wrote it.
  int64_t added = -1;
  EXPECT_EQ(store_->save(batchOf("s1", {{1, "play_runner"}, {2, "win_runner"}, {3, "play_runner"}}), &added),
            SaveOutcome::Stored);
  EXPECT_EQ(added, 3);
  // Sent again after a lost reply, with one event more: only the new one is added.
  EXPECT_EQ(store_->save(batchOf("s1", {{2, "win_runner"}, {3, "play_runner"}, {4, "lose_runner"}}), &added),
            SaveOutcome::Stored);
  EXPECT_EQ(added, 1);
  // The same numbers in another session are other events.
  EXPECT_EQ(store_->save(batchOf("s2", {{1, "play_sniper"}}), &added), SaveOutcome::Stored);
  EXPECT_EQ(added, 1);
  // Seven events were sent and two were repeats: 3 + 1 + 1 = 5.
  EXPECT_EQ(store_->count(), 5);
  EXPECT_EQ(named("play_runner"), 2);
  EXPECT_EQ(named("win_runner"), 1);
  EXPECT_EQ(named("lose_runner"), 1);
  EXPECT_EQ(named("play_sniper"), 1);
}

TEST_P(EventStoreTest, BatchesSavedFromManyThreadsAreAllStoredAndTold) {
  // Atomic, so the count holds whichever threads run the callbacks.
  std::atomic<int> told{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      // Each thread has its own session and numbers 1 to 10, so no event repeats and each save
      // must add exactly one.
      for (int i = 0; i < 10; ++i)
        store_->saveAsync(batchOf("t" + std::to_string(t), {{i + 1, "win_sniper"}}),
                          [&](SaveOutcome o, int64_t n) {
                            EXPECT_EQ(o, SaveOutcome::Stored);
                            EXPECT_EQ(n, 1);
                            ++told;
                          });
    });
  for (auto& t : threads) t.join();
  // Drained after the joins, when all 40 saves have been handed over. The callbacks refer to
  // `told`, so they must have run before it is read and goes out of scope.
  store_->drainAsync();
  EXPECT_EQ(told.load(), 40);
  EXPECT_EQ(named("win_sniper"), 40);
}

TEST_P(EventStoreTest, PruningKeepsTheNewestEventsAndReopeningKeepsTheRest) {
  for (int i = 0; i < 12; ++i) store_->save(batchOf("p", {{i + 1, "play_runner"}}));
  EventRetention keep;
  keep.keepEvents = 5;
  // 12 stored less 5 kept leaves 7 to remove; the last argument caps one call at 4, so the calls
  // remove 4, 3 and 0.
  EXPECT_EQ(store_->prune(keep, 0, 4), 4);
  EXPECT_EQ(store_->prune(keep, 0, 4), 3);
  EXPECT_EQ(store_->prune(keep, 0, 4), 0);
  // Closed first, so the count below comes from what was stored and not from the old object.
  store_.reset();
  store_ = openEventStore(location_);
  ASSERT_TRUE(store_);
  EXPECT_EQ(store_->count(), 5);
}

TEST_P(EventStoreTest, EventsAndRunsShareTheirLocationWithoutTouchingEachOther) {
  auto runs = openRunStore(location_);
  ASSERT_TRUE(runs);
  ASSERT_EQ(runs->save(sampleRun(1), 1), SaveOutcome::Stored);
  store_->save(batchOf("x", {{1, "win_runner"}}));
  EXPECT_EQ(runs->count(), 1);
  EXPECT_EQ(store_->count(), 1);
  // The run store's schema version must read the same with events stored beside the runs.
  EXPECT_EQ(probeRunStore(location_), kSchemaVersion);
}

INSTANTIATE_TEST_SUITE_P(Backends, EventStoreTest, test::kBackends, test::backendName);

}  // namespace
}  // namespace ls::server

namespace ls::server {
namespace {

TEST(ReportCommand, PrintsTheRunsByVerdictAndWinsAndLossesPerRoleFromTheStoredEvents) {
  if (std::string(LONGSHOT_SERVER_EXE).empty()) GTEST_SKIP() << "longshot-server is not built here";
  test::TempDir dir;
  const std::string location = "sqlite:" + dir.path() + "/runs.sqlite";
  {
    auto events = openEventStore(location);
    ASSERT_TRUE(events);
    events->save(batchOf("a", {{1, "play_runner"},
                               {2, "win_runner"},
                               {3, "play_runner"},
                               {4, "lose_runner"},
                               {5, "play_runner"},
                               {6, "win_runner"},
                               {7, "play_sniper"},
                               {8, "lose_sniper"}}));
    auto runs = openRunStore(location);
    ASSERT_TRUE(runs);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(runs->save(sampleRun(i), 0), SaveOutcome::Stored);
    // Stored before uploads were verified: two of them get their verdict, one waits.
    for (int i = 3; i < 6; ++i) ASSERT_EQ(runs->save(RunUpload{sampleRun(i), 0, ""}), SaveOutcome::Stored);
    const auto waiting = runs->unverified(0, 10);
    ASSERT_TRUE(waiting.ok && waiting.value->size() == 3);
    ASSERT_TRUE(runs->setVerdicts(
        {{(*waiting.value)[0].id, "never-finishes", -1}, {(*waiting.value)[1].id, "finishes", 40}}));
  }
  const auto [status, out] = test::runServerOnce({"report", "--db", location});
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("(6 runs, 8 events)"), std::string::npos) << out;
  EXPECT_NE(out.find("runs finishes: 4 (handed out)"), std::string::npos) << out;
  EXPECT_NE(out.find("runs never-finishes: 1 (hidden)"), std::string::npos) << out;
  EXPECT_NE(out.find("runs unverified: 1 (hidden until verified)"), std::string::npos) << out;
  EXPECT_NE(out.find("runner: 2 wins, 1 loss (3 battles started)"), std::string::npos) << out;
  EXPECT_NE(out.find("sniper: 0 wins, 1 loss (1 battle started)"), std::string::npos) << out;

  const auto [missing, says] =
      test::runServerOnce({"report", "--db", "sqlite:" + dir.path() + "/none.sqlite"});
  EXPECT_EQ(missing, 1);
  EXPECT_NE(says.find("no store"), std::string::npos) << says;
}

}  // namespace
}  // namespace ls::server
