#pragma once
// The backends behind openEventStore.
#include <memory>
#include <string>

#include "ls/server/event_store.hpp"

namespace ls::server::detail {

std::unique_ptr<EventStore> openSqliteEvents(const std::string& path, const StoreOptions& options,
                                             std::string* error);
std::unique_ptr<EventStore> openPgEvents(const std::string& url, const StoreOptions& options,
                                         std::string* error);

}  // namespace ls::server::detail
