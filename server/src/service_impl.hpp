#pragma once
// The inside of Service, shared by its files: service.cpp (construction, candidates, health,
// maintenance and retention, GetFile), service_runs.cpp (SaveDataRunner, GetDataRunner,
// ListRuns, GetRun) and service_events.cpp (LogEvents).
//
// Threads: event threads of the HTTP front call in, decode and answer what needs no store;
// what does goes to the store's writer (uploads, events) or to the read pool (read_pool.hpp),
// and the reply is posted back from there. Nothing here waits on the store on an event
// thread. The blocking form (Service::call) runs the same steps in the caller's thread.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "hand_outs.hpp"
#include "ls/core/json.hpp"
#include "ls/core/json_reader.hpp"
#include "ls/server/service.hpp"
#include "read_pool.hpp"
#include "refusal_log.hpp"

namespace ls::server {

namespace detail {

/// An encoded run reply and the GameVersion of its run.
struct CachedRun {
  std::shared_ptr<const std::string> body;
  int32_t gameVersion = 0;
};

/// Encoded GetDataRunner (and GetRun) replies by run id, least recently used dropped first once
/// the byte budget is spent. Encoding a 200 KB run costs far more than the lookup of its id.
class ReplyCache {
 public:
  explicit ReplyCache(size_t budget) : budget_(budget) {}
  std::optional<CachedRun> find(int64_t id);
  bool contains(int64_t id) const;
  void insert(int64_t id, CachedRun run);

 private:
  using Entry = std::pair<int64_t, CachedRun>;
  mutable std::mutex mutex_;
  size_t budget_;
  size_t used_ = 0;
  std::list<Entry> order_;
  std::unordered_map<int64_t, std::list<Entry>::iterator> index_;
};

/// The runs GetDataRunner hands out, by GameVersion (a run replays only on the level and
/// physics it was recorded on).
using Candidates = std::unordered_map<int32_t, std::vector<RunMeta>>;

/// For each version the newest runs, at most `perUploader` of each uploader and `perNetwork`
/// of the uploaders of one network together, up to `size` in all. A run without a recorded
/// uploader counts by its GID.
Candidates chooseCandidates(const std::vector<RunMeta>& newestFirst, size_t size, size_t perUploader,
                            size_t perNetwork);

/// The network of an uploader's key (see clientKey): an IPv4 address by its /24, an IPv6
/// client (a /64) by its /48. Anything else is its own network.
std::string networkOf(std::string_view uploaderKey);

/// Holds one of the decoding permits for a scope.
class DecodeSlot {
 public:
  explicit DecodeSlot(std::counting_semaphore<1 << 20>& s) : s_(s) { s_.acquire(); }
  ~DecodeSlot() { s_.release(); }
  DecodeSlot(const DecodeSlot&) = delete;
  DecodeSlot& operator=(const DecodeSlot&) = delete;

 private:
  std::counting_semaphore<1 << 20>& s_;
};

Reply badRequest(std::string why);

}  // namespace detail

struct Service::Impl {
  using Clock = std::chrono::steady_clock;
  using Done = std::function<void(Reply)>;

  std::shared_ptr<RunStore> store;
  wire::Aes aes;
  ServiceOptions options;
  std::string seedRun;
  std::shared_ptr<const std::string> seedReply;  // encoded once
  std::string okReply, storeErrorReply;          // the fixed replies to an upload, encoded once
  detail::ReplyCache cache;
  RateLimiter uploads;
  RateLimiter eventPosts;
  RateLimiter queries;
  std::counting_semaphore<1 << 20> decoding;
  detail::HandOutTally handOuts;
  /// Refused uploads, kept as the server's own events (for the operator's plots).
  std::unique_ptr<detail::RefusalLog> refusals;

  // Candidates, shared by readers; replaced whole by one refresh at a time.
  std::mutex candidatesMutex;
  std::shared_ptr<const detail::Candidates> candidates;
  std::vector<RunMeta> rows;   // the newest runs as last read, newest first
  std::vector<RunMeta> fresh;  // runs this server stored since, not yet among the rows
  Clock::time_point refreshedAt{}, mergedAt{};
  /// When the maintenance thread reads them again (a jittered period after the last read).
  Clock::time_point refreshDue{};
  std::atomic<bool> stale{true};
  // One read of the candidates at a time: who needs a read that began after it asked waits for
  // the next one to finish instead of reading too (single flight).
  std::mutex refreshMutex;
  std::condition_variable refreshDone;
  uint64_t refreshesStarted = 0, refreshesDone = 0;
  bool refreshing = false, lastRefreshOk = false;
  // Run ids whose reply a store thread is reading: a hand-out that picks one of them meanwhile
  // takes a cached candidate instead of reading it too.
  std::mutex loadingMutex;
  std::unordered_set<int64_t> loading;
  /// Whether the store answered its last read. While it does not, reads are answered without
  /// it at once (a hand-out from the cache or the seed run, else "store unavailable") instead
  /// of each waiting for its deadline; the maintenance thread's next read tells when it is
  /// back.
  std::atomic<bool> storeAnswers{true};

  // The maintenance thread: candidates, the store's write health and retention.
  std::mutex maintenanceMutex;
  std::condition_variable maintenanceWake;
  bool stopping = false;
  std::thread maintenance;

  // Uploads at the verifiers (drain() and the destructor wait for them), and the thread that
  // verifies runs stored before uploads were.
  std::mutex verifyingMutex;
  std::condition_variable verifyingDone;
  int verifying = 0;
  std::thread backgroundVerification;

  /// Last: made after everything its reads use, stopped first.
  std::unique_ptr<detail::ReadPool> reads;

  Impl(std::shared_ptr<RunStore> s, const wire::Aes& a, std::string seed, ServiceOptions o);
  ~Impl();

  // --- service.cpp: candidates ---
  /// Reads the candidates from the store, or waits for a read that began after this call;
  /// whether that read worked.
  bool refreshCandidates();
  bool readCandidates();
  /// A period of about `period` (within a quarter of it either way).
  static Clock::duration jittered(std::chrono::milliseconds period);
  void rebuild();
  void addFresh(RunMeta run);
  std::shared_ptr<const detail::Candidates> candidatesNow();
  void markStale();
  /// A random candidate of the requester's GameVersion not uploaded by the requester: not of
  /// its GID (0 excludes nothing) and, while others exist, not from its own address. With
  /// `cachedOnly`, only among those whose reply is in the cache.
  std::optional<int64_t> pick(const detail::Candidates& byVersion, int32_t gameVersion, int64_t gid,
                              const std::string& uploader, bool cachedOnly = false);

  // --- service.cpp: replies ---
  template <class Record>
  Reply encoded(const Record& record, std::string note) const {
    return Reply{200, aes.Encrypt(ls::json::toText(record), true), "text/plain", std::move(note)};
  }
  Reply status(longshot::ERROR_CODE code, std::optional<std::string> message, std::string note) const;
  std::string runReply(const std::string& runText) const;
  Reply rateLimited(longshot::ERROR_CODE code, std::string_view message) const;
  Reply storeUnavailable() const;
  /// Decodes the form body and reads it as request record T, whose JSON may take at most
  /// `maxJson` bytes; a client older than kMinGameVersion is told to upgrade.
  template <class T>
  std::optional<T> decode(std::string_view formBody, size_t maxJson, Reply& failure) const;

  /// Runs a step that needs the store: on the read pool when `done` is asynchronous (the
  /// reply posted from there), in this thread otherwise. `work` gives nothing when the store
  /// failed; `fallback` answers then, and when the store is known not to answer, the queue is
  /// full or the deadline passes.
  void viaStore(bool async, detail::ReadPool::Work work, detail::ReadPool::Fallback fallback, Done done);
  /// The other servers' word on a request this server's own limit let through: `next(true)`
  /// when the shared buckets allow it or cannot tell (each server's own limit stands then),
  /// false when they refuse. With `async`, `next` may run on the shared state's thread.
  void sharedLimit(SharedLimit which, const RateLimit& limit, const std::string& key, bool async,
                   std::function<void(bool)> next);
  /// Marks run `id` as being read for its reply; false when another hand-out reads it already.
  bool beginLoad(int64_t id);
  void endLoad(int64_t id);

  // --- service_runs.cpp ---
  /// Counts an upload at the verifiers for as long as it lives.
  struct Verifying {
    explicit Verifying(Impl& s);
    ~Verifying();
    Verifying(const Verifying&) = delete;
    Verifying& operator=(const Verifying&) = delete;
    Impl& s;
  };
  void waitForVerifications();
  /// Verifies runs stored without a verdict, batch by batch, until stopping.
  void verifyStoredRuns();
  Reply saveDataRunner(std::string_view formBody, const CallContext& context);
  void saveDataRunnerAsync(std::string_view formBody, const CallContext& context, Done done);
  void getDataRunner(std::string_view formBody, const CallContext& context, bool async, Done done);
  void listRuns(std::string_view formBody, const CallContext& context, bool async, Done done);
  void getRun(std::string_view formBody, const CallContext& context, bool async, Done done);
  /// The steps of ListRuns and GetRun after their limits.
  void listPage(const std::string& key, int page, int32_t version, int64_t before, int64_t gid, bool async,
                Done done);
  void chosenRun(int64_t id, int32_t version, bool async, Done done);
  /// A hand-out without the store: a candidate whose reply is cached, else the seed run.
  Reply handOutWithoutStore(int32_t gameVersion, int64_t gid, const std::string& key);

  // --- service_events.cpp ---
  Reply logEvents(std::string_view formBody, const CallContext& context);
  void logEventsAsync(std::string_view formBody, const CallContext& context, Done done);

  // --- service.cpp: the rest ---
  Reply getFile(std::string_view name) const;
  void call(std::string_view function, std::string_view formBody, const CallContext& context, bool async,
            Done done);
  Reply health();
  void pruneEvents(int64_t now);
  bool retaining() const;
  int64_t prune();
  void maintenanceLoop();
};

template <class T>
std::optional<T> Service::Impl::decode(std::string_view formBody, size_t maxJson, Reply& failure) const {
  const auto json = wire::decodeRequestBody(aes, formBody, maxJson);
  if (!json.ok()) {
    failure = detail::badRequest(json.error);
    return std::nullopt;
  }
  // Read in one pass: unknown members are skipped without being stored, and nesting beyond
  // the reader's bound is refused as it is met.
  auto read = ls::json::fromText<T>(*json.value);
  if (!read.ok()) {
    failure = detail::badRequest("not a request record: " + read.error);
    return std::nullopt;
  }
  if (!read.record) {
    failure = detail::badRequest("request record is null");
    return std::nullopt;
  }
  if (read.record->GameVersion < kMinGameVersion) {
    failure = status(longshot::ERROR_CODE::GAME_VERSION_INVALID, std::nullopt, "old client");
    return std::nullopt;
  }
  return std::move(read.record);
}

}  // namespace ls::server
