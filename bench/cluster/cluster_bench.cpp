// Figures of several longshot-server instances on one PostgreSQL behind HAProxy, as
// scripts/cluster.sh starts them. Prints figures; asserts nothing.
//
// Sections: the cluster, clients, figures (scaling, proxy cost, uploads beside pgbench, rate
// limits in PostgreSQL or in HAProxy), main.
//
// Every server has one event thread on a core of its own; HAProxy and wrk have cores of their
// own beside them (--cores names the cores to use; default: this process's). The machine may be
// shared, so each figure is measured in rounds that take turns, and the medians are printed.
//
// Usage: bench_cluster [--seconds N] [--rounds N] [--cores LIST] [--only NAME] [--keep]
//   (names: scaling, proxy, uploads, limits); needs haproxy, wrk, pgbench and taskset.
#include <curl/curl.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ls/core/json.hpp"
#include "ls/core/json_reader.hpp"
#include "ls/server/sample_runs.hpp"
#include "ls/wire/codec.hpp"
#include "ls/wire/records.hpp"
#include "ls/wire/replay.hpp"
#include "wrk.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using namespace ls::bench;

namespace {

std::string gDir;
int gSeconds = 5;
size_t gReplyBytes = 6000;
int gRounds = 3;
bool gKeep = false;
std::vector<int> gCores;
// Cores by role, as taskset lists.
std::vector<std::string> gInstanceCores;
std::string gProxyCores, gClientCores;
std::vector<int> gClientCoreList;
std::vector<int> gAllClientCores;  // the clients' and HAProxy's: for straight runs, HAProxy idle
int gProxyThreads = 2, gClientThreads = 2;

std::string list(const std::vector<int>& cores) {
  std::string out;
  for (int c : cores) out += (out.empty() ? "" : ",") + std::to_string(c);
  return out;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

/// Busy jiffies and all jiffies of each core, from /proc/stat.
std::map<int, std::pair<long long, long long>> coreTimes() {
  std::map<int, std::pair<long long, long long>> out;
  std::ifstream in("/proc/stat");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("cpu", 0) != 0 || line.size() < 4 || line[3] < '0' || line[3] > '9') continue;
    std::istringstream f(line.substr(3));
    int core = 0;
    f >> core;
    long long v = 0, all = 0, idle = 0;
    for (int k = 0; f >> v; ++k) {
      all += v;
      if (k == 3 || k == 4) idle += v;  // idle, iowait
    }
    out[core] = {all - idle, all};
  }
  return out;
}

/// `cores` ordered from the least busy over a second: on a shared machine the figures want the
/// cores nobody else is using.
std::vector<int> idlestFirst(std::vector<int> cores) {
  const auto before = coreTimes();
  std::this_thread::sleep_for(1s);
  const auto after = coreTimes();
  auto busy = [&](int c) {
    if (!before.count(c) || !after.count(c)) return 1.0;
    const double all = static_cast<double>(after.at(c).second - before.at(c).second);
    return all > 0 ? static_cast<double>(after.at(c).first - before.at(c).first) / all : 1.0;
  };
  std::stable_sort(cores.begin(), cores.end(), [&](int a, int b) { return busy(a) < busy(b); });
  return cores;
}

/// How busy `cores` were between two looks, together (1: all of them all the time).
double busyFraction(const std::map<int, std::pair<long long, long long>>& before,
                    const std::map<int, std::pair<long long, long long>>& after,
                    const std::vector<int>& cores) {
  long long busy = 0, all = 0;
  for (int c : cores) {
    if (!before.count(c) || !after.count(c)) continue;
    busy += after.at(c).first - before.at(c).first;
    all += after.at(c).second - before.at(c).second;
  }
  return all > 0 ? static_cast<double>(busy) / static_cast<double>(all) : 0;
}

bool sh(const std::string& cmd) {
  std::fflush(stdout);  // what the command prints comes after what was printed before it
  return std::system(cmd.c_str()) == 0;
}

// --- the cluster ----------------------------------------------------------------------------------

class Cluster {
 public:
  /// Three servers with `serverArgs`, each verifying uploads with one process of its own: the
  /// stand-in verifier that accepts every run at once, or with `realVerifiers` the real one;
  /// `frontend` lines go into HAProxy's frontend.
  explicit Cluster(std::vector<std::string> serverArgs, const std::string& frontend = "",
                   bool realVerifiers = false) {
    std::vector<std::string> verifier = {"--verifiers", "1"};
    if (!realVerifiers) verifier.insert(verifier.end(), {"--verifier", LONGSHOT_FAKE_VERIFIER});
    serverArgs.insert(serverArgs.begin(), verifier.begin(), verifier.end());
    folder_ = gDir + "/cluster";
    std::string instanceCores;
    for (const auto& c : gInstanceCores) instanceCores += (instanceCores.empty() ? "" : ":") + c;
    std::string cmd = "'" LONGSHOT_SOURCE_DIR "/scripts/cluster.sh' start --dir '" + folder_ +
                      "' --instances 3 --threads 1 --server '" LONGSHOT_SERVER_EXE "' --instance-cores '" +
                      instanceCores + "' --proxy-cores '" + gProxyCores + "' --proxy-threads " +
                      std::to_string(gProxyThreads);
    if (!frontend.empty()) {
      std::ofstream(gDir + "/frontend.cfg") << frontend;
      cmd += " --proxy-frontend '" + gDir + "/frontend.cfg'";
    }
    cmd += " --";
    for (const auto& a : serverArgs) cmd += " '" + a + "'";
    if (!sh(cmd + " >'" + gDir + "/cluster.out' 2>&1")) {
      std::printf("  the cluster did not start:\n");
      sh("cat '" + gDir + "/cluster.out'");
      return;
    }
    std::ifstream in(folder_ + "/cluster.env");
    for (std::string line; std::getline(in, line);) {
      const size_t eq = line.find('=');
      if (eq == std::string::npos) continue;
      std::string value;
      for (size_t i = eq + 1; i < line.size(); ++i) {
        if (line[i] == '\\' && i + 1 < line.size())
          value += line[++i];
        else if (line[i] != '\'')
          value += line[i];
      }
      env_[line.substr(0, eq)] = value;
    }
  }
  ~Cluster() {
    sh("'" LONGSHOT_SOURCE_DIR "/scripts/cluster.sh' stop --dir '" + folder_ + "'" +
       (gKeep ? " --keep" : "") + " >/dev/null 2>&1");
  }
  Cluster(const Cluster&) = delete;
  Cluster& operator=(const Cluster&) = delete;

  bool ok() const { return !url().empty(); }
  std::string value(const std::string& k) const {
    auto it = env_.find(k);
    return it == env_.end() ? "" : it->second;
  }
  std::string url() const { return value("LONGSHOT_CLUSTER_URL"); }
  std::string instanceUrl(int i) const {
    return "http://127.0.0.1:" + value("LONGSHOT_CLUSTER_PORT_" + std::to_string(i));
  }
  std::string database() const { return value("LONGSHOT_CLUSTER_PG_URL"); }

  /// HAProxy sends requests to the first `n` servers only (the others in maintenance).
  void serveWith(int n) {
    for (int i = 1; i <= 3; ++i)
      admin("set server longshot_servers/s" + std::to_string(i) + " state " + (i <= n ? "ready" : "maint"));
    std::this_thread::sleep_for(300ms);
  }

  /// CPU seconds of HAProxy so far.
  double proxyCpu() const { return cpuSeconds(std::atoi(value("LONGSHOT_CLUSTER_PROXY_PID").c_str())); }
  double instanceCpu(int i) const {
    return cpuSeconds(std::atoi(value("LONGSHOT_CLUSTER_PID_" + std::to_string(i)).c_str()));
  }

 private:
  static double cpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(in)), {});
    if (all.rfind(')') == std::string::npos) return 0;
    std::istringstream rest(all.substr(all.rfind(')') + 2));
    std::string f;
    long ticks = 0;
    for (int i = 0; i < 13 && rest >> f; ++i)
      if (i >= 11) ticks += std::atol(f.c_str());
    return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
  }
  std::string admin(const std::string& command) const {
    const int s = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    const std::string path = folder_ + "/haproxy.sock";
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    std::string out;
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      const std::string line = command + "\n";
      if (write(s, line.data(), line.size()) == static_cast<ssize_t>(line.size())) {
        char buf[4096];
        for (ssize_t n; (n = read(s, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
      }
    }
    close(s);
    return out;
  }

  std::string folder_;
  std::map<std::string, std::string> env_;
};

// --- clients ------------------------------------------------------------------------------------

std::string functionUrl(const std::string& base, const char* function) {
  return base + "/Server/WebService/main.asmx/" + function;
}

std::string getBody() {
  longshot::RequestBase r;
  r.GID = 1;
  return ls::wire::encodeRequestBody(ls::wire::Aes(), ls::json::toText(r));
}

std::string getRunBody(int64_t id) {
  longshot::GetRunRequest r;
  r.GID = 1;
  r.ID = id;
  return ls::wire::encodeRequestBody(ls::wire::Aes(), ls::json::toText(r));
}

/// A wrk script that posts `body` as the game does.
std::string postScript(const std::string& name, const std::string& body) {
  const std::string path = gDir + "/" + name + ".lua";
  std::ofstream(path) << "wrk.method = \"POST\"\nwrk.headers[\"Content-Type\"] = "
                         "\"application/x-www-form-urlencoded\"\nwrk.body = "
                      << luaQuote(body) << "\n";
  return path;
}

WrkFigures wrk(const std::string& url, const std::string& script, int connections = 64) {
  return runWrk(url, script, gClientThreads, gSeconds, "taskset -c " + gClientCores + " ", connections);
}

/// One keep-alive connection's POSTs from a local address.
class Poster {
 public:
  explicit Poster(const std::string& from) : curl_(curl_easy_init()), interface_("host!" + from) {
    curl_easy_setopt(curl_, CURLOPT_INTERFACE, interface_.c_str());
    curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl_, CURLOPT_TIMEOUT_MS, 20000L);
    curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, &Poster::collect);
    curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &body_);
  }
  ~Poster() { curl_easy_cleanup(curl_); }
  Poster(const Poster&) = delete;
  Poster& operator=(const Poster&) = delete;
  /// Whether the reply was 200 with ErrorCode OK.
  bool post(const std::string& url, const std::string& body) {
    body_.clear();
    curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    if (curl_easy_perform(curl_) != CURLE_OK) return false;
    long status = 0;
    curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200) return false;
    auto text = ls::wire::Aes().Decrypt(body_, true);
    if (!text.ok() || !text.value->has_value()) return false;
    auto reply = ls::json::fromText<longshot::ExDataBase>(**text.value);
    return reply.ok() && reply.record && reply.record->ErrorCode == longshot::ERROR_CODE::OK;
  }

 private:
  static size_t collect(char* p, size_t size, size_t n, void* user) {
    static_cast<std::string*>(user)->append(p, size * n);
    return size * n;
  }
  CURL* curl_;
  std::string interface_, body_;
};

/// Real runs of the runner bot (longshot-sim record, the cover route, no sniper), and distinct runs
/// made from them by starting them later by whole ticks (the verifiers still see them finish).
class RealRuns {
 public:
  RealRuns() {
    for (int seed = 1; seed <= 16; ++seed) {
      const std::string file = gDir + "/run" + std::to_string(seed) + ".json";
      if (!sh("'" LONGSHOT_SIM_EXE "' record --seed " + std::to_string(seed) +
              " --no-sniper --route covers --out '" + file + "' >/dev/null 2>&1"))
        continue;
      std::ifstream in(file);
      auto read = longshot::ReadReplayText(std::string((std::istreambuf_iterator<char>(in)), {}));
      if (read.ok() && read.record) bases_.push_back(*read.record);
    }
  }
  size_t count() const { return bases_.size() * 1400; }  // the cover route finishes near tick 3050
  std::string run(size_t k) const {
    longshot::ReplayData r = bases_[k % bases_.size()];
    for (auto& f : r.frames) f.tick += static_cast<int32_t>(k / bases_.size());
    return longshot::ToReplayText(r);
  }

 private:
  std::vector<longshot::ReplayData> bases_;
};

/// Uploads acknowledged per second: `players` connections from addresses of their own, each
/// posting runs nobody posted before as fast as answered: made-up runs of 40 frames, or with `real`
/// the bot's runs. Runs `next` and on are used (player p's k-th is next + k * players + p), and
/// `next` moves past the last one sent, so no later measurement sends one again (a run stored
/// already is acknowledged without a verifier, which would flatter the figure).
double uploadsPerSecond(const std::string& base, int players, size_t& next, const RealRuns* real = nullptr) {
  // Bodies made before the clock starts: the figure is the servers', not the encoder's.
  size_t perPlayer = 2000;
  if (real) perPlayer = std::min<size_t>(400, (real->count() - std::min(real->count(), next)) / players);
  if (perPlayer == 0) return 0;
  const auto np = static_cast<size_t>(players);
  std::vector<std::vector<std::string>> bodies(np);
  std::vector<std::thread> makers;
  for (size_t p = 0; p < np; ++p)
    makers.emplace_back([&, p] {
      for (size_t k = 0; k < perPlayer; ++k) {
        const size_t n = next + k * np + p;
        bodies[p].push_back(saveBody(real ? real->run(n) : ls::server::sampleRun(static_cast<int>(n), 40),
                                     static_cast<int>(p) + 1));
      }
    });
  for (auto& t : makers) t.join();
  std::atomic<long> acked{0};
  std::atomic<bool> stop{false};
  std::vector<size_t> sent(np, 0);
  std::vector<std::thread> threads;
  const auto start = Clock::now();
  for (size_t p = 0; p < np; ++p) {
    threads.emplace_back([&, p] {
      Poster poster("127.0.6." + std::to_string(p + 1));
      const std::string url = functionUrl(base, "SaveDataRunner");
      for (const std::string& body : bodies[p]) {
        if (stop) break;
        ++sent[p];
        if (poster.post(url, body)) ++acked;
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::seconds(gSeconds));
  stop = true;
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const long n = acked.load();
  for (auto& t : threads) t.join();
  const size_t most = *std::max_element(sent.begin(), sent.end());
  if (most == perPlayer) std::printf("  (the players ran out of runs before the time was up)\n");
  next += most * np;
  return static_cast<double>(n) / seconds;
}

/// pgbench's single-row inserts (a row the size of a run's summary and compressed text) on
/// `database`, `clients` connections: transactions per second.
double pgbenchInserts(const std::string& database, int clients) {
  const std::string sql = gDir + "/insert.sql";
  std::ofstream(sql) << "INSERT INTO bench_rows (v, body) VALUES (:client_id, repeat('x', 400)::bytea);\n";
  sh("psql -q '" + database +
     "' -c 'DROP TABLE IF EXISTS bench_rows' -c 'CREATE TABLE bench_rows (id BIGSERIAL"
     " PRIMARY KEY, v INTEGER, body BYTEA, at TIMESTAMPTZ DEFAULT now())' >/dev/null 2>&1");
  const std::string out = gDir + "/pgbench.out";
  sh("taskset -c " + gClientCores + " pgbench -n -c " + std::to_string(clients) + " -j " +
     std::to_string(gClientThreads) + " -T " + std::to_string(gSeconds) + " -f '" + sql + "' '" + database +
     "' >'" + out + "' 2>&1");
  std::ifstream in(out);
  for (std::string line; std::getline(in, line);) {
    const size_t at = line.find("tps = ");
    if (at != std::string::npos) return std::atof(line.c_str() + at + 6);
  }
  std::printf("  pgbench said:\n");
  sh("cat '" + out + "'");
  return 0;
}

/// A run whose GetDataRunner reply is about `bytes` long.
std::string runWithReplyOf(size_t bytes, int seed) {
  size_t lo = 100, hi = bytes * 40;
  std::string best;
  for (int i = 0; i < 30 && lo < hi; ++i) {
    const size_t mid = (lo + hi) / 2;
    const std::string run = ls::server::sampleRunOfSize(mid, seed);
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

/// Stores `runs` through the proxy (from addresses of their own, so each is a candidate) and
/// asks every server for hand-outs until each has every run's reply cached.
void seedRuns(const Cluster& c, int runs) {
  for (int i = 0; i < runs; ++i) {
    Poster p("127.0.7." + std::to_string(i + 1));
    p.post(functionUrl(c.url(), "SaveDataRunner"), saveBody(runWithReplyOf(gReplyBytes, 100 + i), i + 1));
  }
  std::this_thread::sleep_for(2s);  // every server reads the candidates again
  for (int i = 1; i <= 3; ++i) {
    Poster p("127.0.0.1");
    for (int k = 0; k < runs * 20; ++k) p.post(functionUrl(c.instanceUrl(i), "GetDataRunner"), getBody());
  }
}

// --- figures --------------------------------------------------------------------------------------

/// wrk on each of `urls` at once, the client cores shared out between them: the sum of their rates.
double wrkTogether(const std::vector<std::string>& urls, const std::string& script, int connections) {
  std::vector<double> rates(urls.size());
  std::vector<std::thread> runs;
  const size_t per = std::max<size_t>(1, gAllClientCores.size() / urls.size());
  for (size_t k = 0; k < urls.size(); ++k) {
    runs.emplace_back([&, k] {
      std::vector<int> mine;
      for (size_t j = 0; j < per && k * per + j < gAllClientCores.size(); ++j)
        mine.push_back(gAllClientCores[k * per + j]);
      rates[k] = runWrk(urls[k], script, static_cast<int>(mine.size()), gSeconds,
                        "taskset -c " + list(mine) + " ", connections / static_cast<int>(urls.size()))
                     .rps;
    });
  }
  for (auto& t : runs) t.join();
  double sum = 0;
  for (double r : rates) sum += r;
  return sum;
}

void scaling() {
  std::printf(
      "\n== GetDataRunner (%zu KB reply, cached) with 1, 2 and 3 servers, one core each: through HAProxy, "
      "and "
      "straight to each server at once ==\n",
      gReplyBytes / 1000);
  Cluster c({"--upload-per-minute", "0"});
  if (!c.ok()) return;
  seedRuns(c, 20);
  const std::string script = postScript("get", getBody());
  std::map<int, std::vector<double>> rps, straight, proxyBusy, proxyUs, serverUs;
  for (int round = 0; round < gRounds; ++round) {
    const std::vector<int> order = round % 2 ? std::vector<int>{3, 2, 1} : std::vector<int>{1, 2, 3};
    for (int n : order) {
      c.serveWith(n);
      const double cpu0 = c.proxyCpu();
      double servers0 = 0;
      for (int i = 1; i <= n; ++i) servers0 += c.instanceCpu(i);
      const auto times0 = coreTimes();
      const WrkFigures f = wrk(functionUrl(c.url(), "GetDataRunner"), script, 192);
      const double cores = (c.proxyCpu() - cpu0) / gSeconds;
      double servers = -servers0;
      for (int i = 1; i <= n; ++i) servers += c.instanceCpu(i);
      servers /= gSeconds;
      const double clientsBusy = busyFraction(times0, coreTimes(), gClientCoreList);
      // Straight: HAProxy idle, its cores lent to the clients.
      std::vector<std::string> urls;
      for (int i = 1; i <= n; ++i) urls.push_back(functionUrl(c.instanceUrl(i), "GetDataRunner"));
      const double direct = wrkTogether(urls, script, 192);
      std::printf(
          "  round %d, %d server%s: through HAProxy %7.0f requests/s (p99 %.2f ms, %ld not 2xx; servers %.2f "
          "cores, HAProxy %.2f, clients %.0f%%), straight %7.0f/s\n",
          round + 1, n, n == 1 ? " " : "s", f.rps, f.p99, f.non2xx, servers, cores, 100 * clientsBusy,
          direct);
      rps[n].push_back(f.rps);
      straight[n].push_back(direct);
      proxyBusy[n].push_back(cores);
      if (f.rps > 0) {
        proxyUs[n].push_back(cores * 1e6 / f.rps);
        serverUs[n].push_back(servers * 1e6 / f.rps);
      }
    }
  }
  c.serveWith(3);
  const double one = median(rps[1]), two = median(rps[2]), three = median(rps[3]);
  const double s1 = median(straight[1]), s3 = median(straight[3]);
  std::printf(
      "  medians through HAProxy: 1 server %.0f/s, 2 servers %.0f/s (%.2fx), 3 servers %.0f/s (%.2fx; goal "
      "2.5x), "
      "HAProxy at 3 servers %.2f of its %d cores\n",
      one, two, one > 0 ? two / one : 0, three, one > 0 ? three / one : 0, median(proxyBusy[3]),
      gProxyThreads);
  std::printf("  medians straight: 1 server %.0f/s, 3 servers %.0f/s (%.2fx)\n", s1, s3,
              s1 > 0 ? s3 / s1 : 0);
  // On a shared machine the best round is the one least disturbed by others.
  auto best = [](const std::vector<double>& v) {
    return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end());
  };
  std::printf(
      "  best rounds: through HAProxy 1 server %.0f/s, 3 servers %.0f/s (%.2fx); straight %.0f/s, %.0f/s "
      "(%.2fx)\n",
      best(rps[1]), best(rps[3]), best(rps[1]) > 0 ? best(rps[3]) / best(rps[1]) : 0, best(straight[1]),
      best(straight[3]), best(straight[1]) > 0 ? best(straight[3]) / best(straight[1]) : 0);
  std::printf(
      "  CPU a request through HAProxy (1 server): the server %.1f us, HAProxy %.1f us: three servers at "
      "full "
      "speed need HAProxy on about %.1f cores\n",
      median(serverUs[1]), median(proxyUs[1]),
      median(serverUs[1]) > 0 ? 3 * median(proxyUs[1]) / median(serverUs[1]) : 0);
}

void proxyCost() {
  std::printf("\n== The proxy's own cost: GetDataRunner straight to one server and through HAProxy ==\n");
  Cluster c({"--upload-per-minute", "0"});
  if (!c.ok()) return;
  seedRuns(c, 20);
  c.serveWith(1);
  const std::string script = postScript("get", getBody());
  std::vector<double> direct, proxied, directP50, proxiedP50, directP99, proxiedP99;
  for (int round = 0; round < gRounds; ++round) {
    for (int k = 0; k < 2; ++k) {
      const bool viaProxy = (k == 1) != (round % 2 == 1);
      const WrkFigures f =
          wrk(functionUrl(viaProxy ? c.url() : c.instanceUrl(1), "GetDataRunner"), script, 16);
      std::printf("  round %d, %-13s %8.0f requests/s (p50 %.3f ms, p99 %.3f ms)\n", round + 1,
                  viaProxy ? "through proxy:" : "straight:", f.rps, f.p50, f.p99);
      (viaProxy ? proxied : direct).push_back(f.rps);
      (viaProxy ? proxiedP50 : directP50).push_back(f.p50);
      (viaProxy ? proxiedP99 : directP99).push_back(f.p99);
    }
  }
  std::printf(
      "  medians at 16 connections: straight %.0f/s (p50 %.3f ms, p99 %.3f ms), through HAProxy %.0f/s "
      "(p50 %.3f ms, p99 %.3f ms): HAProxy adds %.3f ms at the median\n",
      median(direct), median(directP50), median(directP99), median(proxied), median(proxiedP50),
      median(proxiedP99), median(proxiedP50) - median(directP50));
}

void uploads() {
  std::printf(
      "\n== Uploads acknowledged per second (64 players) beside pgbench's inserts: made-up runs of 40 frames "
      "with the stand-in verifier (what the store takes), and the bot's runs with each server's real "
      "verifier on its core ==\n");
  std::map<int, std::vector<double>> rates, verified;
  std::vector<double> pg;
  {
    Cluster c({"--upload-per-minute", "0", "--request-log", "off"});
    if (!c.ok()) return;
    size_t next = 1'000'000;
    for (int round = 0; round < gRounds; ++round) {
      for (int n : round % 2 ? std::vector<int>{3, 1} : std::vector<int>{1, 3}) {
        c.serveWith(n);
        const double r = uploadsPerSecond(c.url(), 64, next);
        std::printf("  round %d, %d server%s: %7.0f uploads/s\n", round + 1, n, n == 1 ? " " : "s", r);
        rates[n].push_back(r);
      }
      const double p = pgbenchInserts(c.database(), 64);
      std::printf("  round %d, pgbench:   %7.0f single-row inserts/s (64 connections, one commit each)\n",
                  round + 1, p);
      pg.push_back(p);
    }
  }
  const RealRuns real;
  if (real.count() > 0) {
    Cluster c({"--upload-per-minute", "0", "--request-log", "off"}, "", true);
    if (!c.ok()) return;
    size_t next = 0;
    for (int round = 0; round < gRounds; ++round) {
      for (int n : round % 2 ? std::vector<int>{3, 1} : std::vector<int>{1, 3}) {
        c.serveWith(n);
        const double r = uploadsPerSecond(c.url(), 64, next, &real);
        std::printf("  round %d, %d server%s, verified: %7.0f uploads/s\n", round + 1, n, n == 1 ? " " : "s",
                    r);
        verified[n].push_back(r);
      }
    }
  }
  std::printf(
      "  medians: 1 server %.0f/s, 3 servers %.0f/s, pgbench %.0f/s; the bot's runs verified: 1 server "
      "%.0f/s, 3 servers %.0f/s\n",
      median(rates[1]), median(rates[3]), median(pg), median(verified[1]), median(verified[3]));
}

void limits() {
  std::printf(
      "\n== A rate-limited call (GetRun of a cached run) with 3 servers: limits per server, in PostgreSQL, "
      "in an HAProxy stick table ==\n");
  // Limits that never refuse: the figures are what counting costs.
  const std::vector<std::string> generous = {
      "--queries-burst", "1000000", "--queries-per-minute", "1000000", "--upload-per-minute", "0"};
  struct Variant {
    const char* name;
    std::vector<std::string> args;
    std::string frontend;
  };
  std::vector<std::string> local = generous, shared = generous;
  local.insert(local.end(), {"--shared-limits", "off"});
  const std::vector<Variant> variants = {
      {"each server's own", local, ""},
      {"shared in PostgreSQL", shared, ""},
      {"HAProxy stick table", local,
       "    stick-table type ip size 1m expire 60s store http_req_rate(60s)\n"
       "    http-request track-sc0 src if { path_end /GetRun }\n"
       "    http-request deny deny_status 429 if { path_end /GetRun } { sc_http_req_rate(0) gt 100000000 }"},
  };
  std::map<std::string, std::vector<double>> rps, p99;
  for (int round = 0; round < gRounds; ++round) {
    for (size_t k = 0; k < variants.size(); ++k) {
      const Variant& v = variants[round % 2 ? variants.size() - 1 - k : k];
      Cluster c(v.args, v.frontend);
      if (!c.ok()) return;
      Poster p("127.0.7.1");
      p.post(functionUrl(c.url(), "SaveDataRunner"), saveBody(runWithReplyOf(6000, 7), 1));
      for (int i = 1; i <= 3; ++i) p.post(functionUrl(c.instanceUrl(i), "GetRun"), getRunBody(1));  // cached
      const WrkFigures f = wrk(functionUrl(c.url(), "GetRun"), postScript("getrun", getRunBody(1)), 96);
      std::printf("  round %d, %-22s %8.0f requests/s (p50 %.2f ms, p99 %.2f ms, %ld not 2xx)\n", round + 1,
                  (std::string(v.name) + ":").c_str(), f.rps, f.p50, f.p99, f.non2xx);
      rps[v.name].push_back(f.rps);
      p99[v.name].push_back(f.p99);
    }
  }
  for (const Variant& v : variants)
    std::printf("  median %-22s %8.0f requests/s, p99 %.2f ms\n", (std::string(v.name) + ":").c_str(),
                median(rps[v.name]), median(p99[v.name]));
}

}  // namespace

int main(int argc, char** argv) {
  std::string only;
  std::string cores;
  int proxyCores = 5, clientCores = 4;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help") {
      std::printf(
          "usage: bench_cluster [--seconds N] [--rounds N] [--cores LIST] [--proxy-cores N] [--client-cores "
          "N] [--reply-kb N] "
          "[--only scaling|proxy|uploads|limits] [--keep]\n"
          "  --seconds N   each measurement (default 5)\n"
          "  --rounds N    rounds of every figure, taking turns (default 3); medians\n"
          "  --cores LIST  cores to use (taskset list; default this process's, the least busy first):\n"
          "                three for the servers, then HAProxy's and the clients'\n"
          "  --proxy-cores N, --client-cores N   how many of them HAProxy and the clients get (default 5, "
          "4)\n"
          "  --reply-kb N  size of the hand-outs' replies (default 6; the game's own practice run: 33)\n"
          "  --keep        keep the clusters' logs\n");
      return 0;
    }
    if (a == "--seconds" && i + 1 < argc) {
      gSeconds = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--rounds" && i + 1 < argc) {
      gRounds = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--cores" && i + 1 < argc) {
      cores = argv[++i];
    } else if (a == "--only" && i + 1 < argc) {
      only = argv[++i];
    } else if (a == "--proxy-cores" && i + 1 < argc) {
      proxyCores = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--client-cores" && i + 1 < argc) {
      clientCores = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--reply-kb" && i + 1 < argc) {
      gReplyBytes = static_cast<size_t>(std::max(1, std::atoi(argv[++i]))) * 1000;
    } else if (a == "--keep") {
      gKeep = true;
    } else {
      std::fprintf(stderr, "bench_cluster: unknown argument %s (see --help)\n", a.c_str());
      return 2;
    }
  }
  for (const char* tool : {"haproxy", "wrk", "pgbench", "taskset", "psql"}) {
    if (!haveTool(tool)) {
      std::fprintf(stderr, "bench_cluster: %s is not installed\n", tool);
      return 1;
    }
  }
  if (cores.empty()) {
    cpu_set_t set;
    CPU_ZERO(&set);
    sched_getaffinity(0, sizeof set, &set);
    for (int c = 0; c < CPU_SETSIZE; ++c)
      if (CPU_ISSET(c, &set)) gCores.push_back(c);
    gCores = idlestFirst(gCores);
  } else {
    std::stringstream in(cores);
    for (std::string part; std::getline(in, part, ',');) {
      const size_t dash = part.find('-');
      const int lo = std::atoi(part.c_str());
      const int hi = dash == std::string::npos ? lo : std::atoi(part.c_str() + dash + 1);
      for (int c = lo; c <= hi; ++c) gCores.push_back(c);
    }
  }
  if (gCores.size() < 6) {
    std::fprintf(stderr, "bench_cluster: needs 6 cores or more (three servers, HAProxy, clients), has %zu\n",
                 gCores.size());
    return 1;
  }
  // Three servers on a core each; of the rest, HAProxy gets up to --proxy-cores (it should not be
  // what limits three servers) and the clients up to --client-cores.
  for (size_t i = 0; i < 3; ++i) gInstanceCores.push_back(std::to_string(gCores[i]));
  const std::vector<int> rest(gCores.begin() + 3, gCores.end());
  const size_t proxy = std::min<size_t>(static_cast<size_t>(proxyCores), rest.size() / 2);
  gProxyCores = list({rest.begin(), rest.begin() + static_cast<long>(proxy)});
  gProxyThreads = static_cast<int>(proxy);
  const std::vector<int> clients(
      rest.begin() + static_cast<long>(proxy),
      rest.begin() + static_cast<long>(std::min(rest.size(), proxy + static_cast<size_t>(clientCores))));
  gAllClientCores.assign(rest.begin(), rest.begin() + static_cast<long>(proxy + clients.size()));
  gClientCores = list(clients);
  gClientCoreList = clients;
  gClientThreads = static_cast<int>(clients.size());
  std::string tmpl = (fs::temp_directory_path() / "ls-cluster-bench.XXXXXX").string();
  gDir = mkdtemp(tmpl.data());
  curl_global_init(CURL_GLOBAL_DEFAULT);
  std::printf("bench_cluster: servers on cores %s, %s and %s, HAProxy on %s, clients on %s; work folder %s\n",
              gInstanceCores[0].c_str(), gInstanceCores[1].c_str(), gInstanceCores[2].c_str(),
              gProxyCores.c_str(), gClientCores.c_str(), gDir.c_str());
  const std::vector<std::pair<std::string, std::function<void()>>> parts = {
      {"scaling", scaling}, {"proxy", proxyCost}, {"uploads", uploads}, {"limits", limits}};
  int ran = 0;
  for (const auto& [name, run] : parts) {
    if (!only.empty() && only != name) continue;
    run();
    ++ran;
  }
  if (!gKeep) fs::remove_all(gDir);
  std::printf("bench_cluster: measured %d figure%s\n", ran, ran == 1 ? "" : "s");
  return 0;
}
