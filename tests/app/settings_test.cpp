// Server settings: the settings file, the environment, what is refused and what wins.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "ls/app/settings.hpp"

namespace ls::app {
namespace {

using T = ServerType;

// An accepted address comes back with a slash at its end, added if it was missing. The others give
// nullopt: another scheme or none, an empty host, a space, a query, an empty string.
TEST(ServerSettingsTest, BaseUrlsAreAbsoluteHttpAddressesEndingInASlash) {
  struct Case {
    const char* in;
    std::optional<std::string> out;
  } cases[] = {
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080/"},
      {"https://game.example/longshot/", "https://game.example/longshot/"},
      {"ftp://game.example/", std::nullopt},
      {"game.example", std::nullopt},
      {"http://", std::nullopt},
      {"http:///path", std::nullopt},
      {"http://host/a b", std::nullopt},
      {"http://host/?q=1", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(normaliseBaseURL(c.in), c.out) << c.in;
}

// A directory named after the process id, so test processes running side by side keep apart. Two
// of these alive in one process would share the path, and the first destroyed would delete the
// other's files.
struct Scratch {
  std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("ls-settings-" + std::to_string(::getpid()));
  Scratch() { std::filesystem::create_directories(dir); }
  ~Scratch() { std::filesystem::remove_all(dir); }
  std::string write(const std::string& text) {
    const auto p = dir / "settings.json";
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // path is returned.
    std::ofstream(p) << text;
    return p.string();
  }
};

TEST(ServerSettingsTest, TheEnvironmentWinsOverTheFileAndBadValuesAreIgnoredWithAMessage) {
  Scratch s;
  const std::string file = s.write(R"({"serverType": "AMAZON",
      "servers": {"AMAZON": "https://cloud.example", "LOCAL": "http://127.0.0.1:7000/", "NOPE": "http://x/",
                  "VOREL_PRIVATE": "not a url"}})");
  std::map<std::string, std::string> env{{"LONGSHOT_SERVER_URL_LOCAL", "http://127.0.0.1:7001"},
                                         {"LONGSHOT_SERVER_TYPE", "LOCAL"}};
  ServerSettings got;
  // Stands in for the process environment: null means the variable is not set. The pointer is into
  // `env`, so it holds only while that entry is left alone.
  const auto errors = readServerSettings(got, file, [&](const char* n) -> const char* {
    auto it = env.find(n);
    return it == env.end() ? nullptr : it->second.c_str();
  });
  // The file says AMAZON; the variable overrides it.
  EXPECT_EQ(got.type, T::LOCAL);
  EXPECT_EQ(got.urls[T::AMAZON], "https://cloud.example/");
  EXPECT_EQ(got.urls[T::LOCAL], "http://127.0.0.1:7001/");
  EXPECT_EQ(got.sources[T::LOCAL], "LONGSHOT_SERVER_URL_LOCAL");
  // A refused address leaves no entry at all, rather than an empty one.
  EXPECT_FALSE(got.urls.count(T::VOREL_PRIVATE));
  EXPECT_FALSE(got.url);
  EXPECT_EQ(errors.size(), 2u) << "the unknown type and the bad address";

  // This variable fills `url`, which is kept apart from the addresses by type and stayed empty
  // after the first read.
  env["LONGSHOT_SERVER_URL"] = "http://any.example:1";
  readServerSettings(got, file, [&](const char* n) -> const char* {
    auto it = env.find(n);
    return it == env.end() ? nullptr : it->second.c_str();
  });
  EXPECT_EQ(got.url, "http://any.example:1/");
}

TEST(ServerSettingsTest, AnUnreadableOrOversizedFileIsIgnoredWhole) {
  Scratch s;
  auto none = [](const char*) -> const char* { return nullptr; };
  // Malformed JSON, then valid JSON that is not an object, then a well-formed object padded past
  // 70000 bytes, whose good LOCAL address must still not get through.
  for (const std::string& text :
       {std::string("{not json"), std::string("[1,2]"),
        "{\"servers\":{\"LOCAL\":\"http://a/\"}," + std::string(70000, ' ') + "}"}) {
    ServerSettings got;
    const auto errors = readServerSettings(got, s.write(text), none);
    EXPECT_TRUE(got.urls.empty());
    EXPECT_EQ(errors.size(), 1u);
  }
  ServerSettings got;
  EXPECT_TRUE(readServerSettings(got, (s.dir / "missing.json").string(), none).empty()) << "no file is fine";
}

TEST(QualitySettingTest, TheFileNamesATierOrAutoAndAnythingElseIsOneMessage) {
  Scratch s;
  struct Case {
    const char* text;
    std::optional<std::string> quality;
    size_t errors;
  } cases[] = {
      {R"({"quality": "low"})", "low", 0},
      {R"({"quality": "auto", "serverType": "LOCAL"})", "auto", 0},
      {R"({"serverType": "LOCAL"})", std::nullopt, 0},
      {R"({"quality": "ultra"})", std::nullopt, 1},
      {R"({"quality": 2})", std::nullopt, 1},
      {"{not json", std::nullopt, 0},  // the server settings' reading reports the file
  };
  for (const Case& c : cases) {
    std::vector<std::string> errors;
    EXPECT_EQ(readQualitySetting(s.write(c.text), errors), c.quality) << c.text;
    EXPECT_EQ(errors.size(), c.errors) << c.text;
  }
  std::vector<std::string> errors;
  EXPECT_EQ(readQualitySetting((s.dir / "missing.json").string(), errors), std::nullopt);
  EXPECT_TRUE(errors.empty());
}

TEST(ServerSettingsTest, ServerTypesReadByNameOrNumber) {
  EXPECT_EQ(longshot::ParseServerType("AMAZON"), T::AMAZON);
  // Digits are read as the type's number and a negative one is refused; names must match in case.
  EXPECT_EQ(longshot::ParseServerType("0"), T::LOCAL);
  EXPECT_EQ(longshot::ParseServerType("7"), T::VOREL_CONNECT_AMAZON) << "any other value";
  EXPECT_EQ(longshot::ParseServerType("-1"), std::nullopt);
  EXPECT_EQ(longshot::ParseServerType("amazon"), std::nullopt);
}

}  // namespace
}  // namespace ls::app
