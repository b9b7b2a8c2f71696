#include "ls/server/event_store.hpp"

#include <future>

#include "events.hpp"
#include "ls/core/log.hpp"
#include "stores.hpp"

namespace ls::server {

SaveOutcome EventStore::save(EventBatch batch, int64_t* added) {
  std::promise<std::pair<SaveOutcome, int64_t>> result;
  auto future = result.get_future();
  // The callback refers to this frame's promise, so the wait below must not be dropped; it blocks
  // until the callback runs.
  saveAsync(std::move(batch), [&result](SaveOutcome o, int64_t n) { result.set_value({o, n}); });
  const auto [outcome, n] = future.get();
  if (added) *added = n;
  return outcome;
}

std::unique_ptr<EventStore> openEventStore(std::string_view location, std::string* error) {
  return openEventStore(location, StoreOptions{}, error);
}

std::unique_ptr<EventStore> openEventStore(std::string_view location, const StoreOptions& options,
                                           std::string* error) {
  std::string why;
  std::unique_ptr<EventStore> store = detail::atLocation(
      location, std::unique_ptr<EventStore>(), why,
      [&](const std::string& url) { return detail::openPgEvents(url, options, &why); },
      [&](const std::string& path) { return detail::openSqliteEvents(path, options, &why); });
  if (!store) {
    log::error("event store: cannot open " + redactLocation(location) + ": " + why);
    if (error) *error = why;
  }
  return store;
}

}  // namespace ls::server
