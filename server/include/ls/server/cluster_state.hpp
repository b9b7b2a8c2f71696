#pragma once
// What several servers sharing one PostgreSQL store share besides the runs: the rate limits
// per client address and per network, so that a client spreading its requests over the
// servers gets no more than it would from one, and the turn to run retention, so that one
// pass runs at a time. A store that one process alone can use (SQLite) has none of it: each
// server's own limits are the whole truth there.
//
// Every server keeps its own limits too (limits.hpp) and asks the shared buckets only about a
// request its own let through; when the database does not answer in time the verdict is
// Unknown and the server's own stands, so a server goes on with its own limits while
// PostgreSQL is away.
//
// Thread safety: every member may be called from many threads at once.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "ls/server/limits.hpp"

namespace ls::server {

/// Which of a server's limits a shared bucket counts for: each has buckets of its own.
enum class SharedLimit : uint8_t { Uploads = 0, Queries = 1, Events = 2 };

/// Background work that one server of the store does at a time: retention, and verifying the runs
/// stored before uploads were verified (work every server would otherwise do over again).
enum class Turn : uint8_t { Retention = 0, Verification = 1 };

class ClusterState {
 public:
  enum class Verdict { Allowed, Refused, Unknown };
  using Done = std::function<void(Verdict)>;

  virtual ~ClusterState() = default;

  /// Takes one token of client `clientKey` (see clientKey) and one of its network (networkKey)
  /// from the buckets of `which` that every server of the store shares, refilled at `limit`'s
  /// rate (the servers are meant to share their settings: the rate of the server asking
  /// applies). Both or neither are taken. `done` gets the verdict once, on the state's thread,
  /// or on this one when it is known at once (the database known not to answer, too many
  /// waiting): Unknown whenever the database did not tell within the state's time-out. It must
  /// not block.
  virtual void take(SharedLimit which, const RateLimit& limit, std::string_view clientKey, Done done) = 0;
  /// The same, waiting for the verdict.
  Verdict take(SharedLimit which, const RateLimit& limit, std::string_view clientKey);

  /// Whether this server takes its turn at `which` now: true when no other server holds it and
  /// none began one within half of `interval` (0: whenever it is free); endTurn() follows the
  /// work. False too when the database does not answer (the work can wait). A server that dies
  /// in its turn gives it up with its connection.
  virtual bool beginTurn(Turn which, std::chrono::milliseconds interval) = 0;
  virtual void endTurn(Turn which) = 0;

  /// Waits until every take so far was answered.
  virtual void drain() = 0;

  /// Takes answered by the database so far, and takes answered Unknown (for tests and the log).
  struct Counts {
    uint64_t answered = 0, unknown = 0;
  };
  virtual Counts counts() const = 0;
};

struct ClusterOptions {
  /// Longest wait for the database on one batch of takes (and each retention call); beyond it
  /// the takes are Unknown and the database is asked again only after a second.
  int timeoutMs = 1000;
  /// Takes waiting at once; beyond, a take is Unknown at once.
  size_t maxWaiting = 16384;
};

/// The shared state of the servers on store `location`: null for a SQLite store (one process,
/// nothing to share), and null with `error` when a PostgreSQL store's tables cannot be made.
std::unique_ptr<ClusterState> openClusterState(std::string_view location, const ClusterOptions& options = {},
                                               std::string* error = nullptr);

}  // namespace ls::server
