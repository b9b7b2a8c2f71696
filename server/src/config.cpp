// Flag and environment parsing of longshot-server: one table of options, each with its
// flag, help text and how it applies to the settings.
#include "ls/server/config.hpp"

#include <charconv>
#include <fstream>
#include <sstream>

namespace ls::server {
namespace {

bool parseInt(std::string_view s, long long lo, long long hi, long long& out) {
  long long v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size() || v < lo || v > hi) return false;
  out = v;
  return true;
}

struct Option {
  const char* flag;  // without "--"
  const char* arg;   // placeholder in the help text
  const char* help;
  // Returns an error text, empty on success.
  std::function<std::string(ServerConfig&, std::string_view)> apply;
};

/// An integer setting somewhere inside ServerConfig.
template <class T, class Get>
std::function<std::string(ServerConfig&, std::string_view)> intSetting(Get get, long long lo, long long hi) {
  return [get, lo, hi](ServerConfig& c, std::string_view v) -> std::string {
    long long n = 0;
    if (!parseInt(v, lo, hi, n))
      return "expects an integer in " + std::to_string(lo) + ".." + std::to_string(hi);
    get(c) = static_cast<T>(n);
    return {};
  };
}

std::string keyFromText(ServerConfig& c, std::string_view v) {
  auto key = wire::parseKeyHex(v);
  if (!key) return "expects 32 hexadecimal digits";
  c.key = *key;
  return {};
}

const std::vector<Option>& options() {
  static const std::vector<Option> table = {
      {"host", "ADDR", "address to listen on (default 127.0.0.1)",
       [](ServerConfig& c, std::string_view v) -> std::string {
         if (v.empty()) return "expects an address";
         c.http.host = v;
         return {};
       }},
      {"port", "N", "port to listen on, 0 for any free port (default 8080)",
       intSetting<int>([](ServerConfig& c) -> int& { return c.http.port; }, 0, 65535)},
      {"db", "LOCATION",
       "run store: sqlite:PATH or a path (default $XDG_DATA_HOME/longshot/runs.sqlite), or postgresql://...",
       [](ServerConfig& c, std::string_view v) -> std::string {
         if (v.empty()) return "expects a location";
         c.db = v;
         return {};
       }},
      {"key", "HEX", "cipher key, 32 hexadecimal digits (visible in the process list: prefer --key-file)",
       keyFromText},
      {"key-file", "PATH", "file whose first line is the cipher key",
       [](ServerConfig& c, std::string_view v) -> std::string {
         std::ifstream in{std::string(v)};
         std::string line;
         if (!in || !std::getline(in, line)) return "cannot read the key file";
         while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
         return keyFromText(c, line);
       }},
      {"base-path", "PATH", "prefix of every URL path, such as /longshot (default none)",
       [](ServerConfig& c, std::string_view v) -> std::string {
         auto p = normaliseBasePath(v);
         if (!p) return "expects /segment/... of letters, digits and . _ ~ -";
         c.http.basePath = *p;
         return {};
       }},
      {"config-dir", "DIR", "folder served by GetFile (default <content>/server/config)",
       [](ServerConfig& c, std::string_view v) -> std::string {
         c.service.configDir = v;
         return {};
       }},
      {"seed-run", "PATH",
       "run handed out while the store has none (default <content>/resources/Runs/SeedRun.json)",
       [](ServerConfig& c, std::string_view v) -> std::string {
         if (v.empty()) return "expects a path";
         c.seedRunPath = v;
         return {};
       }},
      {"recent", "N", "GetDataRunner picks among the N most recent runs (default 100)",
       intSetting<int>([](ServerConfig& c) -> int& { return c.service.recentRuns; }, 1, 1000000)},
      {"max-uploader-percent", "N",
       "largest share of the GetDataRunner candidates one uploader may hold, in percent (default 5)",
       [](ServerConfig& c, std::string_view v) -> std::string {
         long long n = 0;
         if (!parseInt(v, 1, 100, n)) return "expects an integer in 1..100";
         c.service.maxUploaderShare = static_cast<double>(n) / 100.0;
         return {};
       }},
      {"upload-burst", "N", "uploads one client address may make at once (default 10)",
       intSetting<int>([](ServerConfig& c) -> int& { return c.service.uploadRate.burst; }, 1, 1000000)},
      {"upload-per-minute", "N",
       "uploads per minute one client address may keep up, 0 for no limit (default 30)",
       intSetting<int>([](ServerConfig& c) -> int& { return c.service.uploadRate.perMinute; }, 0, 1000000)},
      {"list-page-max", "N", "most runs in one ListRuns page (default 50)",
       intSetting<int>([](ServerConfig& c) -> int& { return c.service.maxListPage; }, 1, 999)},
      {"queries-burst", "N", "ListRuns and GetRun requests one client address may make at once (default 30)",
       intSetting<int>([](ServerConfig& c) -> int& { return c.service.queryRate.burst; }, 1, 1000000)},
      {"queries-per-minute", "N",
       "ListRuns and GetRun requests per minute one client address may keep up, 0 for no limit (default 240)",
       intSetting<int>([](ServerConfig& c) -> int& { return c.service.queryRate.perMinute; }, 0, 1000000)},
      {"keep-runs", "N", "keep only the newest N runs, 0 for no limit (default 100000)",
       intSetting<int64_t>([](ServerConfig& c) -> int64_t& { return c.service.retention.keepRuns; }, 0,
                           1LL << 40)},
      {"keep-days", "N", "keep runs for N days, 0 for no limit (default 30)",
       intSetting<int>([](ServerConfig& c) -> int& { return c.service.retention.keepDays; }, 0, 100000)},
      {"keep-events", "N", "keep only the newest N analytics events, 0 for no limit (default 10000000)",
       intSetting<int64_t>([](ServerConfig& c) -> int64_t& { return c.service.eventRetention.keepEvents; }, 0,
                           1LL << 40)},
      {"keep-event-days", "N", "keep analytics events for N days, 0 for no limit (default 365)",
       intSetting<int>([](ServerConfig& c) -> int& { return c.service.eventRetention.keepDays; }, 0, 100000)},
      {"events-burst", "N", "LogEvents requests one client address may make at once (default 30)",
       intSetting<int>([](ServerConfig& c) -> int& { return c.service.eventRate.burst; }, 1, 1000000)},
      {"events-per-minute", "N",
       "LogEvents requests per minute one client address may keep up, 0 for no limit (default 120)",
       intSetting<int>([](ServerConfig& c) -> int& { return c.service.eventRate.perMinute; }, 0, 1000000)},
      {"prune-interval-s", "N", "seconds between retention passes (default 60)",
       [](ServerConfig& c, std::string_view v) -> std::string {
         long long n = 0;
         if (!parseInt(v, 1, 86400, n)) return "expects an integer in 1..86400";
         c.service.pruneIntervalMs = static_cast<int>(n * 1000);
         return {};
       }},
      {"max-request-bytes", "N",
       "largest request body; a longer declared body gets 413 at once (default 4194304)",
       intSetting<size_t>([](ServerConfig& c) -> size_t& { return c.http.maxRequestBytes; }, 1024,
                          64LL << 20)},
      {"max-header-bytes", "N", "largest request line plus headers, else 431 (default 16384)",
       intSetting<size_t>([](ServerConfig& c) -> size_t& { return c.http.maxHeaderBytes; }, 1024, 1 << 20)},
      {"max-header-count", "N", "most header fields in a request, else 431 (default 64)",
       intSetting<int>([](ServerConfig& c) -> int& { return c.http.maxHeaderCount; }, 1, 10000)},
      {"header-timeout-ms", "N", "whole time for a request's headers, from its first byte (default 10000)",
       intSetting<int>([](ServerConfig& c) -> int& { return c.http.headerTimeoutMs; }, 1, 600000)},
      {"body-grace-ms", "N", "time for a body on top of its length at the minimum rate (default 5000)",
       intSetting<int>([](ServerConfig& c) -> int& { return c.http.bodyGraceMs; }, 1, 600000)},
      {"min-bytes-per-second", "N", "slowest body or reply transfer allowed (default 32768)",
       intSetting<int>([](ServerConfig& c) -> int& { return c.http.bodyMinBytesPerSecond; }, 1, 1 << 30)},
      {"idle-timeout-ms", "N", "a kept-alive connection idle this long is closed (default 5000)",
       intSetting<int>([](ServerConfig& c) -> int& { return c.http.idleTimeoutMs; }, 1, 3600000)},
      {"keep-alive-max", "N", "requests served on one connection (default 1000)",
       intSetting<int>([](ServerConfig& c) -> int& { return c.http.keepAliveMaxRequests; }, 1, 1000000)},
      {"max-connections", "N", "connections open at once (default 10000, lowered to the open-file limit)",
       intSetting<int>([](ServerConfig& c) -> int& { return c.http.maxConnections; }, 1, 1000000)},
      {"max-connections-per-client", "N", "connections open at once from one client address (default 256)",
       intSetting<int>([](ServerConfig& c) -> int& { return c.http.maxConnectionsPerClient; }, 1, 1000000)},
      {"threads", "N", "event threads (default: one per core)",
       intSetting<int>([](ServerConfig& c) -> int& { return c.http.threads; }, 1, 1024)},
      {"max-calls-in-flight", "N", "uploads waiting for their commit at once, beyond them 503 (default 4096)",
       intSetting<int>([](ServerConfig& c) -> int& { return c.http.maxCallsInFlight; }, 1, 1000000)},
      {"drain-timeout-ms", "N", "on SIGTERM, time for requests in flight to finish (default 3000)",
       intSetting<int>([](ServerConfig& c) -> int& { return c.http.drainTimeoutMs; }, 0, 600000)},
      {"counters-interval-s", "N", "seconds between counter lines in the log, 0 for none (default 60)",
       [](ServerConfig& c, std::string_view v) -> std::string {
         long long n = 0;
         if (!parseInt(v, 0, 86400, n)) return "expects an integer in 0..86400";
         c.http.countersIntervalMs = static_cast<int>(n * 1000);
         return {};
       }},
      {"db-connections", "N", "store connections (PostgreSQL) or read connections (SQLite) (default 8)",
       intSetting<int>([](ServerConfig& c) -> int& { return c.store.connections; }, 1, 256)},
      {"stop-when-unlocked", "DIR",
       "stop by itself once no live process holds a lock on a file DIR/*.lock, checked every second "
       "(for a server a game starts for itself; default: never)",
       [](ServerConfig& c, std::string_view v) -> std::string {
         if (v.empty()) return "expects a folder";
         c.stopWhenUnlocked = v;
         return {};
       }},

      // --- the HTTP front: hostile peers, proxies and the request log ---
      {"max-uri-bytes", "N", "longest request target (path and query), else 414 (default 8192)",
       intSetting<size_t>([](ServerConfig& c) -> size_t& { return c.http.maxTargetBytes; }, 64, 1 << 20)},
      {"first-byte-timeout-ms", "N",
       "with connections over three quarters of --max-connections, how long one may stay silent (default "
       "1000)",
       intSetting<int>([](ServerConfig& c) -> int& { return c.http.firstByteTimeoutMs; }, 1, 600000)},
      {"body-bytes-in-flight", "N",
       "request body bytes held at once, beyond them 503; one client may hold a sixteenth, one network a "
       "quarter "
       "(default 134217728)",
       intSetting<size_t>([](ServerConfig& c) -> size_t& { return c.http.bodyBytesInFlight; }, 1 << 20,
                          1LL << 36)},
      {"network-share", "N",
       "uploads, queries and event posts one network (IPv4 /24, IPv6 /48) may make, in clients' shares; 0 "
       "for "
       "no limit (default 8)",
       [](ServerConfig& c, std::string_view v) -> std::string {
         long long n = 0;
         if (!parseInt(v, 0, 100000, n)) return "expects an integer in 0..100000";
         for (RateLimit* r : {&c.service.uploadRate, &c.service.queryRate, &c.service.eventRate})
           r->networkShare = static_cast<int>(n);
         return {};
       }},
      {"trusted-proxy", "CIDR,...",
       "reverse proxies whose forwarding header names the client, such as 127.0.0.1 or 10.0.0.0/8 "
       "(repeatable; "
       "default none)",
       [](ServerConfig& c, std::string_view v) -> std::string {
         bool any = false;
         while (!v.empty()) {
           const size_t end = v.find_first_of(", ");
           const std::string_view item = v.substr(0, end);
           if (!item.empty()) {
             const auto range = parseIpRange(item);
             if (!range)
               return "expects addresses or ranges such as 10.0.0.0/8 or ::1, not '" + std::string(item) +
                      "'";
             c.http.trustedProxies.add(*range);
             any = true;
           }
           if (end == std::string_view::npos) break;
           v.remove_prefix(end + 1);
         }
         if (!any) return "expects an address range";
         return {};
       }},
      {"forwarded-header", "NAME",
       "the header trusted proxies name the client in: x-forwarded-for or forwarded (default "
       "x-forwarded-for)",
       [](ServerConfig& c, std::string_view v) -> std::string {
         if (v == "x-forwarded-for") {
           c.http.forwardedHeader = ForwardedHeader::XForwardedFor;
         } else if (v == "forwarded") {
           c.http.forwardedHeader = ForwardedHeader::Forwarded;
         } else {
           return "expects x-forwarded-for or forwarded";
         }
         return {};
       }},
      {"request-log", "MODE",
       "a log line for all requests, none (off), or one in N (a number); server errors always (default all)",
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
       }},
  };
  return table;
}

std::string envName(std::string_view flag) {
  std::string n = "LONGSHOT_SERVER_";
  for (char ch : flag) n += ch == '-' ? '_' : static_cast<char>(ch >= 'a' && ch <= 'z' ? ch - 32 : ch);
  return n;
}

}  // namespace

std::string serverUsage() {
  std::ostringstream out;
  out << "usage: longshot-server [options]\n"
         "       longshot-server report [--db LOCATION]\n\n"
         "Serves SaveDataRunner, GetDataRunner, ListRuns, GetRun and LogEvents under\n"
         "<base>/Server/WebService/main.asmx/ and configuration files under\n"
         "<base>/api/config/GetFile?fileName=NAME. report prints the battles won and lost per role\n"
         "from the stored analytics events.\n\n"
         "Every option can also come from the environment variable shown (a flag wins).\n\n";
  for (const auto& o : options()) {
    std::string head = std::string("  --") + o.flag + " " + o.arg;
    out << head << std::string(head.size() < 30 ? 30 - head.size() : 1, ' ') << o.help << "\n"
        << std::string(30, ' ') << "[" << envName(o.flag) << "]\n";
  }
  out << "  --check-config              check the settings, the seed run and the store, then exit\n"
         "  --help                      this text\n";
  return out.str();
}

ParsedConfig parseServerConfig(const std::vector<std::string_view>& args, const GetEnv& getEnv,
                               std::string_view contentDir) {
  ParsedConfig result;
  ServerConfig c;
  c.db = "sqlite:" + defaultStorePath();
  c.service.configDir = std::string(contentDir) + "/server/config";
  c.seedRunPath = std::string(contentDir) + "/resources/Runs/SeedRun.json";
  c.service.retention.keepRuns = 100000;
  c.service.retention.keepDays = 30;
  c.service.eventRetention.keepEvents = 10'000'000;
  c.service.eventRetention.keepDays = 365;

  auto fail = [&](std::string e) {
    result.error = std::move(e);
    return result;
  };
  auto find = [](std::string_view flag) -> const Option* {
    for (const auto& o : options())
      if (flag == o.flag) return &o;
    return nullptr;
  };

  // Environment first, so that flags override it.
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
