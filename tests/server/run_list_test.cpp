// The run list and the choice of one run (ListRuns, GetRun) through the service, on every
// store backend: SQLite always, PostgreSQL when LONGSHOT_TEST_PG_URL names a server. Runs are
// uploaded the way the game uploads them, from made-up client addresses and accounts.
#include <gtest/gtest.h>

#include <set>

#include "backend_test.hpp"
#include "helpers.hpp"
#include "ls/server/service.hpp"

namespace ls::server {
namespace {

using longshot::ERROR_CODE;
using test::decodeReply;

using test::Backend;

/// Who uploaded a run: an account (0: none) from an address, on a GameVersion.
struct Uploader {
  int64_t gid;
  const char* address;
  int32_t version = longshot::kGameVersion;
};

class RunListTest : public test::BackendTest {
 protected:
  RunListTest() : BackendTest("runs.sqlite") {}

  void SetUpStore() override {
    ServiceOptions o;
    o.uploadRate.perMinute = 0;
    o.queryRate.perMinute = 0;
    o.maxListPage = 4;
    start(o);
  }

  void start(ServiceOptions o) {
    service_.reset();
    std::string error;
    std::shared_ptr<RunStore> store = openRunStore(location_, {}, &error);
    ASSERT_TRUE(store) << error;
    o.refreshMs = 0;
    if (!o.verifier) o.verifier = acceptingVerifier();
    service_ = Service::create(store, aes_, sampleRun(424242, 3), o, &error);
    ASSERT_TRUE(service_) << error;
  }

  Reply post(const char* function, const std::string& json, const char* from) {
    return service_->call(function, wire::encodeRequestBody(aes_, json), CallContext{from});
  }

  /// Uploads run `seed` as `who` would.
  void upload(int seed, const Uploader& who) {
    const Reply r =
        post("SaveDataRunner", test::saveRequestJson(sampleRun(seed), who.gid, who.version), who.address);
    ASSERT_EQ(decodeReply<longshot::ExDataBase>(r.bytes()).ErrorCode, ERROR_CODE::OK) << r.note;
  }

  // A beforeId of 0 starts at the newest run; any other value lists the runs with smaller ids,
  // itself excluded. The status and the error code are checked here, so refusals have to be tested
  // through post().
  longshot::ListRunsResponse list(const Uploader& who, int32_t pageSize, int64_t beforeId = 0) {
    longshot::ListRunsRequest q;
    q.GID = who.gid;
    q.GameVersion = who.version;
    q.PageSize = pageSize;
    q.BeforeID = beforeId;
    const Reply r = post("ListRuns", ls::json::toText(q), who.address);
    EXPECT_EQ(r.status, 200) << r.note;
    auto reply = decodeReply<longshot::ListRunsResponse>(r.bytes());
    EXPECT_EQ(reply.ErrorCode, ERROR_CODE::OK) << r.note;
    return reply;
  }

  /// Every run `who` may list, page after page.
  std::vector<longshot::RunInfo> listAll(const Uploader& who, int32_t pageSize) {
    std::vector<longshot::RunInfo> all;
    int64_t before = 0;
    // The bound ends the loop should HasMore never turn false.
    for (int pages = 0; pages < 100; ++pages) {
      auto page = list(who, pageSize, before);
      all.insert(all.end(), page.Runs.begin(), page.Runs.end());
      // The check for an empty page also protects the back() call below, which needs at least one
      // row.
      if (!page.HasMore || page.Runs.empty()) break;
      // The last row has the smallest id of its page, so the next page continues just below it.
      // Seven runs in pages of 3 come as 3, 3 and 1.
      before = page.Runs.back().ID;
    }
    return all;
  }

  // Expects status 200 for refused runs too, since a refusal travels inside the reply as an error
  // code. `raw` gives access to the note meant for the log line.
  longshot::GetDataDataRunnerResponse getRun(const Uploader& who, int64_t id, Reply* raw = nullptr) {
    longshot::GetRunRequest q;
    q.GID = who.gid;
    q.GameVersion = who.version;
    q.ID = id;
    const Reply r = post("GetRun", ls::json::toText(q), who.address);
    EXPECT_EQ(r.status, 200) << r.note;
    if (raw) *raw = r;
    return decodeReply<longshot::GetDataDataRunnerResponse>(r.bytes());
  }

  // Gives -1 for a run that cannot be read or has no frames.
  static int32_t lastTick(const std::string& run) {
    auto read = longshot::ReadReplayText(run);
    return read.record && !read.record->frames.empty() ? read.record->frames.back().tick : -1;
  }

  wire::Aes aes_;
  std::unique_ptr<Service> service_;
};

const Uploader kHome{0, "192.0.2.1"};        // no account, one address
const Uploader kSigned{77, "198.51.100.7"};  // an account
const Uploader kOther{0, "203.0.113.5"};

TEST_P(RunListTest, PagesGoNewestFirstThroughTheRunsOfTheRequestersVersionOnly) {
  const int64_t before = longshot::LocalClockTicks();
  // Seeds 0 to 6 are uploaded in turn by two clients. The list shows all of them to either one,
  // the requester's own included.
  for (int i = 0; i < 7; ++i) upload(i, i % 2 ? kHome : kOther);
  // Same address as kHome but a newer version, so the version is all that keeps these two out of
  // the first list.
  upload(100, {0, "192.0.2.1", longshot::kGameVersion + 1});
  upload(101, {0, "192.0.2.1", longshot::kGameVersion + 1});
  const int64_t after = longshot::LocalClockTicks();

  auto first = list(kOther, 3);
  ASSERT_EQ(first.Runs.size(), 3u);
  EXPECT_TRUE(first.HasMore);
  // A second has 10'000'000 ticks, so 60e7 allows a difference of one minute.
  EXPECT_NEAR(double(first.ServerTime), double(after), 60e7) << "the server's clock, in ticks";

  const auto all = listAll(kOther, 3);
  ASSERT_EQ(all.size(), 7u) << "the other version's two runs are not listed";
  std::set<int64_t> ids;
  for (size_t i = 0; i < all.size(); ++i) {
    const auto& r = all[i];
    SCOPED_TRACE("row " + std::to_string(i));
    if (i > 0) {
      EXPECT_LT(r.ID, all[i - 1].ID) << "newest first";
    }
    ids.insert(r.ID);
    EXPECT_EQ(r.GameVersion, longshot::kGameVersion);
    // Row 0 is the newest and holds seed 6, row 6 holds seed 0. Comparing the length ties each row
    // to the run that was uploaded.
    EXPECT_EQ(r.FinishTick, lastTick(sampleRun(6 - int(i)))) << "the run's length, from its last frame";
    // Stored times are whole seconds.
    EXPECT_GE(r.Time, before - before % 10'000'000);
    EXPECT_LE(r.Time, after);
  }
  EXPECT_EQ(ids.size(), 7u) << "no run twice across the pages";
  EXPECT_EQ(all.front().ID, first.Runs.front().ID);

  const auto newer = listAll({0, "192.0.2.1", longshot::kGameVersion + 1}, 3);
  ASSERT_EQ(newer.size(), 2u);
  EXPECT_EQ(newer[0].FinishTick, lastTick(sampleRun(101)));
  EXPECT_TRUE(listAll({0, "192.0.2.1", longshot::kGameVersion + 2}, 3).empty());
}

// With an account, a run is one's own when it was uploaded by that account, from whatever address.
// Without one, it must have been uploaded without an account from the same client address, where
// IPv6 counts by its /64. So seed 4, sent from home by account 77, is not marked for the
// account-less player at home.
TEST_P(RunListTest, TheRequestersOwnRunsAreMarked) {
  upload(1, kHome);                    // no account, from home
  upload(2, {0, "192.0.2.99"});        // no account, another address
  upload(3, kSigned);                  // the account, from its usual address
  upload(4, {77, "192.0.2.1"});        // the account, from home
  upload(5, {0, "2001:db8:1:2::10"});  // IPv6, by its /64
  struct Case {
    const char* who;
    Uploader requester;
    std::set<int> own;  // seeds
  } cases[] = {
      {"nobody signed in at home", kHome, {1}},
      {"the account anywhere", {77, "203.0.113.200"}, {3, 4}},
      {"another account at home", {78, "192.0.2.1"}, {}},
      {"nobody signed in at the account's address", {0, "198.51.100.7"}, {}},
      {"another host of the same IPv6 /64", {0, "2001:db8:1:2::77"}, {5}},
      {"a stranger", kOther, {}},
  };
  // Seeds by id, from the newest: 5, 4, 3, 2, 1.
  const auto all = listAll(kOther, 4);
  ASSERT_EQ(all.size(), 5u);
  for (const Case& c : cases) {
    std::set<int> own;
    const auto rows = listAll(c.requester, 4);
    ASSERT_EQ(rows.size(), 5u) << c.who;
    for (size_t i = 0; i < rows.size(); ++i)
      if (rows[i].IsOwn) own.insert(5 - int(i));
    EXPECT_EQ(own, c.own) << c.who;
  }
}

TEST_P(RunListTest, PageSizesAreBoundedAndBadPagesRefused) {
  for (int i = 0; i < 6; ++i) upload(i, kOther);
  auto big = list(kHome, 1000);
  EXPECT_EQ(big.Runs.size(), 4u) << "the server's page bound";
  EXPECT_TRUE(big.HasMore);
  // Continues below the fourth row, which leaves two of the six runs.
  auto rest = list(kHome, 1000, big.Runs.back().ID);
  EXPECT_EQ(rest.Runs.size(), 2u);
  EXPECT_FALSE(rest.HasMore);
  // The bound is exclusive, so adding 1 includes the newer of the last two runs. The page is then
  // exactly full with nothing behind it, the case in which HasMore is easily wrong.
  auto exact = list(kHome, 2, rest.Runs.front().ID + 1);
  EXPECT_EQ(exact.Runs.size(), 2u);
  EXPECT_FALSE(exact.HasMore) << "the last two runs end the list";

  struct Bad {
    const char* what;
    int32_t pageSize;
    int64_t beforeId;
  } bad[] = {{"no runs asked for", 0, 0}, {"a negative page", -5, 0}, {"a negative start", 3, -1}};
  // A malformed page request is a bad request with an empty body. The version that is too old,
  // further down, gets a proper reply with an error code instead, which a client can read.
  for (const Bad& b : bad) {
    longshot::ListRunsRequest q;
    q.PageSize = b.pageSize;
    q.BeforeID = b.beforeId;
    const Reply r = post("ListRuns", ls::json::toText(q), kHome.address);
    EXPECT_EQ(r.status, 400) << b.what;
    EXPECT_TRUE(r.body.empty()) << b.what;
  }
  longshot::ListRunsRequest old;
  old.GameVersion = kMinGameVersion - 1;
  const Reply r = post("ListRuns", ls::json::toText(old), kHome.address);
  EXPECT_EQ(decodeReply<longshot::ExDataBase>(r.bytes()).ErrorCode, ERROR_CODE::GAME_VERSION_INVALID);
}

TEST_P(RunListTest, AChosenRunIsHandedOutByIdOnlyToItsOwnVersion) {
  const Uploader newer{0, "198.51.100.20", longshot::kGameVersion + 1};
  upload(1, kOther);
  upload(2, newer);
  // Each version has one run, so the first row is it. at() throws on an empty list, where an index
  // would read out of bounds.
  const int64_t current = list(kHome, 4).Runs.at(0).ID;
  const int64_t other = list(newer, 4).Runs.at(0).ID;

  auto got = getRun(kHome, current);
  EXPECT_EQ(got.ErrorCode, ERROR_CODE::OK);
  EXPECT_EQ(got.data, sampleRun(1));
  EXPECT_EQ(getRun(kOther, current).data, sampleRun(1)) << "the uploader may hunt its own run";
  // Has to come before the table: the first row checks that a reply kept for one version is not
  // handed to a player of another.
  EXPECT_EQ(getRun(newer, other).data, sampleRun(2));  // the reply is cached now

  struct Refused {
    const char* what;
    Uploader who;
    int64_t id;
    std::string_view key;
  } refused[] = {
      {"a run of another version (cached)", kHome, other, kRunOtherVersionKey},
      {"a run of another version (stored)", newer, current, kRunOtherVersionKey},
      {"an id never stored", kHome, other + 1000, kRunNotFoundKey},
      {"id 0", kHome, 0, kRunNotFoundKey},
      {"a negative id", kHome, -3, kRunNotFoundKey},
  };
  for (const Refused& c : refused) {
    Reply raw;
    auto r = getRun(c.who, c.id, &raw);
    EXPECT_EQ(r.ErrorCode, ERROR_CODE::DISPLAY_MESSAGE) << c.what;
    EXPECT_EQ(r.ErrorMessage, std::string(c.key)) << c.what;
    // A refused request must not carry any run beside the message key.
    EXPECT_FALSE(r.data) << c.what;
    EXPECT_NE(raw.note.find(std::to_string(c.id)), std::string::npos) << "the log line names the run";
  }
}

TEST_P(RunListTest, ListingAndChoosingOverTheClientsRateAre429WithAMessage) {
  ServiceOptions o;
  o.uploadRate.perMinute = 0;
  // Three requests at once, then one a minute, so nothing is earned back in the time this test
  // takes.
  o.queryRate = {3, 1};
  // Replaces the service made by SetUp, which had no limits.
  start(o);
  upload(1, kOther);
  longshot::ListRunsRequest q;
  longshot::GetRunRequest g;
  // The id does not matter here: an unknown one is answered with status 200 too, and the loop
  // looks at nothing else.
  g.ID = 1;
  const std::string listJson = ls::json::toText(q), getJson = ls::json::toText(g);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(post(i % 2 ? "GetRun" : "ListRuns", i % 2 ? getJson : listJson, kHome.address).status, 200);
  // The loop above spent the three with two lists and one GetRun. Now both functions are refused,
  // which shows that they draw on one allowance per client.
  for (const auto& [fn, json] : {std::pair{"ListRuns", listJson}, std::pair{"GetRun", getJson}}) {
    const Reply over = post(fn, json, kHome.address);
    EXPECT_EQ(over.status, 429) << fn;
    const auto reply = decodeReply<longshot::ExDataBase>(over.bytes());
    EXPECT_EQ(reply.ErrorCode, ERROR_CODE::DISPLAY_MESSAGE) << fn;
    EXPECT_EQ(reply.ErrorMessage, std::string(kQueryRateKey)) << fn;
  }
  EXPECT_EQ(post("ListRuns", listJson, kOther.address).status, 200) << "another client is not held back";
}

INSTANTIATE_TEST_SUITE_P(Backends, RunListTest, test::kBackends, test::backendName);

}  // namespace
}  // namespace ls::server
