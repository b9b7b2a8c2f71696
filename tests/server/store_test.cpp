// The run store contract, run against every backend: SQLite always, PostgreSQL when
// LONGSHOT_TEST_PG_URL names a server.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "backend_test.hpp"
#include "helpers.hpp"
#include "ls/core/log.hpp"
#include "ls/server/run_store.hpp"
#include "run_hash.hpp"

#include <sqlite3.h>
#include <sys/mount.h>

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

  // Shared by SetUp and the reopening test. It returns a value, so it can't use ASSERT, which
  // returns void: a failed open is recorded here and the caller must still check for null.
  std::unique_ptr<RunStore> open() {
    std::string error;
    auto s = openRunStore(location_, {}, &error);
    EXPECT_TRUE(s) << error;
    return s;
  }

  // A failed read is recorded as a test failure and gives an empty list, because value_or stands
  // in for the absent value.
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
  // An unknown id is a successful read without a value; ok tells a failed read apart from an
  // absent run.
  auto missing = store_->load(12345);
  EXPECT_TRUE(missing.ok);
  EXPECT_FALSE(missing.value);
}

TEST_P(RunStoreTest, SameTextIsStoredOnceAndReadsBackUnchanged) {
  const std::string run = sampleRun(1);
  EXPECT_EQ(store_->save(shownUpload(RunUpload{run, 7, "10.0.0.1"})), SaveOutcome::Stored);
  EXPECT_EQ(store_->save(shownUpload(RunUpload{run, 8, "10.0.0.2"})), SaveOutcome::Duplicate);
  EXPECT_EQ(store_->save(shownUpload(RunUpload{sampleRun(2), 9, "10.0.0.3"})), SaveOutcome::Stored);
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

TEST_P(RunStoreTest, OnlyRunsWhoseVerdictSaysTheyFinishAreHandedOutListedOrFound) {
  auto upload = [&](int seed, std::string_view verdict) {
    const std::string text = sampleRun(seed);
    RunUpload u{text, seed, "10.0.0.1", 18};
    u.verdict = verdict;
    EXPECT_EQ(store_->save(u), SaveOutcome::Stored) << seed;
  };
  upload(1, "finishes");
  upload(2, "");  // stored before uploads were verified
  upload(3, "never-finishes");
  upload(4, "");
  EXPECT_EQ(store_->count(), 4);
  const auto shown = recentIds(10);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(store_->load(shown[0]).value, sampleRun(1));
  EXPECT_EQ(store_->list(18, 0, 10).value->size(), 1u);
  EXPECT_FALSE(store_->find(shown[0] + 1).value) << "hidden until it has a verdict";
  EXPECT_FALSE(store_->find(shown[0] + 2).value) << "refused: hidden";

  // The waiting runs come lowest id first, from an id on, a batch at a time.
  auto waiting = store_->unverified(0, 1);
  ASSERT_TRUE(waiting.ok && waiting.value->size() == 1u);
  const UnverifiedRun first = waiting.value->front();
  EXPECT_EQ(first.text, sampleRun(2));
  EXPECT_EQ(first.gameVersion, 18);
  waiting = store_->unverified(first.id, 10);
  ASSERT_TRUE(waiting.ok && waiting.value->size() == 1u);
  EXPECT_EQ(waiting.value->front().text, sampleRun(4));

  // A verdict that finishes shows the run; one for a run that is gone is no failure.
  ASSERT_TRUE(store_->setVerdicts({{first.id, "finishes", 70},
                                   {waiting.value->front().id, "ticks-out-of-order", -1},
                                   {999999, "finishes", 1}}));
  EXPECT_TRUE(store_->unverified(0, 10).value->empty());
  EXPECT_EQ(recentIds(10).size(), 2u);
  auto found = store_->find(first.id);
  ASSERT_TRUE(found.ok && found.value);
  EXPECT_EQ(found.value->text, sampleRun(2));
  EXPECT_EQ(store_->verdictCounts().value,
            (std::vector<VerdictCount>{{"finishes", 2}, {"never-finishes", 1}, {"ticks-out-of-order", 1}}));
}

TEST_P(RunStoreTest, RunsKeepTheGameVersionOfTheirClient) {
  ASSERT_EQ(store_->save(shownUpload(RunUpload{sampleRun(1), 1, "10.0.0.1", 17, 3})), SaveOutcome::Stored);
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
  // Seeds 0 to 9 were saved in order, so a limit of 3 leaves 9, 8 and 7, and ids[2] belongs to
  // seed 7.
  EXPECT_EQ(store_->load(ids[0]).value, sampleRun(9));
  EXPECT_EQ(store_->load(ids[2]).value, sampleRun(7));
}

TEST_P(RunStoreTest, ListingReadsOneVersionNewestFirstBelowAnIdAndFindReadsTheSummaryWithTheText) {
  const int64_t before = std::time(nullptr);
  for (int i = 0; i < 6; ++i)
    ASSERT_EQ(store_->save(shownUpload(
                  RunUpload{sampleRun(i), i, "10.0.0." + std::to_string(i), 17 + i % 2, 4, 100 + i})),
              SaveOutcome::Stored);
  ASSERT_EQ(store_->save(shownUpload(RunUpload{sampleRun(9), 0, "", 17, 0})),
            SaveOutcome::Stored);  // length unknown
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
  // Noted before pruning, so the survivors can be compared by id and not just counted.
  const auto newest = recentIds(10);
  const int64_t now = std::time(nullptr);
  Retention keep10;
  keep10.keepRuns = 10;
  // 25 runs with 10 kept leave 15 to drop. In batches of at most 6 that goes 6, 6, 3 and then 0,
  // with 25 - 6 = 19 left after the first.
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
  // Passing the time in saves waiting: two days and a minute from now, the two-day cutoff lies 60
  // seconds after now, past the creation time of all five runs. With a batch of 3 they go as 3 and
  // then 2.
  EXPECT_EQ(store_->prune(days, now + 2 * 86400 + 60, 3), 3);
  EXPECT_EQ(store_->prune(days, now + 2 * 86400 + 60, 3), 2);
  EXPECT_EQ(store_->count(), 0);
  // A pruned run may come again: it is a new run then.
  EXPECT_EQ(store_->save(sampleRun(1), 1), SaveOutcome::Stored);
}

TEST_P(RunStoreTest, ConcurrentSavesAreAllStoredOnce) {
  // Threads pair up through t / 2, so 8 threads make 480 saves of 240 different runs. Thread 5 at
  // i = 3, for example, saves run 2 * 60 + 3 = 123, as does thread 4.
  constexpr int kThreads = 8, kPerThread = 60;
  std::vector<std::thread> threads;
  std::atomic<int> stored{0}, duplicates{0}, errors{0};
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while the threads run; the atomic
    // counters are shared by reference.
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
  // The threads use the counters and the store by reference, so they must finish before the totals
  // are read.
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
    store_->saveAsync(shownUpload(RunUpload{text, i, who}), [&, i](SaveOutcome o, int64_t id) {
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

TEST_P(RunStoreTest, RetentionStepsBesideUploadsLoseNoUploadAndKeepTheNewest) {
  for (int i = 0; i < 200; ++i) ASSERT_EQ(store_->save(sampleRun(i), 1), SaveOutcome::Stored);
  Retention keep;
  keep.keepRuns = 50;
  std::atomic<bool> saving{true};
  std::thread pruner([&] {
    const int64_t now = std::time(nullptr);
    // Steps ride along with the uploads' commits while uploads wait, and go alone between.
    while (saving || store_->prune(keep, now, 7) > 0) {
      if (store_->prune(keep, now, 7) < 0) ADD_FAILURE() << "a retention step failed";
    }
  });
  std::mutex m;
  std::vector<int64_t> ids;
  for (int i = 0; i < 50; ++i) {
    store_->saveAsync(shownUpload(RunUpload{sampleRun(1000 + i), 2, "10.0.0.2"}),
                      [&](SaveOutcome o, int64_t id) {
                        std::lock_guard lock(m);
                        EXPECT_EQ(o, SaveOutcome::Stored);
                        ids.push_back(id);
                      });
  }
  store_->drainAsync();
  saving = false;
  pruner.join();
  std::sort(ids.begin(), ids.end(), std::greater<>());
  EXPECT_EQ(recentIds(100), ids) << "the newest 50, the uploads made beside retention, are what is kept";
}

TEST_P(RunStoreTest, StoredRunsSurviveReopening) {
  ASSERT_EQ(store_->save(sampleRun(42), 3), SaveOutcome::Stored);
  // Closes the first store before the second opens. Assigning open() directly would have both open
  // on the same data for a moment.
  store_.reset();
  store_ = open();
  ASSERT_TRUE(store_);
  EXPECT_EQ(store_->count(), 1);
  // The new store has seen no save, so it can know this text as a duplicate only from what was
  // kept on disk or in the server.
  EXPECT_EQ(store_->save(sampleRun(42), 3), SaveOutcome::Duplicate);
  const auto ids = recentIds(100);
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_EQ(store_->load(ids[0]).value, sampleRun(42));
}

INSTANTIATE_TEST_SUITE_P(Backends, RunStoreTest, test::kBackends, test::backendName);

// --- migration of a store of the previous schema -----------------------------------------------

/// A store of schema version 4 made by that server's own SQL (tests/server/data), runs
/// inserted by its own INSERT statement, then opened by this one.
class MigrationTest : public test::BackendTest {
 protected:
  MigrationTest() : BackendTest("runs.sqlite") {}

  struct OldRun {
    std::string text;
    int64_t gid;
    std::string uploader;
    int32_t gameVersion, configVersion, finishTick;
  };

  static std::string fixture(const char* name) {
    std::ifstream in(std::string(LONGSHOT_TEST_DATA_DIR) + "/" + name);
    EXPECT_TRUE(in) << name;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

  /// Makes the old store with `runs`, then deletes the newest of them, so that the id
  /// sequence runs ahead of the highest id left.
  void makeOldStore(const std::vector<OldRun>& runs) {
    if (GetParam() == Backend::Sqlite) {
      sqlite3* db = nullptr;
      ASSERT_EQ(sqlite3_open(location_.substr(7).c_str(), &db), SQLITE_OK);
      ASSERT_EQ(sqlite3_exec(db, fixture("store-v4.sqlite.sql").c_str(), nullptr, nullptr, nullptr),
                SQLITE_OK)
          << sqlite3_errmsg(db);
      sqlite3_stmt* insert = nullptr;
      ASSERT_EQ(sqlite3_prepare_v2(
                    db,
                    "INSERT OR IGNORE INTO runs"
                    " (hash, gid, body, created_at, uploader, game_version, config_version, finish_tick)"
                    " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8);",
                    -1, &insert, nullptr),
                SQLITE_OK);
      int64_t at = 1'700'000'000;
      for (const OldRun& r : runs) {
        const detail::RunHash hash = *detail::hashRun(r.text);
        sqlite3_bind_blob(insert, 1, hash.data(), static_cast<int>(hash.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int64(insert, 2, r.gid);
        sqlite3_bind_text(insert, 3, r.text.c_str(), static_cast<int>(r.text.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int64(insert, 4, at++);
        sqlite3_bind_text(insert, 5, r.uploader.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(insert, 6, r.gameVersion);
        sqlite3_bind_int(insert, 7, r.configVersion);
        if (r.finishTick >= 0)
          sqlite3_bind_int(insert, 8, r.finishTick);
        else
          sqlite3_bind_null(insert, 8);
        ASSERT_EQ(sqlite3_step(insert), SQLITE_DONE);
        sqlite3_reset(insert);
      }
      sqlite3_finalize(insert);
      ASSERT_EQ(sqlite3_exec(db, "DELETE FROM runs WHERE id = (SELECT max(id) FROM runs);", nullptr, nullptr,
                             nullptr),
                SQLITE_OK);
      sqlite3_close(db);
      return;
    }
    PGconn* c = PQconnectdb(location_.c_str());
    ASSERT_EQ(PQstatus(c), CONNECTION_OK) << PQerrorMessage(c);
    PQsetNoticeProcessor(
        c, [](void*, const char*) {}, nullptr);
    auto exec = [&](const std::string& sql) {
      PGresult* r = PQexec(c, sql.c_str());
      EXPECT_TRUE(PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK)
          << PQerrorMessage(c);
      PQclear(r);
    };
    exec(fixture("store-v4.postgres.sql"));
    for (const OldRun& r : runs) {
      const detail::RunHash hash = *detail::hashRun(r.text);
      const std::string gid = std::to_string(r.gid), gv = std::to_string(r.gameVersion),
                        cv = std::to_string(r.configVersion), tick = std::to_string(r.finishTick);
      const char* values[7] = {reinterpret_cast<const char*>(hash.data()),
                               gid.c_str(),
                               r.text.c_str(),
                               r.uploader.c_str(),
                               gv.c_str(),
                               cv.c_str(),
                               r.finishTick >= 0 ? tick.c_str() : nullptr};
      const int lengths[7] = {static_cast<int>(hash.size()), 0, 0, 0, 0, 0, 0};
      const int formats[7] = {1, 0, 0, 0, 0, 0, 0};
      PGresult* res =
          PQexecParams(c,
                       "INSERT INTO runs (hash, gid, body, uploader, game_version, config_version,"
                       " finish_tick) VALUES ($1, $2, $3, $4, $5, $6, $7) ON CONFLICT (hash) DO NOTHING"
                       " RETURNING id",
                       7, nullptr, values, lengths, formats, 0);
      EXPECT_EQ(PQresultStatus(res), PGRES_TUPLES_OK) << PQerrorMessage(c);
      PQclear(res);
    }
    exec("DELETE FROM runs WHERE id = (SELECT max(id) FROM runs)");
    PQfinish(c);
  }

  /// Whether `sql` runs on the store as it is now.
  bool runs(const std::string& sql) {
    if (GetParam() == Backend::Sqlite) {
      sqlite3* db = nullptr;
      sqlite3_open_v2(location_.substr(7).c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
      const bool ok = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
      sqlite3_close(db);
      return ok;
    }
    PGconn* c = PQconnectdb(location_.c_str());
    PGresult* r = PQexec(c, sql.c_str());
    const bool ok = PQresultStatus(r) == PGRES_TUPLES_OK || PQresultStatus(r) == PGRES_COMMAND_OK;
    PQclear(r);
    PQfinish(c);
    return ok;
  }
};

TEST_P(MigrationTest, AStoreOfThePreviousSchemaKeepsEveryRunItsIdsAndItsIdSequence) {
  const std::vector<OldRun> old = {
      {sampleRun(1), 7, "10.0.0.1", 16, 0, -1},
      {sampleRunOfSize(100'000, 3), 0, "2001:db8::/64", 18, 4, 4500},
      {sampleRun(2), 9, "", 17, 2, 300},
      {sampleRun(3), 0, "10.0.0.3", 18, 4, 310},
      {sampleRun(4), 0, "10.0.0.4", 18, 4, 320},  // deleted again: the sequence stays at 5
  };
  makeOldStore(old);
  EXPECT_EQ(probeRunStore(location_), 4);

  std::string error;
  auto store = openRunStore(location_, {}, &error);
  ASSERT_TRUE(store) << error;
  EXPECT_EQ(probeRunStore(location_), kSchemaVersion);
  EXPECT_EQ(store->count(), 4);
  // Stored before uploads were verified: each waits for its verdict, hidden until it has one.
  auto waiting = store->unverified(0, 10);
  ASSERT_TRUE(waiting.ok && waiting.value);
  ASSERT_EQ(waiting.value->size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ((*waiting.value)[i].id, static_cast<int64_t>(i) + 1);
    EXPECT_EQ((*waiting.value)[i].text, old[i].text);
    EXPECT_EQ((*waiting.value)[i].gameVersion, old[i].gameVersion);
  }
  EXPECT_EQ(store->unverified(2, 10).value->size(), 2u);
  EXPECT_FALSE(store->find(1).value);
  EXPECT_TRUE(store->list(18, 0, 10).value->empty());
  EXPECT_TRUE(store->recent(10).value->empty());
  std::vector<VerdictUpdate> verdicts;
  for (size_t i = 0; i < 4; ++i)
    verdicts.push_back(
        {static_cast<int64_t>(i) + 1, i == 2 ? "never-finishes" : "finishes", old[i].finishTick});
  ASSERT_TRUE(store->setVerdicts(verdicts));
  EXPECT_TRUE(store->unverified(0, 10).value->empty());
  EXPECT_FALSE(store->find(3).value) << "refused: hidden for good";
  EXPECT_EQ(store->verdictCounts().value,
            (std::vector<VerdictCount>{{"finishes", 3}, {"never-finishes", 1}}));
  for (size_t i : {0u, 1u, 3u}) {
    const int64_t id = static_cast<int64_t>(i) + 1;
    auto found = store->find(id);
    ASSERT_TRUE(found.ok && found.value) << id;
    EXPECT_EQ(found.value->text, old[i].text);
    EXPECT_EQ(store->load(id).value, old[i].text);
    const RunSummary& s = found.value->summary;
    EXPECT_EQ(s.id, id);
    EXPECT_EQ(s.gid, old[i].gid);
    EXPECT_EQ(s.uploader, old[i].uploader);
    EXPECT_EQ(s.gameVersion, old[i].gameVersion);
    EXPECT_EQ(s.configVersion, old[i].configVersion);
    EXPECT_EQ(s.finishTick, old[i].finishTick);
    if (GetParam() == Backend::Sqlite) {
      EXPECT_EQ(s.createdAt, 1'700'000'000 + static_cast<int64_t>(i));
    }
  }
  auto listed = store->list(18, 0, 10);
  ASSERT_TRUE(listed.ok && listed.value);
  ASSERT_EQ(listed.value->size(), 2u);
  EXPECT_EQ(listed.value->front().id, 4);

  // Hashes came along (an old run is a duplicate), and a new run gets an id no run ever had.
  EXPECT_EQ(store->save(shownUpload(RunUpload{old[2].text, 1, "10.9.9.9"})), SaveOutcome::Duplicate);
  std::promise<int64_t> newId;
  store->saveAsync(shownUpload(RunUpload{sampleRun(99), 1, "10.9.9.9"}),
                   [&](SaveOutcome, int64_t id) { newId.set_value(id); });
  EXPECT_EQ(newId.get_future().get(), 6);

  // The texts left the summaries, and they are stored compressed.
  EXPECT_FALSE(runs("SELECT body FROM runs"));
  EXPECT_TRUE(runs("SELECT body FROM run_bodies"));
  store.reset();
  EXPECT_TRUE(runs(GetParam() == Backend::Sqlite
                       ? "SELECT 1 FROM run_bodies WHERE id = 2 AND length(body) * 2 < 100000 "
                         "AND (SELECT count(*) FROM run_bodies WHERE id = 2) = 1"
                       : "SELECT 1 FROM run_bodies WHERE id = 2 AND length(body) * 2 < 100000"));
}

INSTANTIATE_TEST_SUITE_P(Backends, MigrationTest, test::kBackends, test::backendName);

// --- a full disk ------------------------------------------------------------------------------

/// A file system of its own, small enough to fill: a tmpfs mounted on a temporary folder
/// (which needs the right to mount; without it the test is skipped).
class SmallDisk {
 public:
  explicit SmallDisk(const char* size) {
    if (::mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) == 0)
      mounted_ = true;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(dir_.path().c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool mounted() const { return mounted_; }
  const std::string& path() const { return dir_.path(); }

  /// Fills what is left with one file.
  void fill() {
    std::ofstream out(path() + "/filler", std::ios::binary);
    const std::string block(64 * 1024, 'x');
    while (out.write(block.data(), static_cast<std::streamsize>(block.size()))) {
    }
  }
  void unfill() { std::filesystem::remove(path() + "/filler"); }

 private:
  test::TempDir dir_;
  bool mounted_ = false;
};

TEST(RunStoreDisk, AFullDiskIsToldInFewLinesAndWritesComeBackWithTheSpace) {
  SmallDisk disk("8m");
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small file system here";
  StoreOptions o;
  o.minFreeDiskBytes = 0;  // only failed writes count here
  auto store = openRunStore("sqlite:" + disk.path() + "/runs.sqlite", o);
  ASSERT_TRUE(store);
  ASSERT_EQ(store->save(sampleRun(1), 1), SaveOutcome::Stored);
  EXPECT_TRUE(store->writeHealth().ok);

  disk.fill();
  log::Capture captured;
  int errors = 0;
  for (int i = 0; i < 40; ++i)
    errors += store->save(sampleRunOfSize(60'000, 100 + i), 1) == SaveOutcome::Error;
  EXPECT_GT(errors, 30) << "a full disk took the runs";
  const WriteHealth full = store->writeHealth();
  EXPECT_FALSE(full.ok);
  EXPECT_NE(full.why.find("full"), std::string::npos) << full.why;
  EXPECT_LE(captured.lines().size(), 3u) << "one line per failed upload";
  EXPECT_EQ(store->count(), 1) << "reads go on";

  store->checkWrites();
  EXPECT_FALSE(store->writeHealth().ok) << "the probe write still fails";
  disk.unfill();
  store->checkWrites();
  EXPECT_TRUE(store->writeHealth().ok) << store->writeHealth().why;
  EXPECT_EQ(store->save(sampleRun(2), 1), SaveOutcome::Stored);

  // Room below the floor is told before any write fails.
  StoreOptions floor;
  floor.minFreeDiskBytes = 1LL << 40;
  auto strict = openRunStore("sqlite:" + disk.path() + "/other.sqlite", floor);
  ASSERT_TRUE(strict);
  EXPECT_NE(strict->writeHealth().why.find("disk nearly full"), std::string::npos);
}

TEST(RunStoreOpen, RefusesAStoreFromANewerSchema) {
  test::TempDir dir;
  const std::string path = dir.path() + "/runs.sqlite";
  // The returned store is a temporary and closes at the end of this statement, leaving the file to
  // the raw connection below.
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
  ASSERT_EQ(store->unverified(0, 5).value->size(), 1u);
  ASSERT_TRUE(store->setVerdicts({{1, "finishes", -1}}));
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
  // 0 means that no store is there yet but one could be made, a positive result is the schema
  // version found, and -1 means the location can't be used.
  EXPECT_EQ(probeRunStore("sqlite:" + dir.path() + "/new/runs.sqlite", &error), 0) << error;
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/new")) << "probing creates nothing";
  // The temporary stream closes at the end of the statement, so the text is in the file before it
  // is probed.
  std::ofstream(dir.path() + "/junk.sqlite") << "not a database at all, just text";
  EXPECT_EQ(probeRunStore(dir.path() + "/junk.sqlite", &error), -1);
  // /dev/null is not a directory, so no path below it can ever be created.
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
