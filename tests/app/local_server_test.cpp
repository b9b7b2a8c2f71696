// The local server: started in the background on first need, found by a second game, stopped
// with the last one, and gone by itself once every game that used it is gone; a record that
// names anything but this folder's server (a reused pid, an operator's own server, a server of
// another store) is neither trusted nor, unless it is this folder's, stopped; a server that died
// is reaped and replaced; an unwritable folder is a problem in words. Runs the real
// longshot-server (skipped when it is not built).
//
// A crashed game is this very program started as a game (see playAGame) and killed with
// SIGKILL.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "ls/app/local_server.hpp"
#include "ls/core/lock_files.hpp"
#include "ls/core/log.hpp"
#include "ls/testing/test_child.hpp"

namespace ls::app {
namespace {

namespace fs = std::filesystem;
using State = LocalServerStatus::State;

// --- a game in a process of its own ----------------------------------------------------------

/// Uses the local server of `folder` as a game does, says so on one line, and waits for SIGTERM
/// (the player quits: it releases the server) or SIGKILL (a crash).
int playAGame(const char* folder, const char* program) {
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &term, nullptr);  // before the worker thread starts
  LocalServer game({.folder = folder, .program = program ? program : ""});
  const LocalServerStatus s = game.wait(60);
  std::printf("game: %s pid %d\n", s.state == State::Ready ? s.url.c_str() : "failed", s.pid);
  std::fflush(stdout);
  int sig = 0;
  sigwait(&term, &sig);
  game.release();
  return 0;
}

// Started with LS_TEST_GAME_FOLDER set, this program is one of the games, not the tests.
[[maybe_unused]] const int kPlaysAGame = [] {
  if (const char* folder = std::getenv("LS_TEST_GAME_FOLDER"))
    std::exit(playAGame(folder, std::getenv("LS_TEST_GAME_SERVER")));
  return 0;
}();

bool running(int pid) {
  return ls::testing::processRunning(pid);
}

/// Waits (generously: a loaded machine) until `done` holds.
bool eventually(const std::function<bool()>& done, double seconds = 30) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

class LocalServerTest : public ::testing::Test {
 public:
  void SetUp() override {
#ifndef LONGSHOT_SERVER_EXE
    GTEST_SKIP() << "longshot-server is not built";
#else
    o.program = LONGSHOT_SERVER_EXE;
#endif
    fs::remove_all(dir);
    fs::create_directories(dir);
    o.folder = (dir / "local-server").string();
  }
  void TearDown() override {
    if (HasFailure()) {
      std::ifstream in(o.folder + "/server.log");
      std::cerr << "--- " << o.folder << "/server.log:\n" << in.rdbuf() << "\n--- log:\n" << logText();
    }
    fs::remove_all(dir);
  }
  std::string logText() const {
    std::string all;
    for (const auto& l : log.lines()) all += l.text + "\n";
    return all;
  }

  /// A game in a process of its own, once it uses the server: its pid, and the server's pid.
  struct Game {
    std::unique_ptr<ls::testing::TestChild> process;
    std::string url;
    int server = 0;
  };
  Game startAGame() {
    Game g;
    g.process = std::make_unique<ls::testing::TestChild>(ls::testing::ChildOptions{
        .args = {fs::read_symlink("/proc/self/exe").string()},
        .env = {"LS_TEST_GAME_FOLDER=" + o.folder, "LS_TEST_GAME_SERVER=" + o.program}});
    // "game: URL pid P"
    const auto line = g.process->waitForLine("game: ", ls::testing::Seconds(60));
    EXPECT_TRUE(line) << "the game did not say it uses a server";
    if (line) {
      std::istringstream words(line->text.substr(line->text.find("game: ") + 6));
      std::string pid;
      words >> g.url >> pid >> g.server;
    }
    return g;
  }

  /// A real longshot-server of our own (an operator's, say) on its own store.
  std::unique_ptr<ls::testing::TestChild> ownServer(std::vector<std::string> before = {}) {
    std::vector<std::string> args = std::move(before);
    for (const std::string& a : {o.program, std::string("--port"), std::string("0"), std::string("--db"),
                                 "sqlite:" + (dir / "operator.sqlite").string()})
      args.push_back(a);
    return std::make_unique<ls::testing::TestChild>(ls::testing::ChildOptions{.args = std::move(args)});
  }

  void writeRecord(int pid, int port) {
    fs::create_directories(o.folder);
    std::ofstream(o.folder + "/server.json") << "{\"pid\": " << pid << ", \"port\": " << port << "}";
  }

  fs::path dir = fs::temp_directory_path() / ("ls-local-" + std::to_string(::getpid()));
  LocalServerOptions o;
  ls::log::Capture log;
};

// --- one process ----------------------------------------------------------------------------

TEST_F(LocalServerTest, TheFirstGameStartsItASecondFindsItAndTheLastToLeaveStopsIt) {
  LocalServer first(o);
  const std::string url = first.ensure();
  ASSERT_FALSE(url.empty());
  EXPECT_EQ(url.rfind("http://127.0.0.1:", 0), 0u);
  EXPECT_TRUE(first.startedHere());
  const int pid = first.pid();
  EXPECT_TRUE(running(pid));
  EXPECT_EQ(first.ensure(), url) << "asked again: the same server";
  EXPECT_TRUE(fs::exists(o.folder + "/runs.sqlite"));

  LocalServer second(o);
  EXPECT_EQ(second.ensure(), url);
  EXPECT_FALSE(second.startedHere());
  EXPECT_EQ(second.pid(), pid);

  first.release();
  EXPECT_TRUE(running(pid)) << "the second game still uses it";
  second.release();
  EXPECT_TRUE(eventually([&] { return !running(pid); })) << "the last one out stops it";
  EXPECT_TRUE(log.contains("stopped process " + std::to_string(pid)));
  EXPECT_FALSE(fs::exists(o.folder + "/server.json"));
  EXPECT_TRUE(fs::is_empty(o.folder + "/games")) << "no game lock left";
}

TEST_F(LocalServerTest, ItStartsInTheBackgroundAndTheGameGoesOnMeanwhile) {
  // A server that waits for a gate before it starts: until then the game only knows it starts.
  const fs::path gate = dir / "gate", slow = dir / "slow-server";
  std::ofstream(slow) << "#!/bin/sh\nwhile [ ! -e '" << gate.string() << "' ]; do sleep 0.02; done\nexec '"
                      << o.program << "' \"$@\"\n";
  fs::permissions(slow, fs::perms::owner_all);
  o.program = slow.string();
  LocalServer game(o);
  game.start();  // returns at once
  EXPECT_EQ(game.status().state, State::Starting);
  EXPECT_EQ(game.status().url, "");
  std::ofstream(gate) << "open";
  const LocalServerStatus s = game.wait(60);
  EXPECT_EQ(s.state, State::Ready) << s.problem;
  EXPECT_EQ(s.url.rfind("http://127.0.0.1:", 0), 0u);
}

TEST_F(LocalServerTest, ProblemsAreSaidInWordsAndOnce) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    const char* told;    // the player, in the notice
    const char* logged;  // the log, with where and why
  } cases[] = {
      {"an unwritable data folder",
       [&] {
         std::ofstream(dir / "file")
             << "x";  // a file where the folder would go: even root cannot write there
         o.folder = (dir / "file" / "local-server").string();
       },
       "The data folder cannot be written", "(Not a directory)"},
      {"no server program", [&] { o.program = (dir / "no-such-server").string(); }, "server is missing",
       "no server program at"},
  };
  for (const Case& c : cases) {
    SetUp();
    log.clear();
    c.arrange();
    LocalServer game(o);
    EXPECT_EQ(game.ensure(), "") << c.what;
    const LocalServerStatus s = game.status();
    EXPECT_EQ(s.state, State::Failed) << c.what;
    EXPECT_NE(s.problem.find(c.told), std::string::npos) << c.what << ": " << s.problem;
    EXPECT_LE(s.problem.size(), 60u) << c.what << ": one line of the window";
    EXPECT_EQ(log.count(c.logged), 1u) << c.what << ": one line\n" << logText();
  }
}

TEST_F(LocalServerTest, AServerThatDiedIsReapedAndAnotherStarted) {
  LocalServer game(o);
  const std::string url = game.ensure();
  ASSERT_FALSE(url.empty());
  const int first = game.pid();
  ::kill(first, SIGKILL);
  ASSERT_TRUE(eventually([&] { return game.pid() != first && game.status().state == State::Ready; }))
      << "no other server";
  EXPECT_TRUE(running(game.pid()));
  EXPECT_FALSE(fs::exists("/proc/" + std::to_string(first))) << "the dead one was left unreaped";
  EXPECT_TRUE(log.contains("process " + std::to_string(first) + " ended (signal 9)"));
  const int second = game.pid();
  game.release();
  EXPECT_TRUE(eventually([&] { return !running(second); }));
}

// --- other processes -------------------------------------------------------------------------

TEST_F(LocalServerTest, ACrashedGameLeavesNothingRunningAndNothingThatMisleadsTheNext) {
  Game crashed = startAGame();
  ASSERT_TRUE(running(crashed.server));
  // A second game in another process keeps it: the first one's crash does not stop it.
  Game other = startAGame();
  EXPECT_EQ(other.server, crashed.server);
  crashed.process->kill();
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // two checks of the server's
  EXPECT_TRUE(running(crashed.server)) << "the other game still uses it";
  other.process->kill();
  EXPECT_TRUE(eventually([&] { return !running(crashed.server); })) << "it outlived every game";
  EXPECT_TRUE(fs::exists(o.folder + "/server.json")) << "the crash left its record";
  EXPECT_TRUE(fs::is_empty(o.folder + "/games")) << "the server removed the locks of the dead games";

  LocalServer next(o);
  ASSERT_FALSE(next.ensure().empty());
  EXPECT_TRUE(next.startedHere());
  EXPECT_NE(next.pid(), crashed.server);
}

TEST_F(LocalServerTest, AGameThatQuitsStopsTheServerItShared) {
  Game a = startAGame(), b = startAGame();
  ASSERT_EQ(a.server, b.server);
  EXPECT_EQ(a.process->stop(), 0);
  EXPECT_TRUE(running(b.server));
  EXPECT_EQ(b.process->stop(), 0);
  EXPECT_TRUE(b.process->log().find("stopped process " + std::to_string(b.server)) != std::string::npos);
  EXPECT_FALSE(running(b.server));
}

TEST_F(LocalServerTest, ARecordOfAReusedPidIsNeitherUsedNorStopped) {
  // A crash left a record and a game's lock file; the pid of the record now belongs to someone
  // else's process, and a lock file is named like a pid that is alive again.
  ls::testing::TestChild someone({.args = {"sleep", "60"}});
  ASSERT_GT(someone.pid(), 0);
  writeRecord(someone.pid(), 1);
  fs::create_directories(o.folder + "/games");
  std::ofstream(o.folder + "/games/" + std::to_string(someone.pid()) + ".lock") << "";
  LocalServer game(o);
  const std::string url = game.ensure();
  ASSERT_FALSE(url.empty());
  EXPECT_TRUE(game.startedHere());
  EXPECT_NE(game.pid(), someone.pid());
  const int server = game.pid();
  game.release();
  EXPECT_TRUE(eventually([&] { return !running(server); })) << "the stale lock kept it";
  EXPECT_TRUE(someone.running()) << "the record's process was stopped";
}

TEST_F(LocalServerTest, AnOperatorsOwnServerIsNeitherUsedNorStopped) {
  auto theirs = ownServer();
  const int theirPort = theirs->waitForListening();
  ASSERT_GT(theirPort, 0);
  writeRecord(theirs->pid(), theirPort);
  LocalServer game(o);
  const std::string url = game.ensure();
  ASSERT_FALSE(url.empty());
  EXPECT_NE(url, "http://127.0.0.1:" + std::to_string(theirPort) + "/");
  EXPECT_TRUE(game.startedHere());
  game.release();
  EXPECT_TRUE(theirs->running()) << "the operator's server was stopped";
}

TEST_F(LocalServerTest, AServerOfThisFolderOnAnotherStoreIsReplaced) {
  // This folder's server (it holds server.lock) but on another store, as an older game could
  // have left it: it is stopped and one on this folder's store takes its place.
  fs::create_directories(o.folder);
  auto stale =
      ownServer({"/bin/sh", "-c", "exec 3>'" + o.folder + "/server.lock'; flock -n 3 && exec \"$@\"", "sh"});
  const int stalePort = stale->waitForListening();
  ASSERT_GT(stalePort, 0) << "no flock here?";
  writeRecord(stale->pid(), stalePort);
  LocalServer game(o);
  const std::string url = game.ensure();
  ASSERT_FALSE(url.empty());
  EXPECT_NE(url, "http://127.0.0.1:" + std::to_string(stalePort) + "/");
  EXPECT_TRUE(log.contains("serves another store")) << logText();
  EXPECT_TRUE(eventually([&] { return !stale->running(); }));
}

// --- the server alone ------------------------------------------------------------------------

TEST_F(LocalServerTest, TheServerStopsByItselfOnceNoLockInItsFolderIsHeld) {
  const std::string games = (dir / "games").string();
  fs::create_directories(games);
  auto held = ls::HeldLockFile::create(games);
  ASSERT_TRUE(held);
  std::ofstream(games + "/left-by-a-crash.lock") << "";
  ls::testing::TestChild server(
      {.args = {o.program, "--port", "0", "--db", "sqlite:" + (dir / "s.sqlite").string(),
                "--stop-when-unlocked", games}});
  ASSERT_GT(server.waitForListening(), 0);
  EXPECT_TRUE(eventually([&] { return !fs::exists(games + "/left-by-a-crash.lock"); }))
      << "the dead holder's file stays";
  EXPECT_TRUE(server.running());
  held.reset();
  const auto status = server.waitForExit(ls::testing::Seconds(30));
  ASSERT_TRUE(status) << "it keeps running";
  EXPECT_EQ(*status, 0);
  EXPECT_TRUE(server.waitForText("no process holds a lock", ls::testing::Seconds(1)));
}

}  // namespace
}  // namespace ls::app
