// longshot-server: stores finished runs and hands them out to snipers.
//
// Reads its settings (flags, then LONGSHOT_SERVER_* variables), opens the run store, binds,
// prints one "listening on HOST:PORT" line on standard output (tests and scripts wait for
// it) and serves until SIGINT or SIGTERM, which stop it gracefully (exit status 0), or, with
// --stop-when-unlocked DIR, until no live process holds a lock file in DIR (a game's own server).
// --check-config checks the settings, the seed run, the configuration folder and the store
// without serving and without changing the store. `longshot-server report --db LOCATION`
// prints the stored runs by verdict (what re-simulating them found) and the battles won and
// lost per role from the stored analytics events.
//
// Every upload is re-simulated before it is stored, by a pool of verifier processes
// (longshot-verify) started before the server listens: a server whose verifier cannot start
// does not start.
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "ls/core/install.hpp"
#include "ls/core/lock_files.hpp"
#include "ls/core/log.hpp"
#include "ls/server/cluster_state.hpp"
#include "ls/server/config.hpp"
#include "ls/server/event_store.hpp"
#include "ls/server/http_server.hpp"
#include "ls/server/log_lines.hpp"
#include "ls/server/pages.hpp"
#include "ls/server/run_store.hpp"
#include "ls/server/service.hpp"
#include "ls/server/static_files.hpp"
#include "ls/server/validation.hpp"
#include "ls/server/verifier_pool.hpp"
#include "ls/wire/verdict.hpp"

#ifndef LONGSHOT_CONTENT_DIR
#define LONGSHOT_CONTENT_DIR "content"
#endif

namespace {

bool readFile(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  out = s.str();
  return true;
}

/// The browser build's page at <base>/play/, when its folder is there (one line either way).
void servePage(ls::server::HttpServer& server, const std::string& folder, const std::string& base) {
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) {
    ls::log::info("longshot-server: no browser build in " + folder + "; " + base + "/play/ is not served");
    return;
  }
  std::string error;
  auto files = ls::server::StaticFiles::load(folder, &error);
  if (!files) {
    ls::log::warning("longshot-server: " + error + "; " + base + "/play/ is not served");
    return;
  }
  ls::log::info("longshot-server: the browser build from " +
                std::filesystem::path(folder).lexically_normal().string() + " at " + base + "/play/ (" +
                std::to_string(files->fileCount()) + " files, " + std::to_string(files->bytes() >> 10) +
                " KiB)");
  ls::server::addStaticFiles(server, std::move(files));
}

/// Every connection is a descriptor: take the hard limit, not the usual soft 1024.
void raiseOpenFileLimit() {
  rlimit r{};
  if (getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur < r.rlim_max) {
    r.rlim_cur = r.rlim_max;
    setrlimit(RLIMIT_NOFILE, &r);
  }
}

int checkConfig(const ls::server::ServerConfig& cfg, const std::string& seed) {
  using namespace ls::server;
  // As the service checks it: well formed, not necessarily a finished run.
  RunLimits seedLimits = cfg.service.runLimits;
  seedLimits.minSteeringFrames = 0;
  const RunCheck run = validateRun(seed, seedLimits);
  if (!run.ok) {
    std::fprintf(stderr, "longshot-server: the seed run %s is not a valid run: %s\n", cfg.seedRunPath.c_str(),
                 run.reason.c_str());
    return 1;
  }
  std::error_code ec;
  if (!cfg.service.configDir.empty() && !std::filesystem::is_directory(cfg.service.configDir, ec)) {
    std::fprintf(stderr, "longshot-server: the configuration folder %s does not exist\n",
                 cfg.service.configDir.c_str());
    return 1;
  }
  if (!normaliseBasePath(cfg.http.basePath)) {
    std::fprintf(stderr, "longshot-server: invalid base path\n");
    return 1;
  }
  std::string error;
  const int version = probeRunStore(cfg.db, &error);
  if (version < 0) {
    std::fprintf(stderr, "longshot-server: store %s: %s\n", redactLocation(cfg.db).c_str(), error.c_str());
    return 1;
  }
  std::printf("longshot-server: configuration is valid (store %s, schema %d of %d, listen %s:%d)\n",
              redactLocation(cfg.db).c_str(), version, kSchemaVersion, cfg.http.host.c_str(), cfg.http.port);
  return 0;
}

/// The stored runs by verdict, and wins and losses per role from the events the game logs when
/// a battle ends.
int report(const ls::server::ServerConfig& cfg) {
  using namespace ls::server;
  // The report only reads: a SQLite store that is not there is not made for it.
  const auto location = parseStoreLocation(cfg.db);
  if (location && location->kind == StoreLocation::Kind::Sqlite) {
    std::error_code ec;
    if (!std::filesystem::exists(location->target, ec)) {
      std::fprintf(stderr, "longshot-server: no store at %s\n", location->target.c_str());
      return 1;
    }
  }
  std::string error;
  auto runs = openRunStore(cfg.db, cfg.store, &error);
  if (!runs) {
    std::fprintf(stderr, "longshot-server: cannot open the runs of %s: %s\n", redactLocation(cfg.db).c_str(),
                 error.c_str());
    return 1;
  }
  const auto verdicts = runs->verdictCounts();
  if (!verdicts.ok) return 1;
  auto events = openEventStore(cfg.db, cfg.store, &error);
  if (!events) {
    std::fprintf(stderr, "longshot-server: cannot open the events of %s: %s\n",
                 redactLocation(cfg.db).c_str(), error.c_str());
    return 1;
  }
  const auto counts = events->countByName();
  if (!counts.ok) return 1;
  auto n = [&](const char* name) {
    const auto it = counts.value->find(name);
    return it == counts.value->end() ? int64_t{0} : it->second;
  };
  int64_t total = 0;
  for (const auto& [name, count] : *counts.value) total += count;
  auto plural = [](int64_t v, const char* one, const char* many) {
    return std::to_string(v) + " " + (v == 1 ? one : many);
  };
  int64_t stored = 0;
  for (const VerdictCount& v : *verdicts.value) stored += v.runs;
  std::printf("longshot-server: report of %s (%s, %s)\n", redactLocation(cfg.db).c_str(),
              plural(stored, "run", "runs").c_str(), plural(total, "event", "events").c_str());
  // Runs refused at upload are not stored: only runs stored before uploads were verified can
  // have a refusal here.
  for (const VerdictCount& v : *verdicts.value) {
    const char* what = v.verdict.empty()            ? "hidden until verified"
                       : v.verdict == kShownVerdict ? "handed out"
                                                    : "hidden";
    std::printf("runs %s: %lld (%s)\n", v.verdict.empty() ? "unverified" : v.verdict.c_str(),
                static_cast<long long>(v.runs), what);
  }
  for (const char* role : {"runner", "sniper"}) {
    const std::string r(role);
    std::printf("%s: %s, %s (%s started)\n", role, plural(n(("win_" + r).c_str()), "win", "wins").c_str(),
                plural(n(("lose_" + r).c_str()), "loss", "losses").c_str(),
                plural(n(("play_" + r).c_str()), "battle", "battles").c_str());
  }
  return 0;
}

/// With --stop-when-unlocked: stops the server once no live process holds a lock in the folder
/// (checked every second). The folder's own lock is taken for each check, so that a game joining
/// or leaving is never counted half-way, and kept from the moment the server decides to stop: a
/// game arriving then waits until this server is gone, and starts another.
class LockWatch {
 public:
  LockWatch(ls::server::HttpServer& server, std::string dir) : server_(server), dir_(std::move(dir)) {
    if (!dir_.empty()) thread_ = std::thread([this] { run(); });
  }
  ~LockWatch() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  LockWatch(const LockWatch&) = delete;
  LockWatch& operator=(const LockWatch&) = delete;

 private:
  void run() {
    std::unique_lock lock(mutex_);
    while (!wake_.wait_for(lock, std::chrono::seconds(1), [this] { return done_; })) {
      std::error_code ec;
      const bool gone = !std::filesystem::is_directory(dir_, ec);
      std::optional<ls::FolderLock> folder;
      if (!gone && !(folder = ls::FolderLock::take(dir_, 0))) continue;  // a game is joining or leaving
      if (!gone && ls::countHeldLocks(dir_) > 0) continue;
      ls::log::info("longshot-server: no process holds a lock in " + dir_ + " any more; stopping");
      if (folder) folder->keepUntilExit();
      server_.stop();
      return;
    }
  }
  ls::server::HttpServer& server_;
  std::string dir_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  std::thread thread_;
};

}  // namespace

int main(int argc, char** argv) {
  using namespace ls::server;
  std::vector<std::string_view> args(argv + 1, argv + argc);
  const bool reporting = !args.empty() && args.front() == "report";
  if (reporting) args.erase(args.begin());
  auto parsed = parseServerConfig(
      args, [](const char* n) { return std::getenv(n); }, ls::defaultContentDir(LONGSHOT_CONTENT_DIR));
  if (parsed.help) {
    std::fputs(serverUsage().c_str(), stdout);
    return 0;
  }
  if (parsed.helpMarkdown) {
    std::fputs(serverOptionsMarkdown().c_str(), stdout);
    return 0;
  }
  if (!parsed.config) {
    std::fprintf(stderr, "longshot-server: %s\n(see --help)\n", parsed.error.c_str());
    return 2;
  }
  ServerConfig& cfg = *parsed.config;
  // A misspelt variable would otherwise be ignored unseen (its value may be secret: the name only).
  std::vector<std::string_view> names;
  for (char** e = environ; e && *e; ++e)
    names.emplace_back(std::string_view(*e).substr(0, std::string_view(*e).find('=')));
  for (const std::string& name : unknownServerVariables(names))
    std::fprintf(stderr, "longshot-server: warning: %s is no setting of this server (ignored; see --help)\n",
                 name.c_str());
  if (reporting) return report(cfg);

  std::string seed;
  if (!readFile(cfg.seedRunPath, seed)) {
    std::fprintf(stderr, "longshot-server: cannot read the seed run %s\n", cfg.seedRunPath.c_str());
    return 1;
  }
  if (parsed.checkConfig) return checkConfig(cfg, seed);

  // Signals are taken by a watcher thread with sigwait, so every other thread has them
  // blocked (threads inherit the mask: block before the first one starts) and a signal
  // never lands inside the server's own code.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
  installTimestampedLog();
  raiseOpenFileLimit();
  // Bodies, decoded requests and runs are large and short-lived: a fixed threshold keeps
  // them in their own mappings, handed back to the system when freed, instead of letting
  // glibc raise it and keep a burst's worth of them in its heaps.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);

  std::shared_ptr<RunStore> store = openRunStore(cfg.db, cfg.store);
  if (!store) {
    flushLog();  // openRunStore logged why
    return 1;
  }
  cfg.service.events = openEventStore(cfg.db, cfg.store);
  if (!cfg.service.events) {
    flushLog();  // openEventStore logged why
    return 1;
  }
  std::string error;
  if (cfg.verify.command.empty()) cfg.verify.command = {defaultVerifierProgram()};
  std::shared_ptr<VerifierPool> verifiers = VerifierPool::start(cfg.verify, &error);
  if (!verifiers) {
    ls::log::error("longshot-server: the run verifier " + cfg.verify.command.front() +
                   " cannot start: " + error);
    flushLog();
    return 1;
  }
  ls::log::info("longshot-server: " + std::to_string(verifiers->options().processes) +
                " verifier processes for game version " + std::to_string(verifiers->gameVersion()));
  cfg.service.verifier = verifiers;
  // Null for SQLite: one process alone uses such a store.
  ClusterOptions clusterOptions;
  clusterOptions.timeoutMs = std::min(cfg.service.readDeadlineMs, cfg.store.timeoutMs);
  error.clear();
  cfg.service.cluster = openClusterState(cfg.db, clusterOptions, &error);
  if (!cfg.service.cluster && !error.empty()) {
    flushLog();  // openClusterState logged why
    return 1;
  }
  auto service = Service::create(store, ls::wire::Aes(cfg.key), seed, cfg.service, &error);
  if (!service) {
    ls::log::error("longshot-server: " + error);
    flushLog();
    return 1;
  }
  HttpServer server(*service, cfg.http);
  servePage(server, cfg.playDir, cfg.http.basePath);
  cfg.pages.maxListPage = cfg.service.maxListPage;
  cfg.pages.rate = cfg.service.queryRate;
  if (!addPages(server, *service, cfg.db, cfg.store, cfg.pages, &error)) {
    ls::log::error("longshot-server: the run pages: " + error);
    flushLog();
    return 1;
  }
  if (cfg.pages.enabled)
    ls::log::info("longshot-server: the run viewer at " + cfg.http.basePath +
                  "/runs/, the operator's plots at " + cfg.http.basePath + "/stats/");
  if (!server.bind(&error)) {
    ls::log::error("longshot-server: " + error);
    flushLog();
    return 1;
  }
  ls::log::info("longshot-server: store " + redactLocation(cfg.db) + ", " + std::to_string(store->count()) +
                " runs");
  std::printf("longshot-server: listening on %s:%d\n", cfg.http.host.c_str(), server.port());
  std::fflush(stdout);

  // The first signal stops gracefully (with --drain-notice-ms, /health says draining first);
  // a second one cuts the notice short.
  std::atomic<bool> served{false};
  std::thread watcher([&] {
    for (int n = 0;; ++n) {
      int sig = 0;
      sigwait(&stopSignals, &sig);
      if (served) return;
      ls::log::info(n == 0 ? "longshot-server: stopping"
                           : "longshot-server: stopping without further notice");
      server.stop();
    }
  });
  std::optional<LockWatch> lockWatch;
  lockWatch.emplace(server, cfg.stopWhenUnlocked);
  const bool ok = server.run();
  lockWatch.reset();
  // run() may also end on its own: release the watcher.
  // The watcher waits for SIGTERM in sigwait: this wakes it, it does not kill it.
  served = true;
  pthread_kill(watcher.native_handle(), SIGTERM);  // NOLINT(bugprone-bad-signal-to-kill-thread)
  watcher.join();
  const auto c = server.counters();
  ls::log::info("longshot-server: stopped after " + std::to_string(c.requests) + " requests on " +
                std::to_string(c.accepted) + " connections");
  flushLog();
  return ok ? 0 : 1;
}
