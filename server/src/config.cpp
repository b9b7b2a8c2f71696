// Flag and environment parsing of longshot-server: one table of options, each with its
// flag, help text, how it applies to the settings and how it shows a setting's value. The
// defaults that --help and docs/OPERATORS.md print are read from a default configuration
// through the same table, so they cannot drift from the code.
//
// Sections: value parsing, option kinds, the table (by area), environment, usage and Markdown,
// parsing.
#include "ls/server/config.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <set>
#include <sstream>

namespace ls::server {
namespace {

// --- value parsing ----------------------------------------------------------------------------

bool parseInt(std::string_view s, long long lo, long long hi, long long& out) {
  long long v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size() || v < lo || v > hi) return false;
  out = v;
  return true;
}

// --- option kinds -----------------------------------------------------------------------------

using Apply = std::function<std::string(ServerConfig&, std::string_view)>;
using Show = std::function<std::string(const ServerConfig&)>;

struct Option {
  const char* flag;  // without "--"
  const char* arg;   // placeholder in the help text
  const char* help;  // what it does; the default is added from `show` or `defaultText`
  // Returns an error text, empty on success.
  Apply apply;
  // The setting's value in a configuration, as the flag would take it; empty: none shown.
  Show show;
  // The default told instead of shown, where it depends on the machine or the install:
  // a value such as a path, or words ("one per usable core") when `defaultIsWords`.
  const char* defaultText = nullptr;
  bool defaultIsWords = false;
};

/// An integer setting somewhere inside ServerConfig, taken in units of `scale` of the
/// member's (seconds for a member in milliseconds: 1000).
template <class T, class Get>
Option intOption(const char* flag, const char* arg, const char* help, Get get, long long lo, long long hi,
                 long long scale = 1) {
  Apply apply = [get, lo, hi, scale](ServerConfig& c, std::string_view v) -> std::string {
    long long n = 0;
    if (!parseInt(v, lo, hi, n))
      return "expects an integer in " + std::to_string(lo) + ".." + std::to_string(hi);
    get(c) = static_cast<T>(n * scale);
    return {};
  };
  Show show = [get, scale](const ServerConfig& c) {
    ServerConfig copy = c;  // the getter is the one that writes
    return std::to_string(static_cast<long long>(get(copy)) / scale);
  };
  return Option{flag, arg, help, std::move(apply), std::move(show)};
}

/// `o` with its default told in words instead of shown.
Option withDefaultWords(Option o, const char* words) {
  o.defaultText = words;
  o.defaultIsWords = true;
  o.show = {};
  return o;
}

// Shared by --key and --key-file. The key is replaced only once the text has parsed, so a refused
// text leaves the earlier one in place.
std::string keyFromText(ServerConfig& c, std::string_view v) {
  auto key = wire::parseKeyHex(v);
  if (!key) return "expects 32 hexadecimal digits";
  c.key = *key;
  return {};
}

/// Address ranges separated by commas or spaces ("10.0.0.0/8, ::1") into `out`; an error text,
/// empty when all were ranges and there was at least one.
std::string parseRanges(std::string_view v, std::vector<IpRange>& out) {
  while (!v.empty()) {
    const size_t end = v.find_first_of(", ");
    const std::string_view item = v.substr(0, end);
    if (!item.empty()) {
      const auto range = parseIpRange(item);
      if (!range)
        return "expects addresses or ranges such as 10.0.0.0/8 or ::1, not '" + std::string(item) + "'";
      out.push_back(*range);
    }
    if (end == std::string_view::npos) break;
    v.remove_prefix(end + 1);
  }
  return out.empty() ? "expects an address range" : "";
}

// --- the table, by area ---------------------------------------------------------------------------

/// Where it listens and what it serves.
std::vector<Option> serveOptions() {
  return {
      {"host", "ADDR", "address to listen on",
       [](ServerConfig& c, std::string_view v) -> std::string {
         if (v.empty()) return "expects an address";
         c.http.host = v;
         return {};
       },
       [](const ServerConfig& c) { return c.http.host; }},
      intOption<int>(
          "port", "N", "port to listen on, 0 for any free port (the listening line names it)",
          [](ServerConfig& c) -> int& { return c.http.port; }, 0, 65535),
      {"base-path",
       "PATH",
       "prefix of every URL path, such as /longshot",
       [](ServerConfig& c, std::string_view v) -> std::string {
         auto p = normaliseBasePath(v);
         if (!p) return "expects /segment/... of letters, digits and . _ ~ -";
         c.http.basePath = *p;
         return {};
       },
       {},
       "none",
       true},
      {"config-dir",
       "DIR",
       "folder served by GetFile (names are checked; nothing outside it is served)",
       [](ServerConfig& c, std::string_view v) -> std::string {
         c.service.configDir = v;
         return {};
       },
       {},
       "<content>/server/config"},
      {"seed-run",
       "PATH",
       "run handed out while the store holds none of the requester's version",
       [](ServerConfig& c, std::string_view v) -> std::string {
         if (v.empty()) return "expects a path";
         c.seedRunPath = v;
         return {};
       },
       {},
       "<content>/resources/Runs/SeedRun.json"},
      {"stop-when-unlocked",
       "DIR",
       "stop by itself (as on SIGTERM) once no live process holds a lock on a file DIR/*.lock, checked "
       "every second; files nobody holds are removed. The game passes it to the server it starts for "
       "itself; an operator's server leaves it out",
       [](ServerConfig& c, std::string_view v) -> std::string {
         if (v.empty()) return "expects a folder";
         c.stopWhenUnlocked = v;
         return {};
       },
       {},
       "never"},
      {"play-dir",
       "DIR",
       "the browser build's page, served at <base>/play/ (not served when the folder is missing)",
       [](ServerConfig& c, std::string_view v) -> std::string {
         if (v.empty()) return "expects a folder";
         c.playDir = v;
         return {};
       },
       {},
       "<content>/../play"},
      {"key",
       "HEX",
       "payload cipher key, 32 hexadecimal digits (visible in the process list: prefer --key-file)",
       keyFromText,
       {},
       "the game's built-in key",
       true},
      withDefaultWords(
          {"stop-when-unlocked",
           "DIR",
           "stop by itself (as on SIGTERM) once no live process holds a lock on a file DIR/*.lock, "
           "checked every second; files nobody holds are removed. The game passes it to the server "
           "it starts for itself; an operator's server leaves it out",
           [](ServerConfig& c, std::string_view v) -> std::string {
             if (v.empty()) return "expects a folder";
             c.stopWhenUnlocked = v;
             return {};
           },
           {}},
          "never"),
      {"key-file",
       "PATH",
       "file whose first line is the cipher key",
       [](ServerConfig& c, std::string_view v) -> std::string {
         std::ifstream in{std::string(v)};
         std::string line;
         if (!in || !std::getline(in, line)) return "cannot read the key file";
         while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
         return keyFromText(c, line);
       },
       {},
       "none",
       true},
  };
}

/// The run store.
std::vector<Option> storeOptions() {
  return {
      {"db",
       "LOCATION",
       "run store: sqlite:PATH or a path; a PostgreSQL URL (postgresql://...) or libpq key/value string"
       " (host=... dbname=...)",
       [](ServerConfig& c, std::string_view v) -> std::string {
         std::string why;
         if (!parseStoreLocation(v, &why)) return why;
         c.db = v;
         return {};
       },
       {},
       "sqlite:$XDG_DATA_HOME/longshot/runs.sqlite, else sqlite:~/.local/share/longshot/runs.sqlite",
       true},
      intOption<int>(
          "db-connections", "N", "store connections (PostgreSQL) or read connections (SQLite)",
          [](ServerConfig& c) -> int& { return c.store.connections; }, 1, 256),
      intOption<int>(
          "db-timeout-ms", "N",
          "longest wait for one store statement or connection; beyond it the call fails as the store "
          "being unavailable",
          [](ServerConfig& c) -> int& { return c.store.timeoutMs; }, 100, 600000),
      intOption<int>(
          "store-queue", "N",
          "store reads (run list, chosen runs, hand-outs not in the reply cache) waiting at once; beyond "
          "them a read is answered as the store being unavailable",
          [](ServerConfig& c) -> int& { return c.service.readQueue; }, 1, 1000000),
      intOption<int>(
          "read-deadline-ms", "N",
          "a store read not answered within this is answered without the store (a hand-out from the "
          "cache or the seed run, else 'store unavailable')",
          [](ServerConfig& c) -> int& { return c.service.readDeadlineMs; }, 10, 600000),
      intOption<int64_t>(
          "min-free-disk-mb", "N",
          "below this much free space on the SQLite store's file system /health says degraded",
          [](ServerConfig& c) -> int64_t& { return c.store.minFreeDiskBytes; }, 0, 1LL << 30, 1LL << 20),
  };
}

/// What GetDataRunner hands out, and the run list.
std::vector<Option> handOutOptions() {
  return {
      intOption<int>(
          "recent", "N", "GetDataRunner picks among the N most recent runs (the candidates)",
          [](ServerConfig& c) -> int& { return c.service.recentRuns; }, 1, 1000000),
      {"max-uploader-percent", "N", "largest share of the candidates one uploader (client address) may hold",
       [](ServerConfig& c, std::string_view v) -> std::string {
         long long n = 0;
         if (!parseInt(v, 1, 100, n)) return "expects an integer in 1..100";
         c.service.maxUploaderShare = static_cast<double>(n) / 100.0;
         return {};
       },
       [](const ServerConfig& c) { return std::to_string(std::lround(c.service.maxUploaderShare * 100)); }},
      {"max-network-percent", "N",
       "largest share of the candidates the uploaders of one network (IPv4 /24, IPv6 /48) may hold together",
       [](ServerConfig& c, std::string_view v) -> std::string {
         long long n = 0;
         if (!parseInt(v, 1, 100, n)) return "expects an integer in 1..100";
         c.service.maxNetworkShare = static_cast<double>(n) / 100.0;
         return {};
       },
       [](const ServerConfig& c) { return std::to_string(std::lround(c.service.maxNetworkShare * 100)); }},
      intOption<int>(
          "list-page-max", "N", "most runs in one ListRuns page",
          [](ServerConfig& c) -> int& { return c.service.maxListPage; }, 1, 999),
  };
}

/// The verifier processes that re-simulate every upload before it is stored.
std::vector<Option> verifyOptions() {
  return {
      withDefaultWords(
          {"verifier",
           "PATH",
           "the verifier program (the headless battle, started as a pool of processes that replay each "
           "upload); the server does not start without one",
           [](ServerConfig& c, std::string_view v) -> std::string {
             if (v.empty()) return "expects a program";
             c.verify.command = {std::string(v)};
             return {};
           },
           {}},
          "longshot-verify beside the server"),
      withDefaultWords(intOption<int>(
                           "verifiers", "N", "verifier processes, 0 for the default",
                           [](ServerConfig& c) -> int& { return c.verify.processes; }, 0, 256),
                       "one per usable core, at most 8"),
      withDefaultWords(
          intOption<size_t>(
              "verify-queue", "N",
              "uploads waiting for a verifier at once; beyond them an upload is told 503 (busy, try "
              "again: the game sends it again later), 0 for the default",
              [](ServerConfig& c) -> size_t& { return c.verify.queue; }, 0, 1000000),
          "64 per verifier process"),
      intOption<int>(
          "verify-cpu-ms", "N",
          "CPU time a verifier may spend on one run (a 60-second run takes under 10 ms); beyond it the "
          "process is killed and replaced and the upload told to try again",
          [](ServerConfig& c) -> int& { return c.verify.cpuMsPerRun; }, 10, 600000),
      intOption<int>(
          "verify-wall-ms", "N", "wall-clock time one run may take at a verifier, whatever its CPU time",
          [](ServerConfig& c) -> int& { return c.verify.wallMsPerRun; }, 10, 600000),
      intOption<size_t>(
          "verify-memory-mb", "N", "address space of each verifier process",
          [](ServerConfig& c) -> size_t& { return c.verify.memoryBytes; }, 64, 1 << 20, 1 << 20),
      intOption<int>(
          "verifier-runs", "N", "runs after which a verifier process is replaced by a fresh one",
          [](ServerConfig& c) -> int& { return c.verify.runsPerProcess; }, 1, 100000000),
  };
}

/// Per-client rates.
std::vector<Option> rateOptions() {
  return {
      intOption<int>(
          "upload-burst", "N", "uploads one client address may make at once",
          [](ServerConfig& c) -> int& { return c.service.uploadRate.burst; }, 1, 1000000),
      intOption<int>(
          "upload-per-minute", "N", "uploads per minute one client address may keep up, 0 for no limit",
          [](ServerConfig& c) -> int& { return c.service.uploadRate.perMinute; }, 0, 1000000),
      intOption<int>(
          "queries-burst", "N", "ListRuns and GetRun requests one client address may make at once",
          [](ServerConfig& c) -> int& { return c.service.queryRate.burst; }, 1, 1000000),
      intOption<int>(
          "queries-per-minute", "N",
          "ListRuns and GetRun requests per minute one client address may keep up, 0 for no limit",
          [](ServerConfig& c) -> int& { return c.service.queryRate.perMinute; }, 0, 1000000),
      intOption<int>(
          "events-burst", "N", "LogEvents requests one client address may make at once",
          [](ServerConfig& c) -> int& { return c.service.eventRate.burst; }, 1, 1000000),
      intOption<int>(
          "events-per-minute", "N",
          "LogEvents requests per minute one client address may keep up, 0 for no limit",
          [](ServerConfig& c) -> int& { return c.service.eventRate.perMinute; }, 0, 1000000),
      {"network-share", "N",
       "uploads, queries and event posts one network (IPv4 /24, IPv6 /48) may make, in clients' shares; 0 "
       "for no limit",
       [](ServerConfig& c, std::string_view v) -> std::string {
         long long n = 0;
         if (!parseInt(v, 0, 100000, n)) return "expects an integer in 0..100000";
         for (RateLimit* r : {&c.service.uploadRate, &c.service.queryRate, &c.service.eventRate})
           r->networkShare = static_cast<int>(n);
         return {};
       },
       [](const ServerConfig& c) { return std::to_string(c.service.uploadRate.networkShare); }},
      {"shared-limits", "on|off",
       "with a PostgreSQL store, count the rate limits above together with the other servers of the store "
       "(each server's own still apply, alone while the database does not answer); off: each server "
       "counts alone",
       [](ServerConfig& c, std::string_view v) -> std::string {
         if (v == "on") {
           c.service.shareLimits = true;
         } else if (v == "off") {
           c.service.shareLimits = false;
         } else {
           return "expects on or off";
         }
         return {};
       },
       [](const ServerConfig& c) -> std::string { return c.service.shareLimits ? "on" : "off"; }},
  };
}

/// How long runs and events are kept.
std::vector<Option> retentionOptions() {
  return {
      intOption<int64_t>(
          "keep-runs", "N", "keep only the newest N runs, 0 for no limit",
          [](ServerConfig& c) -> int64_t& { return c.service.retention.keepRuns; }, 0, 1LL << 40),
      intOption<int>(
          "keep-days", "N", "keep runs for N days, 0 for no limit",
          [](ServerConfig& c) -> int& { return c.service.retention.keepDays; }, 0, 100000),
      intOption<int64_t>(
          "keep-events", "N", "keep only the newest N analytics events, 0 for no limit",
          [](ServerConfig& c) -> int64_t& { return c.service.eventRetention.keepEvents; }, 0, 1LL << 40),
      intOption<int>(
          "keep-event-days", "N", "keep analytics events for N days, 0 for no limit",
          [](ServerConfig& c) -> int& { return c.service.eventRetention.keepDays; }, 0, 100000),
      intOption<int>(
          "prune-interval-s", "N", "seconds between retention passes",
          [](ServerConfig& c) -> int& { return c.service.pruneIntervalMs; }, 1, 86400, 1000),
  };
}

/// The HTTP front: sizes, times, connections, threads.
std::vector<Option> httpOptions() {
  return {
      intOption<size_t>(
          "max-request-bytes", "N", "largest request body; a longer declared body gets 413 at once",
          [](ServerConfig& c) -> size_t& { return c.http.maxRequestBytes; }, 1024, 64LL << 20),
      intOption<size_t>(
          "max-header-bytes", "N", "largest request line plus headers, else 431",
          [](ServerConfig& c) -> size_t& { return c.http.maxHeaderBytes; }, 1024, 1 << 20),
      intOption<int>(
          "max-header-count", "N", "most header fields in a request, else 431",
          [](ServerConfig& c) -> int& { return c.http.maxHeaderCount; }, 1, 10000),
      intOption<int>(
          "header-timeout-ms", "N", "whole time for a request's headers, from its first byte",
          [](ServerConfig& c) -> int& { return c.http.headerTimeoutMs; }, 1, 600000),
      intOption<int>(
          "body-grace-ms", "N", "time for a body on top of its length at the minimum rate",
          [](ServerConfig& c) -> int& { return c.http.bodyGraceMs; }, 1, 600000),
      intOption<int>(
          "min-bytes-per-second", "N", "slowest body or reply transfer allowed",
          [](ServerConfig& c) -> int& { return c.http.bodyMinBytesPerSecond; }, 1, 1 << 30),
      intOption<int>(
          "idle-timeout-ms", "N", "a kept-alive connection idle this long is closed",
          [](ServerConfig& c) -> int& { return c.http.idleTimeoutMs; }, 1, 3600000),
      intOption<int>(
          "keep-alive-max", "N", "requests served on one connection",
          [](ServerConfig& c) -> int& { return c.http.keepAliveMaxRequests; }, 1, 1000000),
      intOption<int>(
          "max-connections", "N", "connections open at once (lowered to the open-file limit)",
          [](ServerConfig& c) -> int& { return c.http.maxConnections; }, 1, 1000000),
      intOption<int>(
          "max-connections-per-client", "N", "connections open at once from one client address",
          [](ServerConfig& c) -> int& { return c.http.maxConnectionsPerClient; }, 1, 1000000),
      withDefaultWords(intOption<int>(
                           "threads", "N", "event threads",
                           [](ServerConfig& c) -> int& { return c.http.threads; }, 1, 1024),
                       "one per usable core"),
      intOption<int>(
          "max-calls-in-flight", "N", "calls waiting for the store at once, beyond them 503",
          [](ServerConfig& c) -> int& { return c.http.maxCallsInFlight; }, 1, 1000000),
      intOption<int>(
          "drain-notice-ms", "N",
          "on SIGTERM, how long /health says draining (503) while the server serves on, before it stops "
          "accepting: a load balancer's checks take it out of rotation first (a second SIGTERM cuts it "
          "short)",
          [](ServerConfig& c) -> int& { return c.http.drainNoticeMs; }, 0, 600000),
      intOption<int>(
          "drain-timeout-ms", "N", "on SIGTERM, then the time for requests in flight to finish",
          [](ServerConfig& c) -> int& { return c.http.drainTimeoutMs; }, 0, 600000),
      intOption<size_t>(
          "max-uri-bytes", "N", "longest request target (path and query), else 414",
          [](ServerConfig& c) -> size_t& { return c.http.maxTargetBytes; }, 64, 1 << 20),
      intOption<int>(
          "first-byte-timeout-ms", "N",
          "with connections over three quarters of --max-connections, how long one may stay silent",
          [](ServerConfig& c) -> int& { return c.http.firstByteTimeoutMs; }, 1, 600000),
      intOption<size_t>(
          "body-bytes-in-flight", "N",
          "request body bytes held at once, beyond them 503; one client may hold a sixteenth, one network a "
          "quarter",
          [](ServerConfig& c) -> size_t& { return c.http.bodyBytesInFlight; }, 1 << 20, 1LL << 36),
      {"trusted-proxy",
       "CIDR,...",
       "reverse proxies whose forwarding header names the client, such as 127.0.0.1 or 10.0.0.0/8 "
       "(repeatable)",
       [](ServerConfig& c, std::string_view v) -> std::string {
         std::vector<IpRange> ranges;
         if (std::string e = parseRanges(v, ranges); !e.empty()) return e;
         for (const IpRange& r : ranges) c.http.trustedProxies.add(r);
         return {};
       },
       {},
       "none",
       true},
      {"forwarded-header", "NAME",
       "the header trusted proxies name the client in: x-forwarded-for or forwarded",
       [](ServerConfig& c, std::string_view v) -> std::string {
         if (v == "x-forwarded-for") {
           c.http.forwardedHeader = ForwardedHeader::XForwardedFor;
         } else if (v == "forwarded") {
           c.http.forwardedHeader = ForwardedHeader::Forwarded;
         } else {
           return "expects x-forwarded-for or forwarded";
         }
         return {};
       },
       [](const ServerConfig& c) -> std::string {
         return c.http.forwardedHeader == ForwardedHeader::Forwarded ? "forwarded" : "x-forwarded-for";
       }},
  };
}

/// The server's own pages.
std::vector<Option> pageOptions() {
  auto on = [](const ServerConfig& c) -> std::string { return c.pages.enabled ? "on" : "off"; };
  return {
      {"pages", "MODE",
       "on: serve the run viewer at <base>/runs/ and the operator's plots at <base>/stats/; off: neither",
       [](ServerConfig& c, std::string_view v) -> std::string {
         if (v != "on" && v != "off") return "expects on or off";
         c.pages.enabled = v == "on";
         return {};
       },
       on},
      {"operator-address",
       "CIDR,...",
       "clients that see the operator's plots (<base>/stats/) without a token; none for nobody",
       [](ServerConfig& c, std::string_view v) -> std::string {
         std::vector<IpRange> ranges;
         if (v != "none")
           if (std::string e = parseRanges(v, ranges); !e.empty()) return e + ", or none";
         c.pages.operatorAddresses = std::move(ranges);
         return {};
       },
       {},
       "127.0.0.0/8,::1"},
      {"operator-token-file",
       "PATH",
       "file whose first line is a token (16 to 256 characters) that opens the operator's plots from "
       "anywhere (sent as Authorization: Bearer TOKEN)",
       [](ServerConfig& c, std::string_view v) -> std::string {
         std::ifstream in{std::string(v)};
         std::string line;
         if (!in || !std::getline(in, line)) return "cannot read the token file";
         while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
         if (line.size() < 16 || line.size() > 256) return "the token must be 16 to 256 characters";
         for (char ch : line)
           if (ch <= ' ' || ch > '~') return "the token must be printable ASCII without spaces";
         c.pages.operatorToken = line;
         return {};
       },
       {},
       "none",
       true},
  };
}

/// The log.
std::vector<Option> logOptions() {
  return {
      intOption<int>(
          "counters-interval-s", "N", "seconds between counter lines in the log, 0 for none",
          [](ServerConfig& c) -> int& { return c.http.countersIntervalMs; }, 0, 86400, 1000),
      {"request-log", "MODE",
       "a log line for all requests, none (off), or one in N (a number); server errors always",
       [](ServerConfig& c, std::string_view v) -> std::string {
         long long n = 0;
         if (v == "all") {
           c.http.requestLog = RequestLog::All;
         } else if (v == "off") {
           c.http.requestLog = RequestLog::Off;
         } else if (parseInt(v, 2, 1000000, n)) {
           c.http.requestLog = RequestLog::Sampled;
           c.http.requestLogSample = static_cast<int>(n);
         } else {
           return "expects all, off or a number 2..1000000 (one request in N)";
         }
         return {};
       },
       [](const ServerConfig& c) -> std::string {
         switch (c.http.requestLog) {
           case RequestLog::All:
             return "all";
           case RequestLog::Off:
             return "off";
           case RequestLog::Sampled:
             return std::to_string(c.http.requestLogSample);
         }
         return "all";
       }},
  };
}

const std::vector<Option>& options() {
  static const std::vector<Option> table = [] {
    std::vector<Option> all;
    for (auto part : {serveOptions, storeOptions, verifyOptions, handOutOptions, rateOptions,
                      retentionOptions, httpOptions, pageOptions, logOptions}) {
      for (Option& o : part()) all.push_back(std::move(o));
    }
    return all;
  }();
  return table;
}

// --- environment ---------------------------------------------------------------------------------

constexpr std::string_view kEnvPrefix = "LONGSHOT_SERVER_";

std::string envName(std::string_view flag) {
  std::string n(kEnvPrefix);
  for (char ch : flag) n += ch == '-' ? '_' : static_cast<char>(ch >= 'a' && ch <= 'z' ? ch - 32 : ch);
  return n;
}

ServerConfig defaults(std::string_view contentDir) {
  ServerConfig c;
  c.db = "sqlite:" + defaultStorePath();
  c.service.configDir = std::string(contentDir) + "/server/config";
  c.seedRunPath = std::string(contentDir) + "/resources/Runs/SeedRun.json";
  // Installed, the page lies beside the content (<prefix>/share/longshot/play).
  c.playDir = std::string(contentDir) + "/../play";
  // A server left alone does not grow without end.
  c.service.retention.keepRuns = 100000;
  c.service.retention.keepDays = 30;
  c.service.eventRetention.keepEvents = 10'000'000;
  c.service.eventRetention.keepDays = 365;
  c.pages.operatorAddresses = loopbackRanges();
  return c;
}

std::string defaultOf(const Option& o) {
  if (o.defaultText) return o.defaultText;
  if (o.show) return o.show(defaults("<content>"));
  return {};
}

}  // namespace

// --- usage and Markdown -------------------------------------------------------------------------

std::string serverUsage() {
  std::ostringstream out;
  out << "usage: longshot-server [options]\n"
         "       longshot-server report [--db LOCATION]\n\n"
         "Serves SaveDataRunner, GetDataRunner, ListRuns, GetRun and LogEvents under\n"
         "<base>/Server/WebService/main.asmx/ and configuration files under\n"
         "<base>/api/config/GetFile?fileName=NAME. report prints the battles won and lost per role\n"
         "from the stored analytics events.\n\n"
         "Every option can also come from the environment variable shown (a flag wins).\n\n";
  constexpr size_t kIndent = 30, kWidth = 100;
  for (const auto& o : options()) {
    std::string head = std::string("  --") + o.flag + " " + o.arg;
    std::string help = o.help;
    if (const std::string d = defaultOf(o); !d.empty()) help += " (default " + d + ")";
    out << head << std::string(head.size() < kIndent ? kIndent - head.size() : 1, ' ');
    // Words wrapped to the width, continued under the first.
    size_t column = std::max(head.size() + 1, kIndent);
    std::istringstream words(help);
    std::string word;
    bool first = true;
    while (words >> word) {
      if (!first && column + 1 + word.size() > kWidth) {
        out << "\n" << std::string(kIndent, ' ');
        column = kIndent;
      } else if (!first) {
        out << ' ';
        ++column;
      }
      out << word;
      column += word.size();
      first = false;
    }
    out << "\n" << std::string(kIndent, ' ') << "[" << envName(o.flag) << "]\n";
  }
  out << "  --check-config              check the settings, the seed run and the store, then exit\n"
         "  --help-markdown             the option table of docs/OPERATORS.md, in Markdown\n"
         "  --help                      this text\n";
  return out.str();
}

std::string serverOptionsMarkdown() {
  auto cell = [](const std::string& s) {
    // A cell holds no bar and no line break.
    std::string out;
    for (char ch : s) out += ch == '|' ? std::string("\\|") : std::string(1, ch);
    return out;
  };
  std::ostringstream out;
  out << "| flag | variable | default | what |\n|---|---|---|---|\n";
  for (const auto& o : options()) {
    const std::string d = defaultOf(o);
    const std::string shown = d.empty() || o.defaultIsWords ? cell(d) : "`" + cell(d) + "`";
    out << "| `--" << o.flag << " " << o.arg << "` | `" << envName(o.flag) << "` | " << shown << " | "
        << cell(o.help) << " |\n";
  }
  return out.str();
}

std::vector<std::string> unknownServerVariables(const std::vector<std::string_view>& names) {
  std::set<std::string, std::less<>> known;
  for (const auto& o : options()) known.insert(envName(o.flag));
  std::vector<std::string> out;
  for (std::string_view n : names) {
    if (n.starts_with(kEnvPrefix) && !known.contains(n)) out.emplace_back(n);
  }
  return out;
}

// --- parsing --------------------------------------------------------------------------------------

ParsedConfig parseServerConfig(const std::vector<std::string_view>& args, const GetEnv& getEnv,
                               std::string_view contentDir) {
  ParsedConfig result;
  ServerConfig c = defaults(contentDir);

  auto fail = [&](std::string e) {
    result.error = std::move(e);
    return result;
  };
  auto find = [](std::string_view flag) -> const Option* {
    for (const auto& o : options())
      if (flag == o.flag) return &o;
    return nullptr;
  };

  // Environment first, so that flags override it. A value may hold a password (--db) or the
  // key: errors name the setting, never its value.
  for (const auto& o : options()) {
    const std::string name = envName(o.flag);
    const char* v = getEnv ? getEnv(name.c_str()) : nullptr;
    if (!v) continue;
    if (std::string e = o.apply(c, v); !e.empty()) return fail(name + ": " + e);
  }
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view a = args[i];
    if (a == "--help" || a == "-h") {
      result.help = true;
      return result;
    }
    if (a == "--help-markdown") {
      result.helpMarkdown = true;
      return result;
    }
    if (a == "--check-config") {
      result.checkConfig = true;
      continue;
    }
    if (!a.starts_with("--")) return fail("unexpected argument '" + std::string(a) + "'");
    a.remove_prefix(2);
    std::string_view value;
    bool hasValue = false;
    if (const size_t eq = a.find('='); eq != std::string_view::npos) {
      value = a.substr(eq + 1);
      a = a.substr(0, eq);
      hasValue = true;
    }
    const Option* o = find(a);
    if (!o) return fail("unknown option --" + std::string(a));
    if (!hasValue) {
      if (i + 1 >= args.size()) return fail("--" + std::string(a) + " needs a value");
      value = args[++i];
    }
    if (std::string e = o->apply(c, value); !e.empty()) return fail("--" + std::string(a) + ": " + e);
  }
  result.config = std::move(c);
  return result;
}

}  // namespace ls::server
