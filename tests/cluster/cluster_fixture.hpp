#pragma once
// A cluster of real processes for the tests (scripts/cluster.sh): PostgreSQL, three servers and
// HAProxy in front, in a folder of the test's own, and clients that talk to it as the game
// does, from addresses of their own.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "front_fixture.hpp"
#include "ls/server/sample_runs.hpp"
#include "ls/server/validation.hpp"
#include "ls/wire/codec.hpp"
#include "ls/wire/records.hpp"
#include "ls/wire/replay.hpp"

namespace ls::cluster::test {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

inline bool haveProgram(const char* name) {
  return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

/// A keep-alive HTTP client from one local address (any of 127.0.0.0/8), reading the instance
/// HAProxy sent it to.
class Client {
 public:
  explicit Client(const std::string& from) : curl_(curl_easy_init()), interface_("host!" + from) {
    curl_easy_setopt(curl_, CURLOPT_INTERFACE, interface_.c_str());
    curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl_, CURLOPT_TIMEOUT_MS, 10000L);
    curl_easy_setopt(curl_, CURLOPT_CONNECTTIMEOUT_MS, 2000L);
    curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, &Client::collect);
    curl_easy_setopt(curl_, CURLOPT_HEADERFUNCTION, &Client::header);
  }
  ~Client() {
    curl_slist_free_all(headers_);
    curl_easy_cleanup(curl_);
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  /// A header field sent with every request from now on ("X-Forwarded-For: ...").
  void addHeader(const std::string& field) {
    headers_ = curl_slist_append(headers_, field.c_str());
    curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, headers_);
  }

  struct Response {
    bool transportOk = false;
    long status = 0;
    std::string body;
    std::string instance;  // X-Longshot-Instance: the server that answered through HAProxy
  };

  Response post(const std::string& url, const std::string& body) {
    Response r;
    curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl_, CURLOPT_POST, 1L);
    curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &r.body);
    curl_easy_setopt(curl_, CURLOPT_HEADERDATA, &r.instance);
    r.transportOk = curl_easy_perform(curl_) == CURLE_OK;
    curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &r.status);
    return r;
  }

  std::string get(const std::string& url) {
    std::string body, instance;
    curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl_, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(curl_, CURLOPT_HEADERDATA, &instance);
    return curl_easy_perform(curl_) == CURLE_OK ? body : std::string();
  }

 private:
  static size_t collect(char* p, size_t size, size_t n, void* user) {
    static_cast<std::string*>(user)->append(p, size * n);
    return size * n;
  }
  static size_t header(char* p, size_t size, size_t n, void* user) {
    std::string_view line(p, size * n);
    constexpr std::string_view kName = "x-longshot-instance:";
    if (line.size() > kName.size() && strncasecmp(line.data(), kName.data(), kName.size()) == 0) {
      line.remove_prefix(kName.size());
      while (!line.empty() && (line.front() == ' ' || line.back() == '\n' || line.back() == '\r')) {
        if (line.front() == ' ')
          line.remove_prefix(1);
        else
          line.remove_suffix(1);
      }
      *static_cast<std::string*>(user) = std::string(line);
    }
    return size * n;
  }
  CURL* curl_;
  std::string interface_;
  curl_slist* headers_ = nullptr;
};

/// What a reply to one of the game's calls said: the HTTP status and the reply's error code
/// (-1 when the body is no encoded reply).
struct Outcome {
  bool transportOk = false;
  long status = 0;
  int errorCode = -1;
  std::string errorMessage, data, instance;
  bool ok() const { return transportOk && status == 200 && errorCode == 0; }
};

/// The cluster's processes, from scripts/cluster.sh in a folder of the test's own.
class Cluster {
 public:
  /// Starts `instances` servers with `serverArgs` on a fresh schema of LONGSHOT_TEST_PG_URL, or
  /// on a throwaway PostgreSQL of the cluster's own without one. `error` says why it did not.
  /// With `ownDatabase`, always the throwaway one (which the test may stop and freeze).
  Cluster(int instances, const std::vector<std::string>& serverArgs, std::string& error,
          bool ownDatabase = false) {
    folder_ = dir_.path() + "/cluster";
    std::string cmd = script() + " start --dir '" + folder_ + "' --instances " + std::to_string(instances) +
                      " --check-ms 200 --server '" LONGSHOT_SERVER_EXE "'";
    if (!ownDatabase) schema_ = std::make_unique<server::test::PgSchema>();
    if (schema_ && !schema_->url().empty()) cmd += " --db '" + schema_->url() + "'";
    cmd += " --";
    for (const std::string& a : serverArgs) cmd += " '" + a + "'";
    if (!run(cmd, &error)) return;
    std::ifstream in(folder_ + "/cluster.env");
    std::string line;
    while (std::getline(in, line)) {
      const size_t eq = line.find('=');
      if (eq == std::string::npos) continue;
      std::string value;
      // Shell quoting as printf %q writes it: backslashes before specials, or '' when empty.
      for (size_t i = eq + 1; i < line.size(); ++i) {
        if (line[i] == '\\' && i + 1 < line.size())
          value += line[++i];
        else if (line[i] != '\'')
          value += line[i];
      }
      env_[line.substr(0, eq)] = value;
    }
    started_ = !url().empty();
    if (!started_) error = "no cluster.env in " + folder_;
  }

  ~Cluster() {
    if (frozen_) signalDatabase(SIGCONT);
    if (started_ && ::testing::Test::HasFailure()) {
      // What the processes said, beside the failure.
      for (const char* log : {"haproxy.log", "instance-1.log", "instance-2.log", "instance-3.log"}) {
        std::ifstream in(folder_ + "/" + log);
        std::string all((std::istreambuf_iterator<char>(in)), {});
        if (all.size() > 4000) all = "..." + all.substr(all.size() - 4000);
        std::cerr << "--- " << log << " ---\n" << all << "\n";
      }
    }
    run(script() + " stop --dir '" + folder_ + "'", nullptr);
  }
  Cluster(const Cluster&) = delete;
  Cluster& operator=(const Cluster&) = delete;

  bool started() const { return started_; }
  std::string value(const std::string& name) const {
    auto it = env_.find(name);
    return it == env_.end() ? std::string() : it->second;
  }
  /// Through HAProxy.
  std::string url() const { return value("LONGSHOT_CLUSTER_URL"); }
  std::string instanceUrl(int i) const {
    return "http://127.0.0.1:" + value("LONGSHOT_CLUSTER_PORT_" + std::to_string(i));
  }
  std::string database() const { return value("LONGSHOT_CLUSTER_PG_URL"); }

  /// `scripts/cluster.sh instance I start|stop|kill`; false (with a failure) when it failed.
  bool instance(int i, const std::string& action) {
    std::string error;
    const bool ok =
        run(script() + " instance " + std::to_string(i) + " " + action + " --dir '" + folder_ + "'", &error);
    EXPECT_TRUE(ok) << error;
    return ok;
  }

  /// Sends `sig` to every process of the cluster's own PostgreSQL (SIGSTOP: a database that
  /// answers nothing, as behind a partition; SIGCONT: back).
  void signalDatabase(int sig) {
    std::ifstream state(folder_ + "/pg.state");
    std::string pgFolder;
    std::getline(state, pgFolder);
    std::ifstream pidFile(pgFolder + "/data/postmaster.pid");
    pid_t postmaster = 0;
    pidFile >> postmaster;
    ASSERT_GT(postmaster, 0) << "no PostgreSQL of the cluster's own";
    frozen_ = sig == SIGSTOP ? postmaster : 0;
    kill(postmaster, sig);
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
      const pid_t pid = std::atoi(e.path().filename().c_str());
      if (pid <= 0) continue;
      std::ifstream stat(e.path() / "stat");
      std::string text((std::istreambuf_iterator<char>(stat)), {});
      const size_t close = text.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(text.substr(close + 1));
      char st = 0;
      pid_t parent = 0;
      rest >> st >> parent;
      if (parent == postmaster) kill(pid, sig);
    }
  }

  /// Processes of the verifier program that server `i` started (its own pool).
  int verifierProcesses(int i) const {
    const pid_t server = std::atoi(value("LONGSHOT_CLUSTER_PID_" + std::to_string(i)).c_str());
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
      const pid_t pid = std::atoi(e.path().filename().c_str());
      if (pid <= 0) continue;
      std::ifstream stat(e.path() / "stat");
      std::string text((std::istreambuf_iterator<char>(stat)), {});
      const size_t open = text.find('('), close = text.rfind(')');
      if (open == std::string::npos || close == std::string::npos) continue;
      std::istringstream rest(text.substr(close + 1));
      char st = 0;
      pid_t parent = 0;
      rest >> st >> parent;
      n += parent == server && text.substr(open + 1, close - open - 1) == "longshot-verify";
    }
    return n;
  }

  /// HAProxy's view of server `i`: UP, DOWN, "UP 1/2" ...
  std::string proxyStatus(int i) {
    for (const auto& row : proxyRows())
      if (row.at("svname") == "s" + std::to_string(i)) return row.at("status");
    return {};
  }

  /// HAProxy's total of a backend counter (wretr: retries, wredis: redispatches).
  long proxyCounter(const std::string& column) {
    for (const auto& row : proxyRows())
      if (row.at("svname") == "BACKEND") return row.count(column) ? std::atol(row.at(column).c_str()) : -1;
    return -1;
  }

  /// The rows of HAProxy's statistics for the servers' backend, by column name.
  std::vector<std::map<std::string, std::string>> proxyRows() {
    Client c("127.0.0.1");
    std::istringstream csv(c.get(value("LONGSHOT_CLUSTER_STATS_URL")));
    std::string header, line;
    std::getline(csv, header);
    std::vector<std::string> names;
    std::stringstream h(header.substr(std::min(header.size(), header.find_first_not_of("# "))));
    for (std::string n; std::getline(h, n, ',');) names.push_back(n);
    std::vector<std::map<std::string, std::string>> rows;
    while (std::getline(csv, line)) {
      std::map<std::string, std::string> row;
      std::stringstream l(line);
      size_t k = 0;
      for (std::string v; std::getline(l, v, ',') && k < names.size(); ++k) row[names[k]] = v;
      if (row["pxname"] == "longshot_servers") rows.push_back(std::move(row));
    }
    return rows;
  }

  /// One call of the game's, `json` encoded as the game posts it, to `base` (the proxy, or a server).
  template <class Reply = longshot::ExDataBase>
  static Outcome call(Client& client, const std::string& base, const char* function,
                      const std::string& json) {
    const Client::Response r = client.post(base + "/Server/WebService/main.asmx/" + function,
                                           wire::encodeRequestBody(wire::Aes(), json));
    Outcome o{r.transportOk, r.status, -1, {}, {}, r.instance};
    auto text = wire::Aes().Decrypt(r.body, true);
    if (!text.ok() || !text.value->has_value()) return o;
    auto reply = ls::json::fromText<Reply>(**text.value);
    if (!reply.ok() || !reply.record) return o;
    o.errorCode = static_cast<int>(reply.record->ErrorCode);
    o.errorMessage = reply.record->ErrorMessage.value_or("");
    if constexpr (requires { reply.record->data; }) o.data = reply.record->data.value_or("");
    return o;
  }

 private:
  static std::string script() { return "'" LONGSHOT_SOURCE_DIR "/scripts/cluster.sh'"; }
  bool run(const std::string& cmd, std::string* error) const {
    const std::string out = dir_.path() + "/script.out";
    if (std::system((cmd + " >'" + out + "' 2>&1").c_str()) == 0) return true;
    if (error) {
      std::ifstream in(out);
      *error = cmd + ":\n" + std::string((std::istreambuf_iterator<char>(in)), {});
    }
    return false;
  }

  server::test::TempDir dir_;
  std::unique_ptr<server::test::PgSchema> schema_;
  std::string folder_;
  std::map<std::string, std::string> env_;
  bool started_ = false;
  pid_t frozen_ = 0;
};

/// Real runs of the runner bot (the cover route, no sniper: each reaches the finish), recorded once
/// per test program by longshot-sim, and as many distinct runs as asked made from them by starting
/// them later by whole ticks: a runner who waited at the start, whom the verifiers still see
/// finish. Each run is given as the server stores it (validateRun's canonical text).
class RealRuns {
 public:
  static const RealRuns& get() {
    static const RealRuns runs;
    return runs;
  }
  bool ok() const { return !bases_.empty(); }
  /// Distinct for every k below count().
  std::string run(size_t k) const {
    longshot::ReplayData r = bases_[k % bases_.size()];
    const int32_t shift = static_cast<int32_t>(k / bases_.size());
    for (auto& f : r.frames) f.tick += shift;
    return server::validateRun(longshot::ToReplayText(r)).canonical;
  }
  /// A battle's ticks end at 4600; the cover route finishes near 3050.
  size_t count() const { return bases_.size() * 1400; }

 private:
  RealRuns() {
    server::test::TempDir dir;
    for (int seed = 1; seed <= 4; ++seed) {
      const std::string file = dir.path() + "/run" + std::to_string(seed) + ".json";
      const std::string cmd = "'" LONGSHOT_SIM_EXE "' record --seed " + std::to_string(seed) +
                              " --no-sniper --route covers --out '" + file + "' >/dev/null 2>&1";
      if (std::system(cmd.c_str()) != 0) continue;
      std::ifstream in(file);
      const std::string text((std::istreambuf_iterator<char>(in)), {});
      auto read = longshot::ReadReplayText(text);
      if (read.ok() && read.record) bases_.push_back(*read.record);
    }
  }
  std::vector<longshot::ReplayData> bases_;
};

/// The SHA-256 (hex) of every run in the cluster's store.
inline std::set<std::string> storedHashes(const std::string& database) {
  std::set<std::string> out;
  PGconn* c = PQconnectdb(database.c_str());
  if (PQstatus(c) == CONNECTION_OK) {
    PGresult* r = PQexec(c, "SELECT encode(hash, 'hex') FROM runs");
    if (PQresultStatus(r) == PGRES_TUPLES_OK)
      for (int i = 0; i < PQntuples(r); ++i) out.insert(PQgetvalue(r, i, 0));
    else
      ADD_FAILURE() << PQerrorMessage(c);
    PQclear(r);
  } else {
    ADD_FAILURE() << PQerrorMessage(c);
  }
  PQfinish(c);
  return out;
}

}  // namespace ls::cluster::test
