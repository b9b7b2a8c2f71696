#include "pg_util.hpp"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace ls::server::detail::pg {

std::string lastError(PGconn* c) {
  std::string e = c ? PQerrorMessage(c) : "out of memory";
  while (!e.empty() && (e.back() == '\n' || e.back() == ' ')) e.pop_back();
  return e;
}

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

bool execSql(PGconn* c, const char* sql, std::string* error) {
  Result r(PQexec(c, sql));
  if (r.status() != PGRES_COMMAND_OK && r.status() != PGRES_TUPLES_OK) {
    if (error) *error = lastError(c);
    return false;
  }
  return true;
}

PGconn* connect(const std::string& url, std::string* error) {
  PGconn* c = PQconnectdb(url.c_str());
  if (!c || PQstatus(c) != CONNECTION_OK) {
    if (error) *error = lastError(c);
    PQfinish(c);
    return nullptr;
  }
  PQsetNoticeProcessor(
      c, [](void*, const char*) {}, nullptr);
  return c;
}

bool prepareAll(PGconn* c, std::span<const Statement> statements, std::string* error) {
  for (const auto& s : statements) {
    Result r(PQprepare(c, s.name, s.sql, s.params, nullptr));
    if (r.status() != PGRES_COMMAND_OK) {
      if (error) *error = lastError(c);
      return false;
    }
  }
  return true;
}

bool migrate(PGconn* c, const Schema& schema, std::string* error) {
  const int newest = static_cast<int>(schema.steps.size());
  const std::string table = schema.versionTable;
  if (!execSql(c, "BEGIN", error)) return false;
  auto fail = [&] {
    execSql(c, "ROLLBACK", nullptr);
    return false;
  };
  const std::string lock = "SELECT pg_advisory_xact_lock(" + std::to_string(schema.lockKey) + ")";
  const std::string create = "CREATE TABLE IF NOT EXISTS " + table + " (version INTEGER NOT NULL)";
  if (!execSql(c, lock.c_str(), error) || !execSql(c, create.c_str(), error)) return fail();
  int version = 0;
  {
    const std::string select = "SELECT version FROM " + table + " LIMIT 1";
    const std::string insert = "INSERT INTO " + table + " (version) VALUES (0)";
    Result r(PQexec(c, select.c_str()));
    if (r.status() != PGRES_TUPLES_OK) {
      if (error) *error = lastError(c);
      return fail();
    }
    if (PQntuples(r.r) == 1)
      version = std::atoi(PQgetvalue(r.r, 0, 0));
    else if (!execSql(c, insert.c_str(), error))
      return fail();
  }
  if (version > newest) {
    if (error) *error = schema.tooNew(version);
    return fail();
  }
  for (int v = version; v < newest; ++v)
    if (!execSql(c, schema.steps[v], error)) return fail();
  const std::string set = "UPDATE " + table + " SET version = " + std::to_string(newest);
  if (!execSql(c, set.c_str(), error)) return fail();
  return execSql(c, "COMMIT", error) || fail();
}

}  // namespace ls::server::detail::pg
