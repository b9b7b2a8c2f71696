#pragma once
// What the PostgreSQL run store and event store share: the result guard, connecting,
// prepared statements and the schema migration.
#include <libpq-fe.h>

#include <span>
#include <string>
#include <string_view>

namespace ls::server::detail::pg {

struct Result {
  PGresult* r = nullptr;
  explicit Result(PGresult* res) : r(res) {}
  Result(const Result&) = delete;
  Result& operator=(const Result&) = delete;
  ~Result() { PQclear(r); }
  ExecStatusType status() const { return r ? PQresultStatus(r) : PGRES_FATAL_ERROR; }
};

/// The connection's last error without its trailing line break ("out of memory" for none).
std::string lastError(PGconn* c);

/// Whether `key` is one of libpq's connection keywords (host, dbname, password, ...).
bool isConnectionKeyword(std::string_view key);

bool execSql(PGconn* c, const char* sql, std::string* error);

/// Connects to `url` with notices ("already exists, skipping") kept off stderr; they are not
/// failures. Null, with `error`, when the connection fails.
PGconn* connect(const std::string& url, std::string* error);

struct Statement {
  const char* name;
  const char* sql;
  int params;
};

/// Prepares every statement of `statements` on `c` (again after a reset, which drops them).
bool prepareAll(PGconn* c, std::span<const Statement> statements, std::string* error);

/// Runs `op(c)`; when it fails on a broken connection, resets the connection, prepares
/// `statements` again (a reset drops them) and runs `op` once more. Callers retry only what is
/// safe to repeat.
template <class Op>
bool runRetrying(PGconn* c, std::span<const Statement> statements, Op&& op) {
  if (op(c)) return true;
  if (PQstatus(c) == CONNECTION_OK) return false;
  PQreset(c);
  return PQstatus(c) == CONNECTION_OK && prepareAll(c, statements, nullptr) && op(c);
}

/// A versioned set of tables: `versionTable` holds one row with the version, step i of
/// `steps` brings the tables from version i to i + 1.
struct Schema {
  const char* versionTable;
  /// The advisory lock that makes migrations of several servers starting at once run one by one.
  long lockKey;
  std::span<const char* const> steps;
  /// The error for a database whose tables are newer than `steps` knows, given that version.
  std::string (*tooNew)(int version);
};

/// Brings the tables of `schema` to its newest version in one transaction; refuses tables
/// newer than this build.
bool migrate(PGconn* c, const Schema& schema, std::string* error);

}  // namespace ls::server::detail::pg
