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

}  // namespace ls::server::detail
