// Store benchmark: prints figures, asserts nothing. Each figure stands beside its reference,
// measured in the same run on the same disk.
//
// Sections: helpers, realistic runs, size and reads (a 100,000-run store now and as the
// previous schema kept it), uploads (SaveDataRunner beside the disk's own durable commit, and
// while retention prunes), a frozen PostgreSQL (/health and hand-outs while every process of
// the cluster is stopped), main.
//
//  size      the store of N runs (default 100,000) of realistic size: the bundled practice
//            run and runs recorded by the runner bot (longshot-sim), each made distinct;
//            the same runs in a store of the previous schema (texts inline, uncompressed)
//  reads     the candidate refresh (the newest 2,000 summaries) and a ListRuns page (26
//            summaries of one version, from the newest and from the middle) on both stores
//  uploads   SaveDataRunner one at a time through the service, p50/p99, beside one row of the
//            same stored size per commit by a plain SQLite client (WAL, synchronous=FULL,
//            16 KiB pages: the store's settings); then the same uploads while retention
//            prunes a backlog, with the longest upload and the longest retention step
//  frozen    /health and GetDataRunner over HTTP, with the cluster running and then stopped
//            with SIGSTOP (a private cluster made by scripts/pg-throwaway.sh; skipped without
//            PostgreSQL's server programs)
#include <arpa/inet.h>
#include <dirent.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ls/core/json.hpp"
#include "ls/core/log.hpp"
#include "ls/server/http_server.hpp"
#include "ls/server/run_store.hpp"
#include "ls/server/sample_runs.hpp"
#include "ls/server/service.hpp"
#include "ls/testing/raw_connection.hpp"
#include "ls/wire/codec.hpp"
#include "ls/wire/records.hpp"

namespace fs = std::filesystem;
using namespace ls::server;
using Clock = std::chrono::steady_clock;

namespace {

// --- helpers ---------------------------------------------------------------------------------

double msSince(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

struct Spread {
  double p50 = 0, p99 = 0, max = 0;
  size_t n = 0;
};
Spread spread(std::vector<double> ms) {
  Spread s;
  if (ms.empty()) return s;
  std::sort(ms.begin(), ms.end());
  s.n = ms.size();
  s.p50 = ms[ms.size() / 2];
  s.p99 = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
  s.max = ms.back();
  return s;
}
void printSpread(const char* name, const Spread& s) {
  std::printf("  %-52s p50 %8.3f ms   p99 %8.3f ms   max %8.3f ms   (%zu)\n", name, s.p50, s.p99, s.max, s.n);
}

int64_t fileBytes(const std::string& path) {
  int64_t total = 0;
  for (const char* suffix : {"", "-wal", "-shm"}) {
    std::error_code ec;
    const auto n = fs::file_size(path + suffix, ec);
    if (!ec) total += static_cast<int64_t>(n);
  }
  return total;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool exec(sqlite3* db, const std::string& sql) {
  char* msg = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &msg) == SQLITE_OK) return true;
  std::fprintf(stderr, "bench_server_store: %s\n", msg ? msg : "?");
  sqlite3_free(msg);
  return false;
}

// --- realistic runs --------------------------------------------------------------------------

/// The bundled practice run and `bots` runs recorded by the runner bot (without the computer
/// sniper, so that each one reaches the finish).
std::vector<std::string> realisticRuns(const std::string& dir, int bots) {
  std::vector<std::string> out;
  const std::string seed = readFile(std::string(LONGSHOT_CONTENT_DIR) + "/resources/Runs/SeedRun.json");
  if (!seed.empty()) out.push_back(seed);
  for (int i = 0; i < bots && std::string(LONGSHOT_SIM_EXE).size() > 0; ++i) {
    const std::string path = dir + "/bot-" + std::to_string(i) + ".json";
    // Frame rates drawn per frame (as on a phone) and two routes make every run its own.
    const std::string cmd = std::string(LONGSHOT_SIM_EXE) + " record --no-sniper --fps-jitter 20-60 --seed " +
                            std::to_string(100 + i) + (i % 2 ? " --route covers" : "") + " --out " + path +
                            " >/dev/null 2>&1";
    if (std::system(cmd.c_str()) == 0) {
      std::string run = readFile(path);
      if (!run.empty() && std::find(out.begin(), out.end(), run) == out.end()) out.push_back(std::move(run));
    }
  }
  return out;
}

/// Run `n` of a pool: a run of the pool with its first point moved by n hundredths, so that
/// every one is a distinct text of the same shape and size.
std::string variant(const std::vector<std::string>& pool, int n) {
  const std::string& base = pool[static_cast<size_t>(n) % pool.size()];
  const size_t at = base.find("\"x\":");
  if (at == std::string::npos) return base;
  const size_t start = at + 4;
  const size_t end = base.find_first_of(",}", start);
  const long x = std::strtol(base.c_str() + start, nullptr, 10);
  const long moved = (x + n / static_cast<long>(pool.size()) + 1) % 99000;
  return base.substr(0, start) + std::to_string(moved) + base.substr(end);
}

// --- size and reads ----------------------------------------------------------------------------

/// Stores `runs` variants through the store's own writer, a few thousand in flight at once.
bool fillStore(RunStore& store, const std::vector<std::string>& pool, int runs) {
  std::mutex m;
  std::condition_variable cv;
  int inFlight = 0, failed = 0;
  for (int i = 0; i < runs; ++i) {
    {
      std::unique_lock lock(m);
      cv.wait(lock, [&] { return inFlight < 2048; });
      ++inFlight;
    }
    const std::string run = variant(pool, i);
    const std::string uploader = "10." + std::to_string(i % 200) + "." + std::to_string(i / 200 % 250) + ".1";
    store.saveAsync(shownUpload(RunUpload{run, 0, uploader, i % 100 == 0 ? 21 : 20, 0, 3000 + i % 1500}),
                    [&](SaveOutcome o, int64_t) {
                      std::lock_guard lock(m);
                      --inFlight;
                      failed += o != SaveOutcome::Stored;
                      cv.notify_all();
                    });
  }
  std::unique_lock lock(m);
  cv.wait(lock, [&] { return inFlight == 0; });
  return failed == 0;
}

/// The same runs in a store of the previous schema (its own SQL, from the tests' data) as its
/// server wrote them: the text inline, uncompressed. Built fast (no durable commits): only its
/// size and its reads are measured.
bool fillOldStore(const std::string& path, const std::vector<std::string>& pool, int runs) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return false;
  bool ok = exec(db, "PRAGMA page_size=16384; PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF;") &&
            exec(db, readFile(std::string(LONGSHOT_SOURCE_DIR) + "/tests/server/data/store-v4.sqlite.sql"));
  sqlite3_stmt* insert = nullptr;
  ok = ok && sqlite3_prepare_v2(
                 db,
                 "INSERT OR IGNORE INTO runs"
                 " (hash, gid, body, created_at, uploader, game_version, config_version, finish_tick)"
                 " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8);",
                 -1, &insert, nullptr) == SQLITE_OK;
  for (int i = 0; ok && i < runs; ++i) {
    if (i % 1000 == 0) ok = exec(db, i == 0 ? "BEGIN;" : "COMMIT; BEGIN;");
    const std::string run = variant(pool, i);
    const std::string uploader = "10." + std::to_string(i % 200) + "." + std::to_string(i / 200 % 250) + ".1";
    const uint64_t h = std::hash<std::string>{}(run) ^ (uint64_t(i) << 32);  // unique is enough here
    sqlite3_bind_blob(insert, 1, &h, sizeof h, SQLITE_TRANSIENT);
    sqlite3_bind_int64(insert, 2, 0);
    sqlite3_bind_text(insert, 3, run.data(), static_cast<int>(run.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(insert, 4, 1'700'000'000 + i);
    sqlite3_bind_text(insert, 5, uploader.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(insert, 6, i % 100 == 0 ? 21 : 20);
    sqlite3_bind_int(insert, 7, 0);
    sqlite3_bind_int(insert, 8, 3000 + i % 1500);
    ok = sqlite3_step(insert) == SQLITE_DONE;
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  ok = ok && exec(db, "COMMIT; PRAGMA wal_checkpoint(TRUNCATE);");
  sqlite3_close(db);
  return ok;
}

/// Median and first of `reps` runs of `sql` (all rows stepped through) on a read-only
/// connection to `path`.
struct ReadTime {
  double first = 0, median = 0;
  int rows = 0;
};
ReadTime timeQuery(const std::string& path, const std::string& sql, int reps = 21) {
  ReadTime out;
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "bench_server_store: %s\n", sqlite3_errmsg(db));
    sqlite3_close(db);
    return out;
  }
  std::vector<double> ms;
  for (int r = 0; r < reps; ++r) {
    const auto t0 = Clock::now();
    int rows = 0;
    while (sqlite3_step(s) == SQLITE_ROW) {
      // Read every column, as the store does.
      for (int c = 0; c < sqlite3_column_count(s); ++c) (void)sqlite3_column_blob(s, c);
      ++rows;
    }
    sqlite3_reset(s);
    ms.push_back(msSince(t0));
    out.rows = rows;
  }
  sqlite3_finalize(s);
  sqlite3_close(db);
  out.first = ms.front();
  std::sort(ms.begin() + 1, ms.end());
  out.median = ms[1 + (ms.size() - 1) / 2];
  return out;
}

void firstUploadsAfterRestart(const std::string& dir, const std::string& path,
                              const std::vector<std::string>& pool, int runs);

void sizeAndReads(const std::string& dir, const std::vector<std::string>& pool, int runs, bool keepOld) {
  size_t textBytes = 0;
  for (const auto& r : pool) textBytes += r.size();
  std::printf("\nA store of %d runs of realistic size (%zu distinct shapes, %zu bytes of text on average)\n",
              runs, pool.size(), textBytes / pool.size());
  const std::string now = dir + "/store.sqlite", old = dir + "/store-v4.sqlite";
  auto t0 = Clock::now();
  {
    StoreOptions o;
    auto store = openRunStore("sqlite:" + now, o);
    if (!store || !fillStore(*store, pool, runs)) {
      std::printf("  the store could not be filled\n");
      return;
    }
  }  // closed: the WAL is checkpointed into the file
  const double nowSeconds = msSince(t0) / 1000;
  t0 = Clock::now();
  const bool haveOld = fillOldStore(old, pool, runs);
  const double oldSeconds = msSince(t0) / 1000;
  const int64_t nowSize = fileBytes(now), oldSize = haveOld ? fileBytes(old) : 0;
  std::printf("  %-52s %8.2f GB  (%6.1f KB a run; goal <= 4 GB; filled in %.0f s)\n",
              "this store (texts compressed, apart)", nowSize / 1e9, nowSize / 1e3 / runs, nowSeconds);
  if (haveOld)
    std::printf("  %-52s %8.2f GB  (%6.1f KB a run; built in %.0f s)\n", "the previous schema (texts inline)",
                oldSize / 1e9, oldSize / 1e3 / runs, oldSeconds);

  std::printf("\nReads on the %d-run stores (warm: median of 20 after a first read)\n", runs);
  struct Query {
    const char* name;
    std::string now, old;
  };
  const int middle = runs / 2;
  const std::string listNow =
      "SELECT id, gid, uploader, game_version, config_version, created_at, finish_tick FROM runs";
  const std::vector<Query> queries = {
      {"candidate refresh (newest 2,000 summaries)",
       "SELECT id, gid, uploader, game_version FROM runs ORDER BY id DESC LIMIT 2000",
       "SELECT id, gid, uploader, game_version FROM runs ORDER BY id DESC LIMIT 2000"},
      {"ListRuns page, newest (26 of version 20)",
       listNow + " WHERE game_version = 20 AND id < 9223372036854775807 ORDER BY id DESC LIMIT 26",
       listNow + " WHERE game_version = 20 AND id < 9223372036854775807 ORDER BY id DESC LIMIT 26"},
      {"ListRuns page, middle (26 of version 20)",
       listNow + " WHERE game_version = 20 AND id < " + std::to_string(middle) + " ORDER BY id DESC LIMIT 26",
       listNow + " WHERE game_version = 20 AND id < " + std::to_string(middle) +
           " ORDER BY id DESC LIMIT 26"},
      {"ListRuns page, rare version (26 of version 21)",
       listNow + " WHERE game_version = 21 AND id < 9223372036854775807 ORDER BY id DESC LIMIT 26",
       listNow + " WHERE game_version = 21 AND id < 9223372036854775807 ORDER BY id DESC LIMIT 26"},
  };
  std::printf("  %-48s %22s %22s %9s\n", "", "this store", "previous schema", "speed-up");
  for (const Query& q : queries) {
    const ReadTime a = timeQuery(now, q.now);
    const ReadTime b = haveOld ? timeQuery(old, q.old) : ReadTime{};
    std::printf("  %-48s %8.3f ms (1st %6.2f) %8.3f ms (1st %6.2f) %8.1fx\n", q.name, a.median, a.first,
                b.median, b.first, a.median > 0 ? b.median / a.median : 0.0);
  }
  if (!keepOld) {
    std::error_code ec;
    for (const char* s : {"", "-wal", "-shm"}) fs::remove(old + s, ec);
  }
  firstUploadsAfterRestart(dir, now, pool, runs);
}

// --- uploads -----------------------------------------------------------------------------------

/// One row per commit by a plain SQLite client, on the store's settings (WAL, synchronous=FULL,
/// 16 KiB pages, SQLite's own checkpoints).
class FloorClient {
 public:
  explicit FloorClient(const std::string& path) {
    sqlite3_open(path.c_str(), &db_);
    exec(db_,
         "PRAGMA page_size=16384; PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
         "CREATE TABLE IF NOT EXISTS t (id INTEGER PRIMARY KEY, body BLOB NOT NULL);");
    sqlite3_prepare_v2(db_, "INSERT INTO t (body) VALUES (?1);", -1, &insert_, nullptr);
  }
  ~FloorClient() {
    sqlite3_finalize(insert_);
    sqlite3_close(db_);
  }
  FloorClient(const FloorClient&) = delete;
  FloorClient& operator=(const FloorClient&) = delete;

  /// One commit of a row of `bytes`; its time.
  double commit(size_t bytes) {
    body_.resize(bytes);
    for (size_t k = 0; k < body_.size(); k += 64) body_[k] = static_cast<char>(++salt_ + k);
    const auto t0 = Clock::now();
    exec(db_, "BEGIN IMMEDIATE;");
    sqlite3_bind_blob(insert_, 1, body_.data(), static_cast<int>(body_.size()), SQLITE_STATIC);
    sqlite3_step(insert_);
    sqlite3_reset(insert_);
    exec(db_, "COMMIT;");
    return msSince(t0);
  }

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
  std::string body_;
  int salt_ = 0;
};

/// An upload to time: its encoded body and the size its run takes stored.
struct Upload {
  std::string body;
  size_t stored = 0;
};

std::vector<Upload> uploadBodies(const std::vector<std::string>& pool, int first, int n) {
  ls::wire::Aes aes;
  std::vector<Upload> out;
  for (int i = 0; i < n; ++i) {
    longshot::SaveDataRunnerRequest r;
    r.GameVersion = 20;
    r.data = variant(pool, first + i);
    const size_t stored =
        ls::wire::wrap(
            std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(r.data->data()), r.data->size()))
            .size();
    out.push_back({ls::wire::encodeRequestBody(aes, ls::json::toText(r)), stored});
  }
  return out;
}

/// One upload through the service, waited for; its time. A reply other than `expected` is
/// counted in `other`.
double uploadOnce(Service& service, const Upload& up, const char* expected, int& other) {
  std::promise<std::string> done;
  const auto t0 = Clock::now();
  service.callAsync("SaveDataRunner", up.body, CallContext{"192.0.2.1"},
                    [&](Reply r) { done.set_value(r.note); });
  const std::string note = done.get_future().get();
  const double ms = msSince(t0);
  if (note != expected) ++other;
  return ms;
}

/// Uploads one at a time, each beside a commit of a row of its stored size by the floor client
/// (alternating, so that both meet the same disk: this machine's disk is shared).
struct Paired {
  std::vector<double> floor, upload;
};
Paired paired(Service& service, FloorClient& floor, const std::vector<Upload>& ups, const char* expected,
              const std::atomic<bool>* whileTrue = nullptr) {
  Paired p;
  int other = 0;
  for (const Upload& up : ups) {
    if (whileTrue && !whileTrue->load()) break;
    p.floor.push_back(floor.commit(up.stored));
    p.upload.push_back(uploadOnce(service, up, expected, other));
  }
  if (other) std::printf("  (%d of the uploads were not answered '%s')\n", other, expected);
  return p;
}

void uploads(const std::string& dir, const std::vector<std::string>& pool, int n) {
  const auto ups = uploadBodies(pool, 0, n);
  size_t stored = 0;
  for (const auto& u : ups) stored += u.stored;
  std::printf(
      "\nUploads one at a time, each beside one commit of a row of its stored size (%zu bytes on average)\n"
      "by a plain SQLite client on the same disk and settings (WAL, synchronous=FULL, 16 KiB pages)\n",
      stored / ups.size());
  FloorClient floor(dir + "/floor.sqlite");
  ServiceOptions o;
  o.uploadRate.perMinute = 0;
  o.retention = {};
  o.verifier = acceptingVerifier();
  {
    std::shared_ptr<RunStore> store = openRunStore("sqlite:" + dir + "/uploads.sqlite");
    auto service = Service::create(store, ls::wire::Aes(), pool.front(), o);
    const Paired p = paired(*service, floor, ups, "stored");
    const Spread f = spread(p.floor), u = spread(p.upload);
    printSpread("one row per commit, plain SQLite (the floor)", f);
    printSpread("SaveDataRunner through the service", u);
    std::printf("  %-52s %8.2f  (goal <= 1.2)\n", "SaveDataRunner p99 / the floor's p99", u.p99 / f.p99);
    // The store alone (a checked run's save, to its durable outcome), beside the floor again.
    std::vector<double> storeMs, floorMs;
    for (int i = 0; i < n; ++i) {
      const std::string run = variant(pool, 50'000 + i);
      floorMs.push_back(floor.commit(ups[static_cast<size_t>(i)].stored));
      std::promise<void> saved;
      const auto t0 = Clock::now();
      store->saveAsync(shownUpload(RunUpload{run, 0, "192.0.2.1", 20}),
                       [&](SaveOutcome, int64_t) { saved.set_value(); });
      saved.get_future().get();
      storeMs.push_back(msSince(t0));
    }
    const Spread sf = spread(floorMs), ss = spread(storeMs);
    printSpread("the store alone: a checked run's save", ss);
    printSpread("  beside the floor again", sf);
    std::printf("  %-52s %8.2f\n", "the store's p99 / the floor's p99", ss.p99 / sf.p99);
    int other = 0;
    std::vector<double> again;
    for (const Upload& up : ups) again.push_back(uploadOnce(*service, up, "duplicate", other));
    printSpread("the same runs again (duplicates: no commit)", spread(again));
    if (other) std::printf("  (%d of them were not answered 'duplicate')\n", other);
  }

  // Retention pruning a backlog while uploads go on: a store of 20n runs kept to 2n.
  {
    // Filled, then closed: the WAL of the fill is checkpointed before anything is timed.
    auto filling = openRunStore("sqlite:" + dir + "/retention.sqlite");
    fillStore(*filling, pool, 20 * n);
  }
  std::shared_ptr<RunStore> store = openRunStore("sqlite:" + dir + "/retention.sqlite");
  o.retention.keepRuns = 2 * n;
  o.pruneIntervalMs = 0;  // pruned below, step by step, to time each step
  auto service = Service::create(store, ls::wire::Aes(), pool.front(), o);
  const auto more = uploadBodies(pool, 100'000, 20 * n);
  std::atomic<bool> pruning{true};
  std::vector<double> steps;
  int64_t pruned = 0;
  std::thread pruner([&] {
    const int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    for (;;) {
      const auto t0 = Clock::now();
      const int64_t k = store->prune(o.retention, now, o.pruneBatch);
      steps.push_back(msSince(t0));
      if (k <= 0) break;
      pruned += k;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));  // as the service spaces them
    }
    pruning = false;
  });
  const Paired during = paired(*service, floor, more, "stored", &pruning);
  pruner.join();
  const Spread f = spread(during.floor), u = spread(during.upload);
  std::printf("  while retention prunes %lld runs in %zu steps:\n", static_cast<long long>(pruned),
              steps.size());
  printSpread("  one row per commit, plain SQLite (the floor)", f);
  printSpread("  SaveDataRunner through the service", u);
  printSpread("  retention steps (each waits while uploads wait)", spread(steps));
  double held = 0;
  for (size_t i = 0; i < during.upload.size(); ++i) held = std::max(held, during.upload[i] - during.floor[i]);
  std::printf("  %-52s %8.2f ms  (goal: no upload held > 20 ms)\n", "longest upload beyond its floor commit",
              held);
}

/// The server started again on the big store, with retention to do at once (a tenth of the
/// runs over the count kept): the first uploads' times, each beside a floor commit. (The
/// previous server held the first upload after a restart for over a second.)
void firstUploadsAfterRestart(const std::string& dir, const std::string& path,
                              const std::vector<std::string>& pool, int runs) {
  const auto ups = uploadBodies(pool, 10'000'000, 10);
  FloorClient floor(dir + "/restart-floor.sqlite");
  ServiceOptions o;
  o.uploadRate.perMinute = 0;
  o.retention.keepRuns = runs - runs / 10;
  o.verifier = acceptingVerifier();
  o.pruneIntervalMs = 1;  // the first retention pass as soon as the server allows
  const auto t0 = Clock::now();
  std::shared_ptr<RunStore> store = openRunStore("sqlite:" + path);
  auto service = Service::create(store, ls::wire::Aes(), pool.front(), o);
  const double startMs = msSince(t0);
  std::printf(
      "\nThe server started again on it (%.0f ms to open and read the candidates), %d runs to prune\n",
      startMs, runs / 10);
  std::vector<double> first, floorMs;
  int other = 0;
  for (const Upload& up : ups) {
    floorMs.push_back(floor.commit(up.stored));
    first.push_back(uploadOnce(*service, up, "stored", other));
  }
  printSpread("the first 10 uploads (its first retention pass running)", spread(first));
  printSpread("  beside a plain SQLite commit each", spread(floorMs));
  if (other) std::printf("  (%d uploads were not answered 'stored')\n", other);
}

// --- a frozen PostgreSQL -------------------------------------------------------------------------

class PrivateCluster {
 public:
  explicit PrivateCluster(const std::string& dir) {
    state_ = dir + "/cluster.state";
    const std::string out = dir + "/cluster.out";
    const std::string cmd = "LONGSHOT_PG_STATE_FILE='" + state_ +
                            "' bash -c 'source \"" LONGSHOT_SOURCE_DIR
                            "/scripts/pg-throwaway.sh\" start >/dev/null && echo \"$LONGSHOT_TEST_PG_URL\" &&"
                            " echo \"$LONGSHOT_PG_THROWAWAY_DIR\"' > '" +
                            out + "' 2>&1";
    if (std::system(cmd.c_str()) != 0) return;
    std::ifstream in(out);
    std::getline(in, url_);
    std::getline(in, folder_);
  }
  ~PrivateCluster() {
    if (folder_.empty()) return;
    signalAll(SIGCONT);
    const std::string cmd = "LONGSHOT_PG_STATE_FILE='" + state_ + "' LONGSHOT_PG_THROWAWAY_DIR='" + folder_ +
                            "' '" LONGSHOT_SOURCE_DIR "/scripts/pg-throwaway.sh' stop >/dev/null 2>&1";
    [[maybe_unused]] const int rc = std::system(cmd.c_str());
  }
  const std::string& url() const { return url_; }
  void signalAll(int sig) {
    std::ifstream pidFile(folder_ + "/data/postmaster.pid");
    pid_t postmaster = 0;
    pidFile >> postmaster;
    if (postmaster <= 0) return;
    kill(postmaster, sig);
    DIR* proc = opendir("/proc");
    while (dirent* e = proc ? readdir(proc) : nullptr) {
      if (std::atoi(e->d_name) <= 0) continue;
      std::ifstream stat("/proc/" + std::string(e->d_name) + "/stat");
      std::string text((std::istreambuf_iterator<char>(stat)), {});
      const size_t close = text.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(text.substr(close + 1));
      char state = 0;
      pid_t parent = 0;
      rest >> state >> parent;
      if (parent == postmaster) kill(std::atoi(e->d_name), sig);
    }
    if (proc) closedir(proc);
  }

 private:
  std::string state_, url_, folder_;
};

/// Requests over one kept-alive connection; each one's time, and how many got no reply.
struct Probe {
  std::vector<double> ms;
  int failed = 0;
};

void frozen(const std::string& dir, const std::vector<std::string>& pool, int seconds) {
  PrivateCluster cluster(dir);
  if (cluster.url().empty()) {
    std::printf("\nFrozen PostgreSQL skipped: no cluster could be made (PostgreSQL's server programs?)\n");
    return;
  }
  StoreOptions so;
  so.connections = 4;
  so.timeoutMs = 2000;
  std::shared_ptr<RunStore> store = openRunStore(cluster.url(), so);
  if (!store) return;
  for (int i = 0; i < 20; ++i)
    store->save(shownUpload(RunUpload{variant(pool, i), 0, "10.0.0." + std::to_string(i), 20}));
  ServiceOptions o;
  o.uploadRate.perMinute = 0;
  o.queryRate.perMinute = 0;
  o.verifier = acceptingVerifier();
  auto service = Service::create(store, ls::wire::Aes(), pool.front(), o);
  HttpOptions ho;
  ho.port = 0;
  ho.threads = 2;
  HttpServer server(*service, ho);
  if (!server.bind()) return;
  std::thread serving([&] { server.run(); });
  while (!server.running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  ls::wire::Aes aes;
  longshot::RequestBase get;
  get.GameVersion = 20;
  const std::string getBody = ls::wire::encodeRequestBody(aes, ls::json::toText(get));
  auto request = [&](const std::string& path, const std::string& body) {
    std::string r = (body.empty() ? "GET " : "POST ") + path + " HTTP/1.1\r\nHost: bench\r\n";
    if (!body.empty())
      r += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n";
    return r + "\r\n" + body;
  };
  const std::string healthRequest = request("/health", "");
  const std::string getRequest = request("/Server/WebService/main.asmx/GetDataRunner", getBody);
  // Warm the reply cache with every candidate.
  for (int i = 0; i < 200; ++i) service->call("GetDataRunner", getBody);

  auto probe = [&](const std::string& req, const char* from, double forSeconds, int everyMs) {
    Probe p;
    auto c = std::make_unique<ls::testing::RawConnection>(server.port(), from);
    const auto end = Clock::now() + std::chrono::duration<double>(forSeconds);
    while (Clock::now() < end) {
      const auto t0 = Clock::now();
      int status = 0;
      if (c->connected() && c->send(req)) status = c->response(std::chrono::milliseconds(30000));
      p.ms.push_back(msSince(t0));
      if (status == 0) {
        ++p.failed;
        c = std::make_unique<ls::testing::RawConnection>(server.port(), from);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(everyMs));
    }
    return p;
  };
  // Uploads go on beside (each one waits for the store, which is what a frozen store costs).
  std::atomic<bool> loading{true};
  std::thread uploader([&] {
    int i = 1000;
    while (loading) {
      longshot::SaveDataRunnerRequest r;
      r.GameVersion = 20;
      r.data = variant(pool, i++);
      std::promise<void> done;
      service->callAsync("SaveDataRunner", ls::wire::encodeRequestBody(aes, ls::json::toText(r)),
                         CallContext{"10.9.0.1"}, [&](Reply) { done.set_value(); });
      done.get_future().get();
    }
  });
  auto measure = [&](const char* when) {
    auto handOuts =
        std::async(std::launch::async, [&] { return probe(getRequest, "127.0.0.3", seconds, 5); });
    const Probe h = probe(healthRequest, "127.0.0.2", seconds, 10);
    const Probe g = handOuts.get();
    std::printf("  %s\n", when);
    printSpread("    /health", spread(h.ms));
    printSpread("    GetDataRunner (candidates in the reply cache)", spread(g.ms));
    if (h.failed + g.failed)
      std::printf("    unanswered: %d /health, %d GetDataRunner\n", h.failed, g.failed);
    return spread(h.ms);
  };
  std::printf(
      "\nA PostgreSQL store frozen (SIGSTOP of every process of its cluster), %d s each, uploads beside\n",
      seconds);
  const Spread running = measure("cluster running");
  cluster.signalAll(SIGSTOP);
  const Spread stopped = measure("cluster frozen");
  cluster.signalAll(SIGCONT);
  std::printf("  %-52s %8.3f ms beside %.3f ms running (goal: within 100 ms)\n",
              "/health while frozen, longest", stopped.max, running.max);
  loading = false;
  uploader.join();
  server.stop();
  serving.join();
}

bool parseInt(const char* text, int lo, int hi, int& out) {
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || v < lo || v > hi) return false;
  out = static_cast<int>(v);
  return true;
}

}  // namespace

// --- main ------------------------------------------------------------------------------------------

int main(int argc, char** argv) {
  int runs = 100'000, uploadsEach = 500, frozenSeconds = 5;
  std::string parts = "size,uploads,frozen", where = fs::temp_directory_path().string();
  bool keepOld = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](int& out, int lo, int hi) { return i + 1 < argc && parseInt(argv[++i], lo, hi, out); };
    if (a == "--help" || a == "-h") {
      std::puts(
          "usage: bench_server_store [--parts size,uploads,frozen] [--runs N] [--uploads N] "
          "[--frozen-seconds S]\n"
          "                          [--dir DIR] [--keep-old]\n"
          "  size     a store of N runs (default 100000) of realistic size beside the previous schema's,\n"
          "           and the candidate refresh and ListRuns pages on both\n"
          "  uploads  SaveDataRunner one at a time beside one row per commit by a plain SQLite client,\n"
          "           then while retention prunes (N uploads, default 500)\n"
          "  frozen   /health and GetDataRunner with a PostgreSQL cluster running, then stopped (S seconds\n"
          "           each, default 5)\n"
          "  --dir    where the stores are built (default the temporary folder; the size part needs about\n"
          "           N x 115 KB free for the previous schema's store, removed after unless --keep-old)\n"
          "Bad arguments exit with status 2.");
      return 0;
    }
    bool ok = true;
    if (a == "--parts" && i + 1 < argc) {
      parts = argv[++i];
    } else if (a == "--runs") {
      ok = value(runs, 100, 10'000'000);
    } else if (a == "--uploads") {
      ok = value(uploadsEach, 10, 1'000'000);
    } else if (a == "--frozen-seconds") {
      ok = value(frozenSeconds, 1, 600);
    } else if (a == "--dir" && i + 1 < argc) {
      where = argv[++i];
    } else if (a == "--keep-old") {
      keepOld = true;
    } else {
      ok = false;
    }
    if (!ok) {
      std::fprintf(stderr, "bench_server_store: bad argument '%s' (see --help)\n", a.c_str());
      return 2;
    }
  }
  ls::log::setSink([](ls::log::Level level, std::string_view m) {
    if (level == ls::log::Level::Error)
      std::fprintf(stderr, "E %.*s\n", static_cast<int>(m.size()), m.data());
  });
  std::string tmpl = where + "/ls-store-bench.XXXXXX";
  if (!mkdtemp(tmpl.data())) {
    std::fprintf(stderr, "bench_server_store: cannot make a folder in %s\n", where.c_str());
    return 1;
  }
  const std::string dir = tmpl;
  const std::vector<std::string> pool = realisticRuns(dir, 16);
  std::printf(
      "bench_server_store: %zu realistic runs (the practice run and %zu recorded by the runner bot) in %s\n",
      pool.size(), pool.size() - 1, dir.c_str());
  auto has = [&](const char* part) { return parts.find(part) != std::string::npos; };
  if (has("size")) sizeAndReads(dir, pool, runs, keepOld);
  if (has("uploads")) uploads(dir, pool, uploadsEach);
  if (has("frozen")) frozen(dir, pool, frozenSeconds);
  std::error_code ec;
  if (!keepOld) fs::remove_all(dir, ec);
  std::printf("bench_server_store: measured %s\n", parts.c_str());
  return 0;
}
