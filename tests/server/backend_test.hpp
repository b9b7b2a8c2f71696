#pragma once
// The fixture of the suites that hold every store backend to one contract: SQLite always,
// PostgreSQL when LONGSHOT_TEST_PG_URL names a server.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>

#include "helpers.hpp"

namespace ls::server::test {

enum class Backend { Sqlite, Postgres };
inline void PrintTo(Backend b, std::ostream* os) {
  *os << (b == Backend::Sqlite ? "SQLite" : "PostgreSQL");
}

/// The backends, named for the test names:
///   INSTANTIATE_TEST_SUITE_P(Backends, MyTest, test::kBackends, test::backendName);
inline const auto kBackends = ::testing::Values(Backend::Sqlite, Backend::Postgres);
inline std::string backendName(const ::testing::TestParamInfo<Backend>& info) {
  return info.param == Backend::Sqlite ? "Sqlite" : "Postgres";
}

/// Run once per backend: `location_` names a store of the test's own, the SQLite file
/// `sqliteFile` (a path under a temporary folder) or a fresh PostgreSQL schema; without a
/// PostgreSQL server that half is skipped. A fixture opens its stores in SetUpStore().
class BackendTest : public ::testing::TestWithParam<Backend> {
 protected:
  explicit BackendTest(std::string sqliteFile) : sqliteFile_(std::move(sqliteFile)) {}

  void SetUp() final {
    if (GetParam() == Backend::Postgres) {
      pg_ = std::make_unique<PgSchema>();
      if (pg_->url().empty()) GTEST_SKIP() << PgSchema::kSkipMessage;
      location_ = pg_->url();
    } else {
      location_ = "sqlite:" + dir_.path() + "/" + sqliteFile_;
    }
    SetUpStore();
  }
  virtual void SetUpStore() {}

  TempDir dir_;
  std::unique_ptr<PgSchema> pg_;
  std::string location_;

 private:
  std::string sqliteFile_;
};

}  // namespace ls::server::test
