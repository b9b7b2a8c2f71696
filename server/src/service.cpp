// Request handling of the game server: construction, the candidates, replies, health, the
// maintenance thread and retention, GetFile and routing. The functions themselves are in
// service_runs.cpp and service_events.cpp; service_impl.hpp tells the threads.
//
// Sections: reply cache, candidates, networks, construction, candidates, replies, the store's
// steps, health, retention and maintenance, GetFile, routing, Service.
//
// Status codes: a body that does not decode to a request record is HTTP 400 with an empty
// body (nothing a client can show); every decoded request gets HTTP 200 and an encoded reply
// record whose ErrorCode carries the outcome, because that is what the client reads. The
// exceptions are requests over the client's rate, 429 with an encoded reply (the client reads
// the body of any finished transfer).
#include "ls/server/service.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>

#include "ls/core/json_reader.hpp"
#include "ls/core/log.hpp"
#include "ls/wire/records.hpp"
#include "service_impl.hpp"

namespace ls::server {
namespace detail {

// --- reply cache -----------------------------------------------------------------------------

std::optional<CachedRun> ReplyCache::find(int64_t id) {
  std::lock_guard lock(mutex_);
  auto it = index_.find(id);
  if (it == index_.end()) return std::nullopt;
  order_.splice(order_.begin(), order_, it->second);
  return it->second->second;
}

bool ReplyCache::contains(int64_t id) const {
  std::lock_guard lock(mutex_);
  return index_.contains(id);
}

void ReplyCache::insert(int64_t id, CachedRun run) {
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

// --- candidates ------------------------------------------------------------------------------

std::string networkOf(std::string_view uploaderKey) {
  std::string text(uploaderKey);
  if (text.ends_with("/64")) text.resize(text.size() - 3);
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
    uint8_t b[4];
    std::memcpy(b, &v4, 4);
    return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + ".0/24";
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
    std::memset(v6.s6_addr + 6, 0, 10);
    char out[INET6_ADDRSTRLEN] = {};
    inet_ntop(AF_INET6, &v6, out, sizeof out);
    return std::string(out) + "/48";
  }
  return std::string(uploaderKey);
}

Candidates chooseCandidates(const std::vector<RunMeta>& newestFirst, size_t size, size_t perUploader,
                            size_t perNetwork) {
  Candidates out;
  struct Taken {
    std::unordered_map<std::string, size_t> byUploader, byNetwork;
  };
  std::unordered_map<int32_t, Taken> taken;
  for (const auto& r : newestFirst) {
    std::vector<RunMeta>& of = out[r.gameVersion];
    if (of.size() >= size) continue;
    const std::string who = r.uploader.empty() ? "gid:" + std::to_string(r.gid) : r.uploader;
    Taken& t = taken[r.gameVersion];
    size_t& mine = t.byUploader[who];
    if (mine >= perUploader) continue;
    size_t& ours = t.byNetwork[r.uploader.empty() ? who : networkOf(r.uploader)];
    if (ours >= perNetwork) continue;
    ++mine;
    ++ours;
    of.push_back(r);
  }
  return out;
}

Reply badRequest(std::string why) {
  return Reply{400, "", "text/plain", "bad request: " + std::move(why)};
}

namespace {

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

/// `text` as a JSON string's contents.
std::string jsonEscaped(std::string_view text) {
  std::string out;
  for (char ch : text) {
    if (ch == '"' || ch == '\\') {
      out += '\\';
      out += ch;
    } else if (static_cast<unsigned char>(ch) < 0x20) {
      out += ' ';
    } else {
      out += ch;
    }
  }
  return out;
}

int64_t unixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace
}  // namespace detail

using namespace detail;

bool isOwnRun(const RunSummary& run, int64_t requesterGid, std::string_view requesterKey) {
  if (requesterGid != 0) return run.gid == requesterGid;
  return run.gid == 0 && !run.uploader.empty() && run.uploader == requesterKey;
}

bool isPlainFileName(std::string_view name) {
  if (name.empty() || name.size() > 255 || name.front() == '.') return false;
  if (name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) return false;
  return name.find("..") == std::string_view::npos;
}

// --- construction --------------------------------------------------------------------------------

Service::Impl::Impl(std::shared_ptr<RunStore> s, const wire::Aes& a, std::string seed, ServiceOptions o)
    : store(std::move(s)),
      aes(a),
      options(std::move(o)),
      seedRun(std::move(seed)),
      cache(options.replyCacheBytes),
      uploads(options.uploadRate),
      eventPosts(options.eventRate),
      queries(options.queryRate),
      decoding(std::max<std::ptrdiff_t>(1, options.decodeConcurrency)) {
  refusals = std::make_unique<detail::RefusalLog>(options.events);
  reads = std::make_unique<ReadPool>(
      std::max(1, store->readers()), static_cast<size_t>(std::max(1, options.readQueue)),
      std::chrono::milliseconds(options.readDeadlineMs), [this] { storeAnswers = false; });
}

Service::Impl::~Impl() {
  {
    std::lock_guard lock(maintenanceMutex);
    stopping = true;
  }
  maintenanceWake.notify_all();
  if (maintenance.joinable()) maintenance.join();
  if (backgroundVerification.joinable()) backgroundVerification.join();
  // Takes still waiting go on into the verifiers, the reads and the stores, and uploads still at
  // the verifiers call back into this: they end first.
  if (options.cluster) options.cluster->drain();
  waitForVerifications();
  reads.reset();
}

// --- candidates ----------------------------------------------------------------------------------

bool Service::Impl::refreshCandidates() {
  std::unique_lock lock(refreshMutex);
  // A read that began before this call may miss a run stored just before it: the one wanted
  // is the next to begin.
  const uint64_t wanted = refreshesStarted + 1;
  for (;;) {
    if (refreshesDone >= wanted) return lastRefreshOk;
    if (!refreshing) break;
    refreshDone.wait(lock);
  }
  refreshing = true;
  const uint64_t mine = ++refreshesStarted;
  lock.unlock();
  const bool ok = readCandidates();
  lock.lock();
  refreshing = false;
  refreshesDone = mine;
  lastRefreshOk = ok;
  refreshDone.notify_all();
  return ok;
}

Service::Impl::Clock::duration Service::Impl::jittered(std::chrono::milliseconds period) {
  std::uniform_real_distribution<double> within(0.75, 1.25);
  return std::chrono::duration_cast<Clock::duration>(period * within(threadRandom()));
}

bool Service::Impl::readCandidates() {
  const auto now = Clock::now();
  stale = false;
  auto read = store->recent(std::max(options.scanRuns, options.recentRuns));
  storeAnswers = read.ok;
  std::lock_guard lock(candidatesMutex);
  // Asked again after a period either way: a store that refuses at once is not asked again and
  // again, and servers that lost it together do not come back to it together.
  refreshDue = now + jittered(std::chrono::milliseconds(std::max(1, options.refreshMs)));
  if (!read.ok) return false;
  rows = std::move(*read.value);
  // What the read already holds is no longer fresh.
  const int64_t newest = rows.empty() ? 0 : rows.front().id;
  std::erase_if(fresh, [&](const RunMeta& m) { return m.id <= newest; });
  rebuild();
  refreshedAt = now;
  return true;
}

/// The candidates from the rows and the fresh runs; under candidatesMutex.
void Service::Impl::rebuild() {
  if (!fresh.empty()) {
    std::sort(fresh.begin(), fresh.end(), [](const RunMeta& a, const RunMeta& b) { return a.id > b.id; });
    rows.insert(rows.begin(), std::make_move_iterator(fresh.begin()), std::make_move_iterator(fresh.end()));
    fresh.clear();
    const auto keep = static_cast<size_t>(std::max(options.scanRuns, options.recentRuns));
    if (rows.size() > keep) rows.resize(keep);
  }
  const auto size = static_cast<size_t>(options.recentRuns);
  auto share = [&](double s) {
    return static_cast<size_t>(std::max(1.0, static_cast<double>(options.recentRuns) * s));
  };
  candidates = std::make_shared<const Candidates>(
      chooseCandidates(rows, size, share(options.maxUploaderShare), share(options.maxNetworkShare)));
  mergedAt = Clock::now();
}

void Service::Impl::addFresh(RunMeta run) {
  std::lock_guard lock(candidatesMutex);
  fresh.push_back(std::move(run));
}

/// The candidates as they are: kept fresh by the maintenance thread (and runs stored here are
/// merged in at once), never read from the store here. Null while the store never answered.
std::shared_ptr<const Candidates> Service::Impl::candidatesNow() {
  std::lock_guard lock(candidatesMutex);
  // Fresh runs are merged in at once, but under a stream of uploads at most every 2 ms: the
  // merge walks the rows.
  if (candidates && !fresh.empty() && Clock::now() - mergedAt > std::chrono::milliseconds(2)) rebuild();
  return candidates;
}

/// Marks the candidates out of date (a run was stored or is gone) and wakes the maintenance
/// thread to read them again.
void Service::Impl::markStale() {
  stale = true;
  maintenanceWake.notify_all();
}

std::optional<int64_t> Service::Impl::pick(const Candidates& byVersion, int32_t gameVersion, int64_t gid,
                                           const std::string& uploader, bool cachedOnly) {
  const auto found = byVersion.find(gameVersion);
  if (found == byVersion.end()) return std::nullopt;
  const std::vector<RunMeta>& all = found->second;
  std::vector<int64_t> others, notOwnGid;
  others.reserve(all.size());
  for (const auto& r : all) {
    if (gid != 0 && r.gid == gid) continue;
    if (cachedOnly && !cache.contains(r.id)) continue;
    notOwnGid.push_back(r.id);
    if (uploader.empty() || r.uploader != uploader) others.push_back(r.id);
  }
  const auto& from = others.empty() ? notOwnGid : others;
  if (from.empty()) return std::nullopt;
  return from[std::uniform_int_distribution<size_t>(0, from.size() - 1)(threadRandom())];
}

// --- replies ---------------------------------------------------------------------------------------

Reply Service::Impl::status(longshot::ERROR_CODE code, std::optional<std::string> message,
                            std::string note) const {
  longshot::ExDataBase r;
  r.ErrorCode = code;
  r.ErrorMessage = std::move(message);
  return encoded(r, std::move(note));
}

std::string Service::Impl::runReply(const std::string& runText) const {
  longshot::GetDataDataRunnerResponse r;
  r.data = runText;
  return aes.Encrypt(ls::json::toText(r), true);
}

/// 429 for a client calling faster than its rate allows, with `message` to show.
Reply Service::Impl::rateLimited(longshot::ERROR_CODE code, std::string_view message) const {
  Reply r = status(code, std::string(message), "rate limited");
  r.status = 429;
  return r;
}

Reply Service::Impl::storeUnavailable() const {
  return status(longshot::ERROR_CODE::UNKNOW_ERROR, "store unavailable", "store error");
}

// --- the store's steps ---------------------------------------------------------------------------

void Service::Impl::sharedLimit(SharedLimit which, const RateLimit& limit, const std::string& key, bool async,
                                std::function<void(bool)> next) {
  if (!options.cluster || !options.shareLimits || limit.perMinute <= 0) return next(true);
  if (!async) return next(options.cluster->take(which, limit, key) != ClusterState::Verdict::Refused);
  options.cluster->take(which, limit, key, [next = std::move(next)](ClusterState::Verdict v) {
    next(v != ClusterState::Verdict::Refused);
  });
}

bool Service::Impl::beginLoad(int64_t id) {
  std::lock_guard lock(loadingMutex);
  return loading.insert(id).second;
}

void Service::Impl::endLoad(int64_t id) {
  std::lock_guard lock(loadingMutex);
  loading.erase(id);
}

void Service::Impl::viaStore(bool async, ReadPool::Work work, ReadPool::Fallback fallback, Done done) {
  if (!async) {
    std::optional<Reply> r = work();
    if (!r) storeAnswers = false;
    return done(r ? std::move(*r) : fallback());
  }
  // While the store does not answer, every read would only wait for its deadline. Without a
  // maintenance thread to notice its return, each read tries.
  if (!storeAnswers && options.refreshMs > 0) return done(fallback());
  reads->submit(std::move(work), std::move(fallback), std::move(done));
}

// --- health ----------------------------------------------------------------------------------------

Reply Service::Impl::health() {
  // Both come from the maintenance thread's last look (every refreshMs) and from the last
  // reads and writes: a health check never waits on a store that does not answer.
  auto degraded = [](const std::string& why) {
    return Reply{503, R"({"status":"degraded","reason":")" + jsonEscaped(why) + "\"}", "application/json",
                 "unhealthy: " + why};
  };
  if (!storeAnswers) return degraded("the store does not answer");
  if (!options.verifier->healthy()) return degraded("no run verifier is running");
  const WriteHealth writes = store->writeHealth();
  if (!writes.ok) return degraded("the store cannot take writes: " + writes.why);
  return Reply{200, R"({"status":"ok"})", "application/json", "healthy"};
}

// --- retention and maintenance -----------------------------------------------------------------------

/// Events the event retention no longer keeps, in batches like the runs.
void Service::Impl::pruneEvents(int64_t now) {
  if (!options.events || !options.eventRetention.enabled()) return;
  const int batch = std::max(1, options.pruneBatch);
  int64_t total = 0;
  for (;;) {
    const int64_t n = options.events->prune(options.eventRetention, now, batch);
    if (n < 0) return;
    total += n;
    if (n == 0) break;
    std::unique_lock lock(maintenanceMutex);
    if (maintenanceWake.wait_for(lock, std::chrono::milliseconds(2), [&] { return stopping; })) break;
  }
  if (total > 0) log::info("retention: pruned " + std::to_string(total) + " events");
}

bool Service::Impl::retaining() const {
  return options.retention.enabled() || (options.events && options.eventRetention.enabled());
}

int64_t Service::Impl::prune() {
  pruneEvents(unixNow());
  if (!options.retention.enabled()) return 0;
  const int64_t now = unixNow();
  const int batch = std::max(1, options.pruneBatch);
  int64_t total = 0;
  for (;;) {
    // Each step is a few milliseconds of the writer's, taken only while no upload waits;
    // fewer than a batch means the step's time ran out, not that nothing is left.
    const int64_t n = store->prune(options.retention, now, batch);
    if (n < 0) return -1;
    total += n;
    if (n == 0) break;
    std::unique_lock lock(maintenanceMutex);
    if (maintenanceWake.wait_for(lock, std::chrono::milliseconds(2), [&] { return stopping; })) break;
  }
  if (total > 0) {
    markStale();
    log::info("retention: pruned " + std::to_string(total) + " runs");
  }
  return total;
}

/// Reads the candidates again when they are stale or their jittered period is over, looks at
/// the store's write health, and runs retention every pruneIntervalMs (jittered too; with
/// other servers on the store, only when it is this server's turn).
void Service::Impl::maintenanceLoop() {
  const bool refreshing = options.refreshMs > 0;
  const bool pruning = retaining() && options.pruneIntervalMs > 0;
  const auto pruneInterval = std::chrono::milliseconds(std::max(1, options.pruneIntervalMs));
  // The first pass waits a moment: a server just started serves its first requests first.
  auto nextPrune = Clock::now() + jittered(std::min(pruneInterval, std::chrono::milliseconds(5000)));
  auto nextCheck = Clock::now();
  std::unique_lock lock(maintenanceMutex);
  while (!stopping) {
    const auto period = std::chrono::milliseconds(refreshing ? options.refreshMs : 60000);
    Clock::time_point until;
    {
      std::lock_guard c(candidatesMutex);
      until = refreshing ? std::max(refreshDue, Clock::now() + std::chrono::milliseconds(1))
                         : Clock::now() + period;
    }
    if (pruning) until = std::min(until, nextPrune);
    maintenanceWake.wait_until(lock, until, [&] { return stopping || (refreshing && stale.load()); });
    if (stopping) break;
    lock.unlock();
    if (refreshing) {
      bool due = stale.load() || !storeAnswers;
      {
        std::lock_guard c(candidatesMutex);
        due = due || Clock::now() >= refreshDue;
      }
      if (due) {
        refreshCandidates();
        // Under a stream of uploads, read at most every 50 ms.
        std::unique_lock spacing(maintenanceMutex);
        if (maintenanceWake.wait_for(spacing, std::chrono::milliseconds(50), [&] { return stopping; })) break;
      }
    }
    if (Clock::now() >= nextCheck) {
      store->checkWrites();
      nextCheck = Clock::now() + period;
    }
    if (pruning && Clock::now() >= nextPrune) {
      // Servers sharing the store take turns: one pass at a time, about one per interval.
      if (!options.cluster || options.cluster->beginTurn(Turn::Retention, pruneInterval)) {
        prune();
        if (options.cluster) options.cluster->endTurn(Turn::Retention);
      }
      nextPrune = Clock::now() + jittered(pruneInterval);
    }
    lock.lock();
  }
}

// --- GetFile ---------------------------------------------------------------------------------------

Reply Service::Impl::getFile(std::string_view name) const {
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

// --- routing ---------------------------------------------------------------------------------------

void Service::Impl::call(std::string_view function, std::string_view formBody, const CallContext& context,
                         bool async, Done done) {
  if (function == "SaveDataRunner") {
    if (async) return saveDataRunnerAsync(formBody, context, std::move(done));
    return done(saveDataRunner(formBody, context));
  }
  if (function == "GetDataRunner") return getDataRunner(formBody, context, async, std::move(done));
  if (function == "LogEvents") {
    if (async) return logEventsAsync(formBody, context, std::move(done));
    return done(logEvents(formBody, context));
  }
  if (function == "ListRuns") return listRuns(formBody, context, async, std::move(done));
  if (function == "GetRun") return getRun(formBody, context, async, std::move(done));
  done(Reply{404, "", "text/plain", "unknown function"});
}

// --- Service -----------------------------------------------------------------------------------------

std::unique_ptr<Service> Service::create(std::shared_ptr<RunStore> store, const wire::Aes& aes,
                                         const std::string& seedRun, ServiceOptions options,
                                         std::string* error) {
  if (!store) {
    if (error) *error = "no run store";
    return nullptr;
  }
  if (!options.verifier) {
    if (error) *error = "no run verifier: nothing could be stored";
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
  // Read once here, so that the first requests find candidates; a store that does not answer
  // now is read again by the maintenance thread.
  impl->refreshCandidates();
  if (impl->options.refreshMs > 0 || (impl->retaining() && impl->options.pruneIntervalMs > 0)) {
    Impl* raw = impl.get();
    impl->maintenance = std::thread([raw] { raw->maintenanceLoop(); });
  }
  if (impl->options.verifyPauseMs >= 0) {
    Impl* raw = impl.get();
    impl->backgroundVerification = std::thread([raw] { raw->verifyStoredRuns(); });
  }
  return std::unique_ptr<Service>(new Service(std::move(impl)));
}

Service::Service(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Service::~Service() = default;

Reply Service::call(std::string_view function, std::string_view formBody, const CallContext& context) {
  Reply r;
  impl_->call(function, formBody, context, false, [&r](Reply reply) { r = std::move(reply); });
  if (r.shared && r.body.empty()) r.body = *r.shared;  // callers of this form read `body`
  return r;
}

void Service::callAsync(std::string_view function, std::string_view formBody, const CallContext& context,
                        std::function<void(Reply)> done) {
  impl_->call(function, formBody, context, true, std::move(done));
}

void Service::drain() {
  if (impl_->options.cluster) impl_->options.cluster->drain();
  impl_->waitForVerifications();
  impl_->reads->drain();
  impl_->store->drainAsync();
  if (impl_->options.events) impl_->options.events->drainAsync();
}

Reply Service::health() {
  return impl_->health();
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
