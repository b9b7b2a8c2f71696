#pragma once
// Storage of the game's analytics events, beside the runs: the same location (the SQLite file
// or the PostgreSQL database of the run store) holds them in tables of their own, with a schema
// version of their own, so either family migrates without the other.
//
// An event is unique by its session and its number in that session: a batch sent again (the
// client retrying after a lost reply) stores nothing twice. Every method is safe to call from
// many threads at once; a batch is reported as stored only once its transaction committed.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ls/server/run_store.hpp"

namespace ls::server {

/// One event as the client sent it, checked (see validateEvents).
struct EventRecord {
  std::string name;
  std::string session;
  int64_t seq = 0;
  /// When it happened on the device: 100-nanosecond ticks since 0001-01-01 UTC.
  int64_t clientTime = 0;
  bool operator==(const EventRecord&) const = default;
};

/// The events of one request, and who sent them.
struct EventBatch {
  std::vector<EventRecord> events;
  int64_t gid = 0;
  int32_t gameVersion = 0;
  std::string uploader;
};

/// How long events are kept: the newest `keepEvents`, for `keepDays`; 0 turns a rule off.
struct EventRetention {
  int64_t keepEvents = 0;
  int keepDays = 0;
  bool enabled() const { return keepEvents > 0 || keepDays > 0; }
};

class EventStore {
 public:
  virtual ~EventStore() = default;

  /// Called once with the durable outcome (Stored, also when some or all events were stored
  /// before; Error when nothing was) and how many events were new, on a thread of the store's.
  /// It must not block.
  using SaveDone = std::function<void(SaveOutcome, int64_t added)>;
  /// Stores a batch in one transaction without blocking the caller.
  virtual void saveAsync(EventBatch batch, SaveDone done) = 0;
  /// The same, waiting for the outcome.
  SaveOutcome save(EventBatch batch, int64_t* added = nullptr);
  /// Waits until every asynchronous save so far has been told.
  virtual void drainAsync() = 0;

  /// How many events of each name are stored; `ok` false when the store failed.
  virtual Lookup<std::map<std::string, int64_t>> countByName() = 0;
  /// Stored events, or -1 when the store failed.
  virtual int64_t count() = 0;
  /// Deletes at most `batch` events that `retention` no longer keeps, oldest first, in one
  /// short transaction; the number deleted, or -1 when the store failed.
  virtual int64_t prune(const EventRetention& retention, int64_t nowSeconds, int batch) = 0;
};

/// Opens the event tables at the run store's location ("sqlite:PATH", a path, or a
/// PostgreSQL URI), creating or migrating them. Null (with one log line and `error`) when it
/// cannot.
std::unique_ptr<EventStore> openEventStore(std::string_view location, std::string* error = nullptr);
/// The same with the store's settings (its time-out; see StoreOptions).
std::unique_ptr<EventStore> openEventStore(std::string_view location, const StoreOptions& options,
                                           std::string* error = nullptr);

/// Current schema version of the event tables.
inline constexpr int kEventSchemaVersion = 1;

}  // namespace ls::server
