// The pages' reads on a PostgreSQL store: connections of their own, with the stores' time-out.
#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "page_store.hpp"
#include "pg_util.hpp"
#include "store_log.hpp"

namespace ls::server::detail {
namespace {

using namespace pg;

constexpr int kConnections = 2;

constexpr const char* kBattles = "ls_pages_battles";
constexpr const char* kRuns = "ls_pages_runs";
constexpr const char* kVersions = "ls_pages_versions";

constexpr Statement kStatements[] = {
    {kBattles,
     "SELECT floor(extract(epoch FROM received_at) / 86400)::bigint AS day, game_version, name, count(*)"
     " FROM events WHERE received_at >= to_timestamp($1::bigint) AND received_at < to_timestamp($2::bigint)"
     " AND name IN ('play_runner', 'win_runner', 'lose_runner', 'play_sniper', 'win_sniper', 'lose_sniper')"
     " GROUP BY 1, 2, 3 ORDER BY 1, 2, 3",
     2},
    {kRuns,
     "SELECT floor(extract(epoch FROM created_at) / 86400)::bigint AS day, game_version, count(*) FROM runs"
     " WHERE created_at >= to_timestamp($1::bigint) AND created_at < to_timestamp($2::bigint)"
     " GROUP BY 1, 2 ORDER BY 1, 2",
     2},
    {kVersions, "SELECT game_version, count(*) FROM runs GROUP BY 1 ORDER BY 1 DESC", 0},
};

int64_t number(const Result& r, int row, int column) {
  return std::strtoll(PQgetvalue(r.r, row, column), nullptr, 10);
}

class PgPages final : public PageStore {
 public:
  bool init(const std::string& conninfo, const StoreOptions& options, std::string* error) {
    const ConnectSettings settings{conninfo, options.timeoutMs};
    for (int i = 0; i < kConnections; ++i) {
      auto c = std::make_unique<Connection>(settings, kStatements);
      if (!c->ready()) {
        if (error) *error = c->lastError();
        return false;
      }
      free_.push_back(c.get());
      connections_.push_back(std::move(c));
    }
    return true;
  }

  Lookup<std::vector<DayCount>> battlesPerDay(int64_t fromDay, int64_t toDay) override {
    return days("battles", kBattles, fromDay, toDay, true);
  }
  Lookup<std::vector<DayCount>> runsPerDay(int64_t fromDay, int64_t toDay) override {
    return days("runs per day", kRuns, fromDay, toDay, false);
  }

  Lookup<std::vector<std::pair<int32_t, int64_t>>> versions() override {
    Lookup<std::vector<std::pair<int32_t, int64_t>>> out{false, std::nullopt};
    read("versions", [&](Connection& c) {
      Result r = c.prepared(kVersions, 0, nullptr);
      if (r.status() != PGRES_TUPLES_OK) return false;
      std::vector<std::pair<int32_t, int64_t>> v;
      for (int i = 0; i < PQntuples(r.r); ++i)
        v.emplace_back(static_cast<int32_t>(number(r, i, 0)), number(r, i, 1));
      out = {true, std::move(v)};
      return true;
    });
    return out;
  }

 private:
  Lookup<std::vector<DayCount>> days(const char* what, const char* statement, int64_t fromDay, int64_t toDay,
                                     bool named) {
    Lookup<std::vector<DayCount>> out{false, std::nullopt};
    const std::string from = std::to_string(fromDay * 86400), to = std::to_string((toDay + 1) * 86400);
    const char* values[2] = {from.c_str(), to.c_str()};
    read(what, [&](Connection& c) {
      Result r = c.prepared(statement, 2, values);
      if (r.status() != PGRES_TUPLES_OK) return false;
      std::vector<DayCount> v;
      for (int i = 0; i < PQntuples(r.r); ++i) {
        DayCount d;
        d.day = number(r, i, 0);
        d.gameVersion = static_cast<int32_t>(number(r, i, 1));
        d.key = named ? PQgetvalue(r.r, i, 2) : "stored";
        d.count = number(r, i, named ? 3 : 2);
        v.push_back(std::move(d));
      }
      out = {true, std::move(v)};
      return true;
    });
    return out;
  }

  template <class Op>
  void read(const char* what, Op&& op) {
    Connection* c = nullptr;
    {
      std::unique_lock lock(mutex_);
      freed_.wait(lock, [&] { return !free_.empty(); });
      c = free_.back();
      free_.pop_back();
    }
    if (!c->retrying(op))
      storeError(std::string("pg page read ") + what,
                 std::string("pages: ") + what + " failed: " + c->lastError());
    {
      std::lock_guard lock(mutex_);
      free_.push_back(c);
    }
    freed_.notify_one();
  }

  std::mutex mutex_;
  std::condition_variable freed_;
  std::vector<std::unique_ptr<Connection>> connections_;
  std::vector<Connection*> free_;
};

}  // namespace

std::unique_ptr<PageStore> openPgPages(const std::string& conninfo, const StoreOptions& options,
                                       std::string* error) {
  auto pages = std::make_unique<PgPages>();
  if (!pages->init(conninfo, options, error)) return nullptr;
  return pages;
}

}  // namespace ls::server::detail
