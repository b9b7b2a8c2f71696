#include "sqlite_util.hpp"

#include "stored_run.hpp"

namespace ls::server::detail::sqlite {

bool exec(sqlite3* db, const char* sql, std::string* error) {
  char* msg = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &msg) != SQLITE_OK) {
    if (error) *error = msg ? msg : sqlite3_errmsg(db);
    sqlite3_free(msg);
    return false;
  }
  return true;
}

bool prepare(sqlite3* db, const char* sql, Stmt& out, std::string* error) {
  if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &out.s, nullptr) != SQLITE_OK) {
    if (error) *error = sqlite3_errmsg(db);
    return false;
  }
  return true;
}

bool openConnection(const std::string& path, bool readOnly, Db& out, std::string* error, int pageSize,
                    int busyMs) {
  const int flags =
      (readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) | SQLITE_OPEN_NOMUTEX;
  if (sqlite3_open_v2(path.c_str(), &out.db, flags, nullptr) != SQLITE_OK) {
    if (error) *error = out.db ? sqlite3_errmsg(out.db) : "out of memory";
    return false;
  }
  sqlite3_busy_timeout(out.db, busyMs);
  if (readOnly) return exec(out.db, "PRAGMA query_only=ON;", error);
  // The page size has to be set before the file turns to WAL, which fixes it.
  std::string pragmas;
  if (pageSize > 0) pragmas = "PRAGMA page_size=" + std::to_string(pageSize) + "; ";
  pragmas += "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;";
  return exec(out.db, pragmas.c_str(), error);
}

bool registerFunctions(sqlite3* db, std::string* error) {
  auto wrapText = [](sqlite3_context* ctx, int, sqlite3_value** argv) {
    const auto* text = static_cast<const char*>(sqlite3_value_blob(argv[0]));
    const auto n = static_cast<size_t>(sqlite3_value_bytes(argv[0]));
    const std::string stored = storedForm(std::string_view(text ? text : "", text ? n : 0));
    sqlite3_result_blob64(ctx, stored.data(), stored.size(), SQLITE_TRANSIENT);
  };
  if (sqlite3_create_function_v2(db, "ls_wrap", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, wrapText,
                                 nullptr, nullptr, nullptr) != SQLITE_OK) {
    if (error) *error = sqlite3_errmsg(db);
    return false;
  }
  return true;
}

bool migrate(sqlite3* db, const Schema& schema, std::string* error) {
  const int newest = static_cast<int>(schema.steps.size());
  const std::string table = schema.versionTable;
  // The write lock comes before the version is read, so a second process waits and then sees the
  // upgraded version.
  if (!exec(db, "BEGIN IMMEDIATE;", error)) return false;
  auto fail = [&] {
    exec(db, "ROLLBACK;", nullptr);
    return false;
  };
  // SQL parameters cannot stand for a table name, so it is joined into the text and must be a
  // plain identifier.
  const std::string create = "CREATE TABLE IF NOT EXISTS " + table + " (version INTEGER NOT NULL);";
  if (!exec(db, create.c_str(), error)) return fail();
  int version = 0;
  {
    Stmt st;
    const std::string select = "SELECT version FROM " + table + " LIMIT 1;";
    const std::string insert = "INSERT INTO " + table + " (version) VALUES (0);";
    if (!prepare(db, select.c_str(), st, error)) return fail();
    if (sqlite3_step(st.s) == SQLITE_ROW)
      version = sqlite3_column_int(st.s, 0);
    else if (!exec(db, insert.c_str(), error))
      return fail();
  }
  if (version > newest) {
    if (error) *error = schema.tooNew(version);
    return fail();
  }
  // With three steps and a stored version of 1, steps[1] and steps[2] run and 3 is recorded.
  for (int v = version; v < newest; ++v)
    if (!exec(db, schema.steps[v], error)) return fail();
  const std::string set = "UPDATE " + table + " SET version = " + std::to_string(newest) + ";";
  if (!exec(db, set.c_str(), error)) return fail();
  return exec(db, "COMMIT;", error) || fail();
}

}  // namespace ls::server::detail::sqlite
