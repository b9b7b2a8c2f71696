#pragma once
// What the PostgreSQL run store and event store share: the result guard, connections whose
// every call is bounded in time, prepared statements and the schema migration.
#include <libpq-fe.h>

#include <chrono>
#include <span>
#include <string>
#include <string_view>

namespace ls::server::detail::pg {

struct Result {
  PGresult* r = nullptr;
  explicit Result(PGresult* res = nullptr) : r(res) {}
  Result(Result&& o) noexcept : r(o.r) { o.r = nullptr; }
  Result& operator=(Result&& o) noexcept {
    if (this != &o) {
      PQclear(r);
      r = o.r;
      o.r = nullptr;
    }
    return *this;
  }
  Result(const Result&) = delete;
  Result& operator=(const Result&) = delete;
  ~Result() { PQclear(r); }
  ExecStatusType status() const { return r ? PQresultStatus(r) : PGRES_FATAL_ERROR; }
  bool ok() const { return status() == PGRES_COMMAND_OK || status() == PGRES_TUPLES_OK; }
};

/// Whether `key` is one of libpq's connection keywords (host, dbname, password, ...).
bool isConnectionKeyword(std::string_view key);

struct Statement {
  const char* name;
  const char* sql;
  int params;
};

/// How a store connects: the operator's connection string (URL or key/value) and the time any
/// one call may take.
struct ConnectSettings {
  std::string conninfo;
  int timeoutMs = 5000;
};

/// One libpq connection whose every call is bounded by the client itself: connecting, sending
/// and waiting for the answer all poll the socket against a deadline, so a server that answers
/// nothing (stopped, or behind a partition that drops packets) costs one failed call after
/// the time-out instead of a thread stuck until TCP gives up. The server also gets the
/// time-out as its statement_timeout, and TCP keepalives and tcp_user_timeout notice a dead
/// peer on an idle or a sending connection. Unless the operator's connection string sets them,
/// connect_timeout, keepalives and tcp_user_timeout follow the time-out.
///
/// A connection that timed out or broke is closed; the next call connects again (once per
/// call, within the same time-out) and prepares the statements again. One thread at a time.
class Connection {
 public:
  Connection(ConnectSettings settings, std::span<const Statement> statements);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  /// Connected and prepared, connecting first when need be.
  bool ready();

  /// A prepared statement of the set, or plain SQL (several statements allowed; the first
  /// error is the result). Results come as text unless `binaryResult`. A failed call gives a
  /// failed Result and lastError(); after a time-out or a broken connection the connection is
  /// closed (timedOut() says which).
  Result prepared(const char* name, int n, const char* const* values, const int* lengths = nullptr,
                  const int* formats = nullptr, bool binaryResult = false);
  Result sql(const char* text);
  /// The same without a deadline (schema migrations, which may take long on a big store).
  Result sqlUnbounded(const char* text);
  Result preparedUnbounded(const char* name, int n, const char* const* values, const int* lengths,
                           const int* formats);

  /// Runs `op(*this)` (which returns whether it succeeded); when it failed because the
  /// connection broke (not because the server did not answer in time), connects again and
  /// runs it once more. Callers repeat only what is safe to repeat.
  template <class Op>
  bool retrying(Op&& op) {
    if (!ready()) return false;
    if (op(*this)) return true;
    if (connected() || timedOut_) return false;
    return ready() && op(*this);
  }

  bool connected() const { return c_ != nullptr; }
  bool timedOut() const { return timedOut_; }
  const std::string& lastError() const { return error_; }
  int timeoutMs() const { return settings_.timeoutMs; }

 private:
  using Clock = std::chrono::steady_clock;
  bool connect(Clock::time_point deadline);
  /// Waits for the answer to what was just sent (`sent` is PQsend*'s result).
  Result await(int sent, Clock::time_point deadline);
  /// Waits until the socket is readable (or writable too); false at the deadline.
  bool waitSocket(bool write, Clock::time_point deadline);
  void drop(std::string why, bool timedOut);
  Clock::time_point deadline() const;

  ConnectSettings settings_;
  std::span<const Statement> statements_;
  PGconn* c_ = nullptr;
  std::string error_;
  bool timedOut_ = false;
};

/// One step of a schema: SQL, or a function for what SQL cannot do (such as compressing the
/// stored runs). Steps run without a deadline, inside the migration's transaction.
struct Step {
  constexpr Step(const char* s) : sql(s) {}  // NOLINT(google-explicit-constructor): tables of steps
  constexpr Step(bool (*f)(Connection&, std::string*)) : run(f) {}  // NOLINT(google-explicit-constructor)
  const char* sql = nullptr;
  bool (*run)(Connection&, std::string* error) = nullptr;
};

/// One retention step of at most `batch` rows: the prepared statement `byAge` ($1 a cut-off in
/// Unix seconds, $2 the limit) when `keepDays` > 0, then `byCount` ($1 the rows to keep - 1, $2
/// the limit) for what the step has left when `keepCount` > 0. `deleted` counts the rows gone;
/// false when a statement failed.
bool pruneStep(Connection& c, const char* byAge, const char* byCount, int keepDays, int64_t keepCount,
               int64_t nowSeconds, int batch, int64_t& deleted);

/// A versioned set of tables: `versionTable` holds one row with the version, step i of
/// `steps` brings the tables from version i to i + 1.
struct Schema {
  const char* versionTable;
  /// The advisory lock that makes migrations of several servers starting at once run one by one.
  long lockKey;
  std::span<const Step> steps;
  /// The error for a database whose tables are newer than `steps` knows, given that version.
  std::string (*tooNew)(int version);
};

/// Brings the tables of `schema` to its newest version in one transaction; refuses tables
/// newer than this build.
bool migrate(Connection& c, const Schema& schema, std::string* error);

/// The schema version of `schema`'s tables without changing anything: 0 when they do not
/// exist yet, -1 when the database cannot be read (with `error`).
int probeVersion(Connection& c, const char* versionTable, std::string* error);

}  // namespace ls::server::detail::pg
