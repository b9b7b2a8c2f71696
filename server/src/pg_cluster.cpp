// The servers' shared state on PostgreSQL: token buckets per client and network in an unlogged
// table, and the retention turn.
//
// Sections: tables, statements, the state (takes, retention), opening.
//
// Takes are gathered while one batch is at the database and sent together: one round trip and
// one transaction for every take that waited, however many there were. The batch runs in a
// function of the database's under a transaction-level advisory lock, so the batches of all
// servers on the store run one after the other: no row is ever fought over and no two batches
// can deadlock, and a batch takes well under a millisecond. The buckets are refilled by the
// database's clock, so the servers' clocks do not matter. A bucket that has filled up again is
// worth nothing and is deleted now and then. Rate limits need not survive a crash of the
// database, and are written on every request: the table is unlogged (no WAL).
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "ls/core/log.hpp"
#include "ls/server/cluster_state.hpp"
#include "pg_util.hpp"
#include "store_log.hpp"
#include "stores.hpp"

namespace ls::server {

ClusterState::Verdict ClusterState::take(SharedLimit which, const RateLimit& limit,
                                         std::string_view clientKey) {
  std::promise<Verdict> verdict;
  auto future = verdict.get_future();
  take(which, limit, clientKey, [&verdict](Verdict v) { verdict.set_value(v); });
  return future.get();
}

namespace detail {
namespace {

using namespace pg;
using Clock = std::chrono::steady_clock;

// --- tables ----------------------------------------------------------------------------------------

// Network buckets are kinds of their own beside the clients' (kind + 16), so that a client key
// and a network key can never meet. The locks are keyed by the schema too: stores in other
// schemas of the same database (tests, several games) do not wait for each other.
constexpr Step kMigrations[] = {
    "CREATE UNLOGGED TABLE rate_buckets ("
    "  kind SMALLINT NOT NULL,"
    "  key TEXT NOT NULL,"
    "  tokens DOUBLE PRECISION NOT NULL,"
    "  at TIMESTAMPTZ NOT NULL,"
    "  full_at TIMESTAMPTZ NOT NULL,"
    "  PRIMARY KEY (kind, key));"
    "CREATE INDEX rate_buckets_full_at ON rate_buckets (full_at);"
    // When each kind of turn (the Turn values) was last taken.
    "CREATE TABLE turns (turn SMALLINT PRIMARY KEY, began_at TIMESTAMPTZ NOT NULL);"
    "INSERT INTO turns VALUES (0, '-infinity'), (1, '-infinity');"
    // The batch's buckets (each once: kind, key, burst, rate a minute) and its takes, in order,
    // by the index of their client's bucket and of their network's (0: none). Buckets are read
    // in one statement and written in one; the takes between are arithmetic on arrays.
    "CREATE FUNCTION ls_take_tokens(kinds SMALLINT[], keys TEXT[], bursts FLOAT8[], rates FLOAT8[],"
    "                               clients INTEGER[], networks INTEGER[]) RETURNS BOOLEAN[]"
    " LANGUAGE plpgsql AS $$\n"
    "DECLARE\n"
    "  t TIMESTAMPTZ := clock_timestamp();\n"
    "  have FLOAT8[] := bursts;\n"  // a bucket not stored is full
    "  took BOOLEAN[] := array_fill(false, ARRAY[coalesce(array_length(keys, 1), 0)]);\n"
    "  verdicts BOOLEAN[] := '{}';\n"
    "  r RECORD; c INTEGER; n INTEGER;\n"
    "BEGIN\n"
    "  PERFORM pg_advisory_xact_lock(7312103, hashtext(current_schema()));\n"
    "  FOR r IN SELECT u.i AS i,\n"
    "      least(bursts[u.i], b.tokens + greatest(0, extract(epoch FROM t - b.at)) * rates[u.i] / 60) AS "
    "refilled\n"
    "      FROM unnest(kinds, keys) WITH ORDINALITY AS u(kind, key, i)\n"
    "      JOIN rate_buckets b ON b.kind = u.kind AND b.key = u.key LOOP\n"
    "    have[r.i] := r.refilled;\n"
    "  END LOOP;\n"
    "  FOR e IN 1 .. coalesce(array_length(clients, 1), 0) LOOP\n"
    "    c := clients[e]; n := networks[e];\n"
    "    IF have[c] >= 1 AND (n = 0 OR have[n] >= 1) THEN\n"
    "      have[c] := have[c] - 1; took[c] := true;\n"
    "      IF n > 0 THEN have[n] := have[n] - 1; took[n] := true; END IF;\n"
    "      verdicts := verdicts || true;\n"
    "    ELSE\n"
    "      verdicts := verdicts || false;\n"
    "    END IF;\n"
    "  END LOOP;\n"
    // A bucket nothing was taken from is left as it was: its refill is a function of time.
    "  INSERT INTO rate_buckets\n"
    "    SELECT kinds[i], keys[i], have[i], t, t + make_interval(secs => (bursts[i] - have[i]) * 60 / "
    "rates[i])\n"
    "      FROM generate_subscripts(keys, 1) AS i WHERE took[i]\n"
    "    ON CONFLICT (kind, key) DO UPDATE SET tokens = excluded.tokens, at = excluded.at, full_at = "
    "excluded.full_at;\n"
    "  RETURN verdicts;\n"
    "END $$",
};

constexpr Schema kSchema{"cluster_schema_version", 7312003, kMigrations, [](int version) {
                           return "the servers' shared tables have schema version " +
                                  std::to_string(version) + ", newer than this server's";
                         }};

// --- statements ------------------------------------------------------------------------------------

constexpr const char* kTake = "ls_take";
constexpr const char* kTryTurn = "ls_try_turn";
constexpr const char* kClaimTurn = "ls_claim_turn";
constexpr const char* kEndTurn = "ls_end_turn";

constexpr Statement kStatements[] = {
    {kTake,
     "SELECT ls_take_tokens($1::smallint[], $2::text[], $3::float8[], $4::float8[], $5::integer[], "
     "$6::integer[])",
     6},
    // A turn's lock: 7312104 and up, one key for each kind.
    {kTryTurn, "SELECT pg_try_advisory_lock(7312104 + $1::integer, hashtext(current_schema()))", 1},
    {kClaimTurn,
     "UPDATE turns SET began_at = clock_timestamp() WHERE turn = $2::smallint"
     " AND began_at < clock_timestamp() - $1::bigint * interval '1 millisecond'",
     2},
    {kEndTurn, "SELECT pg_advisory_unlock(7312104 + $1::integer, hashtext(current_schema()))", 1},
};

/// Under the batches' lock, as they are.
constexpr const char* kCleanup =
    "SELECT pg_advisory_xact_lock(7312103, hashtext(current_schema()));"
    " DELETE FROM rate_buckets WHERE full_at < clock_timestamp()";

constexpr auto kCleanupPeriod = std::chrono::seconds(30);
/// After the database failed a batch, takes are Unknown at once for this long.
constexpr auto kPause = std::chrono::seconds(1);
constexpr size_t kMaxBatch = 512;

/// `items` as a PostgreSQL array literal of text.
std::string textArray(const std::vector<std::string>& items) {
  std::string out = "{";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    out += '"';
    for (char ch : items[i]) {
      if (ch == '"' || ch == '\\') out += '\\';
      out += ch;
    }
    out += '"';
  }
  return out + "}";
}

template <class T>
std::string numberArray(const std::vector<T>& items) {
  std::string out = "{";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    out += std::to_string(items[i]);
  }
  return out + "}";
}

/// "{t,f,t}" as booleans; nothing unless it holds exactly `n`.
std::optional<std::vector<bool>> booleans(std::string_view text, size_t n) {
  if (text.size() < 2 || text.front() != '{' || text.back() != '}') return std::nullopt;
  std::vector<bool> out;
  out.reserve(n);
  for (char ch : text.substr(1, text.size() - 2)) {
    if (ch == 't') {
      out.push_back(true);
    } else if (ch == 'f') {
      out.push_back(false);
    } else if (ch != ',') {
      return std::nullopt;
    }
  }
  if (out.size() != n) return std::nullopt;
  return out;
}

// --- the state ---------------------------------------------------------------------------------

class PgClusterState final : public ClusterState {
 public:
  PgClusterState(const std::string& conninfo, const ClusterOptions& options)
      : options_(options),
        limiter_(ConnectSettings{conninfo, options.timeoutMs}, kStatements),
        turns_(ConnectSettings{conninfo, options.timeoutMs}, kStatements) {}

  bool start(std::string* error) {
    if (!limiter_.ready()) {
      if (error) *error = limiter_.lastError();
      return false;
    }
    thread_ = std::thread([this] { loop(); });
    return true;
  }

  ~PgClusterState() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  // --- takes ---

  void take(SharedLimit which, const RateLimit& limit, std::string_view clientKey, Done done) override {
    if (limit.perMinute <= 0) return done(Verdict::Allowed);
    // Text parameters cannot hold a NUL; a key with one is no address the front would give.
    if (clientKey.find('\0') != std::string_view::npos) return unknown(done);
    {
      std::unique_lock lock(mutex_);
      if (stopping_ || Clock::now() < pausedUntil_ || waiting_.size() >= options_.maxWaiting) {
        lock.unlock();
        return unknown(done);
      }
      waiting_.push_back(Take{which, limit, std::string(clientKey), std::move(done)});
    }
    wake_.notify_one();
  }

  // --- retention ---

  bool beginTurn(Turn which, std::chrono::milliseconds interval) override {
    std::lock_guard lock(turnMutex_);
    if (!turns_.ready()) return false;
    const std::string turn = std::to_string(static_cast<int>(which));
    const char* key[1] = {turn.c_str()};
    Result got = turns_.prepared(kTryTurn, 1, key);
    if (got.status() != PGRES_TUPLES_OK || PQntuples(got.r) != 1 || PQgetvalue(got.r, 0, 0)[0] != 't')
      return false;
    const std::string half = std::to_string(std::max<int64_t>(0, interval.count() / 2));
    const char* values[2] = {half.c_str(), turn.c_str()};
    Result claimed = turns_.prepared(kClaimTurn, 2, values);
    if (claimed.status() == PGRES_COMMAND_OK && std::string_view(PQcmdTuples(claimed.r)) == "1") return true;
    // Another server's turn began not long ago: this one is not needed.
    if (turns_.connected()) turns_.prepared(kEndTurn, 1, key);
    return false;
  }

  void endTurn(Turn which) override {
    std::lock_guard lock(turnMutex_);
    const std::string turn = std::to_string(static_cast<int>(which));
    const char* key[1] = {turn.c_str()};
    // A connection made again since holds no lock: the old one gave it up as it went.
    if (turns_.connected()) turns_.prepared(kEndTurn, 1, key);
  }

  Counts counts() const override {
    std::lock_guard lock(mutex_);
    return counts_;
  }

  void drain() override {
    std::unique_lock lock(mutex_);
    drained_.wait(lock, [&] { return waiting_.empty() && !sending_; });
  }

 private:
  struct Take {
    SharedLimit which;
    RateLimit limit;
    std::string client;
    Done done;
  };

  void unknown(const Done& done) {
    {
      std::lock_guard lock(mutex_);
      ++counts_.unknown;
    }
    done(Verdict::Unknown);
  }

  void loop() {
    auto nextCleanup = Clock::now() + kCleanupPeriod;
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait_until(lock, nextCleanup, [&] { return stopping_ || !waiting_.empty(); });
      if (stopping_) break;
      std::vector<Take> batch;
      while (!waiting_.empty() && batch.size() < kMaxBatch) {
        batch.push_back(std::move(waiting_.front()));
        waiting_.pop_front();
      }
      sending_ = !batch.empty();
      lock.unlock();
      if (!batch.empty()) send(batch);
      if (Clock::now() >= nextCleanup) {
        if (limiter_.ready()) limiter_.sql(kCleanup);
        nextCleanup = Clock::now() + kCleanupPeriod;
      }
      lock.lock();
      sending_ = false;
      if (waiting_.empty()) drained_.notify_all();
    }
    // Stopping: nothing more is asked; what waits keeps the servers' own verdicts.
    std::deque<Take> left;
    left.swap(waiting_);
    counts_.unknown += left.size();
    lock.unlock();
    for (Take& t : left) t.done(Verdict::Unknown);
    drained_.notify_all();
  }

  void send(std::vector<Take>& batch) {
    // Each bucket once (1-based, as the database counts), the takes by their buckets' places.
    std::vector<int> kinds;
    std::vector<std::string> keys;
    std::vector<double> bursts, rates;
    std::vector<int> clients, networks;
    std::map<std::pair<int, std::string>, int> place;
    auto bucket = [&](int kind, std::string key, double burst, double rate) {
      auto [it, added] = place.try_emplace({kind, key}, static_cast<int>(keys.size()) + 1);
      if (added) {
        kinds.push_back(kind);
        keys.push_back(std::move(key));
        bursts.push_back(burst);
        rates.push_back(rate);
      }
      return it->second;
    };
    for (const Take& t : batch) {
      const int kind = static_cast<int>(t.which);
      const double burst = std::max(1, t.limit.burst), rate = t.limit.perMinute;
      clients.push_back(bucket(kind, t.client, burst, rate));
      const int share = std::max(0, t.limit.networkShare);
      networks.push_back(share > 0 ? bucket(kind + 16, networkKey(t.client), burst * share, rate * share)
                                   : 0);
    }
    const std::string params[6] = {numberArray(kinds), textArray(keys),      numberArray(bursts),
                                   numberArray(rates), numberArray(clients), numberArray(networks)};
    const char* values[6];
    for (size_t i = 0; i < 6; ++i) values[i] = params[i].c_str();
    std::optional<std::vector<bool>> verdicts;
    // A batch sent again after a broken connection may take twice what its first try took, when
    // the connection broke after the commit: rare, and on the strict side.
    if (limiter_.retrying([&](Connection& c) {
          Result r = c.prepared(kTake, 6, values);
          if (r.status() != PGRES_TUPLES_OK || PQntuples(r.r) != 1) return false;
          verdicts = booleans(PQgetvalue(r.r, 0, 0), batch.size());
          return verdicts.has_value();
        }) &&
        verdicts) {
      {
        std::lock_guard lock(mutex_);
        counts_.answered += batch.size();
      }
      for (size_t i = 0; i < batch.size(); ++i)
        batch[i].done((*verdicts)[i] ? Verdict::Allowed : Verdict::Refused);
      return;
    }
    storeError("pg shared limits", "shared limits: the database did not answer (" + limiter_.lastError() +
                                       "); each server's own limits hold meanwhile");
    {
      std::lock_guard lock(mutex_);
      pausedUntil_ = Clock::now() + kPause;
      counts_.unknown += batch.size();
    }
    for (Take& t : batch) t.done(Verdict::Unknown);
  }

  const ClusterOptions options_;
  Connection limiter_;  // the loop's alone
  std::mutex turnMutex_;
  Connection turns_;  // holds the turns (a session's advisory locks) while their work runs

  mutable std::mutex mutex_;
  std::condition_variable wake_, drained_;
  std::deque<Take> waiting_;
  bool sending_ = false;
  Clock::time_point pausedUntil_{};
  Counts counts_;
  bool stopping_ = false;
  std::thread thread_;  // last: started when the rest is there
};

}  // namespace
}  // namespace detail

// --- opening -----------------------------------------------------------------------------------------

std::unique_ptr<ClusterState> openClusterState(std::string_view location, const ClusterOptions& options,
                                               std::string* error) {
  std::string why;
  bool postgres = false;
  auto state = detail::atLocation(
      location, std::unique_ptr<ClusterState>(), why,
      [&](const std::string& conninfo) -> std::unique_ptr<ClusterState> {
        postgres = true;
        detail::pg::Connection setup(detail::pg::ConnectSettings{conninfo, std::max(options.timeoutMs, 5000)},
                                     {});
        if (!setup.ready() || !detail::pg::migrate(setup, detail::kSchema, &why)) {
          if (why.empty()) why = setup.lastError();
          return nullptr;
        }
        auto s = std::make_unique<detail::PgClusterState>(conninfo, options);
        if (!s->start(&why)) return nullptr;
        return s;
      },
      [](const std::string&) { return std::unique_ptr<ClusterState>(); });
  if (!state && postgres) {
    log::error("shared state: cannot open the servers' shared tables in " + redactLocation(location) + ": " +
               why);
    if (error) *error = why;
  }
  return state;
}

}  // namespace ls::server
