// The pages' reads on a PostgreSQL store: connections of their own, with the stores' time-out.
#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "page_store.hpp"
#include "pg_util.hpp"
#include "store_log.hpp"
#include "stored_run.hpp"

namespace ls::server::detail {
namespace {

using namespace pg;

constexpr int kConnections = 2;

constexpr const char* kBattles = "ls_pages_battles";
constexpr const char* kRuns = "ls_pages_runs";
constexpr const char* kVersions = "ls_pages_versions";
constexpr const char* kRefusedUploads = "ls_pages_refused_uploads";
constexpr const char* kRefusedRuns = "ls_pages_refused_runs";
constexpr const char* kList = "ls_pages_list";
constexpr const char* kFind = "ls_pages_find";

#define LS_PAGE_RUN_COLUMNS                                                                                 \
  "r.id, r.gid, r.uploader, r.game_version, r.config_version,"                                              \
  " floor(extract(epoch FROM r.created_at))::bigint, coalesce(r.finish_tick, -1), coalesce(r.verdict, '')," \
  " coalesce(r.verified_tick, -1)"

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
    {kRefusedUploads,
     "SELECT floor(extract(epoch FROM received_at) / 86400)::bigint AS day, game_version, name, count(*)"
     " FROM events WHERE received_at >= to_timestamp($1::bigint) AND received_at < to_timestamp($2::bigint)"
     " AND left(name, 8) = 'refused_' AND left(session, 7) = 'server:' GROUP BY 1, 2, 3 ORDER BY 1, 2, 3",
     2},
    {kRefusedRuns,
     "SELECT floor(extract(epoch FROM created_at) / 86400)::bigint AS day, game_version, verdict, count(*)"
     " FROM runs WHERE created_at >= to_timestamp($1::bigint) AND created_at < to_timestamp($2::bigint)"
     " AND verdict IS NOT NULL AND verdict <> 'finishes' GROUP BY 1, 2, 3 ORDER BY 1, 2, 3",
     2},
    {kList,
     "SELECT " LS_PAGE_RUN_COLUMNS
     " FROM runs r WHERE r.game_version = $1 AND r.id < $2 ORDER BY r.id DESC LIMIT $3",
     3},
    // In binary, for the body's bytes: the numbers come as big-endian integers.
    {kFind,
     "SELECT " LS_PAGE_RUN_COLUMNS ", b.body FROM runs r JOIN run_bodies b ON b.id = r.id WHERE r.id = $1",
     1},
};

/// An integer column of a binary result: big-endian, 4 or 8 bytes.
int64_t binaryNumber(const Result& r, int row, int column) {
  const char* p = PQgetvalue(r.r, row, column);
  const int len = PQgetlength(r.r, row, column);
  uint64_t v = 0;
  for (int k = 0; k < len; ++k) v = (v << 8) | static_cast<uint8_t>(p[k]);
  if (len == 4) return static_cast<int32_t>(static_cast<uint32_t>(v));
  return static_cast<int64_t>(v);
}

std::string textAt(const Result& r, int row, int column) {
  return std::string(PQgetvalue(r.r, row, column), static_cast<size_t>(PQgetlength(r.r, row, column)));
}

/// A PageRun from the columns of LS_PAGE_RUN_COLUMNS, in text or binary.
PageRun readRun(const Result& r, int row, bool binary) {
  auto n = [&](int column) {
    return binary ? binaryNumber(r, row, column) : std::strtoll(PQgetvalue(r.r, row, column), nullptr, 10);
  };
  PageRun out;
  out.summary.id = n(0);
  out.summary.gid = n(1);
  out.summary.uploader = textAt(r, row, 2);
  out.summary.gameVersion = static_cast<int32_t>(n(3));
  out.summary.configVersion = static_cast<int32_t>(n(4));
  out.summary.createdAt = n(5);
  out.summary.finishTick = static_cast<int32_t>(n(6));
  out.verdict = textAt(r, row, 7);
  out.verifiedTick = static_cast<int32_t>(n(8));
  return out;
}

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
      v.reserve(static_cast<size_t>(PQntuples(r.r)));
      for (int i = 0; i < PQntuples(r.r); ++i)
        v.emplace_back(static_cast<int32_t>(number(r, i, 0)), number(r, i, 1));
      out = {true, std::move(v)};
      return true;
    });
    return out;
  }

  Lookup<std::vector<DayCount>> refusalsPerDay(int64_t fromDay, int64_t toDay) override {
    auto uploads = days("refused uploads", kRefusedUploads, fromDay, toDay, true);
    if (!uploads.ok) return uploads;
    for (DayCount& c : *uploads.value) c.key = refusalReason(c.key);
    auto later = days("refused runs", kRefusedRuns, fromDay, toDay, true);
    if (!later.ok) return later;
    uploads.value->insert(uploads.value->end(), later.value->begin(), later.value->end());
    return uploads;
  }

  Lookup<std::vector<PageRun>> runs(int32_t gameVersion, int64_t beforeId, int limit) override {
    const std::string v = std::to_string(gameVersion),
                      before = std::to_string(beforeId > 0 ? beforeId : INT64_MAX),
                      n = std::to_string(std::clamp(limit, 1, kMaxListLimit));
    const char* values[3] = {v.c_str(), before.c_str(), n.c_str()};
    Lookup<std::vector<PageRun>> out{false, std::nullopt};
    read("runs", [&](Connection& c) {
      Result r = c.prepared(kList, 3, values);
      if (r.status() != PGRES_TUPLES_OK) return false;
      std::vector<PageRun> rows;
      rows.reserve(static_cast<size_t>(PQntuples(r.r)));
      for (int i = 0; i < PQntuples(r.r); ++i) rows.push_back(readRun(r, i, false));
      out = {true, std::move(rows)};
      return true;
    });
    return out;
  }

  Lookup<std::pair<PageRun, std::string>> run(int64_t id) override {
    const std::string idText = std::to_string(id);
    const char* values[1] = {idText.c_str()};
    Lookup<std::pair<PageRun, std::string>> out{false, std::nullopt};
    read("run", [&](Connection& c) {
      Result r = c.prepared(kFind, 1, values, nullptr, nullptr, true);
      if (r.status() != PGRES_TUPLES_OK) return false;
      out.ok = true;
      if (PQntuples(r.r) == 1) {
        auto text = runFromStored(
            std::string_view(PQgetvalue(r.r, 0, 9), static_cast<size_t>(PQgetlength(r.r, 0, 9))));
        if (text) out.value = std::make_pair(readRun(r, 0, true), std::move(*text));
      }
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
      v.reserve(static_cast<size_t>(PQntuples(r.r)));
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
