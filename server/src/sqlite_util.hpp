#pragma once
// What the SQLite run store and event store share: owning handles, statement helpers, the
// connection set-up and the schema migration.
#include <sqlite3.h>

#include <span>
#include <string>

namespace ls::server::detail::sqlite {

struct Db {
  sqlite3* db = nullptr;
  Db() = default;
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;
  ~Db() { sqlite3_close_v2(db); }
};

struct Stmt {
  sqlite3_stmt* s = nullptr;
  Stmt() = default;
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  ~Stmt() { finalize(); }
  /// On the connection's own thread: a statement of the writer's connection is finalized by a
  /// job of the writer.
  void finalize() {
    sqlite3_finalize(s);
    s = nullptr;
  }
};

/// Resets a prepared statement when the scope ends, whatever path leaves it.
struct ResetGuard {
  sqlite3_stmt* s;
  ~ResetGuard() {
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
  }
};

bool exec(sqlite3* db, const char* sql, std::string* error);
/// Prepares `sql` as a persistent statement into `out`.
bool prepare(sqlite3* db, const char* sql, Stmt& out, std::string* error);

/// Opens `path` for one thread. A read-only connection refuses writes; a writer connection
/// runs in WAL mode with synchronous=FULL, so a commit survives a power cut, not only a
/// crash. `pageSize` (0: SQLite's default) is taken only by a file that is new. A locked file
/// is waited for up to `busyMs`.
bool openConnection(const std::string& path, bool readOnly, Db& out, std::string* error, int pageSize = 0,
                    int busyMs = 5000);

/// Registers ls_wrap(text), the stored form of a run's text (see wire::wrap), on `db`: the
/// migration that compresses the stored runs calls it.
bool registerFunctions(sqlite3* db, std::string* error);

/// A versioned set of tables: `versionTable` holds one row with the version, step i of
/// `steps` brings the tables from version i to i + 1.
struct Schema {
  const char* versionTable;
  std::span<const char* const> steps;
  /// The error for a file whose tables are newer than `steps` knows, given that version.
  std::string (*tooNew)(int version);
};

/// Brings the tables of `schema` to its newest version in one transaction; refuses tables
/// newer than this build.
bool migrate(sqlite3* db, const Schema& schema, std::string* error);

}  // namespace ls::server::detail::sqlite
