// The server's own pages over HTTP: their files, the run viewer's endpoints (versions, a page
// of runs with its filters and bounds, one run), the operator's endpoints and who may read
// them, and the counts by day on every store backend. The pages in a browser are
// tests/web/pages_test.py.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <zlib.h>

#include <fstream>
#include <future>
#include <regex>
#include <sstream>

#include "backend_test.hpp"
#include "front_fixture.hpp"
#include "ls/core/json.hpp"
#include "ls/server/config.hpp"
#include "ls/server/pages.hpp"
#include "page_store.hpp"
#include "pages_impl.hpp"
#include "refusal_log.hpp"

namespace ls::server {
namespace {

using ls::testing::RawConnection;
using test::Backend;
using test::readResponse;
using test::Response;
using test::TempDir;

constexpr const char* kOperator = "127.0.0.1";  // the one operator address of these tests
constexpr const char* kVisitor = "127.0.0.7";
constexpr const char* kToken = "0123456789abcdef-operator";

/// Runs `sql` on the store behind `location` (SQLite file or PostgreSQL URL): to move stored
/// rows into the past, which no call of the stores does.
void execOn(const std::string& location, const std::string& sqliteSql, const std::string& pgSql) {
  if (location.starts_with("sqlite:")) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(location.substr(7).c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sqliteSql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << error;
    sqlite3_free(error);
    sqlite3_close(db);
    return;
  }
  PGconn* c = PQconnectdb(location.c_str());
  PGresult* r = PQexec(c, pgSql.c_str());
  EXPECT_EQ(PQresultStatus(r), PGRES_COMMAND_OK) << PQerrorMessage(c);
  PQclear(r);
  PQfinish(c);
}

/// A gzip stream's bytes unpacked; empty when it is none.
std::string gunzip(const std::string& packed) {
  z_stream z{};
  if (inflateInit2(&z, 15 + 16) != Z_OK) return {};
  std::string out(1 << 22, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  z.avail_in = static_cast<uInt>(packed.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = inflate(&z, Z_FINISH);
  out.resize(z.total_out);
  inflateEnd(&z);
  return rc == Z_STREAM_END ? out : std::string();
}

EventBatch battleEvents(const std::vector<std::pair<std::string, int>>& counts, int32_t version,
                        const std::string& session) {
  EventBatch b;
  b.gameVersion = version;
  b.uploader = "10.0.0.9";
  int64_t seq = 0;
  for (const auto& [name, n] : counts)
    for (int i = 0; i < n; ++i) b.events.push_back({name, session, ++seq, 638000000000000000});
  return b;
}

// --- the store's counts ------------------------------------------------------------------------

class PageStoreTest : public test::BackendTest {
 protected:
  PageStoreTest() : BackendTest("runs.sqlite") {}
  void SetUpStore() override {
    std::string error;
    runs_ = openRunStore(location_, {}, &error);
    ASSERT_TRUE(runs_) << error;
    events_ = openEventStore(location_, &error);
    ASSERT_TRUE(events_) << error;
    pages_ = detail::openPageStore(location_, {}, &error);
    ASSERT_TRUE(pages_) << error;
  }
  std::shared_ptr<RunStore> runs_;
  std::unique_ptr<EventStore> events_;
  std::unique_ptr<detail::PageStore> pages_;
};

TEST_P(PageStoreTest, CountsBattleEventsByDayVersionAndNameWithinTheDaysAsked) {
  ASSERT_EQ(
      events_->save(battleEvents({{"win_runner", 3}, {"lose_runner", 1}, {"activate_app", 5}}, 18, "a")),
      SaveOutcome::Stored);
  ASSERT_EQ(events_->save(battleEvents({{"win_sniper", 2}}, 17, "b")), SaveOutcome::Stored);
  // Session "a"'s first event three days ago, the others today.
  execOn(location_,
         "UPDATE events SET received_at = received_at - 3 * 86400 WHERE session = 'a' AND seq = 1;",
         "UPDATE events SET received_at = received_at - interval '3 days' WHERE session = 'a' AND seq = 1");
  const int64_t today = std::time(nullptr) / 86400;

  const auto all = pages_->battlesPerDay(today - 5, today);
  ASSERT_TRUE(all.ok && all.value);
  const std::vector<detail::DayCount> expected = {
      {today - 3, 18, "win_runner", 1},
      {today, 17, "win_sniper", 2},
      {today, 18, "lose_runner", 1},
      {today, 18, "win_runner", 2},
  };
  EXPECT_EQ(*all.value, expected) << "activate_app is no battle event";

  const auto recent = pages_->battlesPerDay(today - 2, today - 1);
  ASSERT_TRUE(recent.ok && recent.value);
  EXPECT_TRUE(recent.value->empty());
}

TEST_P(PageStoreTest, CountsStoredRunsByDayAndTheVersionsThatHaveRuns) {
  for (int i = 0; i < 5; ++i)
    ASSERT_EQ(runs_->save(RunUpload{sampleRun(i), 0, "10.0.0.1", i < 3 ? 18 : 16, 0, 100}),
              SaveOutcome::Stored);
  execOn(location_, "UPDATE runs SET created_at = created_at - 86400 WHERE id = 1;",
         "UPDATE runs SET created_at = created_at - interval '1 day' WHERE id = 1");
  const int64_t today = std::time(nullptr) / 86400;
  const auto days = pages_->runsPerDay(today - 1, today);
  ASSERT_TRUE(days.ok && days.value);
  const std::vector<detail::DayCount> expected = {
      {today - 1, 18, "stored", 1}, {today, 16, "stored", 2}, {today, 18, "stored", 2}};
  EXPECT_EQ(*days.value, expected);

  const auto versions = pages_->versions();
  ASSERT_TRUE(versions.ok && versions.value);
  const std::vector<std::pair<int32_t, int64_t>> v = {{18, 3}, {16, 2}};
  EXPECT_EQ(*versions.value, v) << "newest version first";
}

TEST_P(PageStoreTest, GivesRunsWhateverTheirVerdictWithIt) {
  // A run that finishes, one still waiting for its verdict, one refused.
  ASSERT_EQ(runs_->save(shownUpload(RunUpload{sampleRun(1), 5, "10.0.0.1", 18, 3, 207})),
            SaveOutcome::Stored);
  ASSERT_EQ(runs_->save(RunUpload{sampleRun(2), 0, "10.0.0.2", 18, 0, 207}), SaveOutcome::Stored);
  ASSERT_EQ(runs_->save(RunUpload{sampleRun(3), 0, "10.0.0.3", 18, 0, 207, "never-finishes", -1}),
            SaveOutcome::Stored);
  ASSERT_EQ(runs_->save(shownUpload(RunUpload{sampleRun(4), 0, "10.0.0.4", 17, 0, 207})),
            SaveOutcome::Stored);
  const auto rows = pages_->runs(18, 0, 10);
  ASSERT_TRUE(rows.ok && rows.value);
  ASSERT_EQ(rows.value->size(), 3u);
  EXPECT_EQ((*rows.value)[0].verdict, "never-finishes");
  EXPECT_EQ((*rows.value)[1].verdict, "");
  EXPECT_EQ((*rows.value)[1].verifiedTick, -1);
  const detail::PageRun& shown = (*rows.value)[2];
  EXPECT_EQ(shown.verdict, "finishes");
  EXPECT_EQ(shown.verifiedTick, 207);
  EXPECT_EQ(shown.summary.gid, 5);
  EXPECT_EQ(shown.summary.uploader, "10.0.0.1");
  EXPECT_EQ(shown.summary.configVersion, 3);
  EXPECT_EQ(shown.summary.finishTick, 207);
  EXPECT_NEAR(shown.summary.createdAt, std::time(nullptr), 60);
  const auto older = pages_->runs(18, (*rows.value)[1].summary.id, 10);
  ASSERT_TRUE(older.ok && older.value);
  EXPECT_EQ(older.value->size(), 1u);

  const auto refused = pages_->run((*rows.value)[0].summary.id);
  ASSERT_TRUE(refused.ok && refused.value);
  EXPECT_EQ(refused.value->first, (*rows.value)[0]);
  EXPECT_EQ(refused.value->second, sampleRun(3));
  const auto none = pages_->run(999);
  EXPECT_TRUE(none.ok && !none.value);
}

TEST_P(PageStoreTest, CountsRefusalsFromTheServersOwnEventsAndFromRunsRefusedLater) {
  EventBatch server =
      battleEvents({{"refused_never_finishes", 2}, {"refused_malformed", 1}}, 18, "server:1f");
  ASSERT_EQ(events_->save(server), SaveOutcome::Stored);
  // The same names from a client's session count for nothing.
  ASSERT_EQ(events_->save(battleEvents({{"refused_never_finishes", 5}}, 18, "client-session")),
            SaveOutcome::Stored);
  ASSERT_EQ(runs_->save(RunUpload{sampleRun(3), 0, "10.0.0.3", 17, 0, 207, "impossible-steering", -1}),
            SaveOutcome::Stored);
  ASSERT_EQ(runs_->save(shownUpload(RunUpload{sampleRun(4), 0, "10.0.0.4", 17, 0, 207})),
            SaveOutcome::Stored);
  const int64_t today = std::time(nullptr) / 86400;
  const auto got = pages_->refusalsPerDay(today - 1, today);
  ASSERT_TRUE(got.ok && got.value);
  const std::vector<detail::DayCount> expected = {
      {today, 18, "malformed", 1}, {today, 18, "never-finishes", 2}, {today, 17, "impossible-steering", 1}};
  EXPECT_EQ(*got.value, expected);
}

INSTANTIATE_TEST_SUITE_P(Backends, PageStoreTest, test::kBackends, test::backendName);

// --- refusals ----------------------------------------------------------------------------------

TEST(PagesRefusalLog, WritesEachRefusalAsAnEventOfTheServersOwnSession) {
  TempDir dir;
  const std::string location = "sqlite:" + dir.path() + "/runs.sqlite";
  const auto runs = openRunStore(location);  // the page store reads both families of tables
  std::shared_ptr<EventStore> events = openEventStore(location);
  ASSERT_TRUE(runs && events);
  {
    detail::RefusalLog log(events, std::chrono::hours(1));
    log.note("never-finishes", 18, "10.0.0.1");
    log.note("never-finishes", 18, "10.0.0.1");
    log.note("malformed", 17, "10.0.0.2");
    log.flush();
    const auto counts = events->countByName();
    ASSERT_TRUE(counts.ok);
    EXPECT_EQ(*counts.value,
              (std::map<std::string, int64_t>{{"refused_malformed", 1}, {"refused_never_finishes", 2}}));
    log.note("finishes-late", 18, "10.0.0.1");
  }  // what still waits is written when the log goes
  EXPECT_EQ(events->count(), 4);
  auto pages = detail::openPageStore(location, {}, nullptr);
  ASSERT_TRUE(pages);
  const int64_t today = std::time(nullptr) / 86400;
  const auto per = pages->refusalsPerDay(today, today);
  ASSERT_TRUE(per.ok && per.value);
  EXPECT_EQ(per.value->size(), 3u) << "every refusal counted under the server's session";
}

// --- the day cache -----------------------------------------------------------------------------

TEST(PagesDayCache, ReadsEachDayGoneByOnceAndTodayAgainOnceItIsOld) {
  detail::DayCache cache;
  std::vector<std::pair<int64_t, int64_t>> asked;
  int64_t todayCount = 1;
  const auto read = [&](int64_t from, int64_t to) {
    asked.emplace_back(from, to);
    std::vector<detail::DayCount> rows;
    for (int64_t d = from; d <= to; ++d) rows.push_back({d, 18, "win_runner", d == 100 ? todayCount : d});
    return Lookup<std::vector<detail::DayCount>>{true, rows};
  };
  auto got = cache.get(95, 100, 60000, read);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->size(), 6u);
  EXPECT_EQ(asked, (std::vector<std::pair<int64_t, int64_t>>{{95, 99}, {100, 100}}));

  // Days gone by are kept; today is kept until it is old.
  asked.clear();
  todayCount = 7;
  got = cache.get(93, 100, 60000, read);
  ASSERT_TRUE(got);
  EXPECT_EQ(asked, (std::vector<std::pair<int64_t, int64_t>>{{93, 94}}));
  EXPECT_EQ(got->back().count, 1) << "today's count is the one read first, while fresh";
  asked.clear();
  got = cache.get(93, 100, 0, read);
  EXPECT_EQ(asked, (std::vector<std::pair<int64_t, int64_t>>{{100, 100}}));
  EXPECT_EQ(got->back().count, 7);

  // Past midnight, yesterday is read once as a whole day.
  asked.clear();
  got = cache.get(96, 101, 60000, read);
  EXPECT_EQ(asked, (std::vector<std::pair<int64_t, int64_t>>{{100, 100}, {101, 101}}));

  // A store that fails gives nothing, and nothing is kept from it.
  asked.clear();
  const auto failing = [&](int64_t from, int64_t to) {
    asked.emplace_back(from, to);
    return Lookup<std::vector<detail::DayCount>>{false, std::nullopt};
  };
  EXPECT_FALSE(cache.get(80, 101, 0, failing));
  EXPECT_FALSE(cache.get(80, 101, 0, failing));
  EXPECT_EQ(asked.size(), 2u);
}

// --- over HTTP ---------------------------------------------------------------------------------

class PagesHttp : public ::testing::Test {
 protected:
  /// Without a rate of its own (`po.rate` left as it is), a test's client is not limited.
  void start(PagesOptions po = {}, ServiceOptions so = {}, bool limited = false) {
    location_ = "sqlite:" + dir_.path() + "/runs.sqlite";
    std::string error;
    store_ = openRunStore(location_, {}, &error);
    ASSERT_TRUE(store_) << error;
    so.events = openEventStore(location_, &error);
    ASSERT_TRUE(so.events) << error;
    events_ = so.events;
    so.refreshMs = 0;
    so.queryRate.perMinute = 0;
    so.uploadRate.perMinute = 0;
    so.verifyPauseMs = -1;  // runs stored without a verdict keep waiting for one
    if (!so.verifier) so.verifier = acceptingVerifier();
    service_ = Service::create(store_, wire::Aes(), sampleRun(1), so, &error);
    ASSERT_TRUE(service_) << error;
    HttpOptions ho;
    ho.port = 0;
    ho.threads = 2;
    ho.countersIntervalMs = 0;
    ho.requestLog = RequestLog::Off;
    server_ = std::make_unique<HttpServer>(*service_, ho);
    if (po.operatorAddresses.empty()) po.operatorAddresses = {*parseIpRange(kOperator)};
    if (!limited) po.rate.perMinute = 0;
    ASSERT_TRUE(addPages(*server_, *service_, location_, {}, po, &error)) << error;
    ASSERT_TRUE(server_->bind(&error)) << error;
    thread_ = std::thread([this] { server_->run(); });
    ASSERT_TRUE(test::eventually([&] { return server_->running(); }));
  }
  void TearDown() override {
    if (server_) server_->stop();
    if (thread_.joinable()) thread_.join();
  }

  Response get(const std::string& target, const std::string& from = kVisitor,
               const std::string& headers = "") {
    RawConnection c(server_->port(), from);
    EXPECT_TRUE(c.connected());
    c.send("GET " + target + " HTTP/1.1\r\nHost: x\r\n" + headers + "\r\n");
    return readResponse(c);
  }
  ls::json::Json getJson(const std::string& target, const std::string& from = kVisitor) {
    const Response r = get(target, from);
    EXPECT_EQ(r.status, 200) << target << ": " << r.body;
    EXPECT_EQ(r.field("content-type"), "application/json");
    return r.status == 200 ? ls::json::parse(r.body) : ls::json::Json();
  }

  /// Stores run `seed` as uploaded from `uploader` without an account.
  int64_t upload(int seed, const std::string& uploader = "10.0.0.1",
                 int32_t version = longshot::kGameVersion) {
    int64_t id = 0;
    std::promise<void> done;
    store_->saveAsync(shownUpload(RunUpload{sampleRun(seed), 0, uploader, version, 0, 200 + seed}),
                      [&](SaveOutcome o, int64_t i) {
                        EXPECT_EQ(o, SaveOutcome::Stored);
                        id = i;
                        done.set_value();
                      });
    done.get_future().wait();
    return id;
  }

  static std::vector<int64_t> ids(const ls::json::Json& page) {
    std::vector<int64_t> out;
    for (const auto& r : page["runs"]) out.push_back(r["id"].get<int64_t>());
    return out;
  }

  TempDir dir_;
  std::string location_;
  std::shared_ptr<RunStore> store_;
  std::shared_ptr<EventStore> events_;
  std::unique_ptr<Service> service_;
  std::unique_ptr<HttpServer> server_;
  std::thread thread_;
};

TEST_F(PagesHttp, ServesEachPageAndItsFilesCompressedWhenTakenAndRevalidatedByTheirTag) {
  start();
  struct Case {
    const char* path;
    const char* type;
  };
  for (const Case& c :
       {Case{"/runs/", "text/html; charset=utf-8"}, Case{"/stats/", "text/html; charset=utf-8"},
        Case{"/runs/runs.js", "text/javascript; charset=utf-8"},
        Case{"/stats/plot.js", "text/javascript; charset=utf-8"},
        Case{"/runs/pages.css", "text/css; charset=utf-8"}, Case{"/runs/plan.json", "application/json"}}) {
    SCOPED_TRACE(c.path);
    const Response plain = get(c.path);
    ASSERT_EQ(plain.status, 200);
    EXPECT_EQ(plain.field("content-type"), c.type);
    EXPECT_FALSE(plain.has("content-encoding"));
    const Response packed = get(c.path, kVisitor, "Accept-Encoding: gzip, br\r\n");
    ASSERT_EQ(packed.status, 200);
    EXPECT_EQ(packed.field("content-encoding"), "gzip");
    EXPECT_TRUE(packed.body.starts_with("\x1f\x8b")) << "a gzip stream";
    EXPECT_LT(packed.body.size(), plain.body.size());
    EXPECT_NE(packed.field("etag"), plain.field("etag")) << "one validator per form";
    const Response again = get(c.path, kVisitor, "If-None-Match: " + plain.field("etag") + "\r\n");
    EXPECT_EQ(again.status, 304);
  }
  // The plan served is the one committed beside the level.
  std::ifstream in(std::string(LONGSHOT_CONTENT_DIR) + "/scenes/L1_Envi.plan.json", std::ios::binary);
  std::stringstream plan;
  plan << in.rdbuf();
  EXPECT_EQ(get("/runs/plan.json").body, plan.str());

  const Response page = get("/runs/");
  EXPECT_NE(page.field("content-security-policy").find("default-src 'self'"), std::string::npos);
  EXPECT_NE(page.body.find("runs.js"), std::string::npos);
  const Response folder = get("/runs");
  EXPECT_EQ(folder.status, 301);
  EXPECT_EQ(folder.field("location"), "runs/");
  for (const char* missing : {"/runs/nothing.js", "/runs/../stats/stats.js", "/runs/%2e%2e/x", "/runsx"})
    EXPECT_EQ(get(missing).status, 404) << missing;
}

TEST_F(PagesHttp, ListsTheNewestRunsOfAVersionPageByPageWithTheRequestersOwnMarked) {
  start();
  std::vector<int64_t> mine, all;
  for (int i = 0; i < 7; ++i) {
    const bool own = i % 3 == 0;
    all.push_back(upload(i, own ? kVisitor : "10.0.0." + std::to_string(i)));
    if (own) mine.push_back(all.back());
  }
  upload(100, kVisitor, 16);  // another version's
  std::reverse(all.begin(), all.end());
  std::reverse(mine.begin(), mine.end());

  auto first = getJson("/runs/api/list?limit=3");
  EXPECT_EQ(ids(first), std::vector<int64_t>(all.begin(), all.begin() + 3));
  EXPECT_TRUE(first["more"].get<bool>());
  EXPECT_EQ(first["runs"][0]["finishTick"].get<int>(), 206);
  std::vector<int64_t> paged;
  int64_t next = 0;
  for (int pages = 0; pages < 10; ++pages) {
    auto page =
        getJson("/runs/api/list?limit=3" + (next ? "&before=" + std::to_string(next) : std::string()));
    for (int64_t id : ids(page)) paged.push_back(id);
    for (const auto& r : page["runs"])
      EXPECT_EQ(r["own"].get<bool>(), std::count(mine.begin(), mine.end(), r["id"].get<int64_t>()) == 1);
    if (!page["more"].get<bool>()) break;
    next = page["next"].get<int64_t>();
  }
  EXPECT_EQ(paged, all);

  EXPECT_EQ(ids(getJson("/runs/api/list?own=1")), mine);
  EXPECT_TRUE(getJson("/runs/api/list?own=1", "127.0.0.9")["runs"].empty()) << "another address owns none";
  EXPECT_EQ(ids(getJson("/runs/api/list?version=16")).size(), 1u);
  auto versions = getJson("/runs/api/versions");
  EXPECT_EQ(versions["current"].get<int>(), longshot::kGameVersion);
  EXPECT_EQ(versions["versions"][0]["runs"].get<int>(), 7);
  EXPECT_EQ(versions["versions"][1]["gameVersion"].get<int>(), 16);
}

TEST_F(PagesHttp, AFilteredPageLooksThroughABoundedNumberOfRunsAndSaysWhereToGoOn) {
  PagesOptions po;
  po.scanRuns = 4;
  start(po);
  const int64_t oldest = upload(0, kVisitor);
  for (int i = 1; i <= 6; ++i) upload(i, "10.0.0.1");
  // Six newer runs of others: the first page looks through four and finds none.
  auto page = getJson("/runs/api/list?own=1");
  EXPECT_TRUE(page["runs"].empty());
  EXPECT_TRUE(page["more"].get<bool>());
  EXPECT_EQ(page["scanned"].get<int>(), 4);
  page = getJson("/runs/api/list?own=1&before=" + std::to_string(page["next"].get<int64_t>()));
  EXPECT_EQ(ids(page), std::vector<int64_t>{oldest});
  EXPECT_FALSE(page["more"].get<bool>());
}

TEST_F(PagesHttp, TheListShowsRunsThatFinishUnlessAnotherVerdictIsAskedFor) {
  start();
  const int64_t shown = upload(1);
  int64_t waiting = 0, refused = 0;
  for (auto [into, verdict] : {std::pair{&waiting, ""}, std::pair{&refused, "finishes-late"}}) {
    ASSERT_EQ(store_->save(RunUpload{sampleRun(into == &waiting ? 2 : 3), 0, "10.0.0.1",
                                     longshot::kGameVersion, 0, 300, verdict, -1}),
              SaveOutcome::Stored);
    *into = getJson("/runs/api/list?verdict=any")["runs"][0]["id"].get<int64_t>();
  }
  EXPECT_EQ(ids(getJson("/runs/api/list")), std::vector<int64_t>{shown});
  EXPECT_EQ(ids(getJson("/runs/api/list?verdict=finishes")), std::vector<int64_t>{shown});
  EXPECT_EQ(ids(getJson("/runs/api/list?verdict=waiting")), std::vector<int64_t>{waiting});
  EXPECT_EQ(ids(getJson("/runs/api/list?verdict=refused")), std::vector<int64_t>{refused});
  EXPECT_EQ(ids(getJson("/runs/api/list?verdict=any")), (std::vector<int64_t>{refused, waiting, shown}));
  const auto page = getJson("/runs/api/list?verdict=any");
  EXPECT_EQ(page["runs"][0]["verdict"], "finishes-late");
  EXPECT_EQ(page["runs"][2]["verifiedTick"].get<int>(), 201);
  EXPECT_EQ(get("/runs/api/list?verdict=nice").status, 400);
  // A refused run still opens, with its verdict (it is never handed to a sniper).
  const auto run = getJson("/runs/api/run?id=" + std::to_string(refused));
  EXPECT_EQ(run["verdict"], "finishes-late");
  EXPECT_EQ(run["verifiedTick"].get<int>(), -1);
}

TEST_F(PagesHttp, RefusedUploadsAreCountedByDayAndReason) {
  PagesOptions po;
  po.freshMs = 0;
  start(po);
  auto post = [&](const std::string& run) {
    return service_->call(
        "SaveDataRunner",
        wire::encodeRequestBody(wire::Aes(), test::saveRequestJson(run, 0, longshot::kGameVersion)),
        CallContext{"10.0.0.5"});
  };
  post(sampleStopOnlyRun(1));  // no steering: refused before it reaches a verifier
  post(sampleStopOnlyRun(2));
  post(sampleRun(7));  // stored
  ls::json::Json runs;
  ASSERT_TRUE(test::eventually([&] {
    runs = getJson("/stats/api/runs", kOperator);
    return !runs["refused"].empty();
  }));
  ASSERT_EQ(runs["refused"].size(), 1u) << runs.dump();
  EXPECT_EQ(runs["refused"][0]["reason"], "malformed");
  EXPECT_EQ(runs["refused"][0]["count"].get<int>(), 2);
  EXPECT_EQ(runs["refused"][0]["gameVersion"].get<int>(), longshot::kGameVersion);
  ASSERT_EQ(runs["stored"].size(), 1u);
  EXPECT_EQ(runs["stored"][0]["count"].get<int>(), 1);
}

TEST_F(PagesHttp, RefusesQueriesOutsideTheirBounds) {
  start();
  for (const char* target :
       {"/runs/api/list?limit=0", "/runs/api/list?limit=51", "/runs/api/list?before=-1",
        "/runs/api/list?version=x", "/runs/api/list?own=2", "/runs/api/list?limit=", "/runs/api/run",
        "/runs/api/run?id=0", "/runs/api/run?id=1e3", "/stats/api/battles?days=0",
        "/stats/api/battles?days=93", "/stats/api/runs?days=-1"}) {
    const Response r = get(target, kOperator);
    EXPECT_EQ(r.status, 400) << target;
    EXPECT_NE(r.body.find("\"error\""), std::string::npos) << target;
  }
  EXPECT_EQ(get("/runs/api/nothing").status, 404);
  EXPECT_EQ(get("/stats/api/nothing", kOperator).status, 404);
}

TEST_F(PagesHttp, HandsOutOneRunsFramesWithItsSummary) {
  start();
  const int64_t id = upload(5, kVisitor);
  const auto run = getJson("/runs/api/run?id=" + std::to_string(id));
  EXPECT_EQ(run["id"].get<int64_t>(), id);
  EXPECT_TRUE(run["own"].get<bool>());
  EXPECT_EQ(run["gameVersion"].get<int>(), longshot::kGameVersion);
  const auto stored = longshot::ReadReplayText(sampleRun(5));
  ASSERT_TRUE(stored.ok() && stored.record);
  const auto& frames = run["frames"];
  ASSERT_EQ(frames.size(), stored.record->frames.size() * 5);
  for (size_t i = 0; i < stored.record->frames.size(); ++i) {
    const auto& f = stored.record->frames[i];
    EXPECT_EQ(frames[5 * i].get<int>(), f.tick);
    EXPECT_EQ(frames[5 * i + 1].get<int>(), static_cast<int>(f.state));
    EXPECT_EQ(frames[5 * i + 2].get<int>(), f.runData ? f.runData->ptJS.x : 0);
    EXPECT_EQ(frames[5 * i + 4].get<int>(), f.runData ? f.runData->ptJS.z : 0);
  }
  // Cached afterwards, and still marked for each requester, packed or not.
  EXPECT_FALSE(getJson("/runs/api/run?id=" + std::to_string(id), "127.0.0.9")["own"].get<bool>());
  // A run long enough to be worth packing, for its uploader and for others.
  ASSERT_EQ(store_->save(shownUpload(RunUpload{sampleRunOfSize(20000, 3), 0, kVisitor, longshot::kGameVersion, 0, 4000})),
            SaveOutcome::Stored);
  const int64_t longRun = getJson("/runs/api/list?limit=1")["runs"][0]["id"].get<int64_t>();
  const std::string target = "/runs/api/run?id=" + std::to_string(longRun);
  for (const char* from : {kVisitor, "127.0.0.9", kVisitor}) {
    const Response plain = get(target, from);
    const Response packed = get(target, from, "Accept-Encoding: gzip\r\n");
    EXPECT_EQ(packed.field("content-encoding"), "gzip");
    EXPECT_EQ(packed.field("vary"), "Accept-Encoding");
    EXPECT_LT(packed.body.size(), plain.body.size());
    EXPECT_EQ(gunzip(packed.body), plain.body) << from;
  }
  // A list is packed as it is made.
  const Response list = get("/runs/api/list?limit=1", kVisitor, "Accept-Encoding: gzip\r\n");
  EXPECT_TRUE(list.field("content-encoding").empty() || !gunzip(list.body).empty());
  EXPECT_EQ(get("/runs/api/run?id=999").status, 404);
}

TEST_F(PagesHttp, TheOperatorsDataAnswersItsAddressesAndItsTokenOnly) {
  PagesOptions po;
  po.operatorToken = kToken;
  start(po);
  const std::string auth = std::string("Authorization: Bearer ") + kToken + "\r\n";
  struct Case {
    const char* from;
    std::string headers;
    int status;
  };
  const Case cases[] = {
      {kOperator, "", 200},
      {kVisitor, "", 401},
      {kVisitor, auth, 200},
      {kVisitor, std::string("Authorization: bearer ") + kToken + "\r\n", 200},
      {kVisitor, "Authorization: Bearer 0123456789abcdef-operatoR\r\n", 401},
      {kVisitor, "Authorization: Bearer " + std::string(kToken) + "x\r\n", 401},
      {kVisitor, "Authorization: Basic b3BlcmF0b3I=\r\n", 401},
  };
  for (const char* endpoint : {"battles", "runs", "handouts"}) {
    for (const Case& c : cases) {
      const Response r = get(std::string("/stats/api/") + endpoint, c.from, c.headers);
      EXPECT_EQ(r.status, c.status) << endpoint << " from " << c.from << " with " << c.headers;
      if (r.status == 401) {
        EXPECT_NE(r.field("www-authenticate").find("Bearer"), std::string::npos);
      }
    }
  }
  // The page itself holds no data: anyone may load it, and the run viewer is public.
  EXPECT_EQ(get("/stats/").status, 200);
  EXPECT_EQ(get("/runs/api/versions").status, 200);
}

TEST_F(PagesHttp, WithoutATokenOtherAddressesAreRefused) {
  start();
  EXPECT_EQ(
      get("/stats/api/battles", kVisitor, std::string("Authorization: Bearer ") + kToken + "\r\n").status,
      403);
}

TEST_F(PagesHttp, PlotsCountTodaysBattlesAndRunsAndHandOutsByUploader) {
  start();
  ASSERT_EQ(events_->save(battleEvents({{"win_runner", 2}, {"lose_sniper", 1}}, 18, "s1")),
            SaveOutcome::Stored);
  upload(1, "10.0.0.1");
  upload(2, "10.0.0.1");
  upload(3, "10.0.0.2");
  const auto battles = getJson("/stats/api/battles?days=7", kOperator);
  const int64_t today = std::time(nullptr) / 86400;
  EXPECT_EQ(battles["to"].get<int64_t>(), today);
  EXPECT_EQ(battles["from"].get<int64_t>(), today - 6);
  ASSERT_EQ(battles["rows"].size(), 2u);
  EXPECT_EQ(battles["rows"][1]["name"], "win_runner");
  EXPECT_EQ(battles["rows"][1]["count"].get<int>(), 2);
  const auto runs = getJson("/stats/api/runs", kOperator);
  ASSERT_EQ(runs["stored"].size(), 1u);
  EXPECT_EQ(runs["stored"][0]["count"].get<int>(), 3);

  // Hand-outs to a sniper elsewhere: every one goes to one of the three runs.
  for (int i = 0; i < 12; ++i)
    service_->call("GetDataRunner",
                   wire::encodeRequestBody(wire::Aes(), test::getRequestJson(0, longshot::kGameVersion)),
                   CallContext{"192.0.2.1"});
  const auto spread = getJson("/stats/api/handouts", kOperator);
  ASSERT_EQ(spread["versions"].size(), 1u);
  const auto& uploaders = spread["versions"][0]["uploaders"];
  ASSERT_EQ(uploaders.size(), 2u);
  EXPECT_EQ(uploaders[0]["candidates"].get<int>(), 2);
  EXPECT_EQ(uploaders[0]["handOuts"].get<int>() + uploaders[1]["handOuts"].get<int>(), 12);
  const std::string text = spread.dump();
  EXPECT_EQ(text.find("10.0.0"), std::string::npos) << "uploaders are named by a digest, not their address";
}

TEST_F(PagesHttp, ReadsBeyondTheirShareOfTheStoreThreadsWaitTheirTurn) {
  PagesOptions po;
  po.readsAtOnce = 1;
  start(po);
  upload(1);
  std::vector<std::unique_ptr<RawConnection>> clients;
  for (int i = 0; i < 24; ++i) {
    clients.push_back(std::make_unique<RawConnection>(server_->port(), kVisitor));
    clients.back()->send("GET /runs/api/list HTTP/1.1\r\nHost: x\r\n\r\n");
  }
  for (auto& c : clients) EXPECT_EQ(readResponse(*c).status, 200);
}

TEST_F(PagesHttp, ReadsBeyondTheirShareOfTheStoreThreadsAndTheClientsRateAreTurnedAway) {
  PagesOptions po;
  po.readsAtOnce = 0;
  po.rate = RateLimit{3, 1, 0};
  start(po, {}, true);
  const Response busy = get("/runs/api/list");
  EXPECT_EQ(busy.status, 503);
  EXPECT_EQ(busy.field("retry-after"), "1");
  get("/runs/api/list");
  get("/runs/api/list");
  const Response limited = get("/runs/api/list");
  EXPECT_EQ(limited.status, 429);
  EXPECT_EQ(get("/runs/api/list", "127.0.0.8").status, 503) << "another client has its own rate";
}

// --- settings ----------------------------------------------------------------------------------

TEST(PagesSettings, TakeTheOperatorsAddressesAndTokenFile) {
  TempDir dir;
  const std::string tokenFile = dir.path() + "/token";
  std::ofstream(tokenFile) << kToken << "\n";
  const std::string shortFile = dir.path() + "/short";
  std::ofstream(shortFile) << "short\n";
  auto parse = [](std::vector<std::string_view> args) {
    return parseServerConfig(
        args, [](const char*) -> const char* { return nullptr; }, "content");
  };
  const auto defaults = parse({});
  ASSERT_TRUE(defaults.config);
  EXPECT_TRUE(defaults.config->pages.enabled);
  EXPECT_TRUE(defaults.config->pages.operatorToken.empty());
  ASSERT_EQ(defaults.config->pages.operatorAddresses.size(), 2u);
  EXPECT_TRUE(defaults.config->pages.operatorAddresses[0].contains(*parseIpAddress("127.0.0.1")));

  const auto set = parse(
      {"--operator-address", "10.1.0.0/16, 192.0.2.7", "--operator-token-file", tokenFile, "--pages", "off"});
  ASSERT_TRUE(set.config) << set.error;
  EXPECT_FALSE(set.config->pages.enabled);
  EXPECT_EQ(set.config->pages.operatorToken, kToken);
  ASSERT_EQ(set.config->pages.operatorAddresses.size(), 2u);
  EXPECT_FALSE(set.config->pages.operatorAddresses[0].contains(*parseIpAddress("127.0.0.1")));
  EXPECT_TRUE(parse({"--operator-address", "none"}).config->pages.operatorAddresses.empty());

  for (const std::vector<std::string_view>& bad :
       {std::vector<std::string_view>{"--operator-address", "10.1.0.0/33"},
        std::vector<std::string_view>{"--operator-address", ""},
        std::vector<std::string_view>{"--operator-token-file", "/nonexistent/token"},
        std::vector<std::string_view>{"--operator-token-file", shortFile},
        std::vector<std::string_view>{"--pages", "yes"}}) {
    const auto r = parse(bad);
    EXPECT_FALSE(r.config) << bad[0] << " " << bad[1];
    EXPECT_EQ(r.error.find(kToken), std::string::npos);
  }
}

}  // namespace
}  // namespace ls::server
