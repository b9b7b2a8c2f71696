// The pages' reads on a SQLite store: read-only connections of their own on the store's file.
#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "page_store.hpp"
#include "sqlite_util.hpp"
#include "store_log.hpp"
#include "stored_run.hpp"
#include "stores.hpp"

namespace ls::server::detail {
namespace {

using namespace sqlite;

constexpr int kConnections = 2;

struct Reader {
  Db db;
  Stmt battles, runs, versions, refusedUploads, refusedRuns, list, find;
};

#define LS_PAGE_RUN_COLUMNS                                                                            \
  "r.id, r.gid, r.uploader, r.game_version, r.config_version, r.created_at, r.finish_tick, r.verdict," \
  " r.verified_tick"

std::string textOf(sqlite3_stmt* s, int column) {
  const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(s, column));
  return t ? t : "";
}

int32_t tickOf(sqlite3_stmt* s, int column) {
  return sqlite3_column_type(s, column) == SQLITE_NULL ? -1 : sqlite3_column_int(s, column);
}

/// A PageRun from the columns of LS_PAGE_RUN_COLUMNS.
PageRun readRun(sqlite3_stmt* s) {
  PageRun r;
  r.summary.id = sqlite3_column_int64(s, 0);
  r.summary.gid = sqlite3_column_int64(s, 1);
  r.summary.uploader = textOf(s, 2);
  r.summary.gameVersion = sqlite3_column_int(s, 3);
  r.summary.configVersion = sqlite3_column_int(s, 4);
  r.summary.createdAt = sqlite3_column_int64(s, 5);
  r.summary.finishTick = tickOf(s, 6);
  r.verdict = textOf(s, 7);
  r.verifiedTick = tickOf(s, 8);
  return r;
}

class SqlitePages final : public PageStore {
 public:
  bool init(const std::string& path, const StoreOptions& options, std::string* error) {
    for (int i = 0; i < kConnections; ++i) {
      auto r = std::make_unique<Reader>();
      if (!openConnection(path, true, r->db, error, 0, std::max(100, options.timeoutMs)) ||
          !prepare(r->db.db,
                   "SELECT received_at / 86400 AS day, game_version, name, count(*) FROM events"
                   " WHERE received_at >= ?1 AND received_at < ?2 AND name IN ('play_runner', 'win_runner',"
                   " 'lose_runner', 'play_sniper', 'win_sniper', 'lose_sniper')"
                   " GROUP BY day, game_version, name ORDER BY day, game_version, name;",
                   r->battles, error) ||
          // Retention bounds the runs (their summaries only): a walk of them is a few
          // milliseconds, and the days of the past are asked once (the pages keep them).
          !prepare(r->db.db,
                   "SELECT created_at / 86400 AS day, game_version, count(*) FROM runs"
                   " WHERE created_at >= ?1 AND created_at < ?2 GROUP BY day, game_version"
                   " ORDER BY day, game_version;",
                   r->runs, error) ||
          !prepare(
              r->db.db,
              "SELECT game_version, count(*) FROM runs GROUP BY game_version ORDER BY game_version DESC;",
              r->versions, error) ||
          !prepare(r->db.db,
                   "SELECT received_at / 86400 AS day, game_version, name, count(*) FROM events"
                   " WHERE received_at >= ?1 AND received_at < ?2 AND substr(name, 1, 8) = 'refused_'"
                   " AND substr(session, 1, 7) = 'server:' GROUP BY day, game_version, name"
                   " ORDER BY day, game_version, name;",
                   r->refusedUploads, error) ||
          !prepare(
              r->db.db,
              "SELECT created_at / 86400 AS day, game_version, verdict, count(*) FROM runs"
              " WHERE created_at >= ?1 AND created_at < ?2 AND verdict IS NOT NULL AND verdict <> 'finishes'"
              " GROUP BY day, game_version, verdict ORDER BY day, game_version, verdict;",
              r->refusedRuns, error) ||
          !prepare(r->db.db,
                   "SELECT " LS_PAGE_RUN_COLUMNS " FROM runs r WHERE r.game_version = ?1 AND r.id < ?2"
                   " ORDER BY r.id DESC LIMIT ?3;",
                   r->list, error) ||
          !prepare(r->db.db,
                   "SELECT " LS_PAGE_RUN_COLUMNS ", b.body FROM runs r JOIN run_bodies b ON b.id = r.id"
                   " WHERE r.id = ?1;",
                   r->find, error))
        return false;
      free_.push_back(r.get());
      readers_.push_back(std::move(r));
    }
    return true;
  }

  Lookup<std::vector<DayCount>> battlesPerDay(int64_t fromDay, int64_t toDay) override {
    return days("battles", &Reader::battles, fromDay, toDay, true);
  }
  Lookup<std::vector<DayCount>> runsPerDay(int64_t fromDay, int64_t toDay) override {
    return days("runs per day", &Reader::runs, fromDay, toDay, false);
  }

  Lookup<std::vector<std::pair<int32_t, int64_t>>> versions() override {
    Borrowed r(*this);
    sqlite3_stmt* s = r.get().versions.s;
    ResetGuard reset{s};
    Lookup<std::vector<std::pair<int32_t, int64_t>>> out{true, std::vector<std::pair<int32_t, int64_t>>{}};
    int rc = 0;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW)
      out.value->emplace_back(sqlite3_column_int(s, 0), sqlite3_column_int64(s, 1));
    if (rc == SQLITE_DONE) return out;
    return failed<std::vector<std::pair<int32_t, int64_t>>>("versions", r.get());
  }

  Lookup<std::vector<DayCount>> refusalsPerDay(int64_t fromDay, int64_t toDay) override {
    auto uploads = days("refused uploads", &Reader::refusedUploads, fromDay, toDay, true);
    if (!uploads.ok) return uploads;
    for (DayCount& c : *uploads.value) c.key = refusalReason(c.key);
    auto later = days("refused runs", &Reader::refusedRuns, fromDay, toDay, true);
    if (!later.ok) return later;
    uploads.value->insert(uploads.value->end(), later.value->begin(), later.value->end());
    return uploads;
  }

  Lookup<std::vector<PageRun>> runs(int32_t gameVersion, int64_t beforeId, int limit) override {
    Borrowed r(*this);
    sqlite3_stmt* s = r.get().list.s;
    ResetGuard reset{s};
    sqlite3_bind_int(s, 1, gameVersion);
    sqlite3_bind_int64(s, 2, beforeId > 0 ? beforeId : INT64_MAX);
    sqlite3_bind_int(s, 3, std::clamp(limit, 1, kMaxListLimit));
    Lookup<std::vector<PageRun>> out{true, std::vector<PageRun>{}};
    int rc = 0;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) out.value->push_back(readRun(s));
    if (rc == SQLITE_DONE) return out;
    return failed<std::vector<PageRun>>("runs", r.get());
  }

  Lookup<std::pair<PageRun, std::string>> run(int64_t id) override {
    Borrowed r(*this);
    sqlite3_stmt* s = r.get().find.s;
    ResetGuard reset{s};
    sqlite3_bind_int64(s, 1, id);
    const int rc = sqlite3_step(s);
    if (rc == SQLITE_ROW) {
      const auto* p = static_cast<const char*>(sqlite3_column_blob(s, 9));
      auto text = runFromStored(p ? std::string_view(p, static_cast<size_t>(sqlite3_column_bytes(s, 9)))
                                  : std::string_view());
      if (!text) return {true, std::nullopt};
      return {true, std::make_pair(readRun(s), std::move(*text))};
    }
    if (rc == SQLITE_DONE) return {true, std::nullopt};
    return failed<std::pair<PageRun, std::string>>("run", r.get());
  }

 private:
  Lookup<std::vector<DayCount>> days(const char* what, Stmt Reader::*which, int64_t fromDay, int64_t toDay,
                                     bool named) {
    Borrowed r(*this);
    sqlite3_stmt* s = (r.get().*which).s;
    ResetGuard reset{s};
    sqlite3_bind_int64(s, 1, fromDay * 86400);
    sqlite3_bind_int64(s, 2, (toDay + 1) * 86400);
    Lookup<std::vector<DayCount>> out{true, std::vector<DayCount>{}};
    int rc = 0;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
      DayCount d;
      d.day = sqlite3_column_int64(s, 0);
      d.gameVersion = sqlite3_column_int(s, 1);
      if (named) {
        const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(s, 2));
        d.key = name ? name : "";
      } else {
        d.key = "stored";
      }
      d.count = sqlite3_column_int64(s, named ? 3 : 2);
      out.value->push_back(std::move(d));
    }
    if (rc == SQLITE_DONE) return out;
    return failed<std::vector<DayCount>>(what, r.get());
  }

  template <class T>
  Lookup<T> failed(const char* what, Reader& r) {
    storeError(std::string("sqlite page read ") + what,
               std::string("pages: ") + what + " failed: " + sqlite3_errmsg(r.db.db));
    return {false, std::nullopt};
  }

  class Borrowed {
   public:
    explicit Borrowed(SqlitePages& p) : p_(p) {
      std::unique_lock lock(p_.mutex_);
      p_.freed_.wait(lock, [&] { return !p_.free_.empty(); });
      r_ = p_.free_.back();
      p_.free_.pop_back();
    }
    ~Borrowed() {
      {
        std::lock_guard lock(p_.mutex_);
        p_.free_.push_back(r_);
      }
      p_.freed_.notify_one();
    }
    Borrowed(const Borrowed&) = delete;
    Borrowed& operator=(const Borrowed&) = delete;
    Reader& get() const { return *r_; }

   private:
    SqlitePages& p_;
    Reader* r_ = nullptr;
  };

  std::mutex mutex_;
  std::condition_variable freed_;
  std::vector<std::unique_ptr<Reader>> readers_;
  std::vector<Reader*> free_;
};

}  // namespace

std::unique_ptr<PageStore> openSqlitePages(const std::string& path, const StoreOptions& options,
                                           std::string* error) {
  auto pages = std::make_unique<SqlitePages>();
  if (!pages->init(path, options, error)) return nullptr;
  return pages;
}

std::string refusalReason(std::string_view eventName) {
  if (eventName.starts_with(kRefusedPrefix)) eventName.remove_prefix(kRefusedPrefix.size());
  std::string reason(eventName);
  std::replace(reason.begin(), reason.end(), '_', '-');
  return reason;
}

std::unique_ptr<PageStore> openPageStore(std::string_view location, const StoreOptions& options,
                                         std::string* error) {
  std::string why;
  auto out = atLocation<std::unique_ptr<PageStore>>(
      location, nullptr, why,
      [&](const std::string& conninfo) { return openPgPages(conninfo, options, &why); },
      [&](const std::string& path) { return openSqlitePages(path, options, &why); });
  if (!out && error) *error = why;
  return out;
}

}  // namespace ls::server::detail
