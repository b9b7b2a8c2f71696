#pragma once
// The game server's request handling, free of any HTTP library: a function name and a raw
// form body in, a status and a reply body out. The HTTP front (http_server.hpp) only moves
// bytes; tests and the fuzz target call this directly.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ls/server/cluster_state.hpp"
#include "ls/server/event_store.hpp"
#include "ls/server/limits.hpp"
#include "ls/server/run_store.hpp"
#include "ls/server/validation.hpp"
#include "ls/server/verifier_pool.hpp"
#include "ls/wire/codec.hpp"
#include "ls/wire/records.hpp"

namespace ls::server {

/// Localization key of the message shown when an uploaded run is refused (its structure, or
/// what re-simulating it found; the game drops such a run).
inline constexpr std::string_view kRunRejectedKey = "RUN_REJECTED";
/// Localization key of the message shown when a client uploads faster than allowed.
inline constexpr std::string_view kUploadRateKey = "UPLOAD_RATE_LIMITED";
/// ErrorMessage of a LogEvents request over the client's rate (the game shows nothing).
inline constexpr std::string_view kEventRateMessage = "EVENTS_RATE_LIMITED";
/// Localization key of the message shown when a chosen run is no longer (or never was) stored.
inline constexpr std::string_view kRunNotFoundKey = longshot::kRunNotFoundMessage;
/// Localization key of the message shown when a chosen run was recorded on another GameVersion.
inline constexpr std::string_view kRunOtherVersionKey = longshot::kRunOtherVersionMessage;
/// Localization key of the message shown when a client lists or chooses runs faster than allowed.
inline constexpr std::string_view kQueryRateKey = "REQUEST_RATE_LIMITED";
/// Oldest client protocol version served.
inline constexpr int32_t kMinGameVersion = 16;

struct ServiceOptions {
  /// GetDataRunner picks among this many recent runs (the candidates).
  int recentRuns = 100;
  /// Largest share of the candidates that runs of one uploader may take; the newest of
  /// each uploader's runs are kept, older ones make room for other uploaders' runs.
  double maxUploaderShare = 0.05;
  /// Largest share of the candidates that the uploaders of one network (IPv4 /24, IPv6 /48)
  /// may take together: many addresses of one network count as one second-tier client.
  double maxNetworkShare = 0.10;
  /// How many of the newest runs are looked through to fill the candidates.
  int scanRuns = 2000;
  /// Candidates are read again from the store about this often (other servers sharing the
  /// store add runs too), each time after a period drawn anew within a quarter of it either
  /// way, so that servers started together do not all read at once. A run this server stores
  /// joins them without a read. 0 or less: read again for every hand-out (tests).
  int refreshMs = 1000;
  /// Largest decoded JSON of an upload (a 1 MiB run escaped inside a JSON string, with room
  /// for the other members).
  size_t maxRequestJson = 3u * 1024u * 1024u;
  /// Largest decoded JSON of a request that carries no run (GetDataRunner).
  size_t maxQueryJson = 64u * 1024u;
  RunLimits runLimits;
  /// Requests decoded and checked at once (0: one per core). Decoding is where a request's
  /// memory peaks (its JSON, its record, its run's canonical text), and it is all CPU, so
  /// more at once would only cost memory.
  int decodeConcurrency = 0;
  /// Re-simulates every upload before it is stored; a service cannot be made without one.
  std::shared_ptr<RunVerifier> verifier;
  /// Runs stored before uploads were verified get their verdicts in the background, this many
  /// at a time (one run at the verifiers at once, so uploads keep the rest), with this pause
  /// between batches; once none is left the store is looked through again after verifyRescanMs
  /// (runs a store shared with an older server may gain). A negative pause: no background
  /// verification.
  int verifyBatch = 16;
  int verifyPauseMs = 50;
  int verifyRescanMs = 60000;
  /// Uploads per client address.
  RateLimit uploadRate;
  /// Runs kept; pruned in the background every pruneIntervalMs, pruneBatch runs per
  /// transaction.
  Retention retention;
  int pruneIntervalMs = 60000;
  int pruneBatch = 500;
  /// Encoded GetDataRunner and GetRun replies kept by run id (stored runs never change).
  size_t replyCacheBytes = 64u * 1024u * 1024u;
  /// Largest ListRuns page: a request for more gets this many (and HasMore).
  int maxListPage = 50;
  /// ListRuns and GetRun requests per client address: each one reads the store.
  RateLimit queryRate{30, 240};
  /// Store reads (ListRuns, GetRun, GetDataRunner's runs not in the reply cache) wait for a
  /// store thread in a queue of at most readQueue; a read not answered within readDeadlineMs
  /// (waiting or running) is answered without the store.
  int readQueue = 256;
  int readDeadlineMs = 1000;
  /// The rate limits and the retention turn shared with the other servers of the store; none:
  /// this server's own limits alone, and every retention pass its own.
  std::shared_ptr<ClusterState> cluster;
  /// Whether the rate limits are counted with the other servers (in `cluster`) too. Without,
  /// each server's own limits stand alone (a proxy in front may count for them all).
  bool shareLimits = true;
  /// Where LogEvents stores analytics events; none: LogEvents is an unknown function (404).
  std::shared_ptr<EventStore> events;
  EventLimits eventLimits;
  /// Largest decoded JSON of a LogEvents request.
  size_t maxEventJson = 256u * 1024u;
  /// LogEvents requests per client address.
  RateLimit eventRate{30, 120};
  /// Events kept; pruned with the runs' retention pass.
  EventRetention eventRetention;
  /// Served by GET .../GetFile; empty serves nothing.
  std::string configDir;
  /// Largest configuration file served.
  size_t maxConfigFileBytes = 16u * 1024u * 1024u;
};

struct Reply {
  Reply() = default;
  Reply(int status_, std::string body_, std::string contentType_, std::string note_,
        std::shared_ptr<const std::string> shared_ = nullptr)
      : status(status_),
        body(std::move(body_)),
        contentType(std::move(contentType_)),
        note(std::move(note_)),
        shared(std::move(shared_)) {}

  int status = 200;
  std::string body;
  std::string contentType = "text/plain";
  /// One short word or phrase for the request's log line ("stored", "bad request: ...").
  /// Never holds payload, key or token.
  std::string note;
  /// A body shared with a cache (stored runs never change), used instead of `body`.
  std::shared_ptr<const std::string> shared;

  std::string_view bytes() const { return shared ? std::string_view(*shared) : std::string_view(body); }
};

/// How GetDataRunner's hand-outs of one GameVersion spread over the uploaders of its candidates.
struct HandOutSpread {
  struct Uploader {
    std::string key;  // the uploader's clientKey (the GID's text for runs without one)
    int64_t candidates = 0;
    /// Hand-outs of its candidate runs by this server since it started (recent ones, bounded).
    int64_t handOuts = 0;
  };
  int32_t gameVersion = 0;
  int64_t candidates = 0;
  std::vector<Uploader> uploaders;  // most candidates first
};

/// Who sent a request, for limits and the log.
struct CallContext {
  /// The peer's address as text ("127.0.0.1", "2001:db8::1"); empty when unknown.
  std::string_view clientAddress;
};

/// One service for the whole server; every member may be called from many threads at once.
/// Functions are routed by name, so another family of functions (and its own store) can sit
/// beside the run functions.
class Service {
 public:
  /// `seedRun` is handed out while the store holds no run of another player; it must be a
  /// valid run (see validateRun) and is checked by create().
  static std::unique_ptr<Service> create(std::shared_ptr<RunStore> store, const wire::Aes& aes,
                                         const std::string& seedRun, ServiceOptions options,
                                         std::string* error = nullptr);
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  /// POST .../main.asmx/<function> with the raw application/x-www-form-urlencoded body.
  Reply call(std::string_view function, std::string_view formBody, const CallContext& context = {});

  /// The same without blocking: `done` gets the reply, at once on this thread when it needs
  /// no store, or later on a thread of the store's: its writer's once an upload is durable,
  /// a read's store thread (or its deadline's) for a read. The request's bytes need to live
  /// only until callAsync returns. `done` must not block.
  void callAsync(std::string_view function, std::string_view formBody, const CallContext& context,
                 std::function<void(Reply)> done);

  /// Waits until every callAsync so far has had its `done` called.
  void drain();

  /// GET .../health: 200 {"status":"ok"} while the store answers its reads and can take
  /// writes (its last commit worked, its disk has room), else 503 {"status":"degraded",
  /// "reason":...}. Never waits on the store: it tells what the last reads and writes, and the
  /// maintenance thread's look every refreshMs, found.
  Reply health();

  /// One round of retention: deletes runs the retention no longer keeps, in batches, until
  /// none is left. Returns the number deleted, -1 when the store failed. The service also
  /// runs it in the background every pruneIntervalMs when a retention is set.
  int64_t prune();

  /// GET .../api/config/GetFile?fileName=<name>.
  Reply getFile(std::string_view fileName) const;

  /// A read of another part of the server's (its pages) on the service's store threads, with
  /// their bounded queue and deadline: `work` gives the reply, or nothing when the store
  /// failed; `fallback` answers then, and when the queue is full, the deadline passes or the
  /// store is known not to answer. `done` gets the reply once, on a store thread or this one;
  /// it must not block. Drained with the service's own reads (drain()).
  void read(std::function<std::optional<Reply>()> work, std::function<Reply()> fallback,
            std::function<void(Reply)> done);

  /// The candidates of every GameVersion by uploader, with the hand-outs of their runs. No I/O.
  std::vector<HandOutSpread> handOutSpread();

  const ServiceOptions& options() const;
  RunStore& store();

  /// The inside of the service (opaque here; its files share it).
  struct Impl;

 private:
  explicit Service(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

/// Whether a stored run counts as the requester's own in the run list. A signed-in requester
/// (GID not 0) owns the runs of its GID, wherever they came from. A requester without an account
/// owns the runs uploaded without an account from its own client address (clientKey: an IPv6
/// client by its /64): on one machine, or behind one shared address, those are the runs
/// recorded there. It only marks runs in the list; it grants nothing.
bool isOwnRun(const RunSummary& run, int64_t requesterGid, std::string_view requesterKey);

/// True for a plain file name that cannot leave its folder: non-empty, at most 255 bytes,
/// no '/', '\\' or NUL, no "..", not starting with '.' (no hidden files).
bool isPlainFileName(std::string_view name);

}  // namespace ls::server
