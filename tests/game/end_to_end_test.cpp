// Whole games without a window, as a player plays them: a runner battle whose run is uploaded,
// then a sniper battle that downloads and hunts it, against a real longshot-server on SQLite;
// the analytics events reach the same store and the server's report counts them. Then the same
// on a fresh machine with no server configured: the game starts its own and stops it again.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "ls/server/run_store.hpp"
#include "ls/testing/test_child.hpp"

namespace {

namespace fs = std::filesystem;

/// A program with this process's environment but the game's and the server's own settings, so
/// that a developer's variables cannot steer the programs under test.
ls::testing::ChildOptions program(std::vector<std::string> args) {
  return {.args = std::move(args), .env = {"SDL_AUDIODRIVER=dummy"}, .dropEnv = {"LONGSHOT_"}};
}

/// Runs a program to its end: its exit status and everything it wrote.
std::pair<int, std::string> run(std::vector<std::string> args) {
  return ls::testing::runToEnd(program(std::move(args)), std::chrono::minutes(10));
}

/// The test's own server: started on a free port, stopped (SIGTERM) at the end; its log shown
/// when the test fails.
class Server {
 public:
  explicit Server(const std::string& db) : p_(program({LONGSHOT_SERVER_EXE, "--port", "0", "--db", db})) {
    if (const int port = p_.waitForListening(std::chrono::seconds(20)))
      url_ = "http://127.0.0.1:" + std::to_string(port) + "/";
  }
  /// Stops it and waits until it is gone and its log is read to the end.
  void stop() { p_.stop(); }
  const std::string& url() const { return url_; }
  std::string log() const { return p_.log(); }

 private:
  ls::testing::TestChild p_;
  std::string url_;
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
