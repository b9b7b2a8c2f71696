// Whole games without a window, as a player plays them: a runner battle whose run is uploaded,
// then a sniper battle that downloads and hunts it, against a real longshot-server on SQLite;
// the analytics events reach the same store and the server's report counts them. Then the same
// on a fresh machine with no server configured: the game starts its own and stops it again.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "ls/server/run_store.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;

/// The environment of this process without the game's and the server's own settings, so that
/// a developer's variables cannot steer the programs under test.
std::vector<std::string> cleanEnvironment() {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "LONGSHOT_", 9) != 0) env.emplace_back(*e);
  env.emplace_back("SDL_AUDIODRIVER=dummy");
  return env;
}

struct Process {
  pid_t pid = -1;
  int out = -1;  // its standard output and error
};

Process start(const std::vector<std::string>& args) {
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
  std::vector<std::string> argStore = args, envStore = cleanEnvironment();
  std::vector<char*> argv, envp;
  for (auto& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);
  Process p;
  if (posix_spawn(&p.pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) p.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  p.out = pipeFds[0];
  return p;
}

/// Runs a program to its end: its exit status and everything it wrote.
std::pair<int, std::string> run(const std::vector<std::string>& args) {
  Process p = start(args);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(p.out, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  ::close(p.out);
  int status = 0;
  ::waitpid(p.pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

/// The test's own server: started on a free port, stopped (SIGTERM) at the end. Its log lines
/// are kept (a thread reads them, so the server never waits on a full pipe).
class Server {
 public:
  explicit Server(const std::string& db) {
    p_ = start({LONGSHOT_SERVER_EXE, "--port", "0", "--db", db});
    reader_ = std::thread([this] {
      char buf[4096];
      ssize_t n;
      while ((n = ::read(p_.out, buf, sizeof buf)) > 0) {
        std::lock_guard lock(mutex_);
        log_.append(buf, static_cast<size_t>(n));
      }
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      std::smatch m;
      const std::string seen = log();
      if (std::regex_search(seen, m, std::regex("listening on [0-9.]+:([0-9]+)"))) {
        url_ = "http://127.0.0.1:" + m[1].str() + "/";
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  ~Server() { stop(); }
  /// Stops it and waits until it is gone and its log is read to the end.
  void stop() {
    if (p_.pid > 0) {
      ::kill(p_.pid, SIGTERM);
      ::waitpid(p_.pid, nullptr, 0);
      p_.pid = -1;
    }
    if (reader_.joinable()) reader_.join();
    if (p_.out >= 0) ::close(p_.out);
    p_.out = -1;
  }
  const std::string& url() const { return url_; }
  std::string log() const {
    std::lock_guard lock(mutex_);
    return log_;
  }

 private:
  Process p_;
  std::string url_;
  std::thread reader_;
  mutable std::mutex mutex_;
  std::string log_;
};

struct Result {
  std::string result, role;
  int ticks = -1;
  bool uploaded = false;
};

/// The game's one line: "result: VICTORY role=runner ticks=123 uploaded=yes".
std::optional<Result> resultLine(const std::string& out) {
  std::smatch m;
  if (!std::regex_search(
          out, m,
          std::regex("result: (VICTORY|DEFEAT) role=(runner|sniper) ticks=([0-9]+) uploaded=(yes|no)")))
    return std::nullopt;
  return Result{m[1], m[2], std::stoi(m[3]), m[4] == "yes"};
}

struct Scratch {
  fs::path dir = fs::temp_directory_path() / ("ls-game-" + std::to_string(::getpid()));
  Scratch() { fs::create_directories(dir); }
  ~Scratch() { fs::remove_all(dir); }
};

/// Runner games on seeds 1, 2, ... until the bot reaches the finish (the computer sniper wins
/// most battles); the winning result and how many games it took.
std::pair<std::optional<Result>, int> playUntilARunIsUploaded(const std::vector<std::string>& extra) {
  for (int seed = 1; seed <= 80; ++seed) {
    std::vector<std::string> args = {LONGSHOT_GAME_EXE, "--headless", "--bot",
                                     "runner",          "--seed",     std::to_string(seed)};
    args.insert(args.end(), extra.begin(), extra.end());
    const auto [status, out] = run(args);
    EXPECT_EQ(status, 0) << out;
    const auto r = resultLine(out);
    EXPECT_TRUE(r) << out;
    if (!r) return {std::nullopt, seed};
    if (r->result == "VICTORY") {
      EXPECT_TRUE(r->uploaded) << out;
      return {r, seed};
    }
    EXPECT_FALSE(r->uploaded) << "a lost run is not uploaded";
  }
  return {std::nullopt, 80};
}

TEST(EndToEnd, TheRunnersRunIsStoredTheSniperHuntsItAndTheReportCountsTheBattles) {
  Scratch s;
  const std::string db = "sqlite:" + (s.dir / "store.sqlite").string();
  Server server(db);
  ASSERT_FALSE(server.url().empty()) << "the server did not start";
  const std::vector<std::string> extra = {"--server", server.url(), "--data", (s.dir / "player").string()};

  const auto [runner, games] = playUntilARunIsUploaded(extra);
  ASSERT_TRUE(runner) << "the runner bot never reached the finish";
  EXPECT_EQ(runner->role, "runner");

  std::vector<std::string> args = {LONGSHOT_GAME_EXE, "--headless", "--bot", "sniper", "--seed", "1"};
  args.insert(args.end(), extra.begin(), extra.end());
  const auto [status, out] = run(args);
  ASSERT_EQ(status, 0) << out;
  const auto sniper = resultLine(out);
  ASSERT_TRUE(sniper) << out;
  EXPECT_EQ(sniper->role, "sniper");
  EXPECT_FALSE(sniper->uploaded);
  // A replayed run the sniper lets through reaches the finish at the very tick it was recorded
  // with; either way the server handed out the stored run, not its seed run.
  if (sniper->result == "DEFEAT") {
    EXPECT_EQ(sniper->ticks, runner->ticks) << "the sniper hunted another run";
  }
  server.stop();
  EXPECT_TRUE(std::regex_search(server.log(), std::regex("GetDataRunner 200 [^\n]* run [0-9]+")))
      << server.log();

  {
    auto store = ls::server::openRunStore(db);
    ASSERT_TRUE(store);
    EXPECT_EQ(store->count(), 1) << "one finished run was uploaded";
  }
  const auto [reported, report] = run({LONGSHOT_SERVER_EXE, "report", "--db", db});
  ASSERT_EQ(reported, 0) << report;
  const std::string battles = std::to_string(games) + (games == 1 ? " battle" : " battles");
  const int losses = games - 1;
  EXPECT_NE(report.find("runner: 1 win, " + std::to_string(losses) + (losses == 1 ? " loss" : " losses") +
                        " (" + battles + " started)"),
            std::string::npos)
      << report;
  EXPECT_NE(report.find(sniper->result == "VICTORY" ? "sniper: 1 win, 0 losses (1 battle started)"
                                                    : "sniper: 0 wins, 1 loss (1 battle started)"),
            std::string::npos)
      << report;
}

TEST(EndToEnd, OnAFreshMachineTheGameStartsItsOwnServerAndStopsItWhenItQuits) {
  Scratch s;
  const std::string data = (s.dir / "player").string();
  const auto [runner, games] = playUntilARunIsUploaded({"--data", data});
  ASSERT_TRUE(runner) << "the runner bot never reached the finish";
  const fs::path local = s.dir / "player" / "local-server";
  EXPECT_TRUE(fs::exists(local / "runs.sqlite"));
  EXPECT_FALSE(fs::exists(local / "server.json")) << "the server was not stopped";

  const auto [status, out] = run({LONGSHOT_GAME_EXE, "--headless", "--bot", "sniper", "--data", data});
  ASSERT_EQ(status, 0) << out;
  const auto sniper = resultLine(out);
  ASSERT_TRUE(sniper) << out;
  // A player alone hunts the runs of this very machine.
  if (sniper->result == "DEFEAT") {
    EXPECT_EQ(sniper->ticks, runner->ticks);
  }
  auto store = ls::server::openRunStore("sqlite:" + (local / "runs.sqlite").string());
  ASSERT_TRUE(store);
  EXPECT_EQ(store->count(), 1);
  EXPECT_FALSE(fs::exists(local / "server.json"));
}

}  // namespace
