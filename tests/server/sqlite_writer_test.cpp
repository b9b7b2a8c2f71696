// The SQLite writer's batches: jobs that share a commit fail one by one, not together.
#include <gtest/gtest.h>

#include <future>
#include <string>

#include "helpers.hpp"
#include "sqlite_writer.hpp"

namespace ls::server::test {
namespace {

using detail::sqlite::WriteJob;
using detail::sqlite::Writer;

bool exec(sqlite3* db, const char* sql) {
  return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

TEST(SqliteWriter, AJobThatFailsInASharedCommitFailsAloneAndTheOthersAreDurable) {
  TempDir dir;
  std::string error;
  auto writer = Writer::forFile(dir.path() + "/w.sqlite", 1000, &error);
  ASSERT_TRUE(writer) << error;
  writer->call([](sqlite3* db) { return exec(db, "CREATE TABLE t (v INTEGER NOT NULL);"); });

  // The first job holds the writer so that the next three wait and share one commit.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<bool> first, good, bad, after;
  WriteJob hold;
  hold.apply = [released](sqlite3* db) {
    released.wait();
    return exec(db, "INSERT INTO t VALUES (1);");
  };
  hold.done = [&](bool ok) { first.set_value(ok); };
  ASSERT_TRUE(writer->post(hold));

  WriteJob ok1;
  ok1.apply = [](sqlite3* db) { return exec(db, "INSERT INTO t VALUES (2);"); };
  ok1.done = [&](bool ok) { good.set_value(ok); };
  WriteJob refused;  // writes a row, then fails: its row must not stay
  refused.apply = [](sqlite3* db) {
    return exec(db, "INSERT INTO t VALUES (3);") && exec(db, "INSERT INTO t VALUES (NULL);");
  };
  refused.done = [&](bool ok) { bad.set_value(ok); };
  WriteJob ok2;
  ok2.apply = [](sqlite3* db) { return exec(db, "INSERT INTO t VALUES (4);"); };
  ok2.done = [&](bool ok) { after.set_value(ok); };
  ASSERT_TRUE(writer->post(ok1));
  ASSERT_TRUE(writer->post(refused));
  ASSERT_TRUE(writer->post(ok2));
  release.set_value();

  EXPECT_TRUE(first.get_future().get());
  EXPECT_TRUE(good.get_future().get());
  EXPECT_FALSE(bad.get_future().get());
  EXPECT_TRUE(after.get_future().get());
  writer->drain();

  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2((dir.path() + "/w.sqlite").c_str(), &db, SQLITE_OPEN_READONLY, nullptr),
            SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(
      sqlite3_prepare_v2(db, "SELECT group_concat(v) FROM (SELECT v FROM t ORDER BY v);", -1, &st, nullptr),
      SQLITE_OK);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "1,2,4");
  sqlite3_finalize(st);
  sqlite3_close(db);
}

}  // namespace
}  // namespace ls::server::test
