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

/// Hands a store location to the backend it names: `pg(url)` for a PostgreSQL URL, else
/// `sqlite(path)` with an optional "sqlite:" prefix taken off. An empty path reaches neither:
/// it sets `why` and gives `empty`.
template <class T, class Pg, class Sqlite>
T atLocation(std::string_view location, T empty, std::string& why, Pg&& pg, Sqlite&& sqlite) {
  if (isPostgresUrl(location)) return pg(std::string(location));
  std::string_view path = location;
  if (path.starts_with("sqlite:")) path.remove_prefix(7);
  if (path.empty()) {
    why = "empty SQLite path";
    return empty;
  }
  return sqlite(std::string(path));
}

}  // namespace ls::server::detail
