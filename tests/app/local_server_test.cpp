// The local server: started on first need, found by a second user, stopped with the last one;
// a stale record does not fool it. Runs the real longshot-server (skipped when it is not built).
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>

#include "ls/app/local_server.hpp"
#include "ls/core/log.hpp"

namespace ls::app {
namespace {

namespace fs = std::filesystem;

class LocalServerTest : public ::testing::Test {
 public:
  void SetUp() override {
#ifndef LONGSHOT_SERVER_EXE
    GTEST_SKIP() << "longshot-server is not built";
#else
    o.program = LONGSHOT_SERVER_EXE;
#endif
    fs::create_directories(dir);
    o.folder = (dir / "local-server").string();
  }
  void TearDown() override {
    fs::remove_all(dir);
  }
  std::string logText() const {
    std::string all;
    for (const auto& l : log.lines()) all += l.text + "\n";
    return all;
  }
  static bool alive(int pid) {
    return ::kill(pid, 0) == 0;
  }

  fs::path dir = fs::temp_directory_path() / ("ls-local-" + std::to_string(::getpid()));
  LocalServerOptions o;
  ls::log::Capture log;
};

TEST_F(LocalServerTest, TheFirstGameStartsItASecondFindsItAndTheLastToLeaveStopsIt) {
  LocalServer first(o);
  const std::string url = first.ensure();
  ASSERT_FALSE(url.empty()) << "see " << o.folder << "/server.log";
  EXPECT_EQ(url.rfind("http://127.0.0.1:", 0), 0u);
  EXPECT_TRUE(first.startedHere());
  const int pid = first.pid();
  EXPECT_TRUE(alive(pid));
  EXPECT_EQ(first.ensure(), url) << "asked again: the same server";
  EXPECT_TRUE(fs::exists(o.folder + "/runs.sqlite"));

  LocalServer second(o);
  EXPECT_EQ(second.ensure(), url);
  EXPECT_FALSE(second.startedHere());
  EXPECT_EQ(second.pid(), pid);

  first.release();
  EXPECT_TRUE(alive(pid)) << "the second game still uses it";
  second.release();
  // Generous for a loaded machine: the server may take the whole stop time before it is killed.
  for (int i = 0; i < 1000 && alive(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(alive(pid)) << "the last one out stops it\n" << logText();
  EXPECT_FALSE(fs::exists(o.folder + "/server.json"));
}

TEST_F(LocalServerTest, ARecordOfAProcessThatIsNoServerIsNotTrusted) {
  fs::create_directories(o.folder);
  // This very test process: alive, but no longshot-server, and nothing listens on the port.
  std::ofstream(o.folder + "/server.json") << "{\"pid\": " << ::getpid() << ", \"port\": 1}";
  LocalServer game(o);
  const std::string url = game.ensure();
  ASSERT_FALSE(url.empty());
  EXPECT_TRUE(game.startedHere());
  EXPECT_NE(game.pid(), ::getpid());
  game.release();
  EXPECT_TRUE(alive(::getpid()));
}

TEST_F(LocalServerTest, AMissingProgramGivesNoServerAndOneLine) {
  o.program = (dir / "no-such-server").string();
  LocalServer game(o);
  EXPECT_EQ(game.ensure(), "");
  EXPECT_TRUE(log.contains("no server program"));
}

}  // namespace
}  // namespace ls::app
