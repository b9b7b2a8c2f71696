// The pages' JSON endpoints: the run viewer's (versions, a page of runs, one run) and the
// operator's (battles and runs per day, the spread of hand-outs).
//
// Sections: caches, the run viewer, the operator.
#include <algorithm>
#include <chrono>

#include "ls/wire/records.hpp"
#include "ls/wire/replay.hpp"
#include "pages_impl.hpp"

namespace ls::server::detail {

namespace {

int64_t unixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

GetReply badQuery(const std::string& why) {
  return jsonError(400, why);
}

}  // namespace

// --- caches --------------------------------------------------------------------------------------

std::optional<RunCache::Entry> RunCache::find(int64_t id) {
  std::lock_guard lock(mutex_);
  const auto it = index_.find(id);
  if (it == index_.end()) return std::nullopt;
  order_.splice(order_.begin(), order_, it->second);
  return it->second->second;
}

void RunCache::insert(int64_t id, Entry entry) {
  std::lock_guard lock(mutex_);
  if (index_.contains(id) || !entry.body || entry.bytes() > budget_) return;
  used_ += entry.bytes();
  order_.emplace_front(id, std::move(entry));
  index_[id] = order_.begin();
  while (used_ > budget_) {
    used_ -= order_.back().second.bytes();
    index_.erase(order_.back().first);
    order_.pop_back();
  }
}

std::optional<std::vector<DayCount>> DayCache::get(int64_t fromDay, int64_t today, int freshMs,
                                                   const Read& read) {
  // Held while reading: two plots asking at once read once.
  std::lock_guard lock(mutex_);
  int64_t firstMissing = -1, lastMissing = -1;
  for (int64_t d = fromDay; d < today; ++d) {
    if (days_.contains(d)) continue;
    if (firstMissing < 0) firstMissing = d;
    lastMissing = d;
  }
  if (firstMissing >= 0) {
    auto rows = read(firstMissing, lastMissing);
    if (!rows.ok || !rows.value) return std::nullopt;
    for (int64_t d = firstMissing; d <= lastMissing; ++d) days_[d];
    for (DayCount& c : *rows.value)
      if (c.day >= firstMissing && c.day <= lastMissing) days_[c.day].push_back(std::move(c));
  }
  const auto now = std::chrono::steady_clock::now();
  if (todayIs_ != today || now - todayRead_ > std::chrono::milliseconds(freshMs)) {
    auto rows = read(today, today);
    if (!rows.ok || !rows.value) return std::nullopt;
    today_.clear();
    for (DayCount& c : *rows.value)
      if (c.day == today) today_.push_back(std::move(c));
    todayIs_ = today;
    todayRead_ = now;
  }
  // A year and a bit is more than any plot asks for.
  days_.erase(days_.begin(), days_.lower_bound(today - 400));
  std::vector<DayCount> out;
  for (auto it = days_.lower_bound(fromDay); it != days_.end() && it->first < today; ++it)
    out.insert(out.end(), it->second.begin(), it->second.end());
  out.insert(out.end(), today_.begin(), today_.end());
  return out;
}

// --- the run viewer ------------------------------------------------------------------------------

namespace {

/// `reply` with its JSON packed for a client that takes gzip (a run from the cache comes packed).
GetReplyFn packing(const GetRequest& request, GetReplyFn reply) {
  return [gzip = takesGzip(request), reply = std::move(reply)](GetReply r) {
    const bool packed = std::any_of(r.headers.begin(), r.headers.end(),
                                    [](const auto& h) { return h.first == "Content-Encoding"; });
    if (!packed && r.reply.contentType == "application/json") packJson(r, gzip);
    reply(std::move(r));
  };
}

}  // namespace

void PagesImpl::publicApi(std::string_view name, const GetRequest& request, GetReplyFn plainReply) {
  GetReplyFn reply = packing(request, std::move(plainReply));
  // Each may read the store: as many per client as the game's own run list.
  if (!limiter.allow(clientKey(request.clientAddress))) {
    GetReply r = jsonError(429, "too many requests: try again in a moment");
    r.headers.emplace_back("Retry-After", "5");
    return reply(std::move(r));
  }
  if (name == "versions") return versions(std::move(reply));
  if (name == "list") return list(request, std::move(reply));
  if (name == "run") return run(request, std::move(reply));
  reply(jsonError(404, "no such endpoint"));
}

void PagesImpl::versions(GetReplyFn reply) {
  {
    std::lock_guard lock(versionsMutex);
    if (versionsBody &&
        std::chrono::steady_clock::now() - versionsRead < std::chrono::milliseconds(options.freshMs))
      return reply(jsonReply(200, *versionsBody, "versions (cached)"));
  }
  throughStore(
      [this]() -> std::optional<GetReply> {
        const auto rows = store->versions();
        if (!rows.ok || !rows.value) return std::nullopt;
        std::string body = "{\"current\":" + std::to_string(longshot::kGameVersion) + ",\"versions\":[";
        for (size_t i = 0; i < rows.value->size(); ++i) {
          const auto& [version, runs] = (*rows.value)[i];
          body += (i ? "," : "") + std::string("{\"gameVersion\":") + std::to_string(version) +
                  ",\"runs\":" + std::to_string(runs) + "}";
        }
        body += "]}";
        {
          std::lock_guard lock(versionsMutex);
          versionsBody = body;
          versionsRead = std::chrono::steady_clock::now();
        }
        return jsonReply(200, std::move(body), "versions");
      },
      std::move(reply));
}

namespace {

/// Which runs a list shows by their verdict.
enum class VerdictFilter { Finishes, Waiting, Refused, Any };

std::optional<VerdictFilter> verdictFilter(std::optional<std::string_view> v) {
  if (!v || *v == "finishes") return VerdictFilter::Finishes;
  if (*v == "waiting") return VerdictFilter::Waiting;
  if (*v == "refused") return VerdictFilter::Refused;
  if (*v == "any") return VerdictFilter::Any;
  return std::nullopt;
}

bool shows(VerdictFilter f, const PageRun& r) {
  switch (f) {
    case VerdictFilter::Finishes:
      return r.verdict == kShownVerdict;
    case VerdictFilter::Waiting:
      return r.verdict.empty();
    case VerdictFilter::Refused:
      return !r.verdict.empty() && r.verdict != kShownVerdict;
    case VerdictFilter::Any:
      return true;
  }
  return false;
}

/// A run's summary members, shared by the list and one run.
std::string runMembers(const PageRun& r) {
  return "\"id\":" + std::to_string(r.summary.id) + ",\"time\":" + std::to_string(r.summary.createdAt) +
         ",\"gameVersion\":" + std::to_string(r.summary.gameVersion) +
         ",\"configVersion\":" + std::to_string(r.summary.configVersion) +
         ",\"finishTick\":" + std::to_string(r.summary.finishTick) + ",\"verdict\":" + jsonString(r.verdict) +
         ",\"verifiedTick\":" + std::to_string(r.verifiedTick);
}

}  // namespace

void PagesImpl::list(const GetRequest& request, GetReplyFn reply) {
  const Query q{request.query};
  std::string error;
  const auto version = q.integer("version", 0, INT32_MAX, longshot::kGameVersion, error);
  const auto own = q.integer("own", 0, 1, 0, error);
  const auto before = q.integer("before", 0, INT64_MAX, 0, error);
  const auto limit = q.integer("limit", 1, options.maxListPage, std::min(20, options.maxListPage), error);
  const auto verdict = verdictFilter(q.raw("verdict"));
  if (!verdict) error = "verdict expects finishes, waiting, refused or any";
  if (!version || !own || !before || !limit || !verdict) return reply(badQuery(error));
  const std::string key = clientKey(request.clientAddress);
  throughStore(
      [this, key, version = static_cast<int32_t>(*version), own = *own == 1, before = *before,
       limit = static_cast<size_t>(*limit), verdict = *verdict]() -> std::optional<GetReply> {
        // A page looks through at most scanRuns summaries, in chunks; one more run than the
        // page tells whether older ones follow.
        std::vector<PageRun> page;
        int64_t cursor = before;
        int scanned = 0;
        bool exhausted = false;
        // First what a page needs when every run shows, then (the filter left runs out) four
        // times as many at a time.
        int chunk = static_cast<int>(limit + 1);
        while (page.size() <= limit && scanned < options.scanRuns) {
          chunk = std::min({chunk, kMaxListLimit, options.scanRuns - scanned});
          auto rows = store->runs(version, cursor, chunk);
          if (!rows.ok || !rows.value) return std::nullopt;
          for (PageRun& r : *rows.value) {
            ++scanned;
            cursor = r.summary.id;
            if (!shows(verdict, r) || (own && !isOwnRun(r.summary, 0, key))) continue;
            page.push_back(std::move(r));
            if (page.size() > limit) break;
          }
          if (rows.value->size() < static_cast<size_t>(chunk)) {
            exhausted = true;
            break;
          }
          chunk *= 4;
        }
        bool more = false;
        int64_t next = 0;
        if (page.size() > limit) {
          page.resize(limit);
          more = true;
          next = page.back().summary.id;
        } else if (!exhausted && scanned >= options.scanRuns) {
          more = true;  // looked through as far as one page may: the next goes on from there
          next = cursor;
        }
        std::string body = "{\"gameVersion\":" + std::to_string(version) + ",\"runs\":[";
        for (size_t i = 0; i < page.size(); ++i)
          body += std::string(i ? "," : "") + "{" + runMembers(page[i]) +
                  ",\"own\":" + (isOwnRun(page[i].summary, 0, key) ? "true" : "false") + "}";
        body += "],\"more\":" + std::string(more ? "true" : "false") + ",\"next\":" + std::to_string(next) +
                ",\"scanned\":" + std::to_string(scanned) + ",\"serverTime\":" + std::to_string(unixNow()) +
                "}";
        return jsonReply(200, std::move(body), "runs " + std::to_string(page.size()));
      },
      std::move(reply));
}

namespace {

/// The run as the viewer reads it: its summary and its frames, flat (tick, state, x, y, z per
/// frame; a stop has no point: zeros). Nothing when the stored text is not a run record.
std::string marked(const std::string& body, bool own) {
  return std::string("{\"own\":") + (own ? "true" : "false") + "," + body.substr(1);
}

std::optional<std::string> runBody(const PageRun& run, std::string_view text) {
  auto read = longshot::ReadReplayText(text);
  if (!read.ok() || !read.record) return std::nullopt;
  std::string body = "{" + runMembers(run) + ",\"frames\":[";
  body.reserve(body.size() + read.record->frames.size() * 24);
  bool first = true;
  for (const auto& f : read.record->frames) {
    const auto p = f.runData ? f.runData->ptJS : longshot::ReplayData::Frame::Vector3{};
    body += first ? "" : ",";
    first = false;
    body += std::to_string(f.tick) + "," + std::to_string(static_cast<int>(f.state)) + "," +
            std::to_string(p.x) + "," + std::to_string(p.y) + "," + std::to_string(p.z);
  }
  return body + "]}";
}

/// The run's reply as `key` receives it: with its mark in front, packed when the client takes
/// gzip and the packed form is at hand (otherwise it is packed on its way out).
GetReply markedRun(const RunCache::Entry& e, const std::string& key, bool gzip, std::string note) {
  const bool own = e.ownedBy(key);
  if (gzip && !own && e.othersGzip) {
    GetReply r = jsonReply(200, "", std::move(note));
    r.reply.shared = e.othersGzip;
    r.headers.emplace_back("Vary", "Accept-Encoding");
    r.headers.emplace_back("Content-Encoding", "gzip");
    return r;
  }
  return jsonReply(200, marked(*e.body, own), std::move(note));
}

}  // namespace

bool RunCache::Entry::ownedBy(const std::string& key) const {
  RunSummary owner;
  owner.gid = gid;
  owner.uploader = uploader;
  return isOwnRun(owner, 0, key);
}

void PagesImpl::run(const GetRequest& request, GetReplyFn reply) {
  const Query q{request.query};
  std::string error;
  const auto id = q.integer("id", 1, INT64_MAX, 0, error);
  if (!id) return reply(badQuery(error));
  if (*id == 0) return reply(badQuery("id expects a run's number"));
  const std::string key = clientKey(request.clientAddress);
  const std::string note = "run " + std::to_string(*id);
  const bool gzip = takesGzip(request);
  if (auto hit = runCache.find(*id)) {
    // Its uploader's packed reply is made on a store thread, not here.
    if (!gzip || !hit->ownedBy(key)) return reply(markedRun(*hit, key, gzip, note + " (cached)"));
    return throughStore(
        [hit, key, note] { return std::optional(markedRun(*hit, key, false, note + " (cached)")); },
        std::move(reply));
  }
  throughStore(
      [this, id = *id, key, gzip, note]() -> std::optional<GetReply> {
        auto found = store->run(id);
        if (!found.ok) return std::nullopt;
        if (!found.value) return jsonError(404, "no such run (never stored, or pruned)");
        const auto& [run, text] = *found.value;
        auto body = runBody(run, text);
        if (!body) return jsonError(500, "the stored run cannot be read");
        RunCache::Entry e{std::make_shared<const std::string>(std::move(*body)), run.summary.gid,
                          run.summary.uploader, nullptr};
        if (auto packed = gzipped(marked(*e.body, false)))
          e.othersGzip = std::make_shared<const std::string>(std::move(*packed));
        // A verdict still to come would change what the run shows: kept once it has one.
        if (!run.verdict.empty()) runCache.insert(id, e);
        return markedRun(e, key, gzip, note);
      },
      std::move(reply));
}

// --- the operator --------------------------------------------------------------------------------

void PagesImpl::operatorApi(std::string_view name, const GetRequest& request, GetReplyFn plainReply) {
  GetReplyFn reply = packing(request, std::move(plainReply));
  if (name == "battles") return battles(request, std::move(reply));
  if (name == "runs") return runsPerDay(request, std::move(reply));
  if (name == "handouts") return handOuts(reply);
  reply(jsonError(404, "no such endpoint"));
}

namespace {

/// The counts as JSON rows; `keyName` names the member of each row's key (none: left out).
std::string dayRows(const std::vector<DayCount>& rows, const char* keyName) {
  std::string out = "[";
  for (size_t i = 0; i < rows.size(); ++i) {
    const DayCount& c = rows[i];
    out += std::string(i ? "," : "") + "{\"day\":" + std::to_string(c.day) +
           ",\"gameVersion\":" + std::to_string(c.gameVersion) +
           (keyName ? ",\"" + std::string(keyName) + "\":" + jsonString(c.key) : "") +
           ",\"count\":" + std::to_string(c.count) + "}";
  }
  return out + "]";
}

/// The days a plot asks for (`days`, 1 to `maxDays`, 30 by default) as the first and last Unix
/// day, today last; nothing (with `error`) when the parameter is bad.
std::optional<std::pair<int64_t, int64_t>> daySpan(const GetRequest& request, int maxDays,
                                                   std::string& error) {
  const auto days = Query{request.query}.integer("days", 1, maxDays, std::min(30, maxDays), error);
  if (!days) return std::nullopt;
  const int64_t today = unixNow() / 86400;
  return std::pair{today - *days + 1, today};
}

}  // namespace

void PagesImpl::battles(const GetRequest& request, GetReplyFn reply) {
  std::string error;
  const auto span = daySpan(request, options.maxDays, error);
  if (!span) return reply(badQuery(error));
  // Named apart, not bound: older compilers cannot capture a structured binding.
  const int64_t from = span->first, today = span->second;
  throughStore(
      [this, today, from]() -> std::optional<GetReply> {
        const auto rows = battleDays.get(from, today, options.freshMs,
                                         [this](int64_t f, int64_t t) { return store->battlesPerDay(f, t); });
        if (!rows) return std::nullopt;
        return jsonReply(200,
                         "{\"from\":" + std::to_string(from) + ",\"to\":" + std::to_string(today) +
                             ",\"rows\":" + dayRows(*rows, "name") + "}",
                         "battles");
      },
      std::move(reply));
}

void PagesImpl::runsPerDay(const GetRequest& request, GetReplyFn reply) {
  std::string error;
  const auto span = daySpan(request, options.maxDays, error);
  if (!span) return reply(badQuery(error));
  // Named apart, not bound: older compilers cannot capture a structured binding.
  const int64_t from = span->first, today = span->second;
  throughStore(
      [this, today, from]() -> std::optional<GetReply> {
        const auto stored = runDays.get(from, today, options.freshMs,
                                        [this](int64_t f, int64_t t) { return store->runsPerDay(f, t); });
        if (!stored) return std::nullopt;
        const auto refused = refusedDays.get(from, today, options.freshMs, [this](int64_t f, int64_t t) {
          return store->refusalsPerDay(f, t);
        });
        if (!refused) return std::nullopt;
        return jsonReply(200,
                         "{\"from\":" + std::to_string(from) + ",\"to\":" + std::to_string(today) +
                             ",\"stored\":" + dayRows(*stored, nullptr) +
                             ",\"refused\":" + dayRows(*refused, "reason") + "}",
                         "runs per day");
      },
      std::move(reply));
}

void PagesImpl::handOuts(const GetReplyFn& reply) {
  // From the service's memory: no store read.
  const ServiceOptions& so = service.options();
  std::string body = "{\"recent\":" + std::to_string(so.recentRuns) +
                     ",\"maxUploaderShare\":" + std::to_string(so.maxUploaderShare) +
                     ",\"maxNetworkShare\":" + std::to_string(so.maxNetworkShare) + ",\"versions\":[";
  const auto spread = service.handOutSpread();
  for (size_t i = 0; i < spread.size(); ++i) {
    const HandOutSpread& v = spread[i];
    body += std::string(i ? "," : "") + "{\"gameVersion\":" + std::to_string(v.gameVersion) +
            ",\"candidates\":" + std::to_string(v.candidates) + ",\"uploaders\":[";
    // The candidates are few (--recent): every uploader among them fits.
    for (size_t k = 0; k < v.uploaders.size(); ++k) {
      const auto& u = v.uploaders[k];
      body += std::string(k ? "," : "") + "{\"label\":" + jsonString(uploaderLabel(u.key)) +
              ",\"candidates\":" + std::to_string(u.candidates) +
              ",\"handOuts\":" + std::to_string(u.handOuts) + "}";
    }
    body += "]}";
  }
  body += "]}";
  reply(jsonReply(200, std::move(body), "hand-outs"));
}

}  // namespace ls::server::detail
