// Request handling: decoding of the form body and every reply path, on a spy store.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "helpers.hpp"
#include "ls/core/log.hpp"
#include "ls/server/service.hpp"

namespace ls::server {
namespace {

using longshot::ERROR_CODE;
using test::decodeReply;

/// An in-memory store that records what it was asked and can be told to fail.
class SpyStore final : public RunStore {
 public:
  void saveAsync(const RunUpload& u, SaveDone done) override {
    int64_t id = 0;
    const SaveOutcome o = store(u, id);
    done(o, id);
  }
  void drainAsync() override {}
  int readers() const override { return 2; }
  WriteHealth writeHealth() override {
    std::lock_guard lock(m);
    return writes;
  }
  SaveOutcome store(const RunUpload& u, int64_t& id) {
    std::lock_guard lock(m);
    if (failing) return SaveOutcome::Error;
    for (const auto& r : runs)
      if (r.text == u.text) return SaveOutcome::Duplicate;
    id = nextId++;
    runs.push_back({id, std::string(u.text), u.gid, std::string(u.uploader), u.gameVersion, u.configVersion,
                    u.finishTick, std::string(u.verdict), u.verifiedTick});
    return SaveOutcome::Stored;
  }
  Lookup<std::vector<RunMeta>> recent(int limit) override {
    std::lock_guard lock(m);
    if (failing) return {false, std::nullopt};
    std::vector<RunMeta> out;
    for (auto it = runs.rbegin(); it != runs.rend() && static_cast<int>(out.size()) < limit; ++it)
      out.push_back({it->id, it->gid, it->uploader, it->gameVersion});
    return {true, out};
  }
  Lookup<std::string> load(int64_t id) override {
    std::lock_guard lock(m);
    ++loads;
    if (failing) return {false, std::nullopt};
    for (const auto& r : runs)
      if (r.id == id) return {true, r.text};
    return {true, std::nullopt};
  }
  Lookup<std::vector<RunSummary>> list(int32_t gameVersion, int64_t beforeId, int limit) override {
    std::lock_guard lock(m);
    ++lists;
    lastListLimit = limit;
    if (failing) return {false, std::nullopt};
    std::vector<RunSummary> out;
    for (auto it = runs.rbegin(); it != runs.rend() && static_cast<int>(out.size()) < limit; ++it)
      if (it->gameVersion == gameVersion && (beforeId <= 0 || it->id < beforeId)) out.push_back(summary(*it));
    return {true, out};
  }
  Lookup<StoredRun> find(int64_t id) override {
    std::lock_guard lock(m);
    ++loads;
    if (failing) return {false, std::nullopt};
    for (const auto& r : runs)
      if (r.id == id) return {true, StoredRun{summary(r), r.text}};
    return {true, std::nullopt};
  }
  int64_t count() override {
    std::lock_guard lock(m);
    return static_cast<int64_t>(runs.size());
  }
  int64_t prune(const Retention& keep, int64_t, int batch) override {
    std::lock_guard lock(m);
    if (failing) return -1;
    ++prunes;
    int64_t n = 0;
    while (keep.keepRuns > 0 && static_cast<int64_t>(runs.size()) > keep.keepRuns && n < batch) {
      runs.erase(runs.begin());
      ++n;
    }
    return n;
  }

  struct Run {
    int64_t id;
    std::string text;
    int64_t gid;
    std::string uploader;
    int32_t gameVersion;
    int32_t configVersion = 0;
    int32_t finishTick = -1;
    std::string verdict;
    int32_t verifiedTick = -1;
  };
  /// Every run was stored at the same made-up moment plus its id in seconds.
  static constexpr int64_t kStoredAt = 1'750'000'000;
  static RunSummary summary(const Run& r) {
    return {r.id, r.gid, r.uploader, r.gameVersion, r.configVersion, kStoredAt + r.id, r.finishTick};
  }
  std::mutex m;
  std::vector<Run> runs;
  int64_t nextId = 1;
  bool failing = false;
  WriteHealth writes;
  int loads = 0;
  int lists = 0;
  int lastListLimit = 0;
  int prunes = 0;
};

// Its number lies far from those the tests store, so a reply equal to kSeed shows that no stored
// run was handed out.
const std::string kSeed = sampleRun(424242, 3);

class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ServiceOptions o;
    o.uploadRate.perMinute = 0;  // the tests of the limit set their own
    start(o);
  }

  void start(ServiceOptions o) {
    o.configDir = config_.path();
    o.refreshMs = 0;  // candidates read again on every pick: runs saved straight to the store show at once
    service_.reset();
    if (!o.verifier) o.verifier = acceptingVerifier();
    service_ = Service::create(store_, aes_, kSeed, o);
    ASSERT_TRUE(service_);
  }

  // `from` stands for the client's address. It becomes the run's uploader and is what the rate
  // limit tells clients apart by.
  Reply post(const char* function, const std::string& json, const char* from = "192.0.2.1") {
    return service_->call(function, wire::encodeRequestBody(aes_, json), CallContext{from});
  }

  // Checks with EXPECT, so a bad reply is reported and the test goes on. A reply without data
  // gives "", which equals neither the seed nor a sample run.
  std::string handedOut(int64_t gid, const char* from = "192.0.2.1") {
    const Reply r = post("GetDataRunner", test::getRequestJson(gid), from);
    EXPECT_EQ(r.status, 200);
    const auto reply = decodeReply<longshot::GetDataDataRunnerResponse>(r.bytes());
    EXPECT_EQ(reply.ErrorCode, ERROR_CODE::OK);
    return reply.data.value_or("");
  }

  std::shared_ptr<SpyStore> store_ = std::make_shared<SpyStore>();
  wire::Aes aes_;
  test::TempDir config_;
  // Declared last so that it is destroyed first, while the store and the config folder still
  // exist.
  std::unique_ptr<Service> service_;
};

TEST_F(ServiceTest, AValidRunIsStoredAndAcknowledged) {
  const Reply r = post("SaveDataRunner", test::saveRequestJson(sampleRun(1), 77));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.contentType, "text/plain");
  // The reply is Base64 straight, never URL-escaped.
  EXPECT_EQ(r.body.find('%'), std::string::npos);
  const auto reply = decodeReply<longshot::ExDataBase>(r.bytes());
  EXPECT_EQ(reply.ErrorCode, ERROR_CODE::OK);
  ASSERT_EQ(store_->runs.size(), 1u);
  EXPECT_EQ(store_->runs[0].text, sampleRun(1));
  EXPECT_EQ(store_->runs[0].gid, 77);
  EXPECT_EQ(store_->runs[0].uploader, "192.0.2.1");
  // Stored with what the verifier found.
  EXPECT_EQ(store_->runs[0].verdict, "finishes");
  EXPECT_EQ(store_->runs[0].verifiedTick, store_->runs[0].finishTick);
}

// A Duplicate from the store is answered like a first save, so a client that missed the reply can
// send the run again until it sees OK.
TEST_F(ServiceTest, ARepeatedUploadIsAcknowledgedButStoredOnce) {
  for (int i = 0; i < 2; ++i) {
    const Reply r = post("SaveDataRunner", test::saveRequestJson(sampleRun(1)));
    EXPECT_EQ(decodeReply<longshot::ExDataBase>(r.bytes()).ErrorCode, ERROR_CODE::OK);
  }
  EXPECT_EQ(store_->runs.size(), 1u);
}

TEST_F(ServiceTest, RefusedRunsGetTheRejectionMessageAndAreNotStored) {
  // Four ways to be refused: no frames, text that is not JSON, a frame whose runData is null, and
  // a run in which the runner only stands still. The request itself decodes in each case, hence
  // status 200 with an error code instead of a 400.
  for (const std::string& data :
       {std::string(R"({"frames":[]})"), std::string("garbage"),
        std::string(R"({"frames":[{"tick":1,"state":1,"runData":null}]})"), sampleStopOnlyRun(5)}) {
    const Reply r = post("SaveDataRunner", test::saveRequestJson(data));
    EXPECT_EQ(r.status, 200);
    const auto reply = decodeReply<longshot::ExDataBase>(r.bytes());
    EXPECT_EQ(reply.ErrorCode, ERROR_CODE::DISPLAY_MESSAGE) << data;
    EXPECT_EQ(reply.ErrorMessage, std::string(kRunRejectedKey));
  }
  // A request without data at all.
  const Reply r = post("SaveDataRunner", test::getRequestJson());
  EXPECT_EQ(decodeReply<longshot::ExDataBase>(r.bytes()).ErrorCode, ERROR_CODE::DISPLAY_MESSAGE);
  EXPECT_TRUE(store_->runs.empty());
}

TEST_F(ServiceTest, OldClientsAreToldToUpgrade) {
  for (const char* fn : {"SaveDataRunner", "GetDataRunner"}) {
    // The last argument is the game version: 15 is refused here, while 16 and 17 are accepted
    // further down. GetDataRunner gets the same body, run included, and must still look at the
    // version first.
    const Reply r = post(fn, test::saveRequestJson(sampleRun(1), 0, 15));
    EXPECT_EQ(decodeReply<longshot::ExDataBase>(r.bytes()).ErrorCode, ERROR_CODE::GAME_VERSION_INVALID) << fn;
  }
  EXPECT_TRUE(store_->runs.empty());
  // A body without GameVersion counts as the current client (the member's default).
  const Reply r = post("GetDataRunner", "{}");
  EXPECT_EQ(decodeReply<longshot::ExDataBase>(r.bytes()).ErrorCode, ERROR_CODE::OK);
}

TEST_F(ServiceTest, StoreFailuresAreNeverAcknowledgedAndHandOutsGoOnFromTheCacheAndTheSeed) {
  ServiceOptions o;
  o.uploadRate.perMinute = 0;
  start(o);
  store_->save(shownUpload(RunUpload{sampleRun(1), 0, "198.51.100.1"}));
  EXPECT_EQ(handedOut(0), sampleRun(1));  // now in the reply cache
  store_->failing = true;
  const Reply up = post("SaveDataRunner", test::saveRequestJson(sampleRun(2)));
  EXPECT_EQ(up.status, 200);
  EXPECT_EQ(decodeReply<longshot::ExDataBase>(up.bytes()).ErrorCode, ERROR_CODE::UNKNOW_ERROR);
  // A sniper still gets a run to hunt: the one whose reply is cached.
  EXPECT_EQ(handedOut(0), sampleRun(1));
  // Without candidates (a server that started while the store was down) it is the seed run.
  store_->failing = false;
  store_->runs.clear();
  start(o);
  store_->failing = true;
  EXPECT_EQ(handedOut(0), kSeed);
}

TEST_F(ServiceTest, GetDataRunnerHandsOutAnotherPlayersRunOrTheSeed) {
  EXPECT_EQ(handedOut(0), kSeed);  // empty store
  store_->save(sampleRun(1), 5);
  EXPECT_EQ(handedOut(5), kSeed);  // nothing but the requester's own
  EXPECT_EQ(handedOut(6), sampleRun(1));
  // A gid of 0 matches no stored uploader here, so the run of gid 5 may go to this requester.
  EXPECT_EQ(handedOut(0), sampleRun(1));
  // Replies are cached by run id: the store is read once for the run.
  EXPECT_EQ(store_->loads, 1);
}

// Both runs are uploaded and requested from the same address. Each is the only candidate of its
// version, so it is handed out although it is the requester's own.
TEST_F(ServiceTest, RunsAreHandedOutOnlyToClientsOfTheGameVersionTheyWereRecordedWith) {
  for (const auto& [run, version] : {std::pair{sampleRun(1), 16}, std::pair{sampleRun(2), 17}}) {
    const Reply r = post("SaveDataRunner", test::saveRequestJson(run, 0, version));
    ASSERT_EQ(decodeReply<longshot::ExDataBase>(r.bytes()).ErrorCode, ERROR_CODE::OK);
  }
  ASSERT_EQ(store_->runs.size(), 2u);
  EXPECT_EQ(store_->runs[1].gameVersion, 17);
  auto handedOutTo = [&](int32_t version) {
    const Reply r = post("GetDataRunner", test::getRequestJson(0, version));
    return decodeReply<longshot::GetDataDataRunnerResponse>(r.bytes()).data.value_or("");
  };
  // Repeated because a single pick could be right by chance: if both runs were equally likely
  // candidates, twenty right answers in a row would come up about once in a million.
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(handedOutTo(16), sampleRun(1));
    EXPECT_EQ(handedOutTo(17), sampleRun(2));
  }
  EXPECT_EQ(handedOutTo(18), kSeed) << "no run of that version: the seed run";
}

TEST_F(ServiceTest, RunsFromTheRequestersOwnAddressGoOnlyWhenThereIsNothingElse) {
  store_->save(shownUpload(RunUpload{sampleRun(1), 0, "192.0.2.1"}));
  EXPECT_EQ(handedOut(0, "192.0.2.1"), sampleRun(1));
  store_->save(shownUpload(RunUpload{sampleRun(2), 0, "198.51.100.7"}));
  for (int i = 0; i < 20; ++i) EXPECT_EQ(handedOut(0, "192.0.2.1"), sampleRun(2));
}

TEST_F(ServiceTest, NoUploaderHoldsMoreThanItsShareOfTheCandidates) {
  ServiceOptions o;
  o.recentRuns = 20;
  o.maxUploaderShare = 0.1;  // 2 of 20
  start(o);
  // One flooding client uploads the newest 100 runs; three others (of other networks)
  // uploaded one each before.
  for (int i = 0; i < 3; ++i)
    store_->save(shownUpload(RunUpload{sampleRun(1000 + i), 0, "198.51." + std::to_string(100 + i) + ".1"}));
  for (int i = 0; i < 100; ++i) store_->save(shownUpload(RunUpload{sampleRun(i), 0, "203.0.113.9"}));
  std::map<std::string, int> seen;
  for (int i = 0; i < 400; ++i) ++seen[handedOut(0)];
  // The flood holds 2 of the 5 candidates; each of the others 1.
  EXPECT_EQ(seen.size(), 5u);
  int flood = 0;
  for (int i = 0; i < 100; ++i) flood += seen.count(sampleRun(i)) ? seen[sampleRun(i)] : 0;
  EXPECT_GT(flood, 400 * 2 / 5 / 2);
  EXPECT_LT(flood, 400 * 2 / 5 * 3 / 2);
  for (int i = 0; i < 3; ++i) EXPECT_GT(seen[sampleRun(1000 + i)], 0);
  EXPECT_GT(seen[sampleRun(99)], 0) << "the flood's newest runs are the ones kept";
}

TEST_F(ServiceTest, TheUploadersOfOneNetworkTogetherHoldNoMoreThanTheNetworksShare) {
  ServiceOptions o;
  o.recentRuns = 20;
  o.maxUploaderShare = 0.1;  // 2 of 20 per address
  o.maxNetworkShare = 0.2;   // 4 of 20 per /24 or /48
  start(o);
  // Older runs of six other networks, then floods from 50 addresses of one /24 and 50 IPv6
  // clients (/64s) of one /48.
  for (int i = 0; i < 6; ++i)
    store_->save(shownUpload(RunUpload{sampleRun(2000 + i), 0, "198.51." + std::to_string(i) + ".7"}));
  for (int i = 0; i < 50; ++i) {
    store_->save(shownUpload(RunUpload{sampleRun(i), 0, "203.0.113." + std::to_string(i)}));
    store_->save(shownUpload(RunUpload{sampleRun(500 + i), 0, "2001:db8:1:" + std::to_string(i) + "::/64"}));
  }
  std::map<std::string, int> seen;
  for (int i = 0; i < 600; ++i) ++seen[handedOut(0)];
  int v4 = 0, v6 = 0, others = 0;
  for (const auto& [run, n] : seen) {
    for (int i = 0; i < 50; ++i) {
      v4 += run == sampleRun(i);
      v6 += run == sampleRun(500 + i);
    }
    for (int i = 0; i < 6; ++i) others += run == sampleRun(2000 + i);
  }
  EXPECT_EQ(v4, 4) << "runs of the /24 among the candidates";
  EXPECT_EQ(v6, 4) << "runs of the /48 among the candidates";
  EXPECT_EQ(others, 6) << "every other network keeps its run";
}

TEST_F(ServiceTest, UploadsOverTheClientsRateAreRefusedWithACodeAndNotStored) {
  ServiceOptions o;
  o.uploadRate = {3, 1};  // three at once, then one a minute
  start(o);
  for (int i = 0; i < 3; ++i) {
    const Reply r = post("SaveDataRunner", test::saveRequestJson(sampleRun(i)), "203.0.113.9");
    EXPECT_EQ(decodeReply<longshot::ExDataBase>(r.bytes()).ErrorCode, ERROR_CODE::OK);
  }
  // The fourth upload finds the burst of three used up. This counts on the four posts taking well
  // under the minute in which one more is granted.
  const Reply over = post("SaveDataRunner", test::saveRequestJson(sampleRun(3)), "203.0.113.9");
  EXPECT_EQ(over.status, 429);
  // Unlike a 400, this refusal carries an encoded body, so the client can show the message.
  const auto reply = decodeReply<longshot::ExDataBase>(over.bytes());
  EXPECT_EQ(reply.ErrorCode, ERROR_CODE::DISPLAY_MESSAGE);
  EXPECT_EQ(reply.ErrorMessage, std::string(kUploadRateKey));
  EXPECT_EQ(store_->count(), 3);
  // Another client is not held back by the first.
  const Reply other = post("SaveDataRunner", test::saveRequestJson(sampleRun(3)), "203.0.113.10");
  EXPECT_EQ(decodeReply<longshot::ExDataBase>(other.bytes()).ErrorCode, ERROR_CODE::OK);
}

TEST_F(ServiceTest, RetentionPrunesInBatchesAndPrunedRunsAreNotHandedOut) {
  ServiceOptions o;
  o.retention.keepRuns = 3;
  o.pruneBatch = 2;
  o.pruneIntervalMs = 0;  // no background pass: the test calls it
  start(o);
  for (int i = 0; i < 8; ++i) store_->save(sampleRun(i), 1);
  EXPECT_EQ(handedOut(0).empty(), false);
  EXPECT_EQ(service_->prune(), 5);
  EXPECT_EQ(store_->prunes, 4);  // 2 + 2 + 1, and one that finds nothing left
  EXPECT_EQ(store_->count(), 3);
  std::set<std::string> seen;
  for (int i = 0; i < 60; ++i) seen.insert(handedOut(0));
  EXPECT_EQ(seen, (std::set<std::string>{sampleRun(5), sampleRun(6), sampleRun(7)}));
  store_->failing = true;
  EXPECT_EQ(service_->prune(), -1);
}

TEST_F(ServiceTest, RetentionRunsInTheBackground) {
  ServiceOptions o;
  o.retention.keepRuns = 1;
  o.pruneIntervalMs = 10;
  for (int i = 0; i < 4; ++i) store_->save(sampleRun(i), 1);
  start(o);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Polls through count(), which takes the store's lock: the prune runs on another thread, and
  // reading `runs` directly would be a data race.
  while (store_->count() > 1 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(store_->count(), 1);
}

TEST_F(ServiceTest, HealthIsDegradedWhileTheStoreDoesNotAnswerOrCannotTakeWrites) {
  EXPECT_EQ(service_->health().status, 200);
  EXPECT_EQ(service_->health().body, R"({"status":"ok"})");
  // Health tells what the last reads found (here every pick reads the store).
  store_->failing = true;
  handedOut(0);
  EXPECT_EQ(service_->health().status, 503);
  store_->failing = false;
  handedOut(0);
  EXPECT_EQ(service_->health().status, 200);
  // A store that reads but cannot write (a full disk, a failed commit).
  store_->writes = {false, R"(disk "nearly" full)"};
  const Reply r = service_->health();
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(r.body, R"({"status":"degraded","reason":"the store cannot take writes: disk \"nearly\" full"})");
  store_->writes = {};
  EXPECT_EQ(service_->health().status, 200);
}

TEST_F(ServiceTest, DeepNestingAndOversizedQueriesAreRefusedBeforeATreeIsBuilt) {
  // A parser that recursed once per bracket could exhaust the stack here and bring down the whole
  // test program instead of failing one check.
  const std::string deep = R"({"GID":1,"x":)" + std::string(1'500'000, '[') + "}";
  for (const char* fn : {"SaveDataRunner", "GetDataRunner"}) {
    const Reply r = post(fn, deep);
    EXPECT_EQ(r.status, 400) << fn;
  }
  // A query carries no run: far less room than an upload.
  const std::string padded = R"({"GID":1,"AccessToken":")" + std::string(100 * 1024, 'a') + R"("})";
  EXPECT_EQ(post("GetDataRunner", padded).status, 400);
  // Status 200 only shows that the body was small enough and decoded; there is no run in it to
  // store.
  EXPECT_EQ(post("SaveDataRunner", padded).status, 200);
}

TEST_F(ServiceTest, UndecodableBodiesAre400WithAnEmptyBody) {
  const std::string goodJson = test::getRequestJson();
  const std::string encoded = aes_.Encrypt(goodJson, true);
  // Each case breaks one layer of the decoding: form field, form escape, URL escape, Base64,
  // decryption, JSON, member types. "data=%25zz" passes the form decoding as "%zz" and fails at
  // the second unescape.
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
    for (const char* fn : {"SaveDataRunner", "GetDataRunner", "ListRuns", "GetRun"}) {
      // `data` is expected to be a string only in an upload, so this case is checked for
      // SaveDataRunner alone.
      if (std::string(name) == "data not a string" && std::string(fn) != "SaveDataRunner") continue;
      const Reply r = service_->call(fn, body);
      EXPECT_EQ(r.status, 400) << name << " " << fn;
      EXPECT_TRUE(r.body.empty()) << name;
      // The reason goes into the note on the server's side, while the client gets an empty body.
      EXPECT_NE(r.note.find("bad request"), std::string::npos) << name;
    }
  }
  EXPECT_TRUE(store_->runs.empty());
  (void)encoded;
}

TEST_F(ServiceTest, TheRunListAsksTheStoreForOneRunMoreThanAPageAndNeverAcknowledgesItsFailures) {
  for (int i = 0; i < 3; ++i)
    store_->save(shownUpload(RunUpload{sampleRun(i), 0, "", longshot::kGameVersion}));
  longshot::ListRunsRequest q;
  q.PageSize = 2;
  auto page = decodeReply<longshot::ListRunsResponse>(post("ListRuns", ls::json::toText(q)).bytes());
  EXPECT_EQ(store_->lastListLimit, 3);
  ASSERT_EQ(page.Runs.size(), 2u);
  EXPECT_TRUE(page.HasMore);
  const int64_t kUnixEpochTicks = 621'355'968'000'000'000;
  EXPECT_EQ(page.Runs[0].Time, kUnixEpochTicks + (SpyStore::kStoredAt + 3) * 10'000'000)
      << "Unix seconds as ticks";

  store_->failing = true;
  longshot::GetRunRequest g;
  g.ID = 1;
  for (const auto& [fn, json] :
       {std::pair{"ListRuns", ls::json::toText(q)}, std::pair{"GetRun", ls::json::toText(g)}}) {
    const Reply r = post(fn, json);
    EXPECT_EQ(r.status, 200) << fn;
    EXPECT_EQ(decodeReply<longshot::ExDataBase>(r.bytes()).ErrorCode, ERROR_CODE::UNKNOW_ERROR) << fn;
  }
}

TEST_F(ServiceTest, UnknownFunctionsAre404) {
  const Reply r = post("GetUserInfo", test::getRequestJson());
  EXPECT_EQ(r.status, 404);
  EXPECT_TRUE(r.body.empty());
}

TEST_F(ServiceTest, TheSeedRunMustBeWellFormedButNeedNotBeFinished) {
  std::string error;
  ServiceOptions o;
  o.verifier = acceptingVerifier();
  EXPECT_FALSE(Service::create(store_, aes_, R"({"frames":[]})", o, &error));
  EXPECT_NE(error.find("seed"), std::string::npos);
  EXPECT_FALSE(
      Service::create(store_, aes_, R"({"frames":[{"tick":1,"state":1,"runData":null}]})", o, &error));
  EXPECT_FALSE(Service::create(nullptr, aes_, kSeed, o, &error));
  // A runner standing still is the operator's to hand out, though no player may upload it.
  EXPECT_TRUE(Service::create(store_, aes_, sampleStopOnlyRun(3), o, &error)) << error;
  // Nothing is stored without a verdict: a service without a verifier is not made.
  EXPECT_FALSE(Service::create(store_, aes_, kSeed, {}, &error));
  EXPECT_NE(error.find("verifier"), std::string::npos) << error;
}

TEST_F(ServiceTest, GetFileServesOnlyPlainNamesOfTheFolder) {
  namespace fs = std::filesystem;
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before getFile reads it.
  std::ofstream(config_.path() + "/game.json") << R"({"v":1})";
  fs::create_directory(config_.path() + "/sub");
  std::ofstream(config_.path() + "/sub/inner.txt") << "inner";
  std::ofstream(config_.path() + "/.hidden") << "secret";
  test::TempDir outside;
  std::ofstream(outside.path() + "/secret.txt") << "secret";
  // The link's own name is plain and passes the name check; only resolving its target shows that
  // it leaves the folder.
  fs::create_symlink(outside.path() + "/secret.txt", config_.path() + "/link.txt");

  const Reply ok = service_->getFile("game.json");
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, R"({"v":1})");
  EXPECT_EQ(ok.contentType, "application/json");

  // A well-formed name with nothing to serve gives 404; a name refused for its form gives 400. The
  // name with a NUL needs its length of 11 spelled out, or the string would end at "game.json", a
  // file that exists.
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

// --- LogEvents ---------------------------------------------------------------------------------

namespace ls::server {
namespace {

class EventsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    events_ = openEventStore("sqlite:" + dir_.path() + "/events.sqlite");
    ASSERT_TRUE(events_);
    ServiceOptions o;
    o.refreshMs = 0;
    o.events = events_;
    o.eventRate.burst = 3;
    o.eventRate.perMinute = 1;
    o.verifier = acceptingVerifier();
    service_ = Service::create(std::make_shared<SpyStore>(), aes_, kSeed, o);
    ASSERT_TRUE(service_);
  }
  static longshot::AnalyticsEvent event(const char* name, int64_t seq, const char* session = "abc123") {
    longshot::AnalyticsEvent e;
    e.name = name;
    e.session = session;
    e.seq = seq;
    e.time = 638'000'000'000'000'000;
    return e;
  }
  Reply post(const longshot::LogEventsRequest& r, const char* from = "192.0.2.1") {
    return service_->call("LogEvents", wire::encodeRequestBody(aes_, ls::json::toText(r)), CallContext{from});
  }

  // Declared before the store and the service, so the folder is removed only after both have let
  // go of the database file.
  test::TempDir dir_;
  wire::Aes aes_;
  std::shared_ptr<EventStore> events_;
  std::unique_ptr<Service> service_;
};

TEST_F(EventsTest, ValidEventsAreStoredAndTheOthersLeftOutOfTheSameBatch) {
  longshot::LogEventsRequest r;
  auto noName = event("x", 5);
  noName.name.reset();
  auto oldTime = event("win_runner", 6);
  oldTime.time = 1;
  // Only the first two are valid. The rest fail on a name with capitals and a space, a session
  // with a space, a missing name, a time far in the past and a seq of 0, which gives 2 of 7.
  r.events = {event("play_runner", 1),
              event("win_runner", 2),
              event("Win Runner", 3),
              event("win_runner", 4, "bad session"),
              noName,
              oldTime,
              event("lose_runner", 0)};
  const Reply reply = post(r);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(decodeReply<longshot::ExDataBase>(reply.bytes()).ErrorCode, ERROR_CODE::OK);
  EXPECT_EQ(reply.note, "events 2/7");
  EXPECT_EQ(events_->count(), 2);
  // Sent again: acknowledged, nothing stored twice.
  EXPECT_EQ(post(r).note, "events 0/7");
  EXPECT_EQ(events_->count(), 2);
}

// Four batches go out, each from its own address, so the limit of three cannot hide the reply
// under test.
TEST_F(EventsTest, BatchesThatCanNeverBeTakenAre400AndOldClientsAreToldToUpgrade) {
  longshot::LogEventsRequest empty;
  EXPECT_EQ(post(empty).status, 400);
  longshot::LogEventsRequest many;
  // Numbered from 1 because a seq of 0 is invalid by itself; this way the size of the batch is the
  // only reason for the refusal.
  for (int i = 0; i < 501; ++i) many.events.push_back(event("play_runner", i + 1));
  EXPECT_EQ(post(many, "192.0.2.2").status, 400);
  longshot::LogEventsRequest old;
  old.GameVersion = 15;
  old.events = {event("play_runner", 1)};
  EXPECT_EQ(decodeReply<longshot::ExDataBase>(post(old, "192.0.2.3").bytes()).ErrorCode,
            ERROR_CODE::GAME_VERSION_INVALID);
  EXPECT_EQ(service_->call("LogEvents", "data=%%%", CallContext{"192.0.2.4"}).status, 400);
  EXPECT_EQ(events_->count(), 0);
}

TEST_F(EventsTest, AClientOverItsRateIsRefusedWith429) {
  longshot::LogEventsRequest r;
  // The rate counts batches, not events: another test sends seven events in one post under the
  // same limit of three and gets 200.
  for (int i = 0; i < 3; ++i) {
    r.events = {event("play_runner", i + 1)};
    EXPECT_EQ(post(r).status, 200);
  }
  // A new seq, so the refusal cannot be put down to a repeated event.
  r.events = {event("play_runner", 9)};
  const Reply refused = post(r);
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(decodeReply<longshot::ExDataBase>(refused.bytes()).ErrorMessage, std::string(kEventRateMessage));
  EXPECT_EQ(post(r, "198.51.100.1").status, 200) << "other clients go on";
}

TEST_F(EventsTest, WithoutAnEventStoreLogEventsIsUnknown) {
  ServiceOptions o;
  o.refreshMs = 0;
  o.verifier = acceptingVerifier();
  auto plain = Service::create(std::make_shared<SpyStore>(), aes_, kSeed, o);
  longshot::LogEventsRequest r;
  r.events = {event("play_runner", 1)};
  EXPECT_EQ(plain->call("LogEvents", wire::encodeRequestBody(aes_, ls::json::toText(r))).status, 404);
}

}  // namespace
}  // namespace ls::server
