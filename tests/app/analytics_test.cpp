// Analytics: the manager hands every event to both services at once and starts them before its
// first frame (the check completes on a thread of its own); the uploader batches, keeps what the
// server has not taken across runs, bounds its queue, and loses nothing to a folder it cannot
// write (and says so truthfully at the end); the app-event log writes JSON lines.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <deque>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app_fixture.hpp"
#include "ls/app/analytics_manager.hpp"
#include "ls/app/analytics_sinks.hpp"
#include "ls/core/json_reader.hpp"
#include "ls/core/log.hpp"

namespace longshot {
namespace {

namespace fs = std::filesystem;

// --- the manager -----------------------------------------------------------------------------

struct FakeAnalytics final : AnalyticsService {
  std::vector<std::string> calls;
  // Kept instead of called, so the test decides when the check completes, with which status and on
  // which thread.
  std::function<void(int)> checkDone;
  std::atomic<int> defaultInstances{0};
  // A plain field written by the completing thread. Tests read it only after joining that thread,
  // which makes the write visible.
  std::thread::id fetchedOn;
  void CheckAndFixDependenciesAsync(std::function<void(int)> done) override {
    calls.push_back("check");
    checkDone = std::move(done);
  }
  void DefaultInstance() override {
    fetchedOn = std::this_thread::get_id();
    ++defaultInstances;
  }
  void LogEvent(std::string_view name) override { calls.push_back("event " + std::string(name)); }
};

struct FakeSocial final : SocialService {
  std::vector<std::string> calls;
  // Set by the test alone: Init does not change it, so events can be seen to arrive while the
  // service still reports itself uninitialised.
  bool initialized = false;
  bool IsInitialized() const override { return initialized; }
  void Init() override { calls.push_back("init"); }
  void ActivateApp() override { calls.push_back("activate"); }
  void LogAppEvent(std::string_view name) override { calls.push_back("app event " + std::string(name)); }
};

class Analytics : public test::ShellTest {
 public:
  std::shared_ptr<FakeAnalytics> analytics = std::make_shared<FakeAnalytics>();
  std::shared_ptr<FakeSocial> social = std::make_shared<FakeSocial>();
  // The services are static state of the manager, so they must be in place before a test creates
  // one, and TearDown takes the fakes out again so that they do not reach the next test.
  void SetUp() override { AnalyticsManager::SetServices(analytics, social); }
  void TearDown() override { AnalyticsManager::SetServices(nullptr, nullptr); }
};

TEST_F(Analytics, EventsReachBothServicesAtOnceEvenBeforeTheCheckCompletes) {
  ls::createObject("Analytics").addComponent<AnalyticsManager>();
  frame();  // before its first frame: the check starts, the social service is initialised
  EXPECT_EQ(analytics->calls, std::vector<std::string>{"check"});
  EXPECT_EQ(social->calls, std::vector<std::string>{"init"});
  AnalyticsManager::LogEvent("play_runner");
  EXPECT_EQ(analytics->calls.back(), "event play_runner");
  EXPECT_EQ(social->calls.back(), "app event play_runner");

  // The check completes on another thread; the handler fetches the default instance there.
  std::thread worker([&] { analytics->checkDone(0); });
  // Read before join, because a joined thread has no id any more.
  const auto workerId = worker.get_id();
  worker.join();
  EXPECT_EQ(analytics->defaultInstances.load(), 1);
  EXPECT_EQ(analytics->fetchedOn, workerId);
}

TEST_F(Analytics, AFailedCheckIsOneErrorLineAndEventsStillGo) {
  ls::createObject("Analytics").addComponent<AnalyticsManager>();
  frame();
  ls::log::Capture log;
  std::thread([&] { analytics->checkDone(3); }).join();
  // A non-zero status must not lead to the default instance being fetched.
  EXPECT_EQ(analytics->defaultInstances.load(), 0);
  EXPECT_EQ(log.count("analytics dependencies"), 1u);
  EXPECT_TRUE(log.contains(": 3"));
  AnalyticsManager::LogEvent("win_sniper");
  EXPECT_EQ(analytics->calls.back(), "event win_sniper");
}

TEST_F(Analytics, AnInitialisedSocialServiceIsToldOfTheActivationAndASecondManagerGoes) {
  social->initialized = true;
  auto& first = ls::createObject("Analytics").addComponent<AnalyticsManager>();
  ls::createObject("Analytics").addComponent<AnalyticsManager>();
  // The second manager has to be gone and must not have touched the services; a second "activate"
  // would show in the exact comparison below.
  frames(2);
  EXPECT_EQ(AnalyticsManager::instance(), &first);
  EXPECT_EQ(ls::findComponents<AnalyticsManager>(true).size(), 1u);
  EXPECT_EQ(social->calls, std::vector<std::string>{"activate"}) << "one manager started the services";
  ls::destroy(first.object());
  frame();
  AnalyticsManager::LogEvent("lose_runner");  // static: works without a manager
  EXPECT_EQ(social->calls.back(), "app event lose_runner");
}

// --- the uploader ----------------------------------------------------------------------------

/// Keeps each post; the test answers (or drops) them.
struct Held final : HttpTransport {
  struct Sent {
    std::string url, body;
    Done done;
  };
  std::deque<Sent> posts;
  std::mutex mutex;
  // Never calls done itself, so a post counts as under way until answer is called. The timeout
  // argument is ignored.
  void Post(std::string url, std::string body, double, Done done) override {
    std::lock_guard lock(mutex);
    posts.push_back({std::move(url), std::move(body), std::move(done)});
  }
  /// The events of the oldest unanswered post.
  std::vector<AnalyticsEvent> events() {
    // Reads the oldest post without removing it, so answer can still reply to it. At least one
    // post must be held, since front on an empty deque is undefined; tests assert the size first.
    std::lock_guard lock(mutex);
    auto json = ls::wire::decodeRequestBody(ls::wire::Aes(), posts.front().body);
    auto r = ls::json::fromText<LogEventsRequest>(*json.value);
    return r.record->events;
  }
  // Replies to the oldest post. The request finishes and carries the same body with error code 0
  // either way, so a refusal shows only in the HTTP status, 503 instead of 200.
  void answer(bool ok) {
    Sent s;
    {
      std::lock_guard lock(mutex);
      s = std::move(posts.front());
      posts.pop_front();
    }
    TransportResult r;
    r.outcome = TransportOutcome::Finished;
    r.status = ok ? 200 : 503;
    r.body = ls::wire::Aes().Encrypt(R"({"ErrorCode":0})", true);
    // Called after the lock is released: if the callback posted again on this thread, Post would
    // wait forever for a mutex that answer still held.
    s.done(std::move(r));
  }
  size_t size() {
    std::lock_guard lock(mutex);
    return posts.size();
  }
};

struct Folder {
  // The process id keeps parallel test runs apart and the counter keeps folders within one run
  // apart. Tests declare the folder before the uploader, so it is destroyed, and its files
  // deleted, after the uploader is gone.
  fs::path dir = fs::temp_directory_path() /
                 ("ls-analytics-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  Folder() { fs::create_directories(dir); }
  ~Folder() { fs::remove_all(dir); }
  static inline int counter = 0;
};

std::shared_ptr<ls::app::EventUploader> uploader(const Folder& f, std::shared_ptr<Held> t, size_t batch = 2,
                                                 size_t maxPending = 100) {
  ls::app::EventUploaderOptions o;
  o.folder = f.dir.string();
  o.serverURL = [] { return std::string("http://game.test/"); };
  o.transport = std::move(t);
  o.batchSize = batch;
  o.maxPending = maxPending;
  o.flushSeconds = 3600;  // only full batches go, unless flushed
  // Short enough for a test to wait out, yet long enough that a pump straight after a failure
  // falls inside the pause.
  o.retrySeconds = 0.05;
  return std::make_shared<ls::app::EventUploader>(std::move(o));
}

/// The dependency check of `u`, completed.
void makeReady(ls::app::EventUploader& u) {
  // The value -1 means no answer yet. The callback holds references to this local, so the wait
  // below must not end before it has run.
  std::atomic<int> status{-1};
  u.CheckAndFixDependenciesAsync([&](int s) {
    // The instance is fetched before the status is stored, so once the wait ends the uploader is
    // ready to send.
    if (s == 0) u.DefaultInstance();
    status = s;
  });
  while (status.load() < 0) std::this_thread::yield();
  // A fatal assertion in a helper leaves only the helper; the calling test runs on.
  ASSERT_EQ(status.load(), 0);
}

std::vector<int64_t> seqs(const std::vector<AnalyticsEvent>& events) {
  std::vector<int64_t> out;
  for (const auto& e : events) out.push_back(e.seq);
  return out;
}

TEST(EventUploaderTest, FullBatchesGoOnceReadyAndLeaveTheQueueOnlyWhenAcknowledged) {
  Folder f;
  auto t = std::make_shared<Held>();
  auto u = uploader(f, t);
  // Three events against a batch size of 2: one full batch and one event left over.
  u->LogEvent("play_runner");
  u->LogEvent("win_runner");
  u->LogEvent("play_sniper");
  u->pump();
  EXPECT_EQ(t->size(), 0u) << "nothing goes before the default instance";
  makeReady(*u);
  u->pump();
  ASSERT_EQ(t->size(), 1u);
  EXPECT_EQ(t->posts.front().url, "http://game.test/Server/WebService/main.asmx/LogEvents");
  const auto first = t->events();
  EXPECT_EQ(seqs(first), (std::vector<int64_t>{1, 2}));
  EXPECT_EQ(*first[1].name, "win_runner");
  EXPECT_EQ(first[1].session, u->session());
  EXPECT_GT(first[1].time, 0);
  u->pump();
  EXPECT_EQ(t->size(), 1u) << "one post at a time";
  t->answer(true);
  // The reply is taken into account by the next pump, so the counters are read after it.
  u->pump();
  EXPECT_EQ(u->delivered(), 2u);
  EXPECT_EQ(u->pending(), 1u);
  EXPECT_EQ(t->size(), 0u) << "the rest is less than a batch";
  // Flush sends the incomplete batch at once, waits up to 0.05 s for a reply and returns false
  // when none comes. The post stays under way.
  EXPECT_FALSE(u->flush(0.05)) << "nobody answers";
  ASSERT_EQ(t->size(), 1u);
  EXPECT_EQ(seqs(t->events()), (std::vector<int64_t>{3}));
}

TEST(EventUploaderTest, EventsTheServerDidNotTakeGoInALaterRunAndAreNotTakenTwice) {
  Folder f;
  auto t1 = std::make_shared<Held>();
  std::string firstSession;
  {
    auto u = uploader(f, t1);
    makeReady(*u);
    u->pump();
    u->LogEvent("play_runner");
    u->LogEvent("lose_runner");
    u->pump();
    ASSERT_EQ(t1->size(), 1u);
    t1->answer(false);  // the server refused
    // The refused events stay in the queue, and they must still be there when the uploader is
    // destroyed for a later one to find them.
    u->pump();
    EXPECT_EQ(u->pending(), 2u);
    firstSession = u->session();
  }  // the game quits with the events unsent

  auto t2 = std::make_shared<Held>();
  auto t3 = std::make_shared<Held>();
  // With a batch size of 10 the two inherited events do not go out on their own, so they can be
  // counted first and then sent together with a new one.
  auto second = uploader(f, t2, 10);
  auto third = uploader(f, t3, 10);
  makeReady(*second);
  // Must run before the third uploader's pump. Both share the folder, and whichever pumps first
  // gets the waiting queue.
  second->pump();  // takes the first run's queue over
  makeReady(*third);
  third->pump();
  EXPECT_EQ(second->pending(), 2u);
  EXPECT_EQ(third->pending(), 0u) << "a queue is taken over once";
  second->LogEvent("play_sniper");
  EXPECT_FALSE(second->flush(0.05));
  ASSERT_EQ(t2->size(), 1u);
  const auto sent = t2->events();
  ASSERT_EQ(sent.size(), 3u);
  // Inherited events keep the session they were logged in and go ahead of the new one, so a single
  // post can mix sessions.
  EXPECT_EQ(sent[0].session, firstSession);
  EXPECT_EQ(*sent[1].name, "lose_runner");
  EXPECT_EQ(sent[2].session, second->session());
  t2->answer(true);
  second->pump();
  EXPECT_EQ(second->pending(), 0u);
  // The queue files are counted only after both uploaders are destroyed, so nothing written or
  // removed on the way out is missed.
  second.reset();
  third.reset();
  size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(f.dir)) ++files;
  EXPECT_EQ(files, 0u) << "nothing left waiting, no queue file left";
}

TEST(EventUploaderTest, AFullQueueDropsItsOldestEventsAndAFailedPostWaitsBeforeTheNext) {
  Folder f;
  auto t = std::make_shared<Held>();
  ls::log::Capture log;
  // The batch size equals the queue limit, so a full queue is exactly one batch.
  auto u = uploader(f, t, 5, 5);
  for (int i = 0; i < 8; ++i) u->LogEvent("play_runner");
  EXPECT_EQ(u->pending(), 5u);
  // Eight events into five places push out 1, 2 and 3. The numbers are not reassigned, so the post
  // below carries 4 to 8. The three drops share one log line.
  EXPECT_EQ(u->dropped(), 3u);
  EXPECT_EQ(log.count("the oldest are dropped"), 1u);
  makeReady(*u);
  u->pump();
  ASSERT_EQ(t->size(), 1u);
  EXPECT_EQ(seqs(t->events()), (std::vector<int64_t>{4, 5, 6, 7, 8}));
  t->answer(false);
  u->pump();
  EXPECT_EQ(t->size(), 0u) << "a pause after a failure";
  // 80 ms outlasts the 50 ms retry pause, after which the same pump call sends again.
  std::this_thread::sleep_for(std::chrono::milliseconds(80));
  u->pump();
  EXPECT_EQ(t->size(), 1u);
}

TEST(EventUploaderTest, AFolderThatCannotBeWrittenFailsTheCheckYetTheEventsGoFromMemory) {
  Folder f;
  std::ofstream(f.dir / "file") << "x";  // a file where the folder would go: even root cannot write there
  ls::log::Capture log;
  ls::app::EventUploaderOptions o;
  o.folder = (f.dir / "file" / "analytics").string();
  o.serverURL = [] { return std::string("http://game.test/"); };
  auto t = std::make_shared<Held>();
  o.transport = t;
  o.batchSize = 2;
  o.flushSeconds = 3600;
  ls::app::EventUploader u(std::move(o));
  u.LogEvent("play_runner");
  std::atomic<int> status{-1};
  u.CheckAndFixDependenciesAsync([&](int s) { status = s; });  // the manager fetches nothing on 1
  while (status.load() < 0) std::this_thread::yield();
  EXPECT_EQ(status.load(), 1);
  u.LogEvent("lose_runner");
  u.pump();
  ASSERT_EQ(t->size(), 1u) << "the events go all the same";
  EXPECT_EQ(seqs(t->events()), (std::vector<int64_t>{1, 2}));
  EXPECT_EQ(log.count("cannot be written"), 1u);
  // Unsent at the end of the run: the line says they are lost, and why; not that they wait.
  const std::string left = u.leftoverLine();
  EXPECT_NE(left.find("2 analytics events could not be sent or saved and are lost"), std::string::npos)
      << left;
  EXPECT_NE(left.find("Not a directory"), std::string::npos) << left;
  t->answer(true);
  u.pump();
  EXPECT_EQ(u.leftoverLine(), "");
}

/// While alive, no file of this process may grow (writes fail with EFBIG, as on a full disk).
class NoRoomForFiles {
 public:
  NoRoomForFiles() {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    previous_ = std::signal(SIGXFSZ, SIG_IGN);  // a failed write, not a signal that ends us
    rlimit none = saved_;
    none.rlim_cur = 0;
    ::setrlimit(RLIMIT_FSIZE, &none);
  }
  ~NoRoomForFiles() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previous_);
  }

 private:
  rlimit saved_{};
  void (*previous_)(int) = nullptr;
};

TEST(EventUploaderTest, AFullDiskIsToldOnceTheEventsStillGoAndTheQueueIsWrittenAgainWhenItCan) {
  Folder f;
  const fs::path queue = f.dir / "pending-s.jsonl";
  ls::log::Capture log;
  auto t = std::make_shared<Held>();
  ls::app::EventUploaderOptions o;
  o.folder = f.dir.string();
  o.session = "s";
  o.serverURL = [] { return std::string("http://game.test/"); };
  o.transport = t;
  o.batchSize = 3;
  o.flushSeconds = 3600;
  auto u = std::make_shared<ls::app::EventUploader>(std::move(o));
  makeReady(*u);
  u->pump();
  auto full = std::make_unique<NoRoomForFiles>();  // the disk fills during the game
  for (int i = 0; i < 3; ++i) u->LogEvent("play_sniper");
  EXPECT_EQ(log.count("cannot write the queue"), 1u) << "told once";
  EXPECT_NE(u->saveProblem().find("File too large"), std::string::npos) << u->saveProblem();
  EXPECT_NE(u->leftoverLine().find("are lost"), std::string::npos) << u->leftoverLine();
  u->pump();
  ASSERT_EQ(t->size(), 1u) << "kept in memory, still sent";
  EXPECT_EQ(t->events().size(), 3u);

  // Room again: the next change writes the whole queue, and what waits waits on disk.
  full.reset();
  u->LogEvent("win_sniper");
  EXPECT_TRUE(log.contains("is written again"));
  EXPECT_EQ(u->saveProblem(), "");
  size_t lines = 0;
  std::ifstream in(queue);
  for (std::string line; std::getline(in, line);) ++lines;
  EXPECT_EQ(lines, 4u);
  EXPECT_NE(u->leftoverLine().find("4 analytics events wait for the next run"), std::string::npos)
      << u->leftoverLine();
}

// --- the app-event log -----------------------------------------------------------------------

TEST(AppEventLogTest, EachAppEventIsAJsonLineAndTheFileMovesAsideWhenFull) {
  Folder f;
  // The last argument is the size in bytes past which the file is moved aside, small enough for a
  // few lines to reach it.
  ls::app::AppEventLog log(f.dir.string(), "abc", 200);
  EXPECT_FALSE(log.IsInitialized());
  log.Init();
  EXPECT_TRUE(log.IsInitialized());
  log.ActivateApp();
  log.LogAppEvent("win_runner");
  // The log is still open while it is read, so each line must have reached the file by the time
  // its call returns.
  std::ifstream in(log.path());
  std::string line;
  std::vector<std::string> events;
  while (std::getline(in, line)) {
    const auto j = ls::json::parse(line);
    ASSERT_TRUE(j.is_object()) << line;
    EXPECT_EQ(j["session"], "abc");
    EXPECT_GT(j["time"].get<int64_t>(), 0);
    events.push_back(j["event"].get<std::string>());
  }
  EXPECT_EQ(events, (std::vector<std::string>{"activate_app", "win_runner"}));
  // Ten more lines of at least 40 characters each go well past 200 bytes, so the file is moved at
  // least once.
  for (int i = 0; i < 10; ++i) log.LogAppEvent("play_runner");
  EXPECT_TRUE(fs::exists(f.dir / "app_events.1.jsonl"));
  // The bound is twice the limit, which leaves room for a line that takes the file past it.
  EXPECT_LT(fs::file_size(log.path()), 400u);
}

}  // namespace
}  // namespace longshot
