// Request handling of the game server.
//
// Sections: reply cache, candidates, replies, SaveDataRunner, GetDataRunner, ListRuns and
// GetRun, LogEvents, GetFile, retention, construction.
//
// Status codes: a body that does not decode to a request record is HTTP 400 with an empty
// body (nothing a client can show); every decoded request gets HTTP 200 and an encoded reply
// record whose ErrorCode carries the outcome, because that is what the client reads. The
// exceptions are requests over the client's rate, 429 with an encoded reply (the client reads
// the body of any finished transfer).
#include "ls/server/service.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <list>
#include <mutex>
#include <random>
#include <semaphore>
#include <thread>
#include <unordered_map>

#include "ls/core/json_reader.hpp"
#include "ls/core/log.hpp"
#include "ls/wire/records.hpp"

namespace ls::server {
namespace {

// --- reply cache -----------------------------------------------------------------------------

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

  std::optional<CachedRun> find(int64_t id) {
    std::lock_guard lock(mutex_);
    auto it = index_.find(id);
    if (it == index_.end()) return std::nullopt;
    order_.splice(order_.begin(), order_, it->second);
    return it->second->second;
  }

  void insert(int64_t id, CachedRun run) {
    if (run.body->size() > budget_) return;
    std::lock_guard lock(mutex_);
    if (index_.count(id)) return;
    used_ += run.body->size();
    order_.emplace_front(id, std::move(run));
    index_[id] = order_.begin();
    while (used_ > budget_ && !order_.empty()) {
      used_ -= order_.back().second.body->size();
      index_.erase(order_.back().first);
      order_.pop_back();
    }
  }

 private:
  using Entry = std::pair<int64_t, CachedRun>;
  std::mutex mutex_;
  size_t budget_;
  size_t used_ = 0;
  std::list<Entry> order_;
  std::unordered_map<int64_t, std::list<Entry>::iterator> index_;
};

// --- candidates ------------------------------------------------------------------------------

/// The runs GetDataRunner hands out, by GameVersion (a run replays only on the level and
/// physics it was recorded on): for each version the newest runs, at most `perUploader` of each
/// uploader, up to `size` in all. A run without a recorded uploader counts by its GID.
using Candidates = std::unordered_map<int32_t, std::vector<RunMeta>>;
Candidates chooseCandidates(const std::vector<RunMeta>& newestFirst, size_t size, size_t perUploader) {
  Candidates out;
  std::unordered_map<int32_t, std::unordered_map<std::string, size_t>> taken;
  for (const auto& r : newestFirst) {
    std::vector<RunMeta>& of = out[r.gameVersion];
    if (of.size() >= size) continue;
    const std::string who = r.uploader.empty() ? "gid:" + std::to_string(r.gid) : r.uploader;
    size_t& n = taken[r.gameVersion][who];
    if (n >= perUploader) continue;
    ++n;
    of.push_back(r);
  }
  return out;
}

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

/// One generator per thread: picks need no lock and no reproducibility.
std::mt19937_64& threadRandom() {
  thread_local std::mt19937_64 g{std::random_device{}()};
  return g;
}

std::string_view contentTypeFor(std::string_view name) {
  if (name.ends_with(".json")) return "application/json";
  if (name.ends_with(".txt") || name.ends_with(".csv")) return "text/plain; charset=utf-8";
  return "application/octet-stream";
}

Reply badRequest(std::string why) {
  return Reply{400, "", "text/plain", "bad request: " + std::move(why)};
}

/// Unix seconds as 100-nanosecond ticks since 0001-01-01 (the clock the game reads).
int64_t unixToTicks(int64_t seconds) {
  constexpr int64_t kUnixEpochTicks = 621'355'968'000'000'000;
  return kUnixEpochTicks + seconds * 10'000'000;
}

}  // namespace

bool isOwnRun(const RunSummary& run, int64_t requesterGid, std::string_view requesterKey) {
  if (requesterGid != 0) return run.gid == requesterGid;
  return run.gid == 0 && !run.uploader.empty() && run.uploader == requesterKey;
}

bool isPlainFileName(std::string_view name) {
  if (name.empty() || name.size() > 255 || name.front() == '.') return false;
  if (name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) return false;
  return name.find("..") == std::string_view::npos;
}

struct Service::Impl {
  using Clock = std::chrono::steady_clock;

  std::shared_ptr<RunStore> store;
  wire::Aes aes;
  ServiceOptions options;
  std::string seedRun;
  std::shared_ptr<const std::string> seedReply;  // encoded once
  std::string okReply, storeErrorReply;          // the fixed replies to an upload, encoded once
  ReplyCache cache;
  RateLimiter uploads;
  RateLimiter eventPosts;
  RateLimiter queries;
  std::counting_semaphore<1 << 20> decoding;

  // Candidates, shared by readers; replaced whole by one refreshing thread at a time.
  std::mutex candidatesMutex, refreshMutex;
  std::shared_ptr<const Candidates> candidates;
  std::vector<RunMeta> rows;   // the newest runs as last read, newest first
  std::vector<RunMeta> fresh;  // runs this server stored since, not yet among the rows
  Clock::time_point refreshedAt{}, mergedAt{};
  std::atomic<bool> stale{true};
  std::atomic<bool> storeAnswered{true};

  // The maintenance thread: candidates and retention.
  std::mutex maintenanceMutex;
  std::condition_variable maintenanceWake;
  bool stopping = false;
  std::thread maintenance;

  Impl(std::shared_ptr<RunStore> s, const wire::Aes& a, std::string seed, ServiceOptions o)
      : store(std::move(s)),
        aes(a),
        options(std::move(o)),
        seedRun(std::move(seed)),
        cache(options.replyCacheBytes),
        uploads(options.uploadRate),
        eventPosts(options.eventRate),
        queries(options.queryRate),
        decoding(std::max<std::ptrdiff_t>(1, options.decodeConcurrency)) {}

  ~Impl() {
    {
      std::lock_guard lock(maintenanceMutex);
      stopping = true;
    }
    maintenanceWake.notify_all();
    if (maintenance.joinable()) maintenance.join();
  }

  // --- candidates ---

  /// The current candidates, read again from the store when stale. Null when they were
  /// never read (the store failed from the start).
  /// Reads the candidates from the store now. One thread at a time; returns whether the
  /// store answered.
  bool refreshCandidates() {
    std::lock_guard refreshLock(refreshMutex);
    const auto now = Clock::now();
    stale = false;
    auto read = store->recent(std::max(options.scanRuns, options.recentRuns));
    storeAnswered = read.ok;
    if (!read.ok) {
      stale = true;
      return false;
    }
    std::lock_guard lock(candidatesMutex);
    rows = std::move(*read.value);
    // What the read already holds is no longer fresh.
    const int64_t newest = rows.empty() ? 0 : rows.front().id;
    std::erase_if(fresh, [&](const RunMeta& m) { return m.id <= newest; });
    rebuild();
    refreshedAt = now;
    return true;
  }

  /// The candidates from the rows and the fresh runs; under candidatesMutex.
  void rebuild() {
    if (!fresh.empty()) {
      std::sort(fresh.begin(), fresh.end(), [](const RunMeta& a, const RunMeta& b) { return a.id > b.id; });
      rows.insert(rows.begin(), std::make_move_iterator(fresh.begin()), std::make_move_iterator(fresh.end()));
      fresh.clear();
      const auto keep = static_cast<size_t>(std::max(options.scanRuns, options.recentRuns));
      if (rows.size() > keep) rows.resize(keep);
    }
    const size_t size = static_cast<size_t>(options.recentRuns);
    const auto perUploader = static_cast<size_t>(
        std::max(1.0, static_cast<double>(options.recentRuns) * options.maxUploaderShare));
    candidates = std::make_shared<const Candidates>(chooseCandidates(rows, size, perUploader));
    mergedAt = Clock::now();
  }

  void addFresh(RunMeta run) {
    std::lock_guard lock(candidatesMutex);
    fresh.push_back(std::move(run));
  }

  /// The current candidates. They are kept fresh by the maintenance thread (and runs stored
  /// here are merged in at once), so a request never waits on the store for them, except
  /// before the first read (and when refreshMs is 0, where every pick reads them). Null
  /// when the store never answered.
  std::shared_ptr<const Candidates> currentCandidates() {
    {
      std::lock_guard lock(candidatesMutex);
      // Fresh runs are merged in at once, but under a stream of uploads at most every 2 ms:
      // the merge walks the rows.
      if (candidates && !fresh.empty() && Clock::now() - mergedAt > std::chrono::milliseconds(2)) rebuild();
      if (candidates && options.refreshMs > 0) return candidates;
    }
    refreshCandidates();
    std::lock_guard lock(candidatesMutex);
    return candidates;
  }

  /// Marks the candidates out of date (a run was stored or is gone) and wakes the
  /// maintenance thread to read them again.
  void markStale() {
    stale = true;
    maintenanceWake.notify_all();
  }

  /// A random candidate of the requester's GameVersion not uploaded by the requester: not of
  /// its GID (0 excludes nothing) and, while others exist, not from its own address.
  std::optional<int64_t> pick(const Candidates& byVersion, int32_t gameVersion, int64_t gid,
                              const std::string& uploader) {
    const auto found = byVersion.find(gameVersion);
    if (found == byVersion.end()) return std::nullopt;
    const std::vector<RunMeta>& all = found->second;
    std::vector<int64_t> others, notOwnGid;
    others.reserve(all.size());
    for (const auto& r : all) {
      if (gid != 0 && r.gid == gid) continue;
      notOwnGid.push_back(r.id);
      if (uploader.empty() || r.uploader != uploader) others.push_back(r.id);
    }
    const auto& from = others.empty() ? notOwnGid : others;
    if (from.empty()) return std::nullopt;
    return from[std::uniform_int_distribution<size_t>(0, from.size() - 1)(threadRandom())];
  }

  // --- replies ---

  template <class Record>
  Reply encoded(const Record& record, std::string note) const {
    return Reply{200, aes.Encrypt(ls::json::toText(record), true), "text/plain", std::move(note)};
  }

  Reply status(longshot::ERROR_CODE code, std::optional<std::string> message, std::string note) const {
    longshot::ExDataBase r;
    r.ErrorCode = code;
    r.ErrorMessage = std::move(message);
    return encoded(r, std::move(note));
  }

  std::string runReply(const std::string& runText) const {
    longshot::GetDataDataRunnerResponse r;
    r.data = runText;
    return aes.Encrypt(ls::json::toText(r), true);
  }

  /// Decodes the form body and reads it as request record T, whose JSON may take at most
  /// `maxJson` bytes.
  template <class T>
  std::optional<T> decode(std::string_view formBody, size_t maxJson, Reply& failure) const {
    const auto json = wire::decodeRequestBody(aes, formBody, maxJson);
    if (!json.ok()) {
      failure = badRequest(json.error);
      return std::nullopt;
    }
    // Read in one pass: unknown members are skipped without being stored, and nesting
    // beyond the reader's bound is refused as it is met.
    auto read = ls::json::fromText<T>(*json.value);
    if (!read.ok()) {
      failure = badRequest("not a request record: " + read.error);
      return std::nullopt;
    }
    if (!read.record) {
      failure = badRequest("request record is null");
      return std::nullopt;
    }
    return std::move(read.record);
  }

  // --- SaveDataRunner ---

  /// An upload decoded and checked: either a reply already (refused), or the run to store.
  struct PreparedUpload {
    std::optional<Reply> reply;
    std::string canonical;
    int64_t gid = 0;
    std::string uploader;
    int32_t gameVersion = 0;
    int32_t configVersion = 0;
    int32_t finishTick = -1;
  };

  PreparedUpload prepareUpload(std::string_view formBody, const CallContext& context) {
    PreparedUpload out;
    // Taken before decoding: a flood of uploads costs one lookup each once over the rate.
    out.uploader = clientKey(context.clientAddress);
    if (!uploads.allow(out.uploader)) {
      Reply r = status(longshot::ERROR_CODE::DISPLAY_MESSAGE, std::string(kUploadRateKey), "rate limited");
      r.status = 429;
      out.reply = std::move(r);
      return out;
    }
    Reply failure;
    auto req = decode<longshot::SaveDataRunnerRequest>(formBody, options.maxRequestJson, failure);
    if (!req) {
      out.reply = std::move(failure);
      return out;
    }
    if (req->GameVersion < kMinGameVersion) {
      out.reply = status(longshot::ERROR_CODE::GAME_VERSION_INVALID, std::nullopt, "old client");
      return out;
    }
    if (!req->data) {
      out.reply =
          status(longshot::ERROR_CODE::DISPLAY_MESSAGE, std::string(kRunRejectedKey), "rejected: no data");
      return out;
    }
    RunCheck check = validateRun(*req->data, options.runLimits);
    if (!check.ok) {
      out.reply = status(longshot::ERROR_CODE::DISPLAY_MESSAGE, std::string(kRunRejectedKey),
                         "rejected: " + check.reason);
      return out;
    }
    out.canonical = std::move(check.canonical);
    out.finishTick = check.lastTick;
    out.gid = req->GID;
    out.gameVersion = req->GameVersion;
    out.configVersion = req->ConfigVersion;
    return out;
  }  // the request's JSON and record are gone: only the canonical run waits for the store

  /// The reply to a store's outcome. A repeated upload (typically the client retrying after
  /// a lost reply) is already stored, so it is acknowledged like the first one.
  Reply savedReply(SaveOutcome outcome) {
    switch (outcome) {
      case SaveOutcome::Stored:
        markStale();
        return Reply{200, okReply, "text/plain", "stored"};
      case SaveOutcome::Duplicate:
        return Reply{200, okReply, "text/plain", "duplicate"};
      case SaveOutcome::Error:
        break;
    }
    return Reply{200, storeErrorReply, "text/plain", "store error"};
  }

  Reply saveDataRunner(std::string_view formBody, const CallContext& context) {
    PreparedUpload up;
    {
      // Decoding is where an upload's memory peaks; callers of this blocking form may be
      // many threads, so only so many decode at once.
      DecodeSlot slot(decoding);
      up = prepareUpload(formBody, context);
    }
    if (up.reply) return std::move(*up.reply);
    return savedReply(store->save(
        RunUpload{up.canonical, up.gid, up.uploader, up.gameVersion, up.configVersion, up.finishTick}));
  }

  void saveDataRunnerAsync(std::string_view formBody, const CallContext& context,
                           std::function<void(Reply)> done) {
    // Runs on the caller's (event) thread, of which there are few: they bound how many
    // uploads decode at once.
    PreparedUpload up = prepareUpload(formBody, context);
    if (up.reply) return done(std::move(*up.reply));
    store->saveAsync(
        RunUpload{up.canonical, up.gid, up.uploader, up.gameVersion, up.configVersion, up.finishTick},
        [this, done = std::move(done), gid = up.gid, uploader = up.uploader, version = up.gameVersion](
            SaveOutcome o, int64_t id) {
          // A run stored by this server joins the hand-outs at once, without a
          // read of the store.
          if (o == SaveOutcome::Stored && id > 0) addFresh(RunMeta{id, gid, uploader, version});
          done(savedReply(o));
        });
  }

  // --- GetDataRunner ---

  Reply getDataRunner(std::string_view formBody, const CallContext& context) {
    Reply failure;
    // No decoding permit: a query's JSON is small (maxQueryJson), and it runs on an event
    // thread that must not wait behind uploads.
    auto req = decode<longshot::RequestBase>(formBody, options.maxQueryJson, failure);
    if (!req) return failure;
    if (req->GameVersion < kMinGameVersion) {
      return status(longshot::ERROR_CODE::GAME_VERSION_INVALID, std::nullopt, "old client");
    }
    const auto all = currentCandidates();
    if (!all) return status(longshot::ERROR_CODE::UNKNOW_ERROR, "store unavailable", "store error");
    const auto picked = pick(*all, req->GameVersion, req->GID, clientKey(context.clientAddress));
    if (!picked) return Reply{200, "", "text/plain", "seed run", seedReply};

    const int64_t id = *picked;
    if (auto hit = cache.find(id))
      return Reply{200, "", "text/plain", "run " + std::to_string(id), std::move(hit->body)};
    auto text = store->load(id);
    if (!text.ok) return status(longshot::ERROR_CODE::UNKNOW_ERROR, "store unavailable", "store error");
    if (!text.value) {  // pruned since the candidates were read
      markStale();
      return Reply{200, "", "text/plain", "seed run", seedReply};
    }
    auto body = std::make_shared<const std::string>(runReply(*text.value));
    cache.insert(id, {body, req->GameVersion});  // the candidates are of the requester's version
    return Reply{200, "", "text/plain", "run " + std::to_string(id), std::move(body)};
  }

  // --- ListRuns and GetRun ---

  /// 429 with a message to show, for a client listing or choosing runs faster than allowed.
  std::optional<Reply> overQueryRate(const std::string& key) {
    if (queries.allow(key)) return std::nullopt;
    Reply r = status(longshot::ERROR_CODE::DISPLAY_MESSAGE, std::string(kQueryRateKey), "rate limited");
    r.status = 429;
    return r;
  }

  Reply listRuns(std::string_view formBody, const CallContext& context) {
    const std::string key = clientKey(context.clientAddress);
    if (auto refused = overQueryRate(key)) return std::move(*refused);
    Reply failure;
    auto req = decode<longshot::ListRunsRequest>(formBody, options.maxQueryJson, failure);
    if (!req) return failure;
    if (req->GameVersion < kMinGameVersion) {
      return status(longshot::ERROR_CODE::GAME_VERSION_INVALID, std::nullopt, "old client");
    }
    if (req->PageSize < 1) return badRequest("page size " + std::to_string(req->PageSize));
    if (req->BeforeID < 0) return badRequest("negative BeforeID");
    const int page = std::min(req->PageSize, options.maxListPage);
    // One more than the page tells whether older runs follow.
    auto rows = store->list(req->GameVersion, req->BeforeID, page + 1);
    if (!rows.ok) return status(longshot::ERROR_CODE::UNKNOW_ERROR, "store unavailable", "store error");
    longshot::ListRunsResponse reply;
    reply.HasMore = rows.value->size() > static_cast<size_t>(page);
    if (reply.HasMore) rows.value->resize(static_cast<size_t>(page));
    reply.Runs.reserve(rows.value->size());
    for (const RunSummary& r : *rows.value) {
      longshot::RunInfo info;
      info.ID = r.id;
      info.Time = unixToTicks(r.createdAt);
      info.FinishTick = r.finishTick;
      info.GameVersion = r.gameVersion;
      info.ConfigVersion = r.configVersion;
      info.IsOwn = isOwnRun(r, req->GID, key);
      reply.Runs.push_back(info);
    }
    reply.ServerTime = longshot::LocalClockTicks();
    return encoded(reply, "runs " + std::to_string(reply.Runs.size()));
  }

  Reply getRun(std::string_view formBody, const CallContext& context) {
    if (auto refused = overQueryRate(clientKey(context.clientAddress))) return std::move(*refused);
    Reply failure;
    auto req = decode<longshot::GetRunRequest>(formBody, options.maxQueryJson, failure);
    if (!req) return failure;
    if (req->GameVersion < kMinGameVersion) {
      return status(longshot::ERROR_CODE::GAME_VERSION_INVALID, std::nullopt, "old client");
    }
    const int64_t id = req->ID;
    const std::string note = "run " + std::to_string(id);
    auto refuse = [&](std::string_view key, const char* why) {
      return status(longshot::ERROR_CODE::DISPLAY_MESSAGE, std::string(key), note + " " + why);
    };
    auto byVersion = [&](CachedRun run) {
      if (run.gameVersion != req->GameVersion) return refuse(kRunOtherVersionKey, "of another version");
      return Reply{200, "", "text/plain", note, std::move(run.body)};
    };
    if (id <= 0) return refuse(kRunNotFoundKey, "unknown");
    if (auto hit = cache.find(id)) return byVersion(std::move(*hit));
    auto found = store->find(id);
    if (!found.ok) return status(longshot::ERROR_CODE::UNKNOW_ERROR, "store unavailable", "store error");
    if (!found.value) return refuse(kRunNotFoundKey, "unknown");
    CachedRun run{std::make_shared<const std::string>(runReply(found.value->text)),
                  found.value->summary.gameVersion};
    cache.insert(id, run);
    return byVersion(std::move(run));
  }

  // --- LogEvents ---

  /// A LogEvents request decoded and checked: either a reply already, or the events to store.
  struct PreparedEvents {
    std::optional<Reply> reply;
    EventBatch batch;
    size_t sent = 0;
  };

  PreparedEvents prepareEvents(std::string_view formBody, const CallContext& context) {
    PreparedEvents out;
    out.batch.uploader = clientKey(context.clientAddress);
    if (!eventPosts.allow(out.batch.uploader)) {
      Reply r = status(longshot::ERROR_CODE::UNKNOW_ERROR, std::string(kEventRateMessage), "rate limited");
      r.status = 429;
      out.reply = std::move(r);
      return out;
    }
    Reply failure;
    auto req = decode<longshot::LogEventsRequest>(formBody, options.maxEventJson, failure);
    if (!req) {
      out.reply = std::move(failure);
      return out;
    }
    if (req->GameVersion < kMinGameVersion) {
      out.reply = status(longshot::ERROR_CODE::GAME_VERSION_INVALID, std::nullopt, "old client");
      return out;
    }
    EventCheck check = validateEvents(req->events, options.eventLimits);
    if (!check.ok) {
      out.reply = badRequest(check.reason);
      return out;
    }
    out.sent = req->events.size();
    // Events that can never pass are acknowledged with the others: sent again, they would
    // only be refused again.
    if (check.events.empty()) {
      out.reply = status(longshot::ERROR_CODE::OK, std::nullopt, "events 0/" + std::to_string(out.sent));
      return out;
    }
    out.batch.events = std::move(check.events);
    out.batch.gid = req->GID;
    out.batch.gameVersion = req->GameVersion;
    return out;
  }

  Reply eventsReply(SaveOutcome outcome, int64_t added, size_t sent) {
    if (outcome == SaveOutcome::Error) return Reply{200, storeErrorReply, "text/plain", "store error"};
    return Reply{200, okReply, "text/plain", "events " + std::to_string(added) + "/" + std::to_string(sent)};
  }

  Reply logEvents(std::string_view formBody, const CallContext& context) {
    if (!options.events) return Reply{404, "", "text/plain", "unknown function"};
    PreparedEvents ev = prepareEvents(formBody, context);
    if (ev.reply) return std::move(*ev.reply);
    int64_t added = 0;
    const SaveOutcome o = options.events->save(std::move(ev.batch), &added);
    return eventsReply(o, added, ev.sent);
  }

  void logEventsAsync(std::string_view formBody, const CallContext& context,
                      std::function<void(Reply)> done) {
    if (!options.events) return done(Reply{404, "", "text/plain", "unknown function"});
    PreparedEvents ev = prepareEvents(formBody, context);
    if (ev.reply) return done(std::move(*ev.reply));
    options.events->saveAsync(std::move(ev.batch),
                              [this, done = std::move(done), sent = ev.sent](SaveOutcome o, int64_t added) {
                                done(eventsReply(o, added, sent));
                              });
  }

  // --- GetFile ---

  Reply getFile(std::string_view name) const {
    namespace fs = std::filesystem;
    if (!isPlainFileName(name)) return Reply{400, "", "text/plain", "bad file name"};
    if (options.configDir.empty()) return Reply{404, "", "text/plain", "no configuration folder"};
    std::error_code ec;
    const fs::path dir = fs::canonical(options.configDir, ec);
    if (ec) return Reply{404, "", "text/plain", "no configuration folder"};
    const fs::path path = fs::canonical(dir / fs::path(std::string(name)), ec);
    // A link inside the folder may still point elsewhere: serve only what resolves inside.
    if (ec || path.parent_path() != dir || !fs::is_regular_file(path, ec)) {
      return Reply{404, "", "text/plain", "no such file"};
    }
    const auto size = fs::file_size(path, ec);
    if (ec) return Reply{404, "", "text/plain", "no such file"};
    if (size > options.maxConfigFileBytes) {
      log::error("config file " + path.string() + " exceeds the size served");
      return Reply{500, "", "text/plain", "file too large"};
    }
    std::ifstream in(path, std::ios::binary);
    std::string body(static_cast<size_t>(size), '\0');
    if (!in.read(body.data(), static_cast<std::streamsize>(size))) {
      return Reply{500, "", "text/plain", "read error"};
    }
    return Reply{200, std::move(body), std::string(contentTypeFor(name)), "file"};
  }

  Reply dispatch(std::string_view function, std::string_view formBody, const CallContext& context) {
    if (function == "SaveDataRunner") return saveDataRunner(formBody, context);
    if (function == "GetDataRunner") return getDataRunner(formBody, context);
    if (function == "LogEvents") return logEvents(formBody, context);
    if (function == "ListRuns") return listRuns(formBody, context);
    if (function == "GetRun") return getRun(formBody, context);
    return Reply{404, "", "text/plain", "unknown function"};
  }

  // --- retention ---

  /// Events the event retention no longer keeps, in batches like the runs.
  void pruneEvents(int64_t now) {
    if (!options.events || !options.eventRetention.enabled()) return;
    const int batch = std::max(1, options.pruneBatch);
    int64_t total = 0;
    for (;;) {
      const int64_t n = options.events->prune(options.eventRetention, now, batch);
      if (n < 0) return;
      total += n;
      if (n < batch) break;
      std::unique_lock lock(maintenanceMutex);
      if (maintenanceWake.wait_for(lock, std::chrono::milliseconds(20), [&] { return stopping; })) break;
    }
    if (total > 0) log::info("retention: pruned " + std::to_string(total) + " events");
  }

  bool retaining() const {
    return options.retention.enabled() || (options.events && options.eventRetention.enabled());
  }

  int64_t prune() {
    pruneEvents(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
    if (!options.retention.enabled()) return 0;
    const int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    const int batch = std::max(1, options.pruneBatch);
    int64_t total = 0;
    for (;;) {
      const int64_t n = store->prune(options.retention, now, batch);
      if (n < 0) return -1;
      total += n;
      if (n < batch) break;
      // Let uploads waiting on the store go first between batches.
      std::unique_lock lock(maintenanceMutex);
      if (maintenanceWake.wait_for(lock, std::chrono::milliseconds(20), [&] { return stopping; })) break;
    }
    if (total > 0) {
      markStale();
      log::info("retention: pruned " + std::to_string(total) + " runs");
    }
    return total;
  }

  /// Reads the candidates again when they are stale or a refresh period old, and runs
  /// retention every pruneIntervalMs.
  void maintenanceLoop() {
    const bool refreshing = options.refreshMs > 0;
    const bool pruning = retaining() && options.pruneIntervalMs > 0;
    auto nextPrune = Clock::now() + std::chrono::milliseconds(std::max(1, options.pruneIntervalMs));
    if (pruning) prune();
    std::unique_lock lock(maintenanceMutex);
    while (!stopping) {
      const auto period = std::chrono::milliseconds(refreshing ? options.refreshMs : 60000);
      auto until = Clock::now() + period;
      if (pruning) until = std::min(until, nextPrune);
      maintenanceWake.wait_until(lock, until, [&] { return stopping || (refreshing && stale.load()); });
      if (stopping) break;
      lock.unlock();
      if (refreshing) {
        bool due = stale.load();
        {
          std::lock_guard c(candidatesMutex);
          due = due || Clock::now() - refreshedAt >= period;
        }
        if (due) {
          refreshCandidates();
          // Under a stream of uploads, read at most every 50 ms.
          std::unique_lock spacing(maintenanceMutex);
          if (maintenanceWake.wait_for(spacing, std::chrono::milliseconds(50), [&] { return stopping; }))
            break;
        }
      }
      if (pruning && Clock::now() >= nextPrune) {
        prune();
        nextPrune = Clock::now() + std::chrono::milliseconds(options.pruneIntervalMs);
      }
      lock.lock();
    }
  }
};

// --- construction ----------------------------------------------------------------------------

std::unique_ptr<Service> Service::create(std::shared_ptr<RunStore> store, const wire::Aes& aes,
                                         const std::string& seedRun, ServiceOptions options,
                                         std::string* error) {
  if (!store) {
    if (error) *error = "no run store";
    return nullptr;
  }
  // The seed is the operator's, not a player's: it must be a well-formed run, but need not
  // be a finished one (a runner standing still is a fair thing to hand out).
  RunLimits seedLimits = options.runLimits;
  seedLimits.minSteeringFrames = 0;
  RunCheck seed = validateRun(seedRun, seedLimits);
  if (!seed.ok) {
    if (error) *error = "the seed run is not a valid run: " + seed.reason;
    return nullptr;
  }
  if (options.recentRuns < 1) options.recentRuns = 1;
  if (options.scanRuns < options.recentRuns) options.scanRuns = options.recentRuns;
  // A page is read with one run more, which tells whether older ones follow.
  options.maxListPage = std::clamp(options.maxListPage, 1, kMaxListLimit - 1);
  if (options.decodeConcurrency < 1) options.decodeConcurrency = static_cast<int>(usableCores());
  auto impl = std::make_unique<Impl>(std::move(store), aes, std::move(seed.canonical), std::move(options));
  impl->seedReply = std::make_shared<const std::string>(impl->runReply(impl->seedRun));
  impl->okReply = impl->status(longshot::ERROR_CODE::OK, std::nullopt, "").body;
  impl->storeErrorReply = impl->status(longshot::ERROR_CODE::UNKNOW_ERROR, "store unavailable", "").body;
  if (impl->options.refreshMs > 0 || (impl->retaining() && impl->options.pruneIntervalMs > 0)) {
    Impl* raw = impl.get();
    impl->maintenance = std::thread([raw] { raw->maintenanceLoop(); });
  }
  return std::unique_ptr<Service>(new Service(std::move(impl)));
}

Service::Service(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Service::~Service() = default;

Reply Service::call(std::string_view function, std::string_view formBody, const CallContext& context) {
  Reply r = impl_->dispatch(function, formBody, context);
  if (r.shared && r.body.empty()) r.body = *r.shared;  // callers of this form read `body`
  return r;
}

void Service::callAsync(std::string_view function, std::string_view formBody, const CallContext& context,
                        std::function<void(Reply)> done) {
  if (function == "SaveDataRunner") return impl_->saveDataRunnerAsync(formBody, context, std::move(done));
  if (function == "LogEvents") return impl_->logEventsAsync(formBody, context, std::move(done));
  done(impl_->dispatch(function, formBody, context));
}

void Service::drain() {
  impl_->store->drainAsync();
  if (impl_->options.events) impl_->options.events->drainAsync();
}

Reply Service::health() {
  // The maintenance thread asks the store every refreshMs: a health check never waits on
  // a store that does not answer.
  if (impl_->options.refreshMs <= 0) impl_->refreshCandidates();
  if (!impl_->storeAnswered)
    return Reply{503, R"({"status":"store unavailable"})", "application/json", "unhealthy"};
  return Reply{200, R"({"status":"ok"})", "application/json", "healthy"};
}

int64_t Service::prune() {
  return impl_->prune();
}

Reply Service::getFile(std::string_view fileName) const {
  return impl_->getFile(fileName);
}
const ServiceOptions& Service::options() const {
  return impl_->options;
}
RunStore& Service::store() {
  return *impl_->store;
}

}  // namespace ls::server
