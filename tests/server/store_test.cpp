// The run store contract, run against every backend: SQLite always, PostgreSQL when
// LONGSHOT_TEST_PG_URL names a server.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "helpers.hpp"
#include "ls/server/run_store.hpp"

#include <sqlite3.h>

namespace ls::server {
namespace {

using test::makeRun;

enum class Backend { Sqlite, Postgres };

class RunStoreTest : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    if (GetParam() == Backend::Postgres) {
      pg_ = std::make_unique<test::PgSchema>();
      if (pg_->url().empty()) GTEST_SKIP() << test::PgSchema::kSkipMessage;
      location_ = pg_->url();
    } else {
      location_ = "sqlite:" + dir_.path() + "/sub/runs.sqlite";
    }
    store_ = open();
    ASSERT_TRUE(store_);
  }

  std::unique_ptr<RunStore> open() {
    std::string error;
    auto s = openRunStore(location_, {}, &error);
    EXPECT_TRUE(s) << error;
    return s;
  }

  std::string loadPicked(int64_t excludeGid, int recent) {
    auto id = store_->pickRandomRecentId(excludeGid, recent);
    EXPECT_TRUE(id.ok);
    if (!id.value) return {};
    auto text = store_->load(*id.value);
    EXPECT_TRUE(text.ok && text.value);
    return text.value.value_or("");
  }

  test::TempDir dir_;
  std::unique_ptr<test::PgSchema> pg_;
  std::string location_;
  std::unique_ptr<RunStore> store_;
};

TEST_P(RunStoreTest, EmptyStoreHasNothingToPick) {
  EXPECT_EQ(store_->count(), 0);
  auto id = store_->pickRandomRecentId(0, 100);
  EXPECT_TRUE(id.ok);
  EXPECT_FALSE(id.value);
  auto missing = store_->load(12345);
  EXPECT_TRUE(missing.ok);
  EXPECT_FALSE(missing.value);
}

TEST_P(RunStoreTest, SameTextIsStoredOnceAndReadsBackUnchanged) {
  const std::string run = makeRun(1);
  EXPECT_EQ(store_->save(run, 7), SaveOutcome::Stored);
  EXPECT_EQ(store_->save(run, 8), SaveOutcome::Duplicate);
  EXPECT_EQ(store_->save(makeRun(2), 7), SaveOutcome::Stored);
  EXPECT_EQ(store_->count(), 2);
  std::set<std::string> seen;
  for (int i = 0; i < 40; ++i) seen.insert(loadPicked(0, 100));
  EXPECT_EQ(seen, (std::set<std::string>{makeRun(1), makeRun(2)}));
}

TEST_P(RunStoreTest, PickNeverHandsPlayersTheirOwnRun) {
  ASSERT_EQ(store_->save(makeRun(1), 5), SaveOutcome::Stored);
  auto onlyOwn = store_->pickRandomRecentId(5, 100);
  EXPECT_TRUE(onlyOwn.ok);
  EXPECT_FALSE(onlyOwn.value) << "a player whose runs are all there is gets nothing";
  ASSERT_EQ(store_->save(makeRun(2), 6), SaveOutcome::Stored);
  ASSERT_EQ(store_->save(makeRun(3), 5), SaveOutcome::Stored);
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(loadPicked(5, 100), makeRun(2));
    EXPECT_NE(loadPicked(6, 100), makeRun(2));
  }
}

TEST_P(RunStoreTest, PickStaysAmongTheMostRecent) {
  for (int i = 0; i < 10; ++i) ASSERT_EQ(store_->save(makeRun(i), 1), SaveOutcome::Stored);
  std::set<std::string> seen;
  for (int i = 0; i < 60; ++i) seen.insert(loadPicked(0, 3));
  EXPECT_EQ(seen, (std::set<std::string>{makeRun(7), makeRun(8), makeRun(9)}));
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
        switch (store_->save(makeRun(run), t)) {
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

TEST_P(RunStoreTest, StoredRunsSurviveReopening) {
  ASSERT_EQ(store_->save(makeRun(42), 3), SaveOutcome::Stored);
  store_.reset();
  store_ = open();
  ASSERT_TRUE(store_);
  EXPECT_EQ(store_->count(), 1);
  EXPECT_EQ(store_->save(makeRun(42), 3), SaveOutcome::Duplicate);
  EXPECT_EQ(loadPicked(0, 100), makeRun(42));
}

INSTANTIATE_TEST_SUITE_P(Backends, RunStoreTest, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         [](const auto& info) {
                           return info.param == Backend::Sqlite ? "Sqlite" : "Postgres";
                         });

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

TEST(RunStoreOpen, BadLocationsGiveAnErrorNotAStore) {
  std::string error;
  EXPECT_FALSE(openRunStore("sqlite:", {}, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(openRunStore("sqlite:/proc/no/such/dir/runs.sqlite", {}, &error));
  EXPECT_FALSE(openRunStore("postgresql://nobody@127.0.0.1:1/none?connect_timeout=1", {}, &error));
}

TEST(RunStoreOpen, PasswordsAreMaskedInLoggedLocations) {
  EXPECT_EQ(redactLocation("postgresql://u:secret@h:5/db"), "postgresql://u:***@h:5/db");
  EXPECT_EQ(redactLocation("postgres://h/db?password=secret&x=1"), "postgres://h/db?password=***&x=1");
  EXPECT_EQ(redactLocation("sqlite:/a/b"), "sqlite:/a/b");
}

}  // namespace
}  // namespace ls::server
