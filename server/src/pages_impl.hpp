#pragma once
// The inside of the server's pages, shared by pages.cpp (files, access, routes) and
// pages_api.cpp (the JSON endpoints).
#include <atomic>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ls/server/pages.hpp"
#include "page_store.hpp"
#include "service_impl.hpp"

namespace ls::server::detail {

/// The built-in files by name, read once from the binary.
class PageFiles {
 public:
  PageFiles();
  /// The file `name` for `request` (gzip when taken, 304 when the client holds it), or 404.
  GetReply serve(std::string_view name, const GetRequest& request) const;
  size_t bytes() const { return bytes_; }
  size_t gzipBytes() const { return gzipBytes_; }

 private:
  struct File {
    std::shared_ptr<const std::string> body, gzip;
    std::string etag;
  };
  std::map<std::string, File, std::less<>> files_;
  size_t bytes_ = 0, gzipBytes_ = 0;
};

/// A JSON reply that no cache keeps.
GetReply jsonReply(int status, std::string body, std::string note);
/// {"error": why} with `status`.
GetReply jsonError(int status, std::string_view why);
/// `text` as a JSON string, quotes included.
std::string jsonString(std::string_view text);
/// `bytes` gzip-compressed; nothing when zlib failed.
std::optional<std::string> gzipped(std::string_view bytes);
/// The JSON reply `r` gzip-compressed when the client takes it and it is worth it (a run's
/// frames shrink to a fifth); Vary either way.
void packJson(GetReply& r, bool gzip);
/// Whether the request takes gzip.
bool takesGzip(const GetRequest& request);

/// A request's query, read as name=value pairs (values are numbers: nothing is decoded).
struct Query {
  std::string_view text;
  std::optional<std::string_view> raw(std::string_view name) const;
  /// The integer value of `name` within lo..hi, `fallback` when absent; nothing (with `error`)
  /// when it is there but not such a number.
  std::optional<int64_t> integer(std::string_view name, int64_t lo, int64_t hi, int64_t fallback,
                                 std::string& error) const;
};

/// Counts of whole days gone by, kept once read (they no longer change), and of today, read
/// again once older than the pages' freshMs.
class DayCache {
 public:
  using Read = std::function<Lookup<std::vector<DayCount>>(int64_t fromDay, int64_t toDay)>;
  /// The counts of days fromDay..today; nothing when the store failed.
  std::optional<std::vector<DayCount>> get(int64_t fromDay, int64_t today, int freshMs, const Read& read);

 private:
  std::mutex mutex_;
  std::map<int64_t, std::vector<DayCount>> days_;  // whole days gone by
  int64_t todayIs_ = -1;
  std::vector<DayCount> today_;
  std::chrono::steady_clock::time_point todayRead_{};
};

/// Runs as the viewer sends them, without the requester's mark, by id (stored runs never
/// change), the least recently used dropped first past the byte budget.
class RunCache {
 public:
  struct Entry {
    std::shared_ptr<const std::string> body;  // a JSON object
    int64_t gid = 0;
    std::string uploader;
    /// The reply's bytes gzip-compressed as anyone but its uploader receives it (nearly every
    /// viewer): packed once, a reply from the cache costs no compression.
    std::shared_ptr<const std::string> othersGzip;
    bool ownedBy(const std::string& key) const;
    size_t bytes() const { return body->size() + (othersGzip ? othersGzip->size() : 0); }
  };
  explicit RunCache(size_t budget) : budget_(budget) {}
  std::optional<Entry> find(int64_t id);
  void insert(int64_t id, Entry entry);

 private:
  std::mutex mutex_;
  size_t budget_, used_ = 0;
  std::list<std::pair<int64_t, Entry>> order_;  // most recent first
  std::map<int64_t, std::list<std::pair<int64_t, Entry>>::iterator> index_;
};

struct PagesImpl {
  PagesImpl(Service& service, std::unique_ptr<PageStore> store, PagesOptions options);

  Service& service;
  std::unique_ptr<PageStore> store;
  PagesOptions options;
  PageFiles files;
  RateLimiter limiter;
  /// Page reads on the store threads, and those waiting for one of the page's share of them.
  struct PendingRead {
    std::function<std::optional<GetReply>()> work;
    GetReplyFn reply;
    std::chrono::steady_clock::time_point since;
  };
  static constexpr size_t kMaxPendingReads = 64;
  std::mutex pendingMutex;
  int running = 0;
  std::deque<PendingRead> pending;
  RunCache runCache;
  DayCache battleDays, runDays, refusedDays;
  /// The versions with runs, as last read.
  std::mutex versionsMutex;
  std::optional<std::string> versionsBody;
  std::chrono::steady_clock::time_point versionsRead{};
  /// Uploaders are named on the operator's page by a digest of their address and this
  /// server's own secret: the spread shows, the addresses do not.
  std::string salt;

  /// Nothing when the client may see the operator's data, else the refusal.
  std::optional<GetReply> refusedOperator(const GetRequest& request) const;
  std::string uploaderLabel(std::string_view key) const;

  /// Runs `work` on the service's store threads (at most readsAtOnce at a time, a few more
  /// waiting their turn): its reply, or 503 when it gives nothing (the store failed), too many
  /// wait, or the store's queue is full or its deadline passed.
  void throughStore(std::function<std::optional<GetReply>()> work, GetReplyFn reply);
  void startRead(std::function<std::optional<GetReply>()> work, GetReplyFn reply);
  /// A read was answered: the next one waiting goes (or the slot is given back).
  void readDone();
  static GetReply busy(std::string_view why);

  // --- pages_api.cpp ---
  void publicApi(std::string_view name, const GetRequest& request, GetReplyFn reply);
  void operatorApi(std::string_view name, const GetRequest& request, GetReplyFn reply);
  void versions(GetReplyFn reply);
  void list(const GetRequest& request, GetReplyFn reply);
  void run(const GetRequest& request, GetReplyFn reply);
  void battles(const GetRequest& request, GetReplyFn reply);
  void runsPerDay(const GetRequest& request, GetReplyFn reply);
  void handOuts(const GetReplyFn& reply);
};

}  // namespace ls::server::detail
