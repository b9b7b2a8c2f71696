#pragma once
// The backends behind openRunStore.
#include <memory>
#include <string>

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

}  // namespace ls::server::detail
