#pragma once
// The backends behind openRunStore.
#include <memory>
#include <string>
#include <string_view>

#include "ls/server/run_store.hpp"

namespace ls::server::detail {

std::unique_ptr<RunStore> openSqliteStore(const std::string& path, const StoreOptions& options,
                                          std::string* error);
std::unique_ptr<RunStore> openPgStore(const std::string& url, const StoreOptions& options,
                                      std::string* error);

/// Reads the schema version of an existing store without changing anything: the version,
/// 0 when the store is empty or not there yet (and could be created), -1 when it cannot
/// be reached (with `error`).
int probeSqliteStore(const std::string& path, std::string* error);
int probePgStore(const std::string& url, std::string* error);

inline bool isPostgresUrl(std::string_view s) {
  return s.starts_with("postgresql://") || s.starts_with("postgres://");
}

/// Hands a store location to the backend it names: `pg(conninfo)` for a PostgreSQL URL or
/// key/value string, else `sqlite(path)`. A location that names neither reaches neither: it
/// sets `why` and gives `empty`.
template <class T, class Pg, class Sqlite>
T atLocation(std::string_view location, T empty, std::string& why, Pg&& pg, Sqlite&& sqlite) {
  const auto where = parseStoreLocation(location, &why);
  if (!where) return empty;
  if (where->kind == StoreLocation::Kind::Postgres) return pg(where->target);
  return sqlite(where->target);
}

}  // namespace ls::server::detail
