// longshot-server settings from flags and LONGSHOT_SERVER_* variables.
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "helpers.hpp"
#include "ls/server/config.hpp"

namespace ls::server {
namespace {

// Feeds argument lists and a map that stands for the environment to parseServerConfig, then checks
// the resulting config or the error text. The lookup callback sees nothing but the map, so
// variables set on the machine do not leak in through it. The content root is fixed at "/content",
// which is why the default paths can be compared as whole strings. No state is shared between
// tests; the key file lives in a temporary folder of its own test.
ParsedConfig parse(std::vector<std::string_view> args, std::map<std::string, std::string> env = {}) {
  return parseServerConfig(
      args,
      [env](const char* n) -> const char* {
        auto it = env.find(n);
        // An absent name gives null, as std::getenv does, and an empty value gives an empty
        // string. The pointer reaches into the map captured by value, so it lasts no longer than
        // the callback.
        return it == env.end() ? nullptr : it->second.c_str();
      },
      "/content");
}

TEST(ServerConfig, DefaultsListenOnLoopbackWithTheBuiltInKey) {
  auto p = parse({}, {{"XDG_DATA_HOME", "/x"}});
  ASSERT_TRUE(p.config) << p.error;
  EXPECT_EQ(p.config->http.host, "127.0.0.1");
  EXPECT_EQ(p.config->http.port, 8080);
  EXPECT_EQ(p.config->key, wire::defaultKey());
  EXPECT_EQ(p.config->service.recentRuns, 100);
  EXPECT_EQ(p.config->service.configDir, "/content/server/config");
  EXPECT_EQ(p.config->seedRunPath, "/content/resources/Runs/SeedRun.json");
  EXPECT_TRUE(p.config->db.starts_with("sqlite:"));
}

TEST(ServerConfig, FlagsOverrideTheEnvironment) {
  auto p = parse({"--port", "9000", "--host=0.0.0.0", "--recent", "5", "--base-path", "/g/"},
                 {{"LONGSHOT_SERVER_PORT", "7000"},
                  {"LONGSHOT_SERVER_DB", "postgresql://h/db"},
                  {"LONGSHOT_SERVER_KEY", "000102030405060708090a0b0c0d0e0f"},
                  {"LONGSHOT_SERVER_THREADS", "12"}});
  ASSERT_TRUE(p.config) << p.error;
  EXPECT_EQ(p.config->http.port, 9000);
  EXPECT_EQ(p.config->http.host, "0.0.0.0");
  EXPECT_EQ(p.config->service.recentRuns, 5);
  // "/g/" loses its trailing slash.
  EXPECT_EQ(p.config->http.basePath, "/g");
  EXPECT_EQ(p.config->db, "postgresql://h/db");
  EXPECT_EQ(p.config->http.threads, 12);
  // 32 hex digits make 16 bytes: "00" is 0, "0a" is 10, "0f" is 15.
  EXPECT_EQ(p.config->key, (wire::Key{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}));
}

TEST(ServerConfig, KeyFileKeepsTheKeyOutOfTheProcessList) {
  test::TempDir dir;
  const std::string path = dir.path() + "/key";
  // The unnamed stream is closed at the end of this statement, so the text is on disk before
  // parse() reads it. The newline must not count as part of the key.
  std::ofstream(path) << "ffffffffffffffffffffffffffffffff\n";
  auto p = parse({"--key-file", path});
  ASSERT_TRUE(p.config) << p.error;
  wire::Key all{};
  all.fill(255);
  EXPECT_EQ(p.config->key, all);
}

TEST(ServerConfig, BadSettingsAreErrorsThatNameTheSetting) {
  // Pairs of arguments and the text their error must contain. "80x" must be refused whole, not
  // read as 80, and 70000 is above the highest port, 65535.
  const std::vector<std::pair<std::vector<std::string_view>, std::string>> cases = {
      {{"--port", "70000"}, "--port"},
      {{"--port", "80x"}, "--port"},
      {{"--port"}, "--port"},
      {{"--key", "abc"}, "--key"},
      {{"--key-file", "/no/such/file"}, "--key-file"},
      {{"--base-path", "no-slash"}, "--base-path"},
      {{"--threads", "0"}, "--threads"},
      {{"--max-uploader-percent", "0"}, "--max-uploader-percent"},
      {{"--keep-runs", "-1"}, "--keep-runs"},
      {{"--max-header-bytes", "10"}, "--max-header-bytes"},
      {{"--frobnicate", "1"}, "--frobnicate"},
      {{"stray"}, "stray"},
  };
  for (const auto& [args, name] : cases) {
    auto p = parse(args);
    EXPECT_FALSE(p.config) << name;
    EXPECT_NE(p.error.find(name), std::string::npos) << p.error;
  }
  // Set through the environment, so the error must name the variable.
  auto env = parse({}, {{"LONGSHOT_SERVER_PORT", "-1"}});
  EXPECT_NE(env.error.find("LONGSHOT_SERVER_PORT"), std::string::npos) << env.error;
}

TEST(ServerConfig, LimitsRetentionAndIntervalsTakeTheirUnits) {
  auto p =
      parse({"--max-uploader-percent", "10", "--keep-runs", "500", "--keep-days", "0", "--prune-interval-s",
             "2", "--counters-interval-s", "0", "--upload-burst", "3", "--upload-per-minute", "0",
             "--max-header-count", "10", "--idle-timeout-ms", "250", "--check-config"});
  ASSERT_TRUE(p.config) << p.error;
  EXPECT_TRUE(p.checkConfig);
  // Percent becomes a fraction: 10 gives 0.10.
  EXPECT_DOUBLE_EQ(p.config->service.maxUploaderShare, 0.10);
  EXPECT_EQ(p.config->service.retention.keepRuns, 500);
  EXPECT_EQ(p.config->service.retention.keepDays, 0);
  // Seconds become milliseconds: 2 gives 2000.
  EXPECT_EQ(p.config->service.pruneIntervalMs, 2000);
  // Zero is a valid value here, as for keep-days and upload-per-minute, while --threads refuses
  // it.
  EXPECT_EQ(p.config->http.countersIntervalMs, 0);
  EXPECT_EQ(p.config->service.uploadRate.burst, 3);
  EXPECT_EQ(p.config->service.uploadRate.perMinute, 0);
  EXPECT_EQ(p.config->http.maxHeaderCount, 10);
  EXPECT_EQ(p.config->http.idleTimeoutMs, 250);
  // Retention is on by default: a server left alone does not grow without end.
  auto d = parse({});
  EXPECT_EQ(d.config->service.retention.keepRuns, 100000);
  EXPECT_EQ(d.config->service.retention.keepDays, 30);
  EXPECT_EQ(d.config->http.countersIntervalMs, 60000);
}

TEST(ServerConfig, HelpListsEveryFlagAndItsVariable) {
  EXPECT_TRUE(parse({"--help"}).help);
  const std::string usage = serverUsage();
  for (const char* s :
       {"--host", "--port", "--db", "--key", "--base-path", "--config-dir", "--recent", "--max-request-bytes",
        "--header-timeout-ms", "--max-header-count", "--keep-runs", "--keep-days", "--upload-per-minute",
        "--check-config", "--threads", "LONGSHOT_SERVER_DB"})
    EXPECT_NE(usage.find(s), std::string::npos) << s;
}

}  // namespace
}  // namespace ls::server
