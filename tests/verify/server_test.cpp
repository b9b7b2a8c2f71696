// The real server with its real verifiers: runs the runner bot uploads through the game's own
// client are re-simulated and stored, runs forged from them are refused, and the report counts
// what was stored by verdict.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "ls/bots/battle_run.hpp"
#include "ls/core/log.hpp"
#include "ls/testing/raw_connection.hpp"
#include "ls/testing/test_child.hpp"
#include "ls/util/game_debug.hpp"
#include "ls/wire/codec.hpp"
#include "ls/wire/records.hpp"
#include "ls/wire/replay.hpp"

// The programs are built in most builds (not in the sanitizer build's).
#ifdef LONGSHOT_SERVER_EXE
namespace {

using longshot::BattleOptions;
using longshot::BattleOutcome;

struct Scratch {
  std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("ls-verify-server-" + std::to_string(::getpid()));
  Scratch() { std::filesystem::create_directories(dir); }
  ~Scratch() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

/// The reply record of an upload of `run` posted straight to the server (no game client).
longshot::ExDataBase post(int port, const std::string& run) {
  longshot::SaveDataRunnerRequest r;
  r.data = run;
  const ls::wire::Aes aes;
  const std::string body = ls::wire::encodeRequestBody(aes, ls::json::toText(r));
  ls::testing::RawConnection c(port);
  c.send(
      "POST /Server/WebService/main.asmx/SaveDataRunner HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
      "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
      std::to_string(body.size()) + "\r\n\r\n" + body);
  std::string reply;
  EXPECT_EQ(c.response(std::chrono::seconds(20), &reply), 200);
  auto text = aes.Decrypt(reply, true);
  longshot::ExDataBase out;
  out.ErrorCode = longshot::ERROR_CODE::UNKNOW_ERROR;
  if (text.ok() && text.value->has_value())
    if (auto read = ls::json::fromText<longshot::ExDataBase>(**text.value); read.record) out = *read.record;
  return out;
}

TEST(VerifiedUploads, BotRunsAreStoredAndRunsForgedFromThemRefusedByTheRealServer) {
  longshot::GameDebug::SetEnabled(false);
  const ls::log::Sink previous = ls::log::setSink([](ls::log::Level, std::string_view) {});
  Scratch scratch;
  const std::string db = "sqlite:" + (scratch.dir / "runs.sqlite").string();
  ls::testing::TestChild server({.args = {LONGSHOT_SERVER_EXE, "--port", "0", "--db", db, "--verifier",
                                          LONGSHOT_VERIFY_EXE, "--verifiers", "2"},
                                 .stderrPath = (scratch.dir / "server.log").string()});
  const int port = server.waitForListening();
  ASSERT_GT(port, 0);

  std::vector<std::string> uploaded;
  for (bool joystick : {false, true}) {
    BattleOptions o;
    o.seed = joystick ? 12 : 11;
    o.sniper = false;
    o.joystick = joystick;
    o.route = longshot::RunnerBotRoute::Covers;
    o.server = "http://127.0.0.1:" + std::to_string(port) + "/";
    const BattleOutcome r = longshot::PlayBattle(o);
    ASSERT_TRUE(r.uploadedRun) << joystick;
    EXPECT_TRUE(r.uploadAccepted) << (joystick ? "joystick" : "calls") << ": the server refused a real run";
    uploaded.push_back(*r.uploadedRun);
  }

  // Forged from the first: cut short of the finish with a stop, a point moved across the level.
  longshot::ReplayData cut = *longshot::ReadReplayText(uploaded[0]).record;
  cut.frames.resize(cut.frames.size() / 2);
  cut.frames.push_back({cut.frames.back().tick + 1, longshot::RunnerState::idle, std::nullopt});
  longshot::ReplayData moved = *longshot::ReadReplayText(uploaded[0]).record;
  for (auto& f : moved.frames)
    if (f.runData && f.tick > 600) {
      f.runData->ptJS.z += 15000;
      break;
    }
  for (const auto* forged : {&cut, &moved}) {
    const longshot::ExDataBase reply = post(port, longshot::ToReplayText(*forged));
    EXPECT_EQ(reply.ErrorCode, longshot::ERROR_CODE::DISPLAY_MESSAGE) << (forged == &cut ? "cut" : "moved");
    EXPECT_EQ(reply.ErrorMessage, std::string("RUN_REJECTED"));
  }
  EXPECT_EQ(server.stop(std::chrono::seconds(10)), 0);

  const auto [status, out] = ls::testing::runToEnd({.args = {LONGSHOT_SERVER_EXE, "report", "--db", db}});
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("(2 runs,"), std::string::npos) << out;
  EXPECT_NE(out.find("runs finishes: 2 (handed out)"), std::string::npos) << out;
  ls::log::setSink(previous);
}

}  // namespace
#endif
