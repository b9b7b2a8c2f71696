// The run store contract, run against every backend: SQLite always, PostgreSQL when
// LONGSHOT_TEST_PG_URL names a server.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "backend_test.hpp"
#include "helpers.hpp"
#include "ls/server/run_store.hpp"

#include <sqlite3.h>

namespace ls::server {
namespace {

using test::Backend;

class RunStoreTest : public test::BackendTest {
 protected:
  RunStoreTest() : BackendTest("sub/runs.sqlite") {}

  void SetUpStore() override {
    store_ = open();
    ASSERT_TRUE(store_);
  }

  std::unique_ptr<RunStore> open() {
    std::string error;
    auto s = openRunStore(location_, {}, &error);
    EXPECT_TRUE(s) << error;
    return s;
  }

  std::vector<int64_t> recentIds(int limit) {
    auto r = store_->recent(limit);
    EXPECT_TRUE(r.ok);
    std::vector<int64_t> ids;
    for (const auto& m : r.value.value_or(std::vector<RunMeta>{})) ids.push_back(m.id);
    return ids;
  }

  std::unique_ptr<RunStore> store_;
};

TEST_P(RunStoreTest, EmptyStoreHasNothingRecent) {
  EXPECT_EQ(store_->count(), 0);
  EXPECT_TRUE(recentIds(100).empty());
  auto missing = store_->load(12345);
  EXPECT_TRUE(missing.ok);
  EXPECT_FALSE(missing.value);
}

TEST_P(RunStoreTest, SameTextIsStoredOnceAndReadsBackUnchanged) {
  const std::string run = sampleRun(1);
  EXPECT_EQ(store_->save(RunUpload{run, 7, "10.0.0.1"}), SaveOutcome::Stored);
  EXPECT_EQ(store_->save(RunUpload{run, 8, "10.0.0.2"}), SaveOutcome::Duplicate);
  EXPECT_EQ(store_->save(RunUpload{sampleRun(2), 9, "10.0.0.3"}), SaveOutcome::Stored);
  EXPECT_EQ(store_->count(), 2);
  auto recent = store_->recent(10);
  ASSERT_TRUE(recent.ok && recent.value);
  ASSERT_EQ(recent.value->size(), 2u);
  // Newest first, with who uploaded it.
  EXPECT_EQ((*recent.value)[0].gid, 9);
  EXPECT_EQ((*recent.value)[0].uploader, "10.0.0.3");
  EXPECT_EQ((*recent.value)[1].gid, 7);
  EXPECT_EQ((*recent.value)[1].uploader, "10.0.0.1");
  EXPECT_EQ(store_->load((*recent.value)[1].id).value, run);
  EXPECT_EQ(store_->load((*recent.value)[0].id).value, sampleRun(2));
}

TEST_P(RunStoreTest, RunsKeepTheGameVersionOfTheirClient) {
  ASSERT_EQ(store_->save(RunUpload{sampleRun(1), 1, "10.0.0.1", 17, 3}), SaveOutcome::Stored);
  ASSERT_EQ(store_->save(sampleRun(2), 1), SaveOutcome::Stored);
  auto recent = store_->recent(10);
  ASSERT_TRUE(recent.ok && recent.value && recent.value->size() == 2u);
  EXPECT_EQ((*recent.value)[1].gameVersion, 17);
  EXPECT_EQ((*recent.value)[0].gameVersion, kUnversionedGameVersion);
}

TEST_P(RunStoreTest, RecentListsTheNewestFirstUpToTheLimit) {
  for (int i = 0; i < 10; ++i) ASSERT_EQ(store_->save(sampleRun(i), 1), SaveOutcome::Stored);
  const auto ids = recentIds(3);
  ASSERT_EQ(ids.size(), 3u);
  EXPECT_GT(ids[0], ids[1]);
  EXPECT_GT(ids[1], ids[2]);
  EXPECT_EQ(store_->load(ids[0]).value, sampleRun(9));
  EXPECT_EQ(store_->load(ids[2]).value, sampleRun(7));
}

TEST_P(RunStoreTest, ListingReadsOneVersionNewestFirstBelowAnIdAndFindReadsTheSummaryWithTheText) {
  const int64_t before = std::time(nullptr);
  for (int i = 0; i < 6; ++i)
    ASSERT_EQ(store_->save(RunUpload{sampleRun(i), i, "10.0.0." + std::to_string(i), 17 + i % 2, 4, 100 + i}),
              SaveOutcome::Stored);
  ASSERT_EQ(store_->save(RunUpload{sampleRun(9), 0, "", 17, 0}), SaveOutcome::Stored);  // length unknown
  auto all = store_->list(17, 0, 100);
  ASSERT_TRUE(all.ok && all.value);
  ASSERT_EQ(all.value->size(), 4u);
  const RunSummary& newest = all.value->front();
  EXPECT_EQ(newest.finishTick, -1);
  EXPECT_EQ(newest.uploader, "");
  const RunSummary& fourth = (*all.value)[1];  // seed 4
  EXPECT_EQ(fourth.gid, 4);
  EXPECT_EQ(fourth.uploader, "10.0.0.4");
  EXPECT_EQ(fourth.gameVersion, 17);
  EXPECT_EQ(fourth.configVersion, 4);
  EXPECT_EQ(fourth.finishTick, 104);
  EXPECT_GE(fourth.createdAt, before);
  EXPECT_LE(fourth.createdAt, std::time(nullptr));
  for (size_t i = 1; i < all.value->size(); ++i) {
    EXPECT_LT((*all.value)[i].id, (*all.value)[i - 1].id);
  }

  struct Page {
    int32_t version;
    int64_t beforeId;
    int limit;
    std::vector<int> gids;
  } pages[] = {
      {17, 0, 2, {0, 4}},
      {17, (*all.value)[1].id, 10, {2, 0}},
      {18, 0, 10, {5, 3, 1}},
      {18, 0, 0, {5}},
      {18, (*all.value)[3].id, 10, {}},
      {19, 0, 10, {}},
      {17, 0, kMaxListLimit + 5, {0, 4, 2, 0}},
  };
  for (const Page& p : pages) {
    auto got = store_->list(p.version, p.beforeId, p.limit);
    ASSERT_TRUE(got.ok && got.value);
    std::vector<int> gids;
    for (const auto& r : *got.value) gids.push_back(int(r.gid));
    EXPECT_EQ(gids, p.gids) << "version " << p.version << " before " << p.beforeId << " limit " << p.limit;
  }

  auto found = store_->find(fourth.id);
  ASSERT_TRUE(found.ok && found.value);
  EXPECT_EQ(found.value->summary, fourth);
  EXPECT_EQ(found.value->text, sampleRun(4));
  auto missing = store_->find(fourth.id + 1000);
  EXPECT_TRUE(missing.ok);
  EXPECT_FALSE(missing.value);
}

TEST_P(RunStoreTest, PruningKeepsTheNewestRunsInSmallBatches) {
  for (int i = 0; i < 25; ++i) ASSERT_EQ(store_->save(sampleRun(i), 1), SaveOutcome::Stored);
  const auto newest = recentIds(10);
  const int64_t now = std::time(nullptr);
  Retention keep10;
  keep10.keepRuns = 10;
  EXPECT_EQ(store_->prune(keep10, now, 6), 6);  // one batch at most
  EXPECT_EQ(store_->count(), 19);
  EXPECT_EQ(store_->prune(keep10, now, 6), 6);
  EXPECT_EQ(store_->prune(keep10, now, 6), 3);
  EXPECT_EQ(store_->prune(keep10, now, 6), 0);
  EXPECT_EQ(recentIds(100), newest);
  EXPECT_EQ(store_->prune(Retention{}, now, 6), 0) << "no retention set: nothing goes";
}

TEST_P(RunStoreTest, PruningDropsRunsPastTheirAge) {
  for (int i = 0; i < 5; ++i) ASSERT_EQ(store_->save(sampleRun(i), 1), SaveOutcome::Stored);
  const int64_t now = std::time(nullptr);
  Retention days;
  days.keepDays = 2;
  EXPECT_EQ(store_->prune(days, now, 100), 0) << "runs of today stay";
  EXPECT_EQ(store_->prune(days, now + 2 * 86400 + 60, 3), 3);
  EXPECT_EQ(store_->prune(days, now + 2 * 86400 + 60, 3), 2);
  EXPECT_EQ(store_->count(), 0);
  // A pruned run may come again: it is a new run then.
  EXPECT_EQ(store_->save(sampleRun(1), 1), SaveOutcome::Stored);
}

TEST_P(RunStoreTest, ConcurrentSavesAreAllStoredOnce) {
  constexpr int kThreads = 8, kPerThread = 60;
  std::vector<std::thread> threads;
  std::atomic<int> stored{0}, duplicates{0}, errors{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        // Every run is uploaded by two threads: one insert wins, the other is a duplicate.
        const int run = (t / 2) * kPerThread + i;
        switch (store_->save(sampleRun(run), t)) {
          case SaveOutcome::Stored:
            ++stored;
            break;
          case SaveOutcome::Duplicate:
            ++duplicates;
            break;
          case SaveOutcome::Error:
            ++errors;
            break;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(errors, 0);
  EXPECT_EQ(stored, kThreads / 2 * kPerThread);
  EXPECT_EQ(duplicates, kThreads / 2 * kPerThread);
  EXPECT_EQ(store_->count(), kThreads / 2 * kPerThread);
}

TEST_P(RunStoreTest, AsynchronousSavesAreToldOnceDurableAndOwnTheirTexts) {
  std::mutex m;
  std::map<int, SaveOutcome> outcomes;
  std::vector<int64_t> ids;
  for (int i = 0; i < 40; ++i) {
    // The texts go out of scope at once: the store must have taken a copy.
    const std::string text = sampleRun(i % 30);
    const std::string who = "10.0.0." + std::to_string(i);
    store_->saveAsync(RunUpload{text, i, who}, [&, i](SaveOutcome o, int64_t id) {
      std::lock_guard lock(m);
      EXPECT_TRUE(outcomes.emplace(i, o).second) << "told twice";
      EXPECT_EQ(id > 0, o == SaveOutcome::Stored) << "the id of a stored run";
      if (id > 0) ids.push_back(id);
    });
  }
  store_->drainAsync();
  std::lock_guard lock(m);
  ASSERT_EQ(outcomes.size(), 40u);
  int stored = 0;
  for (const auto& [i, o] : outcomes) stored += o == SaveOutcome::Stored;
  EXPECT_EQ(stored, 30);
  EXPECT_EQ(store_->count(), 30);
  EXPECT_EQ(store_->save(sampleRun(29), 0), SaveOutcome::Duplicate);
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, [&] {
    auto newest = recentIds(30);
    std::sort(newest.begin(), newest.end());
    return newest;
  }()) << "the ids told are those stored";
}

TEST_P(RunStoreTest, StoredRunsSurviveReopening) {
  ASSERT_EQ(store_->save(sampleRun(42), 3), SaveOutcome::Stored);
  store_.reset();
  store_ = open();
  ASSERT_TRUE(store_);
  EXPECT_EQ(store_->count(), 1);
  EXPECT_EQ(store_->save(sampleRun(42), 3), SaveOutcome::Duplicate);
  const auto ids = recentIds(100);
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_EQ(store_->load(ids[0]).value, sampleRun(42));
}

INSTANTIATE_TEST_SUITE_P(Backends, RunStoreTest, test::kBackends, test::backendName);

TEST(RunStoreOpen, RefusesAStoreFromANewerSchema) {
  test::TempDir dir;
  const std::string path = dir.path() + "/runs.sqlite";
  ASSERT_TRUE(openRunStore(path));
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "UPDATE schema_version SET version = 99;", nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  std::string error;
  EXPECT_FALSE(openRunStore(path, {}, &error));
  EXPECT_NE(error.find("newer"), std::string::npos) << error;
}

TEST(RunStoreOpen, AStoreOfTheFirstSchemaIsMigratedWithItsRuns) {
  test::TempDir dir;
  const std::string path = dir.path() + "/runs.sqlite";
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db,
                         "CREATE TABLE schema_version (version INTEGER NOT NULL);"
                         "INSERT INTO schema_version VALUES (1);"
                         "CREATE TABLE runs (id INTEGER PRIMARY KEY AUTOINCREMENT, hash BLOB NOT NULL UNIQUE,"
                         " gid INTEGER NOT NULL, body TEXT NOT NULL, created_at INTEGER NOT NULL);"
                         "INSERT INTO runs (hash, gid, body, created_at) VALUES (x'01', 4, 'old', 0);",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  EXPECT_EQ(probeRunStore(path), 1);
  auto store = openRunStore(path);
  ASSERT_TRUE(store);
  EXPECT_EQ(probeRunStore(path), kSchemaVersion);
  auto recent = store->recent(5);
  ASSERT_TRUE(recent.ok && recent.value && recent.value->size() == 1u);
  EXPECT_EQ((*recent.value)[0], (RunMeta{1, 4, ""}));
  // Runs stored before lengths were kept are listed without one.
  auto listed = store->list(kUnversionedGameVersion, 0, 5);
  ASSERT_TRUE(listed.ok && listed.value && listed.value->size() == 1u);
  EXPECT_EQ((*listed.value)[0], (RunSummary{1, 4, "", kUnversionedGameVersion, 0, 0, -1}));
}

TEST(RunStoreOpen, ProbingTellsMissingUsableAndUnusableStoresApart) {
  test::TempDir dir;
  std::string error;
  EXPECT_EQ(probeRunStore("sqlite:" + dir.path() + "/new/runs.sqlite", &error), 0) << error;
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/new")) << "probing creates nothing";
  std::ofstream(dir.path() + "/junk.sqlite") << "not a database at all, just text";
  EXPECT_EQ(probeRunStore(dir.path() + "/junk.sqlite", &error), -1);
  EXPECT_EQ(probeRunStore("sqlite:/dev/null/sub/runs.sqlite", &error), -1);
  EXPECT_EQ(probeRunStore("postgresql://nobody@127.0.0.1:1/none?connect_timeout=1", &error), -1);
}

TEST(RunStoreOpen, BadLocationsGiveAnErrorNotAStore) {
  std::string error;
  EXPECT_FALSE(openRunStore("sqlite:", {}, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(openRunStore("sqlite:/proc/no/such/dir/runs.sqlite", {}, &error));
  EXPECT_FALSE(openRunStore("postgresql://nobody@127.0.0.1:1/none?connect_timeout=1", {}, &error));
}

}  // namespace
}  // namespace ls::server
