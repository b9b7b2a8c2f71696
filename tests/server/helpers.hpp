#pragma once
// Shared pieces of the server tests: request bodies, a temporary folder, a throwaway
// PostgreSQL schema, a libcurl form-posting client, a raw socket client for misbehaving
// peers and the real server as a child process. Sample runs come from ls/server/sample_runs.hpp.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ls/server/sample_runs.hpp"
#include "ls/testing/raw_connection.hpp"
#include "ls/testing/test_child.hpp"
#include "ls/wire/codec.hpp"
#include "ls/wire/records.hpp"
#include "ls/wire/replay.hpp"

namespace ls::server::test {

inline std::string saveRequestJson(const std::string& run, int64_t gid = 0, int32_t version = 16) {
  longshot::SaveDataRunnerRequest r;
  r.GID = gid;
  r.GameVersion = version;
  r.data = run;
  return ls::json::toText(r);
}

inline std::string getRequestJson(int64_t gid = 0, int32_t version = 16) {
  longshot::RequestBase r;
  r.GID = gid;
  r.GameVersion = version;
  return ls::json::toText(r);
}

/// Decodes an encoded reply body into reply record T; fails the test when it cannot.
template <class T>
T decodeReply(std::string_view body, const ls::wire::Aes& aes = ls::wire::Aes()) {
  auto text = aes.Decrypt(body, true);
  EXPECT_TRUE(text.ok()) << text.error;
  if (!text.ok() || !text.value->has_value()) return T{};
  auto r = ls::json::fromText<T>(**text.value);
  EXPECT_TRUE(r.ok() && r.record) << r.error;
  return r.record ? *r.record : T{};
}

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "ls-server-test.XXXXXX").string();
    path_ = mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

/// A fresh schema in the PostgreSQL server named by LONGSHOT_TEST_PG_URL, dropped at the
/// end. `url()` is empty when the variable is unset.
class PgSchema {
 public:
  PgSchema() {
    const char* base = std::getenv("LONGSHOT_TEST_PG_URL");
    if (!base || !*base) return;
    static std::atomic<int> counter{0};
    schema_ = "ls_test_" + std::to_string(getpid()) + "_" + std::to_string(counter++) + "_" +
              std::to_string(std::random_device{}() % 100000);
    base_ = base;
    if (!exec("CREATE SCHEMA " + schema_)) {
      schema_.clear();
      return;
    }
    url_ = base_ + (base_.find('?') == std::string::npos ? "?" : "&") + "options=-csearch_path%3D" + schema_;
  }
  ~PgSchema() {
    if (!schema_.empty()) exec("DROP SCHEMA " + schema_ + " CASCADE");
  }
  PgSchema(const PgSchema&) = delete;
  PgSchema& operator=(const PgSchema&) = delete;
  const std::string& url() const { return url_; }
  static constexpr const char* kSkipMessage =
      "LONGSHOT_TEST_PG_URL is unset: PostgreSQL tests skipped (source scripts/pg-throwaway.sh start)";

 private:
  bool exec(const std::string& sql) {
    PGconn* c = PQconnectdb(base_.c_str());
    bool ok = PQstatus(c) == CONNECTION_OK;
    if (ok) {
      PQsetNoticeProcessor(
          c, [](void*, const char*) {}, nullptr);
      PGresult* r = PQexec(c, sql.c_str());
      ok = PQresultStatus(r) == PGRES_COMMAND_OK;
      if (!ok) ADD_FAILURE() << PQerrorMessage(c);
      PQclear(r);
    } else {
      ADD_FAILURE() << "cannot reach LONGSHOT_TEST_PG_URL: " << PQerrorMessage(c);
    }
    PQfinish(c);
    return ok;
  }
  std::string base_, schema_, url_;
};

/// A form-posting HTTP client on libcurl, one connection kept alive. `from` is the local
/// address to connect from (any of 127.0.0.0/8 works on loopback), to act as another client.
class Client {
 public:
  explicit Client(const std::string& from = {}) : curl_(curl_easy_init()) {
    if (!from.empty()) {
      interface_ = "host!" + from;
      curl_easy_setopt(curl_, CURLOPT_INTERFACE, interface_.c_str());
    }
    curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl_, CURLOPT_TIMEOUT_MS, 10000L);
    curl_easy_setopt(curl_, CURLOPT_CONNECTTIMEOUT_MS, 2000L);
    curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, &Client::collect);
  }
  ~Client() { curl_easy_cleanup(curl_); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  struct Response {
    bool transportOk = false;
    long status = 0;
    std::string body;
    std::string contentType;
  };

  Response post(const std::string& url, const std::string& body) {
    curl_easy_setopt(curl_, CURLOPT_POST, 1L);
    curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    return perform(url);
  }
  Response get(const std::string& url) {
    curl_easy_setopt(curl_, CURLOPT_HTTPGET, 1L);
    return perform(url);
  }

 private:
  static size_t collect(char* p, size_t size, size_t n, void* user) {
    static_cast<std::string*>(user)->append(p, size * n);
    return size * n;
  }
  Response perform(const std::string& url) {
    Response r;
    curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &r.body);
    r.transportOk = curl_easy_perform(curl_) == CURLE_OK;
    curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &r.status);
    char* ct = nullptr;
    if (curl_easy_getinfo(curl_, CURLINFO_CONTENT_TYPE, &ct) == CURLE_OK && ct) r.contentType = ct;
    return r;
  }
  CURL* curl_;
  std::string interface_;
};

using ls::testing::RawConnection;

/// The HTTP status of the first response in `text`, 0 when there is none.
inline int statusOf(const std::string& text) {
  if (!text.starts_with("HTTP/1.1 ") || text.size() < 12) return 0;
  return std::atoi(text.c_str() + 9);
}

/// The arguments with the stand-in verifier (one process) unless they name a verifier: the runs
/// of sample_runs.hpp are no runs of the level, which the real one would refuse.
inline std::vector<std::string> withStandInVerifier(std::vector<std::string> args) {
#ifdef LONGSHOT_FAKE_VERIFIER
  if (std::find(args.begin(), args.end(), "--verifier") == args.end())
    args.insert(args.end(), {"--verifier", LONGSHOT_FAKE_VERIFIER, "--verifiers", "1"});
#endif
  return args;
}

/// The real longshot-server as a child process (with the stand-in verifier unless `args` name
/// another); waits for its "listening on" line. Its standard error (the log lines) is appended
/// to `logPath`; its output is shown when the test fails.
class ServerProcess {
 public:
  explicit ServerProcess(std::vector<std::string> args, const std::string& logPath) {
    args = withStandInVerifier(std::move(args));
    args.insert(args.begin(), LONGSHOT_SERVER_EXE);
    if (child_.start({.args = std::move(args), .stderrPath = logPath})) port_ = child_.waitForListening();
  }

  int port() const { return port_; }
  pid_t pid() const { return child_.pid(); }

  /// Sends SIGTERM and waits at most `timeout` for the exit. Returns the exit status, or -1
  /// when the process had to be killed (or was not a clean exit).
  int terminate(std::chrono::milliseconds timeout) {
    if (child_.pid() <= 0) return -1;
    const int status = child_.stop(timeout);
    return child_.exitedNormally() ? status : -1;
  }

  void killHard() { child_.kill(); }

 private:
  ls::testing::TestChild child_;
  int port_ = 0;
};

/// Runs longshot-server with `args` to its end; returns its exit status and its output
/// (standard output and error together).
inline std::pair<int, std::string> runServerOnce(std::vector<std::string> args) {
  args = withStandInVerifier(std::move(args));
  args.insert(args.begin(), LONGSHOT_SERVER_EXE);
  return ls::testing::runToEnd({.args = std::move(args)});
}

/// Raises the limit on open files to its hard limit; returns the limit now in force.
inline size_t raiseOpenFiles() {
  rlimit r{};
  if (getrlimit(RLIMIT_NOFILE, &r) != 0) return 1024;
  if (r.rlim_cur < r.rlim_max) {
    r.rlim_cur = r.rlim_max;
    setrlimit(RLIMIT_NOFILE, &r);
  }
  getrlimit(RLIMIT_NOFILE, &r);
  return static_cast<size_t>(r.rlim_cur);
}

}  // namespace ls::server::test
