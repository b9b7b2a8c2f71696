// A whole game in the real window played by the runner bot, against a real longshot-server and
// its real verifier processes: the frames take their time from the real clock, as a player's do,
// so the recorded run carries a player's uneven frame times. The server must still re-simulate it
// to the finish and store it as verified. About a minute of real time: one such run.
#include <regex>

#include "game_window.hpp"
#include "ls/testing/test_child.hpp"

namespace {

using namespace gamewindow;

class BotGameInAWindow : public GameWindow {};

// Seed 3 takes the runner bot to the finish (headless it does; at a player's pace its frames
// differ, the battle's fixed step does not).
TEST_F(BotGameInAWindow, TheRunnerBotsRunOnTheRealClockIsStoredAsVerified) {
  const std::string db = "sqlite:" + (folder_ / "runs.sqlite").string();
  ls::testing::TestChild server;
  ASSERT_TRUE(server.start({.args = {LONGSHOT_SERVER_EXE, "--port", "0", "--db", db},
                            .dropEnv = {"LONGSHOT_"},
                            .stderrPath = (folder_ / "server.log").string()}))
      << server.error();
  const int port = server.waitForListening(Seconds(60));
  ASSERT_GT(port, 0) << server.describe();

  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
  ASSERT_TRUE(game_.start({LONGSHOT_GAME_EXE, "--bot", "runner", "--server", url, "--seed", "3", "--data",
                           (folder_ / "game-data").string()},
                          {"DISPLAY=" + x_.display(), "SDL_AUDIODRIVER=dummy"},
                          (folder_ / "game.log").string()));
  ASSERT_TRUE(input_.findWindow(game_.pid(), Seconds(60))) << "no window appeared\n" << game_.log();
  // The battle is drawn in the window while the bot runs.
  ASSERT_TRUE(game_.waitForLog("setScreen RunnerScreen", Seconds(60))) << game_.log();
  Picture running;
  EXPECT_TRUE(
      input_.waitForPicture([](const Picture& p) { return !roleSelection(p); }, Seconds(30), &running));
  keep(running, "bot-running");

  // A minute of battle at real speed, the upload and the way back; generous on a loaded machine.
  const std::optional<int> status = game_.waitForExit(Seconds(400));
  ASSERT_TRUE(status) << "the game did not end by itself\n" << game_.log();
  const std::string log = game_.log();
  EXPECT_EQ(*status, 0) << log;
  std::smatch m;
  ASSERT_TRUE(
      std::regex_search(log, m, std::regex("result: (\\w+) role=runner ticks=([0-9]+) uploaded=(\\w+)")))
      << log;
  EXPECT_EQ(m[1], "VICTORY") << log;
  EXPECT_EQ(m[3], "yes") << log;
  EXPECT_EQ(xplay::occurrences(log, "longshot: window 1280x720"), 1) << "not played in the window\n" << log;

  // Stopped first, so the report reads a store nobody writes.
  EXPECT_EQ(server.stop(Seconds(20)), 0) << server.describe();
  const auto [reported, report] =
      ls::testing::runToEnd({.args = {LONGSHOT_SERVER_EXE, "report", "--db", db}, .dropEnv = {"LONGSHOT_"}});
  EXPECT_EQ(reported, 0) << report;
  EXPECT_NE(report.find("(1 run, "), std::string::npos) << report;
  EXPECT_NE(report.find("runs finishes: 1 (handed out)"), std::string::npos) << report;
}

}  // namespace
