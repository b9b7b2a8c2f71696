// Request handling: decoding of the form body and every reply path, on a spy store.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include "helpers.hpp"
#include "ls/core/log.hpp"
#include "ls/server/service.hpp"

namespace ls::server {
namespace {

using longshot::ERROR_CODE;
using test::decodeReply;
using test::makeRun;

/// An in-memory store that records what it was asked and can be told to fail.
class SpyStore final : public RunStore {
 public:
  SaveOutcome save(std::string_view text, int64_t gid) override {
    std::lock_guard lock(m);
    if (failing) return SaveOutcome::Error;
    for (const auto& r : runs)
      if (r.text == text) return SaveOutcome::Duplicate;
    runs.push_back({static_cast<int64_t>(runs.size() + 1), std::string(text), gid});
    return SaveOutcome::Stored;
  }
  Lookup<int64_t> pickRandomRecentId(int64_t excludeGid, int recent) override {
    std::lock_guard lock(m);
    if (failing) return {false, std::nullopt};
    lastRecent = recent;
    for (auto it = runs.rbegin(); it != runs.rend(); ++it)
      if (excludeGid == 0 || it->gid != excludeGid) return {true, it->id};
    return {true, std::nullopt};
  }
  Lookup<std::string> load(int64_t id) override {
    std::lock_guard lock(m);
    ++loads;
    if (failing) return {false, std::nullopt};
    for (const auto& r : runs)
      if (r.id == id) return {true, r.text};
    return {true, std::nullopt};
  }
  int64_t count() override { return static_cast<int64_t>(runs.size()); }

  struct Run {
    int64_t id;
    std::string text;
    int64_t gid;
  };
  std::mutex m;
  std::vector<Run> runs;
  bool failing = false;
  int lastRecent = 0;
  int loads = 0;
};

const std::string kSeed = R"({"frames":[{"tick":3,"state":0,"runData":null}]})";

class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ServiceOptions o;
    o.configDir = config_.path();
    service_ = Service::create(store_, aes_, kSeed, o);
    ASSERT_TRUE(service_);
  }

  Reply post(const char* function, const std::string& json) {
    return service_->call(function, wire::encodeRequestBody(aes_, json));
  }

  std::shared_ptr<SpyStore> store_ = std::make_shared<SpyStore>();
  wire::Aes aes_;
  test::TempDir config_;
  std::unique_ptr<Service> service_;
};

TEST_F(ServiceTest, AValidRunIsStoredAndAcknowledged) {
  const Reply r = post("SaveDataRunner", test::saveRequestJson(makeRun(1), 77));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.contentType, "text/plain");
  // The reply is Base64 straight, never URL-escaped.
  EXPECT_EQ(r.body.find('%'), std::string::npos);
  const auto reply = decodeReply<longshot::ExDataBase>(r.body);
  EXPECT_EQ(reply.ErrorCode, ERROR_CODE::OK);
  ASSERT_EQ(store_->runs.size(), 1u);
  EXPECT_EQ(store_->runs[0].text, makeRun(1));
  EXPECT_EQ(store_->runs[0].gid, 77);
}

TEST_F(ServiceTest, ARepeatedUploadIsAcknowledgedButStoredOnce) {
  for (int i = 0; i < 2; ++i) {
    const Reply r = post("SaveDataRunner", test::saveRequestJson(makeRun(1)));
    EXPECT_EQ(decodeReply<longshot::ExDataBase>(r.body).ErrorCode, ERROR_CODE::OK);
  }
  EXPECT_EQ(store_->runs.size(), 1u);
}

TEST_F(ServiceTest, RefusedRunsGetTheRejectionMessageAndAreNotStored) {
  for (const std::string& data : {std::string(R"({"frames":[]})"), std::string("garbage"),
                                  std::string(R"({"frames":[{"tick":1,"state":1,"runData":null}]})")}) {
    const Reply r = post("SaveDataRunner", test::saveRequestJson(data));
    EXPECT_EQ(r.status, 200);
    const auto reply = decodeReply<longshot::ExDataBase>(r.body);
    EXPECT_EQ(reply.ErrorCode, ERROR_CODE::DISPLAY_MESSAGE) << data;
    EXPECT_EQ(reply.ErrorMessage, std::string(kRunRejectedKey));
  }
  // A request without data at all.
  const Reply r = post("SaveDataRunner", test::getRequestJson());
  EXPECT_EQ(decodeReply<longshot::ExDataBase>(r.body).ErrorCode, ERROR_CODE::DISPLAY_MESSAGE);
  EXPECT_TRUE(store_->runs.empty());
}

TEST_F(ServiceTest, OldClientsAreToldToUpgrade) {
  for (const char* fn : {"SaveDataRunner", "GetDataRunner"}) {
    const Reply r = post(fn, test::saveRequestJson(makeRun(1), 0, 15));
    EXPECT_EQ(decodeReply<longshot::ExDataBase>(r.body).ErrorCode, ERROR_CODE::GAME_VERSION_INVALID) << fn;
  }
  EXPECT_TRUE(store_->runs.empty());
  // A body without GameVersion counts as the current client (the member's default).
  const Reply r = post("GetDataRunner", "{}");
  EXPECT_EQ(decodeReply<longshot::ExDataBase>(r.body).ErrorCode, ERROR_CODE::OK);
}

TEST_F(ServiceTest, StoreFailuresAreNeverAcknowledged) {
  store_->failing = true;
  for (const char* fn : {"SaveDataRunner", "GetDataRunner"}) {
    const Reply r = post(fn, test::saveRequestJson(makeRun(1)));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(decodeReply<longshot::ExDataBase>(r.body).ErrorCode, ERROR_CODE::UNKNOW_ERROR) << fn;
  }
}

TEST_F(ServiceTest, GetDataRunnerHandsOutAnotherPlayersRunOrTheSeed) {
  auto get = [&](int64_t gid) {
    const Reply r = post("GetDataRunner", test::getRequestJson(gid));
    EXPECT_EQ(r.status, 200);
    const auto reply = decodeReply<longshot::GetDataDataRunnerResponse>(r.body);
    EXPECT_EQ(reply.ErrorCode, ERROR_CODE::OK);
    return reply.data.value_or("");
  };
  EXPECT_EQ(get(0), kSeed);  // empty store
  store_->save(makeRun(1), 5);
  EXPECT_EQ(get(5), kSeed);  // nothing but the requester's own
  EXPECT_EQ(get(6), makeRun(1));
  EXPECT_EQ(get(0), makeRun(1));
  EXPECT_EQ(store_->lastRecent, 100);
  // Replies are cached by run id: the store is read once for the run.
  EXPECT_EQ(store_->loads, 1);
}

TEST_F(ServiceTest, UndecodableBodiesAre400WithAnEmptyBody) {
  const std::string goodJson = test::getRequestJson();
  const std::string encoded = aes_.Encrypt(goodJson, true);
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"empty body", ""},
      {"no data field", "other=1"},
      {"empty data field", "data="},
      {"bad form escape", "data=%zz"},
      {"bad second escape", "data=%25zz"},
      {"not Base64", "data=" + wire::formEscape("!!!!")},
      {"Base64 of junk",
       "data=" + wire::formEscape(wire::urlEscape(wire::base64Encode(std::vector<uint8_t>(40, 7))))},
      {"wrong key", wire::encodeRequestBody(wire::Aes(wire::Key{1, 2, 3}), goodJson)},
      {"not JSON", wire::encodeRequestBody(aes_, "{\"GID\":")},
      {"JSON null", wire::encodeRequestBody(aes_, "null")},
      {"not an object", wire::encodeRequestBody(aes_, "[1]")},
      {"wrong member type", wire::encodeRequestBody(aes_, R"({"GID":"x"})")},
      {"data not a string", wire::encodeRequestBody(aes_, R"({"data":{"frames":[]}})")},
      {"oversized claim", "data=" + wire::formEscape(wire::urlEscape(wire::base64Encode(std::vector<uint8_t>{
                                        0xff, 0xff, 0xff, 0x7f, 4, 0, 0, 0, 1, 2, 3, 4})))},
  };
  for (const auto& [name, body] : cases) {
    for (const char* fn : {"SaveDataRunner", "GetDataRunner"}) {
      if (std::string(name) == "data not a string" && std::string(fn) == "GetDataRunner") continue;
      const Reply r = service_->call(fn, body);
      EXPECT_EQ(r.status, 400) << name << " " << fn;
      EXPECT_TRUE(r.body.empty()) << name;
      EXPECT_NE(r.note.find("bad request"), std::string::npos) << name;
    }
  }
  EXPECT_TRUE(store_->runs.empty());
  (void)encoded;
}

TEST_F(ServiceTest, UnknownFunctionsAre404) {
  const Reply r = post("GetUserInfo", test::getRequestJson());
  EXPECT_EQ(r.status, 404);
  EXPECT_TRUE(r.body.empty());
}

TEST_F(ServiceTest, TheSeedRunMustBeValid) {
  std::string error;
  EXPECT_FALSE(Service::create(store_, aes_, R"({"frames":[]})", {}, &error));
  EXPECT_NE(error.find("seed"), std::string::npos);
  EXPECT_FALSE(Service::create(nullptr, aes_, kSeed, {}, &error));
}

TEST_F(ServiceTest, GetFileServesOnlyPlainNamesOfTheFolder) {
  namespace fs = std::filesystem;
  std::ofstream(config_.path() + "/game.json") << R"({"v":1})";
  fs::create_directory(config_.path() + "/sub");
  std::ofstream(config_.path() + "/sub/inner.txt") << "inner";
  std::ofstream(config_.path() + "/.hidden") << "secret";
  test::TempDir outside;
  std::ofstream(outside.path() + "/secret.txt") << "secret";
  fs::create_symlink(outside.path() + "/secret.txt", config_.path() + "/link.txt");

  const Reply ok = service_->getFile("game.json");
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, R"({"v":1})");
  EXPECT_EQ(ok.contentType, "application/json");

  const std::vector<std::pair<std::string, int>> cases = {
      {"missing.json", 404},
      {"sub", 404},       // a folder
      {"link.txt", 404},  // resolves outside the folder
      {"../game.json", 400},
      {"..", 400},
      {".", 400},
      {".hidden", 400},
      {"sub/inner.txt", 400},
      {"sub\\inner.txt", 400},
      {"/etc/passwd", 400},
      {"", 400},
      {std::string("game.json\0x", 11), 400},
      {std::string(300, 'a'), 400},
  };
  for (const auto& [name, status] : cases) {
    const Reply r = service_->getFile(name);
    EXPECT_EQ(r.status, status) << name;
    EXPECT_TRUE(r.body.empty()) << name;
  }
}

}  // namespace
}  // namespace ls::server
