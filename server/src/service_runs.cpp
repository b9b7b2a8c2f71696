// The run functions: SaveDataRunner, GetDataRunner, ListRuns and GetRun.
//
// Sections: SaveDataRunner, GetDataRunner, ListRuns and GetRun.
#include <algorithm>
#include <future>

#include "ls/core/log.hpp"
#include "ls/wire/records.hpp"
#include "ls/wire/verdict.hpp"
#include "service_impl.hpp"

namespace ls::server {

using namespace detail;

namespace {

/// Unix seconds as 100-nanosecond ticks since 0001-01-01 (the clock the game reads).
int64_t unixToTicks(int64_t seconds) {
  constexpr int64_t kUnixEpochTicks = 621'355'968'000'000'000;
  return kUnixEpochTicks + seconds * 10'000'000;
}

/// An upload decoded and checked: either a reply already (refused), or the run to verify and
/// store.
struct PreparedUpload {
  std::optional<Reply> reply;
  std::string canonical;
  int64_t gid = 0;
  std::string uploader;
  int32_t gameVersion = 0;
  int32_t configVersion = 0;
  int32_t finishTick = -1;
  /// The re-simulated finish tick, once the verifiers accepted the run.
  int32_t verifiedTick = -1;
  RunUpload upload() const {
    RunUpload u;
    u.text = canonical;
    u.gid = gid;
    u.uploader = uploader;
    u.gameVersion = gameVersion;
    u.configVersion = configVersion;
    u.finishTick = finishTick;
    u.verdict = kShownVerdict;
    u.verifiedTick = verifiedTick;
    return u;
  }
};

}  // namespace

// --- SaveDataRunner --------------------------------------------------------------------------------

namespace {

PreparedUpload prepareUpload(Service::Impl& s, std::string_view formBody, const CallContext& context) {
  PreparedUpload out;
  // Taken before decoding: a flood of uploads costs one lookup each once over the rate.
  out.uploader = clientKey(context.clientAddress);
  if (!s.uploads.allow(out.uploader)) {
    out.reply = s.rateLimited(longshot::ERROR_CODE::DISPLAY_MESSAGE, kUploadRateKey);
    return out;
  }
  Reply failure;
  auto req = s.decode<longshot::SaveDataRunnerRequest>(formBody, s.options.maxRequestJson, failure);
  if (!req) {
    out.reply = std::move(failure);
    return out;
  }
  if (!req->data) {
    s.refusals->note("malformed", req->GameVersion, out.uploader);
    out.reply =
        s.status(longshot::ERROR_CODE::DISPLAY_MESSAGE, std::string(kRunRejectedKey), "rejected: no data");
    return out;
  }
  RunCheck check = validateRun(*req->data, s.options.runLimits);
  if (!check.ok) {
    s.refusals->note("malformed", req->GameVersion, out.uploader);
    out.reply = s.status(longshot::ERROR_CODE::DISPLAY_MESSAGE, std::string(kRunRejectedKey),
                         "rejected: " + check.reason);
    return out;
  }
  out.canonical = std::move(check.canonical);
  out.finishTick = check.lastTick;
  out.gid = req->GID;
  out.gameVersion = req->GameVersion;
  out.configVersion = req->ConfigVersion;
  return out;
}  // the request's JSON and record are gone: only the canonical run waits for the verifiers

/// The reply to a store's outcome. A repeated upload (typically the client retrying after a
/// lost reply) is already stored, so it is acknowledged like the first one. A run stored
/// joins the candidates: at once when `joined` (it was added as a fresh run), else with a read
/// of the store.
Reply savedReply(Service::Impl& s, SaveOutcome outcome, bool joined) {
  switch (outcome) {
    case SaveOutcome::Stored:
      if (!joined) s.markStale();
      return Reply{200, s.okReply, "text/plain", "stored"};
    case SaveOutcome::Duplicate:
      return Reply{200, s.okReply, "text/plain", "duplicate"};
    case SaveOutcome::Error:
      break;
  }
  return Reply{200, s.storeErrorReply, "text/plain", "store error"};
}

/// The reply to a run the verifiers refused, or could not verify; nothing when it is to be
/// stored. A client of an older version is told to update (its level is not this server's); a
/// run refused for what it does is refused for good (the game drops it); a run nobody could
/// verify now is "busy, try again" (the game keeps it and sends it again later).
std::optional<Reply> refusal(Service::Impl& s, const PreparedUpload& up, const VerifyResult& r) {
  if (r.outcome != VerifyResult::Outcome::Verdict)
    return Reply{503, "", "text/plain", "busy: not verified: " + r.why};
  const wire::Verdict& v = r.verdict;
  if (v.accepted()) return std::nullopt;
  s.refusals->note(wire::verdictName(v.code), up.gameVersion, up.uploader);
  std::string note = "refused: " + std::string(wire::verdictName(v.code));
  if (v.atTick >= 0) note += " at tick " + std::to_string(v.atTick);
  if (v.code == wire::VerdictCode::UnknownVersion && up.gameVersion < longshot::kGameVersion)
    return s.status(longshot::ERROR_CODE::GAME_VERSION_INVALID, std::nullopt, note);
  return s.status(longshot::ERROR_CODE::DISPLAY_MESSAGE, std::string(kRunRejectedKey), note);
}

void verifyAndStore(Service::Impl& s, const std::shared_ptr<PreparedUpload>& up, Service::Impl::Done done) {
  auto counted = std::make_shared<Service::Impl::Verifying>(s);
  // The servers sharing the store count the client's uploads together: a run this server's own
  // limit lets through may still be one too many among them (asked before it costs a verifier).
  s.sharedLimit(SharedLimit::Uploads, s.options.uploadRate, up->uploader, true,
                [&s, up, done = std::move(done), counted](bool allowed) {
                  if (!allowed)
                    return done(s.rateLimited(longshot::ERROR_CODE::DISPLAY_MESSAGE, kUploadRateKey));
                  // The run is stored only once the verifiers have re-simulated it, with what they found.
                  s.options.verifier->submit(
                      up->gameVersion, up->canonical, [&s, up, done, counted](const VerifyResult& r) {
                        if (auto refused = refusal(s, *up, r)) return done(std::move(*refused));
                        up->verifiedTick = r.verdict.finishTick;
                        s.store->saveAsync(up->upload(), [&s, done, up, counted](SaveOutcome o, int64_t id) {
                          // A run stored by this server joins the hand-outs at once, without a read of the
                          // store.
                          const bool joined = o == SaveOutcome::Stored && id > 0;
                          if (joined) s.addFresh(RunMeta{id, up->gid, up->uploader, up->gameVersion});
                          done(savedReply(s, o, joined));
                        });
                      });
                });
}

}  // namespace

Service::Impl::Verifying::Verifying(Impl& impl) : s(impl) {
  std::lock_guard lock(s.verifyingMutex);
  ++s.verifying;
}

Service::Impl::Verifying::~Verifying() {
  {
    std::lock_guard lock(s.verifyingMutex);
    --s.verifying;
  }
  s.verifyingDone.notify_all();
}

void Service::Impl::waitForVerifications() {
  std::unique_lock lock(verifyingMutex);
  verifyingDone.wait(lock, [this] { return verifying == 0; });
}

Reply Service::Impl::saveDataRunner(std::string_view formBody, const CallContext& context) {
  std::promise<Reply> reply;
  auto result = reply.get_future();
  {
    // Decoding is where an upload's memory peaks; callers of this blocking form may be many
    // threads, so only so many decode at once.
    DecodeSlot slot(decoding);
    auto up = std::make_shared<PreparedUpload>(prepareUpload(*this, formBody, context));
    if (up->reply) return std::move(*up->reply);
    verifyAndStore(*this, up, [&reply](Reply r) { reply.set_value(std::move(r)); });
  }
  return result.get();
}

void Service::Impl::saveDataRunnerAsync(std::string_view formBody, const CallContext& context, Done done) {
  // Runs on the caller's (event) thread, of which there are few: they bound how many uploads
  // decode at once.
  auto up = std::make_shared<PreparedUpload>(prepareUpload(*this, formBody, context));
  if (up->reply) return done(std::move(*up->reply));
  verifyAndStore(*this, up, std::move(done));
}

// --- runs stored before uploads were verified -------------------------------------------------------

void Service::Impl::verifyStoredRuns() {
  auto pause = [this](int ms) {
    std::unique_lock lock(maintenanceMutex);
    return !maintenanceWake.wait_for(lock, std::chrono::milliseconds(std::max(1, ms)),
                                     [this] { return stopping; });
  };
  auto verifyOne = [this](const UnverifiedRun& run) {
    std::promise<VerifyResult> promise;
    auto result = promise.get_future();
    options.verifier->submit(run.gameVersion, run.text,
                             [&promise](VerifyResult r) { promise.set_value(std::move(r)); });
    return result.get();
  };
  int64_t after = 0;
  int64_t verified = 0, shown = 0;
  // Servers sharing the store take turns: one goes through the runs, the others would verify
  // the same ones again.
  bool turn = false;
  struct GiveBack {
    Impl& s;
    bool& turn;
    ~GiveBack() {
      if (turn) s.options.cluster->endTurn(Turn::Verification);
    }
  } giveBack{*this, turn};
  for (;;) {
    if (options.cluster && !turn) {
      if (!(turn = options.cluster->beginTurn(Turn::Verification, std::chrono::milliseconds(0)))) {
        if (!pause(options.verifyRescanMs)) return;
        continue;
      }
    }
    auto batch = store->unverified(after, std::max(1, options.verifyBatch));
    if (!batch.ok) {
      if (!pause(5000)) return;
      continue;
    }
    if (batch.value->empty()) {
      if (verified > 0)
        log::info("verification: " + std::to_string(verified) + " stored runs verified, " +
                  std::to_string(shown) + " of them finish and are handed out");
      verified = shown = 0;
      after = 0;  // runs that could not be verified on this pass are tried on the next
      if (turn) options.cluster->endTurn(Turn::Verification);
      turn = false;
      if (!pause(options.verifyRescanMs)) return;
      continue;
    }
    std::vector<VerdictUpdate> updates;
    for (const UnverifiedRun& run : *batch.value) {
      const VerifyResult r = verifyOne(run);
      if (r.outcome == VerifyResult::Outcome::Busy) break;  // the same run again after the pause
      after = run.id;
      if (r.outcome == VerifyResult::Outcome::Failed) continue;  // left unverified until the next pass
      updates.push_back({run.id, std::string(wire::verdictName(r.verdict.code)), r.verdict.finishTick});
      if (r.verdict.accepted()) ++shown;
    }
    if (!updates.empty()) {
      if (!store->setVerdicts(updates)) {
        after = updates.front().id - 1;
        if (!pause(5000)) return;
        continue;
      }
      verified += static_cast<int64_t>(updates.size());
      markStale();
    }
    if (!pause(options.verifyPauseMs)) return;
  }
}

// --- GetDataRunner ---------------------------------------------------------------------------------

Reply Service::Impl::handOutWithoutStore(int32_t gameVersion, int64_t gid, const std::string& key) {
  if (const auto all = candidatesNow()) {
    if (const auto id = pick(*all, gameVersion, gid, key, true)) {
      if (auto hit = cache.find(*id)) {
        handOuts.count(*id);
        return Reply{200, "", "text/plain", "run " + std::to_string(*id) + " (cached, store unavailable)",
                     std::move(hit->body)};
      }
    }
  }
  return Reply{200, "", "text/plain", "seed run (store unavailable)", seedReply};
}

void Service::Impl::getDataRunner(std::string_view formBody, const CallContext& context, bool async,
                                  Done done) {
  Reply failure;
  // No decoding permit: a query's JSON is small (maxQueryJson), and it runs on an event thread
  // that must not wait behind uploads.
  auto req = decode<longshot::RequestBase>(formBody, options.maxQueryJson, failure);
  if (!req) return done(std::move(failure));
  const int32_t version = req->GameVersion;
  const int64_t gid = req->GID;
  std::string key = clientKey(context.clientAddress);

  // The run's reply, read from the store; nothing when the store failed.
  auto load = [this, version](int64_t id) -> std::optional<Reply> {
    auto text = store->load(id);
    if (!text.ok) return std::nullopt;
    if (!text.value) {  // pruned since the candidates were read
      markStale();
      return Reply{200, "", "text/plain", "seed run", seedReply};
    }
    auto body = std::make_shared<const std::string>(runReply(*text.value));
    cache.insert(id, {body, version});  // the candidates are of the requester's version
    return Reply{200, "", "text/plain", "run " + std::to_string(id), std::move(body)};
  };
  auto fallback = [this, version, gid, key] { return handOutWithoutStore(version, gid, key); };

  if (options.refreshMs <= 0) {
    // Candidates read on every pick (tests): all of it is a step of the store's.
    return viaStore(
        async,
        [this, version, gid, key, load]() -> std::optional<Reply> {
          if (!refreshCandidates()) return std::nullopt;
          const auto picked = pick(*candidatesNow(), version, gid, key);
          if (!picked) return Reply{200, "", "text/plain", "seed run", seedReply};
          handOuts.count(*picked);
          if (auto hit = cache.find(*picked))
            return Reply{200, "", "text/plain", "run " + std::to_string(*picked), std::move(hit->body)};
          return load(*picked);
        },
        fallback, std::move(done));
  }
  const auto all = candidatesNow();
  if (!all) return done(fallback());  // the store never answered: the seed run
  const auto picked = pick(*all, version, gid, key);
  if (!picked) return done(Reply{200, "", "text/plain", "seed run", seedReply});
  const int64_t id = *picked;
  handOuts.count(id);
  if (auto hit = cache.find(id))
    return done(Reply{200, "", "text/plain", "run " + std::to_string(id), std::move(hit->body)});
  if (!beginLoad(id)) {
    // Another hand-out reads this run already: a cold cache (a server just started, a run just
    // stored) under many requests would otherwise read and encode it once per request.
    if (const auto other = pick(*all, version, gid, key, true)) {
      if (auto hit = cache.find(*other))
        return done(Reply{200, "", "text/plain", "run " + std::to_string(*other), std::move(hit->body)});
    }
  }
  viaStore(
      async,
      [this, load, id] {
        auto r = load(id);
        endLoad(id);
        return r;
      },
      [this, fallback, id] {
        endLoad(id);
        return fallback();
      },
      std::move(done));
}

// --- ListRuns and GetRun ---------------------------------------------------------------------------

void Service::Impl::listRuns(std::string_view formBody, const CallContext& context, bool async, Done done) {
  const std::string key = clientKey(context.clientAddress);
  if (!queries.allow(key)) return done(rateLimited(longshot::ERROR_CODE::DISPLAY_MESSAGE, kQueryRateKey));
  Reply failure;
  auto req = decode<longshot::ListRunsRequest>(formBody, options.maxQueryJson, failure);
  if (!req) return done(std::move(failure));
  if (req->PageSize < 1) return done(badRequest("page size " + std::to_string(req->PageSize)));
  if (req->BeforeID < 0) return done(badRequest("negative BeforeID"));
  const int page = std::min(req->PageSize, options.maxListPage);
  const int32_t version = req->GameVersion;
  const int64_t before = req->BeforeID, gid = req->GID;
  sharedLimit(SharedLimit::Queries, options.queryRate, key, async,
              [this, key, page, version, before, gid, async, done = std::move(done)](bool allowed) {
                if (!allowed) return done(rateLimited(longshot::ERROR_CODE::DISPLAY_MESSAGE, kQueryRateKey));
                listPage(key, page, version, before, gid, async, done);
              });
}

void Service::Impl::listPage(const std::string& key, int page, int32_t version, int64_t before, int64_t gid,
                             bool async, Done done) {
  viaStore(
      async,
      [this, key, page, version, before, gid]() -> std::optional<Reply> {
        // One more than the page tells whether older runs follow.
        auto rows = store->list(version, before, page + 1);
        if (!rows.ok) return std::nullopt;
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
          info.IsOwn = isOwnRun(r, gid, key);
          reply.Runs.push_back(info);
        }
        reply.ServerTime = longshot::LocalClockTicks();
        return encoded(reply, "runs " + std::to_string(reply.Runs.size()));
      },
      [this] { return storeUnavailable(); }, std::move(done));
}

void Service::Impl::getRun(std::string_view formBody, const CallContext& context, bool async, Done done) {
  const std::string key = clientKey(context.clientAddress);
  if (!queries.allow(key)) return done(rateLimited(longshot::ERROR_CODE::DISPLAY_MESSAGE, kQueryRateKey));
  Reply failure;
  auto req = decode<longshot::GetRunRequest>(formBody, options.maxQueryJson, failure);
  if (!req) return done(std::move(failure));
  const int64_t id = req->ID;
  const int32_t version = req->GameVersion;
  sharedLimit(SharedLimit::Queries, options.queryRate, key, async,
              [this, id, version, async, done = std::move(done)](bool allowed) {
                if (!allowed) return done(rateLimited(longshot::ERROR_CODE::DISPLAY_MESSAGE, kQueryRateKey));
                chosenRun(id, version, async, done);
              });
}

void Service::Impl::chosenRun(int64_t id, int32_t version, bool async, Done done) {
  const std::string note = "run " + std::to_string(id);
  auto refuse = [this, note](std::string_view key, const char* why) {
    return status(longshot::ERROR_CODE::DISPLAY_MESSAGE, std::string(key), note + " " + why);
  };
  auto byVersion = [refuse, note, version](CachedRun run) {
    if (run.gameVersion != version) return refuse(kRunOtherVersionKey, "of another version");
    return Reply{200, "", "text/plain", note, std::move(run.body)};
  };
  if (id <= 0) return done(refuse(kRunNotFoundKey, "unknown"));
  if (auto hit = cache.find(id)) return done(byVersion(std::move(*hit)));
  viaStore(
      async,
      [this, id, refuse, byVersion]() -> std::optional<Reply> {
        auto found = store->find(id);
        if (!found.ok) return std::nullopt;
        if (!found.value) return refuse(kRunNotFoundKey, "unknown");
        CachedRun run{std::make_shared<const std::string>(runReply(found.value->text)),
                      found.value->summary.gameVersion};
        cache.insert(id, run);
        return byVersion(std::move(run));
      },
      [this] { return storeUnavailable(); }, std::move(done));
}

}  // namespace ls::server
