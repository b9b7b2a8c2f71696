// Load and attack figures of the real longshot-server, with nginx serving the same bytes on
// the same cores in the same run. Prints figures; asserts nothing.
//
// Sections: processes, a small HTTP client, figures (throughput, uploads, headers,
// deadlines, memory, floods, slow bodies and an idle flood at the cap, fairness, retention,
// log lines), main.
//
// The server (2 event threads) and nginx (2 workers) are pinned to cores 0-1, wrk and the
// attacking clients to cores 2-3, when the machine has 4 cores or more. Attackers connect
// from several loopback addresses (127.0.0.x) so that the per-client cap does not simply
// turn them away: the figures show what the deadlines and the event loop hold.
//
// Usage: bench_server_load [--seconds N] [--keep] [--only NAME]   (names: see main); setup.sh installs
// nginx and wrk.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ls/core/json_reader.hpp"
#include "ls/server/sample_runs.hpp"
#include "ls/testing/child_process.hpp"
#include "ls/testing/raw_connection.hpp"
#include "ls/wire/codec.hpp"
#include "ls/wire/records.hpp"
#include "wrk.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using namespace ls::bench;

namespace {

std::string gDir;
std::string gServerCores, gClientCores;
int gSeconds = 10;
int gRounds = 3;

double msSince(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// --- processes -------------------------------------------------------------------------------

std::vector<std::string> pinned(const std::string& cores, std::vector<std::string> cmd) {
  // taskset replaces itself with the command it is given, so the pid a Process holds is still that
  // of the server or nginx. Signals and the /proc reads therefore reach the right process.
  if (cores.empty()) return cmd;
  cmd.insert(cmd.begin(), {"taskset", "-c", cores});
  return cmd;
}

class Process {
 public:
  /// Starts `cmd` with its standard error appended to `logPath`; with `waitListening`, waits for
  /// its "listening on HOST:PORT" line and takes the port.
  Process(std::vector<std::string> cmd, const std::string& logPath, bool waitListening)
      : child_({.args = std::move(cmd), .stderrPath = logPath}) {
    if (waitListening && child_.pid() > 0) port_ = child_.waitForListening(60s);
  }
  pid_t pid() const { return child_.pid(); }
  int port() const { return port_; }

  /// SIGTERM, then at most `timeout` for the exit; the exit status, or -1 when it was killed.
  int terminate(std::chrono::milliseconds timeout, int sig = SIGTERM) {
    const int status = child_.stop(timeout, sig);
    return child_.exitedNormally() ? status : -1;
  }

  /// CPU seconds the process used so far (user and system).
  double cpuSeconds() const {
    std::ifstream in("/proc/" + std::to_string(pid()) + "/stat");
    std::string all((std::istreambuf_iterator<char>(in)), {});
    std::istringstream rest(all.substr(all.rfind(')') + 2));
    std::string f;
    long ticks = 0;
    for (int i = 0; i < 13 && rest >> f; ++i)
      if (i >= 11) ticks += std::atol(f.c_str());
    return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
  }

  /// VmRSS or VmHWM of the process in KiB.
  long memoryKb(const char* field = "VmRSS:") const {
    std::ifstream in("/proc/" + std::to_string(pid()) + "/status");
    std::string line;
    while (std::getline(in, line))
      if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
    return -1;
  }

 private:
  ls::testing::ChildProcess child_;
  int port_ = 0;
};

// Never returns null: a failed start shows as port() <= 0, which callers check before they go on.
// `name` picks both the database and the log file, so two servers of one program run need
// different names to start from an empty store.
std::unique_ptr<Process> startServer(const std::string& name, std::vector<std::string> extra) {
  const std::string db = "sqlite:" + gDir + "/" + name + ".sqlite";
  // Port 0 lets the kernel choose, and Process reads the choice from the output. The counter line
  // each second is what retention() looks for in the log.
  std::vector<std::string> cmd = {LONGSHOT_SERVER_EXE,     "--port", "0", "--db", db, "--threads", "2",
                                  "--counters-interval-s", "1"};
  cmd.insert(cmd.end(), extra.begin(), extra.end());
  auto p = std::make_unique<Process>(pinned(gServerCores, cmd), gDir + "/" + name + ".log", true);
  if (p->port() <= 0)
    std::printf("  (server %s did not start, see %s/%s.log)\n", name.c_str(), gDir.c_str(), name.c_str());
  return p;
}

// --- a small HTTP client ------------------------------------------------------------------------

using Conn = ls::testing::RawConnection;

// Content-Length is the byte count of the body exactly as given, so the body must already be
// encoded.
std::string postRequest(const std::string& function, const std::string& body) {
  return "POST /Server/WebService/main.asmx/" + function +
         " HTTP/1.1\r\nHost: bench\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string getBody(int64_t gid = 1) {
  longshot::RequestBase r;
  r.GID = gid;
  return ls::wire::encodeRequestBody(ls::wire::Aes(), ls::json::toText(r));
}
/// One request on a fresh connection: status and milliseconds.
std::pair<int, double> once(int port, const std::string& request, const std::string& from = "127.0.0.1",
                            std::string* body = nullptr) {
  // The clock starts before the connection is made, so the time includes connecting and waiting to
  // be accepted, which is what a flood would delay. Status 0 means that connecting or sending
  // failed.
  const auto t0 = Clock::now();
  Conn c(port, from);
  if (!c.connected() || !c.send(request)) return {0, msSince(t0)};
  const int status = c.response(30s, body);
  return {status, msSince(t0)};
}

// Takes the vector by value because it sorts it. With 300 samples p = 0.5 picks index 150, and p =
// 1.0 would pick 300, past the end, so it is capped at 299, the maximum. No samples give 0.
double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(static_cast<double>(v.size()) * p))];
}

// --- figures: throughput beside nginx --------------------------------------------------------------

/// wrk as these figures run it: 2 threads for gSeconds, on the client cores when pinned.
WrkFigures runWrk(const std::string& url, const std::string& script, int connections = 64) {
  return ls::bench::runWrk(url, script, 2, gSeconds,
                           gClientCores.empty() ? "" : "taskset -c " + gClientCores + " ", connections);
}

/// A run whose GetDataRunner reply is about `bytes` long.
std::string runWithReplyOf(size_t bytes) {
  // A binary search over the run size, since the reply is encrypted and its length cannot be
  // computed from the run directly. For 6,000 bytes the range is 100 to 240,000 and the first try
  // 120,050; halving closes that range in about 18 steps, so the limit of 30 is not what ends it.
  // The search relies on longer runs giving longer replies. The result is the last run tried,
  // hence only about the wanted size.
  size_t lo = 100, hi = bytes * 40;
  std::string best;
  for (int i = 0; i < 30 && lo < hi; ++i) {
    const size_t mid = (lo + hi) / 2;
    const std::string run = ls::server::sampleRunOfSize(mid, 5);
    longshot::GetDataDataRunnerResponse r;
    r.data = run;
    const size_t size = ls::wire::Aes().Encrypt(ls::json::toText(r), true).size();
    best = run;
    if (size < bytes)
      lo = mid + 1;
    else
      hi = mid;
  }
  return best;
}

/// Stores `run` through the server and waits until GetDataRunner hands it out; the reply.
std::string seedReply(int port, const std::string& run) {
  {
    Conn c(port);
    c.send(postRequest("SaveDataRunner", saveBody(run, 7)));
    c.response(10s);
  }
  // The stored run joins the candidates a moment after its upload.
  std::string reply;
  for (const auto until = Clock::now() + 10s; reply.size() < 1000 && Clock::now() < until;) {
    once(port, postRequest("GetDataRunner", getBody(1)), "127.0.0.1", &reply);
    std::this_thread::sleep_for(10ms);
  }
  return reply;
}

int pickPort() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(s);
  return ntohs(a.sin_port);
}

/// nginx serving `reply` as a static file, with `connections` wrk connections; its CPU time
/// (its workers are its own children: their time reaches us once the master has waited for
/// them and we for the master).
std::pair<WrkFigures, double> nginxFigures(const std::string& reply, int connections) {
  const std::string ng = gDir + "/nginx";
  fs::create_directories(ng + "/www");
  std::ofstream(ng + "/www/run.txt", std::ios::binary) << reply;
  const int port = pickPort();
  std::ofstream(ng + "/nginx.conf")
      << "worker_processes 2;\ndaemon off;\npid " << ng << "/nginx.pid;\nerror_log " << ng
      << "/error.log;\nevents { worker_connections 4096; }\n"
      << "http { access_log off; sendfile on; tcp_nodelay on; keepalive_requests 1000000;\n"
      << "  client_body_temp_path " << ng << "/b; proxy_temp_path " << ng << "/p; fastcgi_temp_path " << ng
      << "/f; uwsgi_temp_path " << ng << "/u; scgi_temp_path " << ng << "/s;\n"
      << "  server { listen 127.0.0.1:" << port << "; root " << ng << "/www; default_type text/plain; } }\n";
  Process nginx(pinned(gServerCores, {"nginx", "-c", ng + "/nginx.conf", "-p", ng}), ng + "/stderr.log",
                false);
  std::this_thread::sleep_for(500ms);
  const WrkFigures figures = runWrk("http://127.0.0.1:" + std::to_string(port) + "/run.txt", "", connections);
  rusage before{}, after{};
  getrusage(RUSAGE_CHILDREN, &before);
  nginx.terminate(5s, SIGQUIT);
  getrusage(RUSAGE_CHILDREN, &after);
  auto secs = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return {figures,
          secs(after.ru_utime) + secs(after.ru_stime) - secs(before.ru_utime) - secs(before.ru_stime)};
}

void throughput() {
  std::printf(
      "\n== GetDataRunner (6 KB reply) at 16 and 64 connections beside nginx serving the same bytes; "
      "SaveDataRunner\n");
  if (!haveTool("wrk") || !haveTool("nginx")) {
    std::printf("  skipped: run bench/server_load/setup.sh (nginx, wrk)\n");
    return;
  }
  const std::vector<std::string> common = {"--upload-per-minute", "0", "--keep-alive-max", "1000000"};
  auto withLog = [&](const char* mode) {
    std::vector<std::string> v = common;
    v.insert(v.end(), {"--request-log", mode});
    return v;
  };
  auto loud = startServer("throughput", withLog("all"));
  auto quiet = startServer("throughput-quiet", withLog("off"));
  if (loud->port() <= 0 || quiet->port() <= 0) return;
  const std::string run = runWithReplyOf(6000);
  const std::string reply = seedReply(loud->port(), run);
  seedReply(quiet->port(), run);
  std::printf("  reply %zu bytes; servers and nginx on cores [%s], wrk (2 threads) on [%s], %d s each\n",
              reply.size(), gServerCores.empty() ? "any" : gServerCores.c_str(),
              gClientCores.empty() ? "any" : gClientCores.c_str(), gSeconds);
  std::ofstream(gDir + "/get.lua")
      << "wrk.method = \"POST\"\nwrk.body = " << luaQuote(getBody(1))
      << "\nwrk.headers[\"Content-Type\"] = \"application/x-www-form-urlencoded\"\n";
  auto url = [](const Process& p, const char* function) {
    return "http://127.0.0.1:" + std::to_string(p.port()) + "/Server/WebService/main.asmx/" + function;
  };
  auto perRequest = [](double cpu, const WrkFigures& w) {
    return w.rps > 0 ? cpu * 1e6 / (w.rps * gSeconds) : 0.0;
  };
  auto line = [&](int conns, const char* who, const WrkFigures& w, double cpu) {
    std::printf("  %3d  %-34s %9.0f req/s  p50 %6.3f ms  p99 %6.3f ms  non-2xx %ld  CPU %.1f us/request\n",
                conns, who, w.rps, w.p50, w.p99, w.non2xx, perRequest(cpu, w));
  };
  // A shared machine's load comes and goes: at 16 connections (the goal's) ours and nginx
  // take turns, and the medians of the turns are compared.
  struct Turns {
    std::vector<WrkFigures> runs;
    std::vector<double> cpu;
    WrkFigures median() const {
      WrkFigures m;
      std::vector<double> rps, p50, p99;
      for (const auto& r : runs) {
        rps.push_back(r.rps);
        p50.push_back(r.p50);
        p99.push_back(r.p99);
        m.non2xx += r.non2xx;
      }
      m.rps = percentile(rps, 0.5);
      m.p50 = percentile(p50, 0.5);
      m.p99 = percentile(p99, 0.5);
      return m;
    }
    double medianCpu() const { return percentile(cpu, 0.5); }
  };
  for (int conns : {16, 64}) {
    Turns all, off, nginx;
    const int rounds = conns == 16 ? gRounds : 1;
    for (int round = 0; round < rounds; ++round) {
      double cpu0 = quiet->cpuSeconds();
      off.runs.push_back(runWrk(url(*quiet, "GetDataRunner"), gDir + "/get.lua", conns));
      off.cpu.push_back(quiet->cpuSeconds() - cpu0);
      const auto [theirs, nginxCpu] = nginxFigures(reply, conns);
      nginx.runs.push_back(theirs);
      nginx.cpu.push_back(nginxCpu);
      cpu0 = loud->cpuSeconds();
      all.runs.push_back(runWrk(url(*loud, "GetDataRunner"), gDir + "/get.lua", conns));
      all.cpu.push_back(loud->cpuSeconds() - cpu0);
    }
    if (rounds > 1) {
      std::string turns;
      for (int i = 0; i < rounds; ++i)
        turns += " " + std::to_string(static_cast<long>(off.runs[static_cast<size_t>(i)].rps)) + "/" +
                 std::to_string(static_cast<long>(nginx.runs[static_cast<size_t>(i)].rps));
      std::printf("  %3d  turns (ours, log off / nginx, req/s):%s; medians below\n", conns, turns.c_str());
    }
    const WrkFigures a = all.median(), o = off.median(), n = nginx.median();
    line(conns, "ours, --request-log all (default)", a, all.medianCpu());
    line(conns, "ours, --request-log off", o, off.medianCpu());
    line(conns, "nginx, access_log off, static file", n, nginx.medianCpu());
    if (n.rps > 0 && n.p99 > 0)
      std::printf(
          "  => %d connections: rate %.2fx nginx's (log off; %.2fx with every line), p99 %.2fx nginx's (log "
          "off; "
          "%.2fx with every line)%s\n",
          conns, o.rps / n.rps, a.rps / n.rps, o.p99 / n.p99, a.p99 / n.p99,
          conns == 16 ? " (goal: rate >= 1.0x, p99 <= 1.5x)" : "");
  }

  // SaveDataRunner: distinct small runs, durable (synchronous=FULL, group commit).
  {
    std::ofstream lua(gDir + "/save.lua");
    lua << "local bodies = {\n";
    for (int i = 0; i < 100000; ++i)
      lua << luaQuote(saveBody(ls::server::sampleRun(1000 + i, 6), i % 100 + 3)) << ",\n";
    lua << "}\nlocal threads = 0\n"
           "function setup(thread) thread:set(\"first\", threads) threads = threads + 1 end\n"
           "function init(args) n = first end\n"
           "function request()\n  n = n + 2\n  local b = bodies[(n % #bodies) + 1]\n"
           "  return wrk.format(\"POST\", nil, {[\"Content-Type\"] = \"application/x-www-form-urlencoded\"}, "
           "b)\nend\n";
  }
  const double cpu0 = quiet->cpuSeconds();
  const WrkFigures saves = runWrk(url(*quiet, "SaveDataRunner"), gDir + "/save.lua");
  line(64, "SaveDataRunner (durable, log off)", saves, quiet->cpuSeconds() - cpu0);
}

// --- figures: headers -----------------------------------------------------------------------------

void headerFloods() {
  std::printf("\n== Headers: streamed without end, and 400,000 in one request\n");
  auto server = startServer("headers", {});
  if (server->port() <= 0) return;
  // Taken once, before either round, so the growth printed for four connections is also measured
  // from the fresh server and includes what the first round left behind.
  const long before = server->memoryKb();
  // One connection and then four, streaming header lines for as long as the server takes them.
  for (int conns : {1, 4}) {
    std::vector<std::thread> ts;
    std::atomic<long> sent{0};
    std::atomic<int> closedIn{0};
    const auto t0 = Clock::now();
    for (int i = 0; i < conns; ++i) {
      ts.emplace_back([&, i] {
        Conn c(server->port(), "127.0.0." + std::to_string(20 + i));
        c.send("GET /health HTTP/1.1\r\n");
        // A line is 9 + 100 + 2 = 111 bytes and a chunk 100 of them, 11,100 bytes. No blank line
        // is ever sent, so the header section never ends and only the server can stop it. `sent`
        // grows in whole chunks.
        const std::string line = "X-Flood: " + std::string(100, 'v') + "\r\n";
        std::string chunk;
        for (int k = 0; k < 100; ++k) chunk += line;
        while (Clock::now() - t0 < 10s && c.send(chunk)) sent += static_cast<long>(chunk.size());
        closedIn = static_cast<int>(msSince(t0));
      });
    }
    long peak = before;
    while (Clock::now() - t0 < 10s) {
      peak = std::max(peak, server->memoryKb());
      std::this_thread::sleep_for(20ms);
      bool all = true;
      for (auto& t : ts) all = all && !t.joinable();
      if (sent > 0 && closedIn > 0) break;
    }
    for (auto& t : ts) t.join();
    std::printf(
        "  %d connection(s): server cut them after %.1f KB (%d ms); RSS %ld -> peak %ld KiB (growth %ld "
        "KiB)\n",
        conns, sent / 1024.0, closedIn.load(), before, peak, peak - before);
  }
  // Here the count is the load rather than the size: 400,000 lines of 5 bytes are only 2 MB. This
  // request does end properly, and the result of send is ignored because the server may answer and
  // close before it has read everything.
  std::string many = "GET /health HTTP/1.1\r\nHost: x\r\n";
  for (int i = 0; i < 400000; ++i) many += "a:b\r\n";
  many += "\r\n";
  Conn c(server->port());
  c.send(many);
  std::printf("  400,000 headers in one request: HTTP %d\n", c.response(10s));
}

// --- figures: deadlines -----------------------------------------------------------------------------

void deadlines() {
  std::printf("\n== Declared bodies, Expect: 100-continue, and SIGTERM with trickling peers\n");
  auto server = startServer("deadlines", {});
  if (server->port() <= 0) return;
  // Ends after a header line, without the blank line, so that each probe can add its own headers
  // and finish the section itself.
  const std::string head = "POST /Server/WebService/main.asmx/SaveDataRunner HTTP/1.1\r\nHost: x\r\n";
  {
    const auto t0 = Clock::now();
    Conn c(server->port());
    // No body byte follows. An answer within milliseconds therefore shows a decision made on the
    // declared length alone.
    c.send(head + "Content-Length: 1000000000000\r\n\r\n");
    const int status = c.response(30s);
    std::printf("  declared 10^12-byte body: HTTP %d after %.2f ms\n", status, msSince(t0));
  }
  {
    const auto t0 = Clock::now();
    Conn c(server->port());
    c.send(head + "Content-Length: 5242880\r\nExpect: 100-continue\r\n\r\n");
    const int status = c.response(30s);
    std::printf("  Expect: 100-continue with 5 MiB declared: HTTP %d after %.2f ms (no 100 Continue)\n",
                status, msSince(t0));
  }
  std::vector<std::unique_ptr<Conn>> trickling;
  for (int i = 0; i < 10; ++i) {
    trickling.push_back(std::make_unique<Conn>(server->port(), "127.0.0.30"));
    // The header value is left open and the drip thread adds an "x" a second without ever ending
    // the line, so these requests never become complete.
    trickling.back()->send("GET /health HTTP/1.1\r\nX: ");
  }
  std::atomic<bool> stop{false};
  std::thread drip([&] {
    while (!stop) {
      for (auto& c : trickling) c->send("x");
      std::this_thread::sleep_for(1s);
    }
  });
  std::this_thread::sleep_for(1500ms);
  const auto t0 = Clock::now();
  // The drip goes on during the shutdown, so the peers look alive throughout. The limit of 60 s is
  // only a stop for the benchmark: reaching it means SIGKILL and prints exit -1.
  const int status = server->terminate(60s);
  // The thread uses `trickling` and `stop` by reference, so it must be joined before they go out
  // of scope.
  stop = true;
  drip.join();
  std::printf("  SIGTERM with 10 trickling connections: exit %d after %.0f ms\n", status, msSince(t0));
}

// --- figures: memory -----------------------------------------------------------------------------

void memory() {
  std::printf("\n== Memory: 64 hostile requests of about 19 KB at once; bursts of 4 MiB uploads\n");
  auto server = startServer("memory", {"--upload-per-minute", "0"});
  if (server->port() <= 0) return;
  // 1.57 million '[' under an unknown key compress to about 19 KB of body.
  const std::string deep = R"({"GID":1,"x":)" + std::string(1'570'000, '[') + "}";
  const std::string deepBody = ls::wire::encodeRequestBody(ls::wire::Aes(), deep);
  // A valid 1 MiB run whose body compresses to a few tens of KB.
  std::string flat;
  {
    longshot::SaveDataRunnerRequest r;
    r.data = R"({"frames":[)";
    for (int i = 0; i < 20000; ++i)
      *r.data += R"({"tick":1,"state":1,"runData":{"ptJS":{"x":1,"y":1,"z":1}}},)";
    *r.data += R"({"tick":2,"state":0,"runData":null}]})";
    flat = ls::wire::encodeRequestBody(ls::wire::Aes(), ls::json::toText(r));
  }
  // Sends n equal requests at once, each on its own thread and connection, while a sampler follows
  // the memory. The bursts share one server, so each takes its own baseline first and what an
  // earlier burst left behind counts as "before".
  auto burst = [&](const char* what, const std::string& function, const std::string& body, int n) {
    const long before = server->memoryKb();
    // The sampler can miss a peak shorter than its 2 ms interval, while the kernel's high-water
    // mark cannot. As that mark never falls, a burst that stays below an earlier one shows +0.
    const long hwmBefore = server->memoryKb("VmHWM:");
    std::vector<std::thread> ts;
    // Sized before the threads start, and each thread writes only its own element, so no lock is
    // needed.
    std::vector<int> statuses(static_cast<size_t>(n));
    std::atomic<long> peak{before};
    std::atomic<bool> done{false};
    std::thread sampler([&] {
      while (!done) {
        peak = std::max(peak.load(), server->memoryKb());
        std::this_thread::sleep_for(2ms);
      }
    });
    const auto t0 = Clock::now();
    for (int i = 0; i < n; ++i)
      ts.emplace_back([&, i] {
        statuses[static_cast<size_t>(i)] = once(server->port(), postRequest(function, body)).first;
      });
    for (auto& t : ts) t.join();
    const double ms = msSince(t0);
    done = true;
    sampler.join();
    const long hwm = server->memoryKb("VmHWM:");
    std::this_thread::sleep_for(2500ms);  // the counter tick hands freed memory back
    std::map<int, int> by;
    // Groups the answers by status: 64 replies of 400 print as "64x400". A request that got no
    // connection appears under 0.
    for (int s : statuses) ++by[s];
    std::string codes;
    for (auto [s, k] : by) codes += " " + std::to_string(k) + "x" + std::to_string(s);
    std::printf(
        "  %-40s body %6.1f KB:%s in %.0f ms; RSS %ld -> peak %ld KiB (growth %.1f MiB; high-water %+ld "
        "KiB); idle after %ld KiB\n",
        what, body.size() / 1024.0, codes.c_str(), ms, before, std::max(peak.load(), before),
        (std::max(peak.load(), before) - before) / 1024.0, hwm - hwmBefore, server->memoryKb());
  };
  burst("64 x deep nesting (GetDataRunner)", "GetDataRunner", deepBody, 64);
  burst("64 x deep nesting (SaveDataRunner)", "SaveDataRunner", deepBody, 64);
  burst("64 x a 1 MiB run, compressed", "SaveDataRunner", flat, 64);
  std::string big = "data=";
  for (int i = 0; big.size() < 4u * 1024 * 1024 - 16; ++i) big += static_cast<char>('A' + (i * 7919) % 26);
  // The same burst three times, so that the idle figures can be compared: memory that is kept for
  // reuse levels off, memory that is lost climbs with each round.
  for (int round = 0; round < 3; ++round) burst("64 x 4 MiB upload (bad payload)", "SaveDataRunner", big, 64);
}

// --- figures: floods --------------------------------------------------------------------------------

/// Opens `count` connections from the given addresses; slowloris ones get a byte a second.
class Flood {
 public:
  Flood(int port, int idle, int slow) {
    for (int i = 0; i < idle; ++i)
      idle_.push_back(std::make_unique<Conn>(port, "127.0.1." + std::to_string(1 + i / 200)));
    for (int i = 0; i < slow; ++i) {
      slow_.push_back(std::make_unique<Conn>(port, "127.0.2." + std::to_string(1 + i / 50)));
      slow_.back()->send("GET /health HTTP/1.1\r\n");
    }
    port_ = port;
    // Started last, once slow_ and port_ are complete. From then on only this thread touches
    // slow_, and only the caller touches idle_, so the two lists need no lock; the flag and the
    // counter they share are atomic.
    thread_ = std::thread([this] {
      while (!stop_) {
        for (auto& c : slow_) {
          // A failed send is how a cut connection is noticed. It is replaced at once, so the
          // number of slow connections holds, and the replacements come from an address of their
          // own.
          if (!c->send("x")) {
            ++closed_;
            c = std::make_unique<Conn>(port_, "127.0.2.200");
            c->send("GET /health HTTP/1.1\r\n");
          }
        }
        std::this_thread::sleep_for(1s);
      }
    });
  }
  ~Flood() {
    // The flag is read once a round, so the join can take up to the one-second sleep.
    stop_ = true;
    thread_.join();
  }
  size_t openIdle() {
    size_t n = 0;
    for (auto& c : idle_) n += c->connected() && !c->closedNow();
    return n;
  }
  // Counts the replacements, not the connections: one slot cut three times counts three.
  int reopened() const { return closed_; }

 private:
  std::vector<std::unique_ptr<Conn>> idle_, slow_;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> closed_{0};
  std::thread thread_;
};

void floods() {
  std::printf(
      "\n== 2,000 idle connections and 100 slowloris connections (a byte a second), normal client probing\n");
  // Deadlines long enough that the flood stands through the probe: it measures the event loop.
  auto server = startServer("floods", {"--header-timeout-ms", "30000", "--idle-timeout-ms", "30000"});
  if (server->port() <= 0) return;
  {
    // Stores one run first, so that the probes below have something to be handed. The braces close
    // this connection before the flood begins.
    Conn c(server->port());
    c.send(postRequest("SaveDataRunner", saveBody(ls::server::sampleRun(9), 9)));
    c.response(10s);
  }
  // Declared after the server and so destroyed before it: the flood stops while the server still
  // runs.
  Flood flood(server->port(), 2000, 100);
  std::this_thread::sleep_for(1s);
  std::vector<double> ms;
  int ok = 0, n = 0;
  // At least 5 s, otherwise twice the wrk time: 20 s by default. A probe is made about every 50
  // ms, so that is at most some 400 samples.
  const auto end = Clock::now() + std::chrono::seconds(std::max(5, gSeconds * 2));
  while (Clock::now() < end) {
    auto [status, t] = once(server->port(), postRequest("GetDataRunner", getBody(1)));
    ++n;
    ok += status == 200;
    ms.push_back(t);
    std::this_thread::sleep_for(50ms);
  }
  std::printf(
      "  normal client: %d of %d served; p50 %.2f ms, p99 %.2f ms, max %.2f ms (goal < 100 ms); idle flood "
      "still open %zu; RSS %ld KiB\n",
      ok, n, percentile(ms, 0.5), percentile(ms, 0.99), percentile(ms, 1.0), flood.openIdle(),
      server->memoryKb());
}

void floodsWithDefaults() {
  std::printf(
      "\n== The same flood against default deadlines (10 s header, 5 s idle): what the server sheds\n");
  auto server = startServer("floods-default", {});
  if (server->port() <= 0) return;
  Flood flood(server->port(), 2000, 100);
  std::vector<double> ms;
  int ok = 0, n = 0;
  // Longer than both deadlines named in the heading, so connections that outlive them would still
  // be counted as open at the end.
  const auto end = Clock::now() + 15s;
  while (Clock::now() < end) {
    auto [status, t] = once(server->port(), postRequest("GetDataRunner", getBody(1)));
    ++n;
    ok += status == 200;
    ms.push_back(t);
    std::this_thread::sleep_for(50ms);
  }
  std::printf(
      "  normal client: %d of %d served; p99 %.2f ms; after 15 s %zu of the 2000 idle connections are open "
      "(the "
      "rest closed by the header deadline), slowloris reconnects %d\n",
      ok, n, percentile(ms, 0.99), flood.openIdle(), flood.reopened());
}

// --- figures: slow bodies and an idle flood at the cap -------------------------------------------

/// A non-blocking connection from `from` to the server on loopback; -1 when it failed.
int connectFrom(int port, const std::string& from) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  sockaddr_in local{}, peer{};
  local.sin_family = peer.sin_family = AF_INET;
  inet_pton(AF_INET, from.c_str(), &local.sin_addr);
  inet_pton(AF_INET, "127.0.0.1", &peer.sin_addr);
  peer.sin_port = htons(static_cast<uint16_t>(port));
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      (connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0 && errno != EINPROGRESS)) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

/// Whether the peer closed `fd` (what it sent is read and counted when it is a 503).
bool peerClosed(int fd, int* busy = nullptr) {
  char buf[4096];
  for (;;) {
    const ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) {
      if (busy && n > 12 && std::strncmp(buf, "HTTP/1.1 503", 12) == 0) ++*busy;
      continue;
    }
    return n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
  }
}

void slowBodies() {
  const int seconds = std::max(20, gSeconds * 4);
  std::printf(
      "\n== 1,500 uploads declaring 4 MiB from 6 addresses, each sent at 40 KiB/s and opened again when "
      "closed, "
      "%d s\n",
      seconds);
  auto server = startServer("slow-bodies", {});
  if (server->port() <= 0) return;
  {
    auto [status, ms] = once(server->port(), postRequest("GetDataRunner", getBody(1)));
    (void)status;
    (void)ms;
  }
  const long rest = server->memoryKb();
  const std::string head =
      "POST /Server/WebService/main.asmx/SaveDataRunner HTTP/1.1\r\nHost: bench\r\nContent-Length: "
      "4194304\r\n\r\n";
  struct Slow {
    int fd = -1;
    size_t sent = 0;
    std::string from;
  };
  std::vector<Slow> conns(1500);
  for (size_t i = 0; i < conns.size(); ++i) conns[i].from = "127.0.0." + std::to_string(100 + i % 6);
  std::atomic<bool> stop{false};
  std::atomic<long> bytes{0}, reopened{0};
  std::atomic<int> busy{0};
  std::thread attacker([&] {
    const std::string chunk(4096, 'A');  // every 100 ms: 40 KiB/s
    int refused = 0;
    while (!stop) {
      const auto t0 = Clock::now();
      for (auto& c : conns) {
        // Refusals are read and counted, and ignored: the body keeps coming until the server
        // closes the connection for good, and only then is another one opened.
        if (c.fd >= 0) peerClosed(c.fd, &refused);
        if (c.fd < 0) {
          c.fd = connectFrom(server->port(), c.from);
          c.sent = 0;
          if (c.fd < 0) continue;
          ::send(c.fd, head.data(), head.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
          continue;
        }
        const ssize_t n = ::send(c.fd, chunk.data(), chunk.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
          c.sent += static_cast<size_t>(n);
          bytes += n;
        } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
          ::close(c.fd);
          c.fd = -1;
          ++reopened;
        }
      }
      busy = refused;
      std::this_thread::sleep_until(t0 + 100ms);
    }
    for (auto& c : conns)
      if (c.fd >= 0) ::close(c.fd);
  });
  long peak = rest;
  std::vector<double> normalMs;
  int normalOk = 0, normalN = 0;
  const auto t0 = Clock::now();
  std::string marks;
  for (int second = 1; Clock::now() - t0 < std::chrono::seconds(seconds); ++second) {
    const auto tick = t0 + std::chrono::seconds(second);
    while (Clock::now() < tick) {
      peak = std::max(peak, server->memoryKb());
      std::this_thread::sleep_for(100ms);
    }
    if (second % 5 == 0)
      marks += " " + std::to_string(second) + "s:" + std::to_string(server->memoryKb() / 1024);
    // A player of another network uploads a run every other second (within its rate).
    if (second % 2 != 0) continue;
    const auto [status, ms] =
        once(server->port(), postRequest("SaveDataRunner", saveBody(ls::server::sampleRun(5000 + second))),
             "127.0.1.1");
    ++normalN;
    normalOk += status == 200;
    normalMs.push_back(ms);
  }
  stop = true;
  attacker.join();
  std::printf(
      "  RSS at rest %ld MiB, peak %ld MiB under the flood (goal <= 512 MiB), MiB by time:%s; the attack "
      "sent %.0f "
      "MiB, %d refusals (503 with Retry-After), %ld reconnections\n",
      rest / 1024, peak / 1024, marks.c_str(), static_cast<double>(bytes) / (1 << 20), busy.load(),
      reopened.load());
  std::printf("  a player of another network: %d of %d uploads stored, p50 %.1f ms, max %.1f ms\n", normalOk,
              normalN, percentile(normalMs, 0.5), percentile(normalMs, 1.0));
}

/// Connections that never send, `perAddress` from each of `addresses` loopback addresses,
/// opened again as soon as the server closes one.
class SilentFlood {
 public:
  SilentFlood(int port, int addresses, int perAddress) : port_(port) {
    for (int a = 0; a < addresses; ++a)
      for (int i = 0; i < perAddress; ++i) fds_.push_back({-1, "127.0.3." + std::to_string(1 + a)});
    thread_ = std::thread([this] { loop(); });
  }
  ~SilentFlood() {
    stop_ = true;
    thread_.join();
    for (auto& s : fds_)
      if (s.fd >= 0) ::close(s.fd);
  }
  long reopened() const { return reopened_; }
  long open() const { return open_; }

 private:
  struct Socket {
    int fd;
    std::string from;
  };
  void loop() {
    while (!stop_) {
      const auto t0 = Clock::now();
      long alive = 0;
      for (auto& s : fds_) {
        if (s.fd >= 0 && peerClosed(s.fd)) {
          ::close(s.fd);
          s.fd = -1;
          ++reopened_;
        }
        if (s.fd < 0) s.fd = connectFrom(port_, s.from);
        alive += s.fd >= 0;
      }
      open_ = alive;
      std::this_thread::sleep_until(t0 + 200ms);
    }
  }
  int port_;
  std::vector<Socket> fds_;
  std::atomic<bool> stop_{false};
  std::atomic<long> reopened_{0}, open_{0};
  std::thread thread_;
};

void idleFlood() {
  std::printf(
      "\n== 10,000 connections that never send, from 50 addresses, opened again when closed; a normal client "
      "on "
      "fresh connections, beside the same client without the flood\n");
  auto server = startServer("idle-flood", {});
  if (server->port() <= 0) return;
  auto probe = [&](int seconds, const char* what) {
    std::vector<double> ms;
    int ok = 0, n = 0;
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < end) {
      auto [status, t] = once(server->port(), postRequest("GetDataRunner", getBody(1)), "127.0.1.1");
      ++n;
      ok += status == 200;
      ms.push_back(t);
      std::this_thread::sleep_for(20ms);
    }
    std::printf("  %-32s %d of %d served (%.2f %%), p50 %.2f ms, p99 %.2f ms, max %.2f ms\n", what, ok, n,
                n ? 100.0 * ok / n : 0.0, percentile(ms, 0.5), percentile(ms, 0.99), percentile(ms, 1.0));
    return n ? 100.0 * ok / n : 0.0;
  };
  probe(5, "without the flood");
  double served = 0;
  {
    SilentFlood flood(server->port(), 50, 200);
    std::this_thread::sleep_for(3s);
    const long filled = flood.open();
    served = probe(std::max(10, gSeconds * 2), "through the flood");
    std::printf(
        "  the flood held %ld connections when the probe began, reopened %ld in all; server RSS %ld MiB\n",
        filled, flood.reopened(), server->memoryKb() / 1024);
  }
  std::printf("  => %.2f %% of the normal client's requests served through the flood (goal >= 99 %%)\n",
              served);
}

// --- figures: fairness and rate -------------------------------------------------------------------

void fairness() {
  std::printf("\n== One client uploading fast; GetDataRunner shares\n");
  {
    auto server = startServer("rate", {});
    if (server->port() <= 0) return;
    // By HTTP status and reply code: "200/0" stored, "200/1" refused as no finished run,
    // "429/1" refused for the rate.
    std::map<std::string, int> stops, valid;
    // Turns one upload into a key such as "200/0". The error code travels inside the encrypted
    // reply, so it has to be decrypted and parsed; a reply that fails either step keeps the code
    // -1 and shows up as its own group instead of being lost.
    auto outcome = [&](const std::string& request, const char* from) {
      std::string body;
      const int status = once(server->port(), request, from, &body).first;
      int code = -1;
      auto text = ls::wire::Aes().Decrypt(body, true);
      if (text.ok() && text.value->has_value()) {
        auto r = ls::json::fromText<longshot::ExDataBase>(**text.value);
        if (r.record) code = static_cast<int>(r.record->ErrorCode);
      }
      return std::to_string(status) + "/" + std::to_string(code);
    };
    const auto t0 = Clock::now();
    for (int i = 0; i < 100; ++i)
      ++stops[outcome(postRequest("SaveDataRunner", saveBody(ls::server::sampleStopOnlyRun(i))),
                      "127.0.0.40")];
    const double stopMs = msSince(t0);
    // From another address than the stop-only runs, so that the allowance those used up does not
    // count against these.
    for (int i = 0; i < 100; ++i)
      ++valid[outcome(postRequest("SaveDataRunner", saveBody(ls::server::sampleRun(i))), "127.0.0.41")];
    auto show = [](const std::map<std::string, int>& m) {
      std::string s;
      for (const auto& [k, v] : m) s += " " + std::to_string(v) + "x" + k;
      return s;
    };
    std::printf(
        "  100 one-frame (stop only) runs in %.0f ms:%s (HTTP/ErrorCode: 200/0 stored, 200/1 refused, 429/1 "
        "over the rate)\n",
        stopMs, show(stops).c_str());
    std::printf("  100 valid runs from one address at once:%s (default: burst 10, 30 a minute)\n",
                show(valid).c_str());
  }
  // A second server with an empty store and no upload limit, so that the 100 runs from one address
  // all get in and only the choice of what to hand out is measured.
  auto server = startServer("fair", {"--upload-per-minute", "0"});
  if (server->port() <= 0) return;
  for (int i = 0; i < 100; ++i)
    once(server->port(), postRequest("SaveDataRunner", saveBody(ls::server::sampleRun(i))), "127.0.0.50");
  // The seeds run from 1000 to 1092 and so cannot meet the flood's 0 to 99. The store then holds
  // 130 runs from 11 addresses. Picking evenly among runs would hand out the flood's about 231
  // times in 300 (100 of 130); picking evenly among addresses, about 27 times (1 of 11).
  for (int a = 0; a < 10; ++a)
    for (int i = 0; i < 3; ++i)
      once(server->port(), postRequest("SaveDataRunner", saveBody(ls::server::sampleRun(1000 + a * 10 + i))),
           "127.0.0." + std::to_string(60 + a));
  std::this_thread::sleep_for(1200ms);  // candidates are read again each second
  std::map<std::string, int> seen;
  int flood = 0;
  for (int i = 0; i < 300; ++i) {
    std::string reply;
    once(server->port(), postRequest("GetDataRunner", getBody(0)), "127.0.0.99", &reply);
    // Keyed by the whole reply, so the size of the map is the number of different replies seen.
    ++seen[reply];
    auto text = ls::wire::Aes().Decrypt(reply, true);
    if (text.ok() && text.value->has_value()) {
      auto r = ls::json::fromText<longshot::GetDataDataRunnerResponse>(**text.value);
      // A hand-out belongs to the flood when its text equals one of the 100 uploaded runs, which
      // are generated again from their seeds. This works only as long as sampleRun gives the same
      // text for the same seed.
      if (r.record && r.record->data)
        for (int k = 0; k < 100; ++k)
          if (*r.record->data == ls::server::sampleRun(k)) {
            ++flood;
            break;
          }
    }
  }
  std::printf(
      "  after 100 runs from one address and 3 from each of 10 others: %d of 300 hand-outs were the flood's "
      "(%zu distinct runs)\n",
      flood, seen.size());
}

// --- figures: growth of the store -----------------------------------------------------------------

/// Distinct valid 1 MiB runs from one client for a few seconds: how fast the store can be
/// filled without the rate limit, and with the defaults.
void growth() {
  std::printf("\n== Store growth from one client uploading distinct 1 MiB runs\n");
  for (bool limited : {false, true}) {
    auto server = startServer(
        limited ? "growth-limited" : "growth-open",
        limited ? std::vector<std::string>{} : std::vector<std::string>{"--upload-per-minute", "0"});
    if (server->port() <= 0) return;
    // Encoded before the clock starts, so the figure is the server's speed and not the cost of
    // building runs here.
    std::vector<std::string> bodies;
    for (int i = 0; i < 64; ++i)
      bodies.push_back(saveBody(ls::server::sampleRunOfSize(1000 * 1000, 100 + i)));
    std::atomic<int> next{0}, stored{0};
    std::atomic<long> bytes{0};
    const auto t0 = Clock::now();
    const auto end = t0 + 5s;
    std::vector<std::thread> ts;
    for (int t = 0; t < 4; ++t)
      ts.emplace_back([&] {
        Conn c(server->port(), "127.0.0.70");
        while (Clock::now() < end) {
          // The four threads draw from one shared counter, so no body is sent twice and stored
          // runs are not mistaken for duplicates. A thread stops at 64 or after 5 s, whichever
          // comes first; a request already under way is still finished and timed.
          const int i = next++;
          if (i >= 64) break;
          std::string reply;
          c.send(postRequest("SaveDataRunner", bodies[static_cast<size_t>(i)]));
          if (c.response(30s, &reply) == 200 && reply.size() < 100) {
            ++stored;
            bytes += 1000 * 1000;
          }
        }
      });
    for (auto& t : ts) t.join();
    const double secs = msSince(t0) / 1000;
    // Without the limit the daily figure extends the measured rate: 64 MB in 2 s is 32 MB/s, or
    // 2.76 TB a day. With it the figure is computed from the defaults, not measured: a burst of 10
    // plus 30 a minute for 1,440 minutes is 43,210 runs of 1 MB, about 0.04 TB.
    std::printf("  %-28s %d runs stored (%.0f MB) in %.2f s: up to %.2f TB a day from one address\n",
                limited ? "with the default rate limit" : "without the rate limit", stored.load(),
                bytes / 1e6, secs, limited ? (10.0 + 30.0 * 1440) * 1e6 / 1e12 : bytes / secs * 86400 / 1e12);
  }
  std::printf(
      "  with the defaults the store itself stays within the newest 100,000 runs (at most 1 MiB each)\n");
}

// --- figures: retention and the log -------------------------------------------------------------------

void retention() {
  std::printf("\n== Retention (keep the newest 1,000) while 3,000 runs arrive; the log lines\n");
  auto server = startServer("retention",
                            {"--upload-per-minute", "0", "--keep-runs", "1000", "--prune-interval-s", "1"});
  if (server->port() <= 0) return;
  const auto t0 = Clock::now();
  std::vector<std::thread> ts;
  // Thread t takes t, t + 8, t + 16 and so on, 375 runs each, so the eight threads cover 0 to
  // 2,999 without overlap or a shared counter.
  for (int t = 0; t < 8; ++t)
    ts.emplace_back([&, t] {
      Conn c(server->port());
      for (int i = t; i < 3000; i += 8) {
        c.send(postRequest("SaveDataRunner", saveBody(ls::server::sampleRunOfSize(2000, i))));
        c.response(10s);
      }
    });
  for (auto& t : ts) t.join();
  // With pruning each second, this leaves time for a pass after the last upload; otherwise the
  // newest surplus would still be in the store when the server stops.
  std::this_thread::sleep_for(2500ms);
  // Stopped before its log is read, so that the file has its last lines and no longer grows under
  // the reader.
  server->terminate(10s);
  const double secs = msSince(t0) / 1000;
  // startServer() builds this path from the name it is given, so the two must stay the same.
  std::ifstream in(gDir + "/retention.log");
  std::string line, request, pruned, counters;
  long prunedTotal = 0;
  while (std::getline(in, line)) {
    // Keeps the first matching request line as an example, while the counter line further down is
    // overwritten and ends up as the last one.
    if (request.empty() && line.find("SaveDataRunner 200") != std::string::npos) request = line;
    if (line.find("retention: pruned") != std::string::npos) {
      pruned = line;
      // Adds up the passes: 7 is the length of "pruned ", so "pruned 250 runs" adds 250.
      prunedTotal += std::atol(line.c_str() + line.find("pruned ") + 7);
    }
    // Ticks without requests are passed over; the quiet wait after the uploads would otherwise
    // replace the interesting line with an empty one.
    if (line.find("counters") != std::string::npos && line.find("requests=0 ") == std::string::npos)
      counters = line;
  }
  std::printf("  3,000 uploads in %.1f s; pruned %ld runs in the background, so %ld remain\n", secs,
              prunedTotal, 3000 - prunedTotal);
  std::printf("  a request line: %s\n  a counter line: %s\n", request.c_str(), counters.c_str());
}

}  // namespace

// --- main ---------------------------------------------------------------------------------------

int main(int argc, char** argv) {
  std::string only;
  bool keep = false;
  std::optional<std::pair<std::string, std::string>> cores;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help") {
      std::printf(
          "usage: bench_server_load [--seconds N] [--rounds N] [--cores SERVER/CLIENT] [--keep] [--only "
          "throughput|headers|deadlines|memory|floods|slow-bodies|idle-flood|fairness|growth|retention]\n"
          "  --rounds N     GetDataRunner and nginx take turns N times at 16 connections (default 3); "
          "medians\n"
          "  --cores A/B    cores for the servers and for the clients, as taskset lists (default 0,1/2,3)\n");
      return 0;
    }
    if (a == "--seconds" && i + 1 < argc) {
      gSeconds = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--keep") {
      keep = true;
    } else if (a == "--rounds" && i + 1 < argc) {
      gRounds = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--cores" && i + 1 < argc) {
      const std::string v = argv[++i];
      const size_t slash = v.find('/');
      if (slash == std::string::npos) {
        std::fprintf(stderr, "bench_server_load: --cores expects SERVER/CLIENT, such as 4,5/6,7\n");
        return 2;
      }
      cores = {v.substr(0, slash), v.substr(slash + 1)};
    } else if (a == "--only" && i + 1 < argc) {
      only = argv[++i];
    } else {
      std::fprintf(stderr, "bench_server_load: unknown argument %s (see --help)\n", a.c_str());
      return 2;
    }
  }
  rlimit r{};
  getrlimit(RLIMIT_NOFILE, &r);
  r.rlim_cur = r.rlim_max;
  setrlimit(RLIMIT_NOFILE, &r);
  signal(SIGPIPE, SIG_IGN);
  const unsigned hardware = std::thread::hardware_concurrency();
  if (cores) {
    gServerCores = cores->first;
    gClientCores = cores->second;
  } else if (hardware >= 4) {
    gServerCores = "0,1";
    gClientCores = "2,3";
  }
  std::string tmpl = (fs::temp_directory_path() / "ls-server-load.XXXXXX").string();
  gDir = mkdtemp(tmpl.data());
  fs::permissions(gDir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  std::printf("bench_server_load: %u hardware threads; work folder %s\n", hardware, gDir.c_str());
  const std::vector<std::pair<std::string, std::function<void()>>> parts = {
      {"throughput", throughput},  {"headers", headerFloods}, {"deadlines", deadlines},
      {"memory", memory},          {"floods", floods},        {"floods", floodsWithDefaults},
      {"slow-bodies", slowBodies}, {"idle-flood", idleFlood}, {"fairness", fairness},
      {"growth", growth},          {"retention", retention},
  };
  for (const auto& [name, run] : parts)
    if (only.empty() || only == name) run();
  std::error_code ec;
  if (!keep) fs::remove_all(gDir, ec);
  std::printf("\nbench_server_load: done%s\n", keep ? (", logs kept in " + gDir).c_str() : "");
  return 0;
}
