// Connections with deadlines, on libpq's asynchronous calls.
//
// Sections: keywords, connecting, calls, migrations.
#include "pg_util.hpp"

#include <poll.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace ls::server::detail::pg {

// --- keywords -------------------------------------------------------------------------------------

bool isConnectionKeyword(std::string_view key) {
  static const std::vector<std::string> keywords = [] {
    std::vector<std::string> out;
    PQconninfoOption* all = PQconndefaults();
    for (PQconninfoOption* o = all; o && o->keyword; ++o) out.emplace_back(o->keyword);
    PQconninfoFree(all);
    return out;
  }();
  return std::find(keywords.begin(), keywords.end(), key) != keywords.end();
}

namespace {

std::string trimmed(const char* text) {
  std::string e = text ? text : "out of memory";
  while (!e.empty() && (e.back() == '\n' || e.back() == ' ')) e.pop_back();
  return e;
}

}  // namespace

// --- connecting -----------------------------------------------------------------------------------

Connection::Connection(ConnectSettings settings, std::span<const Statement> statements)
    : settings_(std::move(settings)), statements_(statements) {
  if (settings_.timeoutMs < 1) settings_.timeoutMs = 1;
}

Connection::~Connection() {
  if (c_) PQfinish(c_);
}

Connection::Clock::time_point Connection::deadline() const {
  // The server's statement_timeout is the time-out itself: its error normally arrives before
  // the client gives up, and leaves the connection usable.
  return Clock::now() + std::chrono::milliseconds(settings_.timeoutMs + 500);
}

void Connection::drop(std::string why, bool timedOut) {
  error_ = std::move(why);
  timedOut_ = timedOut;
  if (c_) PQfinish(c_);
  c_ = nullptr;
}

bool Connection::waitSocket(bool write, Clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{PQsocket(c_), static_cast<short>(POLLIN | (write ? POLLOUT : 0)), 0};
    if (p.fd < 0) return false;
    const int n = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left, 1 << 30)));
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
}

bool Connection::ready() {
  timedOut_ = false;
  return c_ || connect(deadline());
}

bool Connection::connect(Clock::time_point deadline) {
  const std::string timeoutS = std::to_string(std::max(2, (settings_.timeoutMs + 999) / 1000));
  const std::string userTimeout = std::to_string(settings_.timeoutMs);
  // Ours first: keywords of the operator's string (expanded from dbname) come later and win.
  const char* keys[] = {"application_name",
                        "connect_timeout",
                        "keepalives",
                        "keepalives_idle",
                        "keepalives_interval",
                        "keepalives_count",
                        "tcp_user_timeout",
                        "dbname",
                        nullptr};
  const char* values[] = {"longshot-server",   timeoutS.c_str(),           "1",    "10", "5", "3",
                          userTimeout.c_str(), settings_.conninfo.c_str(), nullptr};
  c_ = PQconnectStartParams(keys, values, 1);
  if (!c_) {
    error_ = "out of memory";
    return false;
  }
  if (PQstatus(c_) == CONNECTION_BAD) {
    drop(trimmed(PQerrorMessage(c_)), false);
    return false;
  }
  PostgresPollingStatusType st = PGRES_POLLING_WRITING;
  while (st != PGRES_POLLING_OK) {
    if (st == PGRES_POLLING_FAILED) {
      drop(trimmed(PQerrorMessage(c_)), false);
      return false;
    }
    if (!waitSocket(st == PGRES_POLLING_WRITING, deadline)) {
      drop("no answer from the server within " + std::to_string(settings_.timeoutMs) + " ms while connecting",
           true);
      return false;
    }
    st = PQconnectPoll(c_);
  }
  // Notices ("already exists, skipping") are no failures and stay off stderr.
  PQsetNoticeProcessor(
      c_, [](void*, const char*) {}, nullptr);
  if (PQsetnonblocking(c_, 1) != 0) {
    drop(trimmed(PQerrorMessage(c_)), false);
    return false;
  }
  const std::string session = "SET statement_timeout = " + std::to_string(settings_.timeoutMs) +
                              "; SET idle_in_transaction_session_timeout = " +
                              std::to_string(std::max(60000, settings_.timeoutMs * 4));
  // A connection half set up is no connection: the next call starts again.
  if (!await(PQsendQuery(c_, session.c_str()), deadline).ok()) {
    if (c_) drop(error_, timedOut_);
    return false;
  }
  for (const auto& s : statements_) {
    if (!await(PQsendPrepare(c_, s.name, s.sql, s.params, nullptr), deadline).ok()) {
      if (c_) drop("preparing " + std::string(s.name) + ": " + error_, timedOut_);
      return false;
    }
  }
  return true;
}

// --- calls ----------------------------------------------------------------------------------------

Result Connection::await(int sent, Clock::time_point deadline) {
  if (!c_) return Result();
  if (!sent) {
    error_ = trimmed(PQerrorMessage(c_));
    if (PQstatus(c_) == CONNECTION_BAD) drop(error_, false);
    return Result();
  }
  auto timeout = [&] {
    drop("no answer from the server within " + std::to_string(settings_.timeoutMs) + " ms", true);
    return Result();
  };
  for (;;) {
    const int f = PQflush(c_);
    if (f == 0) break;
    if (f < 0) {
      drop(trimmed(PQerrorMessage(c_)), false);
      return Result();
    }
    if (!waitSocket(true, deadline)) return timeout();
    if (!PQconsumeInput(c_)) {
      drop(trimmed(PQerrorMessage(c_)), false);
      return Result();
    }
  }
  // Every result of the call is read (the connection is ready for the next one only then);
  // the first failure is kept, else the last result.
  Result kept;
  for (;;) {
    while (PQisBusy(c_)) {
      if (!waitSocket(false, deadline)) return timeout();
      if (!PQconsumeInput(c_)) {
        drop(trimmed(PQerrorMessage(c_)), false);
        return Result();
      }
    }
    PGresult* r = PQgetResult(c_);
    if (!r) break;
    Result next(r);
    if (!kept.r || kept.ok()) kept = std::move(next);
  }
  if (!kept.ok()) {
    error_ = kept.r ? trimmed(PQresultErrorMessage(kept.r)) : trimmed(PQerrorMessage(c_));
    if (error_.empty()) error_ = trimmed(PQerrorMessage(c_));
    if (PQstatus(c_) == CONNECTION_BAD) drop(error_, false);
  }
  return kept;
}

Result Connection::prepared(const char* name, int n, const char* const* values, const int* lengths,
                            const int* formats, bool binaryResult) {
  if (!c_) return Result();
  return await(PQsendQueryPrepared(c_, name, n, values, lengths, formats, binaryResult ? 1 : 0), deadline());
}

Result Connection::sql(const char* text) {
  if (!c_) return Result();
  return await(PQsendQuery(c_, text), deadline());
}

Result Connection::preparedUnbounded(const char* name, int n, const char* const* values, const int* lengths,
                                     const int* formats) {
  if (!c_) return Result();
  return await(PQsendQueryPrepared(c_, name, n, values, lengths, formats, 0), Clock::time_point::max());
}

Result Connection::sqlUnbounded(const char* text) {
  if (!c_) return Result();
  return await(PQsendQuery(c_, text), Clock::time_point::max());
}

// --- migrations -----------------------------------------------------------------------------------

bool migrate(Connection& c, const Schema& schema, std::string* error) {
  auto failWith = [&](std::string why) {
    if (error) *error = std::move(why);
    if (c.connected()) c.sqlUnbounded("ROLLBACK");
    return false;
  };
  if (!c.ready()) return failWith(c.lastError());
  auto exec = [&](const std::string& sql) { return c.sqlUnbounded(sql.c_str()).ok(); };
  const int newest = static_cast<int>(schema.steps.size());
  const std::string table = schema.versionTable;
  // A migration may rewrite every run: no statement time-out inside it.
  if (!exec("BEGIN") || !exec("SET LOCAL statement_timeout = 0") ||
      !exec("SELECT pg_advisory_xact_lock(" + std::to_string(schema.lockKey) + ")") ||
      !exec("CREATE TABLE IF NOT EXISTS " + table + " (version INTEGER NOT NULL)"))
    return failWith(c.lastError());
  int version = 0;
  {
    Result r = c.sqlUnbounded(("SELECT version FROM " + table + " LIMIT 1").c_str());
    if (r.status() != PGRES_TUPLES_OK) return failWith(c.lastError());
    if (PQntuples(r.r) == 1)
      version = std::atoi(PQgetvalue(r.r, 0, 0));
    else if (!exec("INSERT INTO " + table + " (version) VALUES (0)"))
      return failWith(c.lastError());
  }
  if (version > newest) return failWith(schema.tooNew(version));
  for (int v = version; v < newest; ++v) {
    const Step& step = schema.steps[static_cast<size_t>(v)];
    std::string why;
    const bool ok = step.run ? step.run(c, &why) : exec(step.sql);
    if (!ok)
      return failWith("migration to version " + std::to_string(v + 1) + ": " +
                      (why.empty() ? c.lastError() : why));
  }
  if (!exec("UPDATE " + table + " SET version = " + std::to_string(newest)) || !exec("COMMIT"))
    return failWith(c.lastError());
  return true;
}

int probeVersion(Connection& c, const char* versionTable, std::string* error) {
  auto fail = [&] {
    if (error) *error = c.lastError();
    return -1;
  };
  if (!c.ready()) return fail();
  const std::string exists = std::string("SELECT to_regclass('") + versionTable + "') IS NOT NULL";
  Result e = c.sql(exists.c_str());
  if (e.status() != PGRES_TUPLES_OK || PQntuples(e.r) != 1) return fail();
  if (std::strcmp(PQgetvalue(e.r, 0, 0), "t") != 0) return 0;
  Result r = c.sql((std::string("SELECT version FROM ") + versionTable + " LIMIT 1").c_str());
  if (r.status() != PGRES_TUPLES_OK) return fail();
  return PQntuples(r.r) == 1 ? std::atoi(PQgetvalue(r.r, 0, 0)) : 0;
}

bool pruneStep(Connection& c, const char* byAge, const char* byCount, int keepDays, int64_t keepCount,
               int64_t nowSeconds, int batch, int64_t& deleted) {
  deleted = 0;
  auto step = [&](const char* name, int64_t first, int64_t limit) {
    const std::string a = std::to_string(first), b = std::to_string(limit);
    const char* values[2] = {a.c_str(), b.c_str()};
    Result r = c.prepared(name, 2, values);
    if (r.status() != PGRES_COMMAND_OK) return false;
    deleted += std::strtoll(PQcmdTuples(r.r), nullptr, 10);
    return true;
  };
  if (keepDays > 0 && !step(byAge, nowSeconds - int64_t{keepDays} * 86400, batch)) return false;
  return keepCount <= 0 || deleted >= batch || step(byCount, keepCount - 1, batch - deleted);
}

}  // namespace ls::server::detail::pg
