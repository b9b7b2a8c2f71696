// PostgreSQL run store: one writer connection behind the store's writer queue, and a pool of
// read connections, all with prepared statements and deadlines (pg_util.hpp).
//
// Sections: statements, migrations, the store (saves, retention, reads, health), probing.
//
// The writer commits every upload waiting in one transaction (INSERT ... ON CONFLICT (hash)
// DO NOTHING per run), so the unique hash index decides duplicates even between server
// processes, and the replies wait for the commit. A run already stored is told at once, by a
// lookup before the transaction, without a commit. A connection that breaks is made again and
// the batch tried once more (an insert repeated is a duplicate); a server that does not answer
// fails the batch after the time-out. Retention steps are background jobs of the same writer.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <future>
#include <mutex>
#include <vector>

#include "ls/core/log.hpp"
#include "pg_util.hpp"
#include "run_hash.hpp"
#include "store_log.hpp"
#include "stored_run.hpp"
#include "stores.hpp"
#include "write_queue.hpp"

namespace ls::server::detail {
namespace {

using namespace pg;

// --- statements -----------------------------------------------------------------

constexpr const char* kExists = "ls_exists";
constexpr const char* kInsert = "ls_insert";
constexpr const char* kInsertBody = "ls_insert_body";
constexpr const char* kRecent = "ls_recent";
constexpr const char* kPruneAge = "ls_prune_age";
constexpr const char* kPruneCount = "ls_prune_count";
constexpr const char* kLoad = "ls_load";
constexpr const char* kCount = "ls_count";
constexpr const char* kList = "ls_list";
constexpr const char* kFind = "ls_find";
constexpr const char* kUnverified = "ls_unverified";
constexpr const char* kVerdicts = "ls_verdicts";
constexpr const char* kSetVerdict = "ls_set_verdict";

static_assert(kShownVerdict == "finishes", "the statements below name the verdict of runs shown");

#define LS_SUMMARY_COLUMNS                                                               \
  "r.id, r.gid, r.uploader, r.game_version, r.config_version, floor(extract(epoch FROM " \
  "r.created_at))::bigint,"                                                              \
  " coalesce(r.finish_tick, -1)"

constexpr Statement kStatements[] = {
    {kExists, "SELECT 1 FROM runs WHERE hash = $1", 1},
    {kInsert,
     "INSERT INTO runs (hash, gid, uploader, game_version, config_version, finish_tick, verdict, "
     "verified_tick)"
     " VALUES ($1, $2, $3, $4, $5, $6, $7, $8) ON CONFLICT (hash) DO NOTHING RETURNING id",
     8},
    {kInsertBody, "INSERT INTO run_bodies (id, body) VALUES ($1, $2)", 2},
    {kRecent,
     "SELECT id, gid, uploader, game_version FROM runs WHERE verdict = 'finishes' ORDER BY id DESC LIMIT $1",
     1},
    // A run and its text go together.
    {kPruneAge,
     "WITH gone AS (DELETE FROM runs WHERE id IN (SELECT id FROM (SELECT id, created_at FROM runs ORDER BY id"
     " LIMIT $2) AS oldest WHERE created_at < to_timestamp($1::bigint)) RETURNING id)"
     " DELETE FROM run_bodies WHERE id IN (SELECT id FROM gone)",
     2},
    {kPruneCount,
     "WITH gone AS (DELETE FROM runs WHERE id IN (SELECT id FROM runs WHERE id <"
     " (SELECT id FROM runs ORDER BY id DESC LIMIT 1 OFFSET $1) ORDER BY id LIMIT $2) RETURNING id)"
     " DELETE FROM run_bodies WHERE id IN (SELECT id FROM gone)",
     2},
    {kLoad, "SELECT body FROM run_bodies WHERE id = $1", 1},
    {kCount, "SELECT count(*) FROM runs", 0},
    {kList,
     "SELECT " LS_SUMMARY_COLUMNS
     " FROM runs r WHERE r.game_version = $1 AND r.id < $2 AND r.verdict = 'finishes' ORDER BY r.id DESC"
     " LIMIT $3",
     3},
    {kFind,
     "SELECT " LS_SUMMARY_COLUMNS
     ", b.body FROM runs r JOIN run_bodies b ON b.id = r.id WHERE r.id = $1 AND r.verdict = 'finishes'",
     1},
    {kUnverified,
     "SELECT r.id, r.game_version, b.body FROM runs r JOIN run_bodies b ON b.id = r.id"
     " WHERE r.verdict IS NULL AND r.id > $1 ORDER BY r.id LIMIT $2",
     2},
    {kVerdicts, "SELECT coalesce(verdict, ''), count(*) FROM runs GROUP BY 1 ORDER BY 1", 0},
    {kSetVerdict, "UPDATE runs SET verdict = $2, verified_tick = $3 WHERE id = $1", 3},
};

/// Results come as text except the bodies (column `body`), read in binary.
int64_t number(PGresult* r, int row, int column) {
  return std::strtoll(PQgetvalue(r, row, column), nullptr, 10);
}

/// An integer column of a result in binary: big-endian, 4 or 8 bytes.
int64_t binaryNumber(PGresult* r, int row, int column) {
  const char* p = PQgetvalue(r, row, column);
  const int len = PQgetlength(r, row, column);
  uint64_t v = 0;
  for (int k = 0; k < len; ++k) v = (v << 8) | static_cast<uint8_t>(p[k]);
  // int4 columns are 4 bytes: sign-extend by their length.
  if (len == 4) return static_cast<int32_t>(static_cast<uint32_t>(v));
  return static_cast<int64_t>(v);
}

/// The summary in row `i` of `r` (its first seven columns, see LS_SUMMARY_COLUMNS); the
/// result is in text except where `binary` says its columns are 8-byte integers.
RunSummary readSummary(PGresult* r, int i, bool binary) {
  auto integer = [&](int column) -> int64_t {
    return binary ? binaryNumber(r, i, column) : number(r, i, column);
  };
  RunSummary out;
  out.id = integer(0);
  out.gid = integer(1);
  out.uploader.assign(PQgetvalue(r, i, 2), static_cast<size_t>(PQgetlength(r, i, 2)));
  out.gameVersion = static_cast<int32_t>(integer(3));
  out.configVersion = static_cast<int32_t>(integer(4));
  out.createdAt = integer(5);
  out.finishTick = static_cast<int32_t>(integer(6));
  return out;
}

// --- migrations --------------------------------------------------------------------------------

constexpr Step kMigrations[] = {
    "CREATE TABLE runs ("
    "  id BIGSERIAL PRIMARY KEY,"
    "  hash BYTEA NOT NULL UNIQUE,"
    "  gid BIGINT NOT NULL,"
    "  body TEXT NOT NULL,"
    "  created_at TIMESTAMPTZ NOT NULL DEFAULT now())",
    // The uploader keeps hand-outs fair between clients; created_at is searched by
    // retention.
    "ALTER TABLE runs ADD COLUMN uploader TEXT NOT NULL DEFAULT '';"
    "CREATE INDEX runs_created_at ON runs (created_at)",
    // A run replays only on the level and physics of its client's version: hand-outs match it.
    "ALTER TABLE runs ADD COLUMN game_version INTEGER NOT NULL DEFAULT 16;"
    "ALTER TABLE runs ADD COLUMN config_version INTEGER NOT NULL DEFAULT 0",
    // The run list shows each run's length, and pages through one version's runs by id.
    "ALTER TABLE runs ADD COLUMN finish_tick INTEGER;"
    "CREATE INDEX runs_version_id ON runs (game_version, id)",
};

// Step 4 to 5: texts compressed, in a table apart from the summaries. Three parts: the table,
// the texts (compressed on this side: SQL has no LZ4 of the wire codec's form), then the
// summaries rebuilt without them, so that the space of the old texts goes with the old table
// instead of waiting for a VACUUM FULL. The texts are compressed already: PostgreSQL is not to
// try again (STORAGE EXTERNAL).
constexpr const char* kBodiesTable =
    "CREATE TABLE run_bodies (id BIGINT PRIMARY KEY, body BYTEA NOT NULL);"
    "ALTER TABLE run_bodies ALTER COLUMN body SET STORAGE EXTERNAL;"
    "PREPARE ls_migrate_body (bigint, bytea) AS INSERT INTO run_bodies (id, body) VALUES ($1, $2)";

/// The summaries in a table of their own, ids and the id sequence kept (clients hold ids; an
/// id is never handed to another run).
constexpr const char* kSummariesApart =
    "CREATE TABLE runs_summary ("
    "  id BIGSERIAL PRIMARY KEY,"
    "  hash BYTEA NOT NULL UNIQUE,"
    "  gid BIGINT NOT NULL,"
    "  created_at TIMESTAMPTZ NOT NULL DEFAULT now(),"
    "  uploader TEXT NOT NULL DEFAULT '',"
    "  game_version INTEGER NOT NULL DEFAULT 16,"
    "  config_version INTEGER NOT NULL DEFAULT 0,"
    "  finish_tick INTEGER);"
    "INSERT INTO runs_summary (id, hash, gid, created_at, uploader, game_version, config_version, "
    "finish_tick)"
    "  SELECT id, hash, gid, created_at, uploader, game_version, config_version, finish_tick FROM runs;"
    // A sequence never used starts at 1 (is_called false), else after the highest id it gave.
    "SELECT setval(pg_get_serial_sequence('runs_summary', 'id'), greatest(1, last), last > 0) FROM"
    "  (SELECT greatest((SELECT coalesce(max(id), 0) FROM runs),"
    "     coalesce(pg_sequence_last_value(pg_get_serial_sequence('runs', 'id')::regclass), 0)) AS last) AS s;"
    "DROP TABLE runs;"
    "ALTER TABLE runs_summary RENAME TO runs;"
    "ALTER SEQUENCE runs_summary_id_seq RENAME TO runs_id_seq;"
    "ALTER INDEX runs_summary_pkey RENAME TO runs_pkey;"
    "ALTER INDEX runs_summary_hash_key RENAME TO runs_hash_key;"
    // Ids follow the upload time: retention walks the oldest ids, no index on the time.
    "CREATE INDEX runs_version_id ON runs (game_version, id)";

bool bodiesApart(Connection& c, std::string* error) {
  if (!c.sqlUnbounded(kBodiesTable).ok()) {
    if (error) *error = c.lastError();
    return false;
  }
  int64_t after = 0;
  for (;;) {
    const std::string select =
        "SELECT id, body FROM runs WHERE id > " + std::to_string(after) + " ORDER BY id LIMIT 200";
    Result rows = c.sqlUnbounded(select.c_str());
    if (rows.status() != PGRES_TUPLES_OK) break;
    const int n = PQntuples(rows.r);
    if (n == 0) {
      if (c.sqlUnbounded("DEALLOCATE ls_migrate_body").ok() && c.sqlUnbounded(kSummariesApart).ok())
        return true;
      break;
    }
    for (int i = 0; i < n; ++i) {
      after = number(rows.r, i, 0);
      const std::string id = std::to_string(after);
      const std::string body = storedForm(
          std::string_view(PQgetvalue(rows.r, i, 1), static_cast<size_t>(PQgetlength(rows.r, i, 1))));
      const char* values[2] = {id.c_str(), body.data()};
      const int lengths[2] = {0, static_cast<int>(body.size())};
      const int formats[2] = {0, 1};
      if (!c.preparedUnbounded("ls_migrate_body", 2, values, lengths, formats).ok()) {
        if (error) *error = c.lastError();
        return false;
      }
    }
  }
  if (error) *error = c.lastError();
  return false;
}

/// Step 5 to 6: what re-simulating each run found. Runs stored before are verified in the
/// background (found by the partial index) and hidden until their verdict says they finish.
constexpr const char* kVerdictColumns =
    "ALTER TABLE runs ADD COLUMN verdict TEXT;"
    "ALTER TABLE runs ADD COLUMN verified_tick INTEGER;"
    "CREATE INDEX runs_unverified ON runs (id) WHERE verdict IS NULL";

constexpr Step kSteps[] = {kMigrations[0], kMigrations[1], kMigrations[2],
                           kMigrations[3], bodiesApart,    kVerdictColumns};
static_assert(std::size(kSteps) == kSchemaVersion, "one migration step per schema version");

constexpr Schema kSchema{"schema_version", 7312001, kSteps, [](int version) {
                           return "the store has schema version " + std::to_string(version) +
                                  ", newer than this server's " + std::to_string(kSchemaVersion);
                         }};

// --- the store ---------------------------------------------------------------------------------

/// One job of the writer: a save, or a background step that brings its own statements.
struct Job {
  std::function<bool(Connection&)> settle;  // before the transaction: true when settled
  std::function<bool(Connection&)> apply;   // inside it (a background job's own, outside)
  std::function<void(bool committed)> done;
};

class PgStore final : public RunStore {
 public:
  static std::unique_ptr<RunStore> open(const std::string& conninfo, const StoreOptions& options,
                                        std::string* error) {
    auto store = std::unique_ptr<PgStore>(new PgStore(ConnectSettings{conninfo, options.timeoutMs}));
    Connection& w = *store->writer_;
    if (!w.ready() || !migrate(w, kSchema, error)) {
      if (error && error->empty()) *error = w.lastError();
      return nullptr;
    }
    // Prepared after the migration (the statements name its tables): a new connection.
    store->writer_ = std::make_unique<Connection>(ConnectSettings{conninfo, options.timeoutMs}, kStatements);
    if (!store->writer_->ready()) {
      if (error) *error = store->writer_->lastError();
      return nullptr;
    }
    const int n = options.connections < 1 ? 1 : options.connections;
    for (int i = 0; i < n; ++i) {
      auto c = std::make_unique<Connection>(ConnectSettings{conninfo, options.timeoutMs}, kStatements);
      if (!c->ready()) {
        if (error) *error = c->lastError();
        return nullptr;
      }
      store->free_.push_back(c.get());
      store->readers_.push_back(std::move(c));
    }
    PgStore* raw = store.get();
    store->queue_ = std::make_unique<WriteQueue<Job>>(
        options.maxBatch, 16384,
        [raw](std::vector<Job>& batch, size_t front) { raw->commit(batch, front == 0); });
    return store;
  }

  ~PgStore() override {
    if (queue_) queue_->stop();
  }

  // --- saves ---

  void saveAsync(const RunUpload& upload, SaveDone done) override {
    // Text parameters travel as C strings: an embedded NUL would silently cut the uploader.
    if (upload.uploader.find('\0') != std::string_view::npos) {
      log::warning("run store: refused an uploader with a NUL byte");
      return done(SaveOutcome::Error, 0);
    }
    const std::optional<RunHash> hash = hashRun(upload.text);
    if (!hash) {
      storeError("pg digest", "run store: the SHA-256 digest of a run failed; run not stored");
      return done(SaveOutcome::Error, 0);
    }
    struct Save {
      RunHash hash;
      std::string body, uploader, gid, gameVersion, configVersion, finishTick, verdict, verifiedTick;
      bool knownTick, verified, knownVerifiedTick;
      bool duplicate = false;
      int64_t id = 0;
      SaveDone done;
    };
    auto s = std::make_shared<Save>(
        Save{*hash, storedForm(upload.text), std::string(upload.uploader), std::to_string(upload.gid),
             std::to_string(upload.gameVersion), std::to_string(upload.configVersion),
             std::to_string(upload.finishTick), std::string(upload.verdict),
             std::to_string(upload.verifiedTick), upload.finishTick >= 0, !upload.verdict.empty(),
             upload.verifiedTick >= 0, false, 0, std::move(done)});
    Job job;
    job.settle = [s](Connection& c) {
      const char* values[1] = {reinterpret_cast<const char*>(s->hash.data())};
      const int lengths[1] = {static_cast<int>(s->hash.size())};
      const int formats[1] = {1};
      Result r = c.prepared(kExists, 1, values, lengths, formats);
      s->duplicate = r.status() == PGRES_TUPLES_OK && PQntuples(r.r) == 1;
      return s->duplicate;
    };
    job.apply = [s](Connection& c) {
      const char* values[8] = {reinterpret_cast<const char*>(s->hash.data()),
                               s->gid.c_str(),
                               s->uploader.c_str(),
                               s->gameVersion.c_str(),
                               s->configVersion.c_str(),
                               s->knownTick ? s->finishTick.c_str() : nullptr,  // NULL: not known
                               s->verified ? s->verdict.c_str() : nullptr,
                               s->knownVerifiedTick ? s->verifiedTick.c_str() : nullptr};
      const int lengths[8] = {static_cast<int>(s->hash.size()), 0, 0, 0, 0, 0, 0, 0};
      const int formats[8] = {1, 0, 0, 0, 0, 0, 0, 0};
      Result r = c.prepared(kInsert, 8, values, lengths, formats);
      if (r.status() != PGRES_TUPLES_OK) return false;
      s->duplicate = PQntuples(r.r) == 0;  // the same text twice in one batch, or from another server
      if (s->duplicate) return true;
      s->id = number(r.r, 0, 0);
      const std::string id = std::to_string(s->id);
      const char* bodyValues[2] = {id.c_str(), s->body.data()};
      const int bodyLengths[2] = {0, static_cast<int>(s->body.size())};
      const int bodyFormats[2] = {0, 1};
      return c.prepared(kInsertBody, 2, bodyValues, bodyLengths, bodyFormats).status() == PGRES_COMMAND_OK;
    };
    job.done = [s](bool committed) {
      const SaveDone tell = std::move(s->done);
      if (!committed) return tell(SaveOutcome::Error, 0);
      if (s->duplicate) return tell(SaveOutcome::Duplicate, 0);
      tell(SaveOutcome::Stored, s->id);
    };
    if (!queue_->post(job)) {
      storeError("pg queue", "run store: the writer's queue is full; run not stored");
      s->done(SaveOutcome::Error, 0);
    }
  }

  void drainAsync() override { queue_->drain(); }

  // --- verdicts ---

  bool setVerdicts(const std::vector<VerdictUpdate>& verdicts) override {
    if (verdicts.empty()) return true;
    for (const VerdictUpdate& v : verdicts)
      if (v.verdict.find('\0') != std::string::npos) return false;
    std::promise<bool> result;
    auto future = result.get_future();
    Job job;
    // A background job brings its own transaction: one for the whole batch.
    job.apply = [&verdicts](Connection& c) {
      if (!c.sql("BEGIN").ok()) return false;
      for (const VerdictUpdate& v : verdicts) {
        const std::string id = std::to_string(v.id), tick = std::to_string(v.verifiedTick);
        const char* values[3] = {id.c_str(), v.verdict.empty() ? nullptr : v.verdict.c_str(),
                                 v.verifiedTick >= 0 ? tick.c_str() : nullptr};
        if (c.prepared(kSetVerdict, 3, values).status() != PGRES_COMMAND_OK) {
          if (c.connected()) c.sql("ROLLBACK");
          return false;
        }
      }
      return c.sql("COMMIT").ok();
    };
    job.done = [&result](bool committed) { result.set_value(committed); };
    if (!queue_->post(job, true)) return false;
    return future.get();
  }

  Lookup<std::vector<UnverifiedRun>> unverified(int64_t afterId, int limit) override {
    const std::string after = std::to_string(afterId),
                      limitText = std::to_string(std::clamp(limit, 1, kMaxListLimit));
    const char* values[2] = {after.c_str(), limitText.c_str()};
    Lookup<std::vector<UnverifiedRun>> out{false, std::nullopt};
    read("unverified runs", [&](Connection& c) {
      // In binary, for the bodies' bytes: the integers come as 8 and 4 bytes.
      Result r = c.prepared(kUnverified, 2, values, nullptr, nullptr, true);
      if (r.status() != PGRES_TUPLES_OK) return false;
      std::vector<UnverifiedRun> rows;
      for (int i = 0; i < PQntuples(r.r); ++i) {
        auto text = runFromStored(
            std::string_view(PQgetvalue(r.r, i, 2), static_cast<size_t>(PQgetlength(r.r, i, 2))));
        if (!text) continue;  // a body that cannot be read stays unverified
        rows.push_back(
            {binaryNumber(r.r, i, 0), static_cast<int32_t>(binaryNumber(r.r, i, 1)), std::move(*text)});
      }
      out = {true, std::move(rows)};
      return true;
    });
    return out;
  }

  Lookup<std::vector<VerdictCount>> verdictCounts() override {
    Lookup<std::vector<VerdictCount>> out{false, std::nullopt};
    read("verdicts", [&](Connection& c) {
      Result r = c.prepared(kVerdicts, 0, nullptr);
      if (r.status() != PGRES_TUPLES_OK) return false;
      std::vector<VerdictCount> rows;
      rows.reserve(static_cast<size_t>(PQntuples(r.r)));
      for (int i = 0; i < PQntuples(r.r); ++i) rows.push_back({PQgetvalue(r.r, i, 0), number(r.r, i, 1)});
      out = {true, std::move(rows)};
      return true;
    });
    return out;
  }

  // --- retention ---

  int64_t prune(const Retention& retention, int64_t nowSeconds, int batch) override {
    if (!retention.enabled() || batch < 1) return 0;
    // A run's text is some twenty TOAST rows: a step of 50 runs is a few milliseconds, which is
    // what an upload arriving meanwhile waits.
    batch = std::min(batch, 50);
    std::promise<int64_t> result;
    auto future = result.get_future();
    auto deleted = std::make_shared<int64_t>(0);
    Job job;
    // Each DELETE is its own short autocommitted transaction.
    job.apply = [retention, nowSeconds, batch, deleted](Connection& c) {
      return pruneStep(c, kPruneAge, kPruneCount, retention.keepDays, retention.keepRuns, nowSeconds, batch,
                       *deleted);
    };
    job.done = [&result, deleted](bool committed) { result.set_value(committed ? *deleted : -1); };
    if (!queue_->post(job, true)) return -1;
    return future.get();
  }

  // --- reads ---

  Lookup<std::vector<RunMeta>> recent(int limit) override {
    const std::string limitText = std::to_string(limit < 1 ? 1 : limit);
    const char* values[1] = {limitText.c_str()};
    Lookup<std::vector<RunMeta>> out{false, std::nullopt};
    read("recent runs", [&](Connection& c) {
      Result r = c.prepared(kRecent, 1, values);
      if (r.status() != PGRES_TUPLES_OK) return false;
      std::vector<RunMeta> rows;
      rows.reserve(static_cast<size_t>(PQntuples(r.r)));
      for (int i = 0; i < PQntuples(r.r); ++i) {
        rows.push_back({number(r.r, i, 0), number(r.r, i, 1), PQgetvalue(r.r, i, 2),
                        static_cast<int32_t>(number(r.r, i, 3))});
      }
      out = {true, std::move(rows)};
      return true;
    });
    return out;
  }

  Lookup<std::vector<RunSummary>> list(int32_t gameVersion, int64_t beforeId, int limit) override {
    const std::string version = std::to_string(gameVersion);
    const std::string before = std::to_string(beforeId > 0 ? beforeId : INT64_MAX);
    const std::string limitText = std::to_string(std::clamp(limit, 1, kMaxListLimit));
    const char* values[3] = {version.c_str(), before.c_str(), limitText.c_str()};
    Lookup<std::vector<RunSummary>> out{false, std::nullopt};
    read("run list", [&](Connection& c) {
      Result r = c.prepared(kList, 3, values);
      if (r.status() != PGRES_TUPLES_OK) return false;
      std::vector<RunSummary> rows;
      rows.reserve(static_cast<size_t>(PQntuples(r.r)));
      for (int i = 0; i < PQntuples(r.r); ++i) rows.push_back(readSummary(r.r, i, false));
      out = {true, std::move(rows)};
      return true;
    });
    return out;
  }

  Lookup<StoredRun> find(int64_t id) override {
    const std::string idText = std::to_string(id);
    const char* values[1] = {idText.c_str()};
    Lookup<StoredRun> out{false, std::nullopt};
    read("find", [&](Connection& c) {
      // In binary, for the body's bytes.
      Result r = c.prepared(kFind, 1, values, nullptr, nullptr, true);
      if (r.status() != PGRES_TUPLES_OK) return false;
      out.ok = true;
      if (PQntuples(r.r) == 1) {
        auto text = runFromStored(
            std::string_view(PQgetvalue(r.r, 0, 7), static_cast<size_t>(PQgetlength(r.r, 0, 7))));
        if (text) out.value = StoredRun{readSummary(r.r, 0, true), std::move(*text)};
      }
      return true;
    });
    return out;
  }

  Lookup<std::string> load(int64_t id) override {
    const std::string idText = std::to_string(id);
    const char* values[1] = {idText.c_str()};
    Lookup<std::string> out{false, std::nullopt};
    read("load", [&](Connection& c) {
      Result r = c.prepared(kLoad, 1, values, nullptr, nullptr, true);
      if (r.status() != PGRES_TUPLES_OK) return false;
      out.ok = true;
      if (PQntuples(r.r) == 1)
        out.value = runFromStored(
            std::string_view(PQgetvalue(r.r, 0, 0), static_cast<size_t>(PQgetlength(r.r, 0, 0))));
      return true;
    });
    return out;
  }

  int64_t count() override {
    int64_t n = -1;
    read("count", [&](Connection& c) {
      Result r = c.prepared(kCount, 0, nullptr);
      if (r.status() != PGRES_TUPLES_OK || PQntuples(r.r) != 1) return false;
      n = number(r.r, 0, 0);
      return true;
    });
    return n;
  }

  int readers() const override { return static_cast<int>(readers_.size()); }

  // --- health ---

  WriteHealth writeHealth() override {
    std::lock_guard lock(healthMutex_);
    return health_;
  }

  void checkWrites() override {
    if (writeHealth().ok) return;
    // A transaction that takes a transaction id is a write as far as the server is concerned:
    // it fails on a server that is read-only, or gone.
    std::promise<void> probed;
    Job job;
    job.apply = [](Connection& c) { return c.sql("BEGIN; SELECT txid_current(); COMMIT").ok(); };
    job.done = [this, &probed](bool ok) {
      noteWrite(ok, "probe write");
      probed.set_value();
    };
    if (queue_->post(job, true)) probed.get_future().get();
  }

 private:
  explicit PgStore(const ConnectSettings& settings)
      : writer_(std::make_unique<Connection>(settings, std::span<const Statement>())) {}

  void noteWrite(bool ok, const char* what) {
    std::lock_guard lock(healthMutex_);
    if (ok) {
      health_ = {};
    } else {
      health_ = {false, std::string("the last ") + what + " failed: " + writer_->lastError()};
    }
  }

  /// One batch on the writer connection (see the writer queue).
  void commit(std::vector<Job>& batch, bool background) {
    Connection& c = *writer_;
    if (background) {
      Job& job = batch.front();
      const bool ok = c.retrying([&](Connection& conn) { return job.apply(conn); });
      if (!ok) storeError("pg background", "run store: retention failed: " + c.lastError());
      job.done(ok);
      return;
    }
    std::vector<Job*> open;
    open.reserve(batch.size());
    for (Job& j : batch) open.push_back(&j);
    std::vector<char> refused;
    const bool ok = c.retrying([&](Connection& conn) {
      // Duplicates are told before the transaction, and cost no commit; a job told leaves
      // the batch at once, so that a second try does not tell it again.
      std::vector<Job*> still;
      bool broke = false;
      for (Job* j : open) {
        if (!broke && j->settle && j->settle(conn)) {
          j->done(true);
          continue;
        }
        broke = broke || !conn.connected();
        still.push_back(j);
      }
      open.swap(still);
      if (broke) return false;
      if (open.empty()) return true;
      if (!conn.sql("BEGIN").ok()) return false;
      // Each run in a savepoint of its own: one the database refuses fails alone instead of
      // taking the uploads of the same commit with it; a broken connection fails them all.
      refused.assign(open.size(), 0);
      for (size_t i = 0; i < open.size(); ++i) {
        if (!conn.sql("SAVEPOINT run").ok()) return false;
        if (!open[i]->apply(conn)) {
          if (!conn.connected()) return false;
          storeError("pg write", "run store: storing a run failed: " + conn.lastError());
          if (!conn.sql("ROLLBACK TO SAVEPOINT run").ok()) {
            if (conn.connected()) conn.sql("ROLLBACK");
            return false;
          }
          refused[i] = 1;
        }
        if (!conn.sql("RELEASE SAVEPOINT run").ok()) {
          if (conn.connected()) conn.sql("ROLLBACK");
          return false;
        }
      }
      return conn.sql("COMMIT").ok();
    });
    if (!ok)
      storeError("pg write",
                 "run store: storing " + std::to_string(open.size()) + " runs failed: " + c.lastError());
    noteWrite(ok, "commit");
    for (size_t i = 0; i < open.size(); ++i) open[i]->done(ok && (i >= refused.size() || !refused[i]));
  }

  /// Runs `op` on a pooled read connection (once more after a broken connection); logs a
  /// failure, at most one line a kind in a while.
  template <class Op>
  void read(const char* what, Op&& op) {
    Connection* c = acquire();
    const bool ok = c->retrying(op);
    if (!ok)
      storeError(std::string("pg read ") + what,
                 std::string("run store: ") + what + " failed: " + c->lastError());
    release(c);
  }

  Connection* acquire() {
    std::unique_lock lock(mutex_);
    freed_.wait(lock, [&] { return !free_.empty(); });
    Connection* c = free_.back();
    free_.pop_back();
    return c;
  }

  void release(Connection* c) {
    {
      std::lock_guard lock(mutex_);
      free_.push_back(c);
    }
    freed_.notify_one();
  }

  std::unique_ptr<Connection> writer_;
  std::mutex healthMutex_;
  WriteHealth health_;

  std::mutex mutex_;
  std::condition_variable freed_;
  std::vector<std::unique_ptr<Connection>> readers_;
  std::vector<Connection*> free_;
  std::unique_ptr<WriteQueue<Job>> queue_;  // last: stopped first, while the connections live
};

}  // namespace

int probePgStore(const std::string& url, std::string* error) {
  Connection c(ConnectSettings{url, 5000}, {});
  return probeVersion(c, "schema_version", error);
}

std::unique_ptr<RunStore> openPgStore(const std::string& url, const StoreOptions& options,
                                      std::string* error) {
  return PgStore::open(url, options, error);
}

}  // namespace ls::server::detail
