// The game root: what it does at creation and before its first frame, its survival across
// scene loads, the network-bound objects it refreshes, the server day, and the server it picks.
#include <gtest/gtest.h>

#include "app_fixture.hpp"
#include "ls/client/http.hpp"
#include "ls/client/time_utils.hpp"
#include "ls/engine/scene.hpp"
#include "ls/ui/gui_manager.hpp"
#include "ls/ui/popup_system_notify.hpp"
#include "ls/uikit/label.hpp"

namespace longshot {
namespace {

using test::ShellTest;

// Server times count ticks of 100 ns from the start of year 1; this is the count at 1970-01-01
// 00:00 UTC.
constexpr int64_t kUnixEpochTicks = 621'355'968'000'000'000;
// For example, 1735603200 s gives 638712000000000000 ticks.
int64_t ticksOfUnixSeconds(int64_t s) {
  return kUnixEpochTicks + s * TimeUtils::kTicksPerSecond;
}

TEST_F(ShellTest, TheStartSceneBringsTheRootThatLoadsConfigurationAndLocalizationAtItsStart) {
  ls::app::serverSettings().url = "http://game.test/";
  ASSERT_TRUE(ls::scenes::load("Splash"));
  ::testing::internal::CaptureStdout();
  frame();  // the load: creation hooks, then the start pass of the first frame
  const std::string out = ::testing::internal::GetCapturedStdout();
  GameManager* gm = GameManager::Instance();
  ASSERT_TRUE(gm);
  EXPECT_EQ(gm->ServerURL, "http://game.test/");
  EXPECT_EQ(HTTP::Instance()->BaseURL, "http://game.test/");
  EXPECT_TRUE(static_cast<bool>(HTTP::Instance()->UserInfo.CallSyncObjectNetwork));
  EXPECT_EQ(rt_->targetFrameRate(), 30);
  EXPECT_TRUE(gm->IsConfigReady);
  const size_t from = out.find("Load Resources from local"), finish = out.find("Load Resources Finish");
  EXPECT_NE(from, std::string::npos);
  EXPECT_NE(finish, std::string::npos);
  EXPECT_LT(from, finish);
  EXPECT_EQ(ls::ui::localization::get("Retry"), "TRY AGAIN") << "the localization table was merged";
  if (GUIManager* gui = GUIManager::Instance.get(); gui && gui->FPSCounter) {
    EXPECT_TRUE(gui->FPSCounter->activeSelf());
  }
  EXPECT_EQ(gm->LastDay, -1);
}

// The scene brings a root each time it loads. The values set on the first one are what a fresh
// root would not have, so they show that the same object lives on with its state.
TEST_F(ShellTest, ASecondRootArrivingWithAReloadedSceneDestroysItselfAndTheFirstKeepsItsState) {
  ls::app::serverSettings().url = "http://game.test/";
  ls::scenes::load("Splash");
  frames(2);
  GameManager* first = GameManager::Instance();
  ASSERT_TRUE(first);
  first->playMode = PlayerMode::Sniper;
  first->dataRunner = "the run";
  ls::app::serverSettings().url = "http://other.test/";  // a second root would pick this
  ls::scenes::load("Splash");
  frames(2);
  EXPECT_EQ(GameManager::Instance(), first);
  // Counting the components shows that the second root is really gone, not just passed over by
  // Instance().
  EXPECT_EQ(ls::findComponents<GameManager>(true).size(), 1u);
  EXPECT_EQ(first->playMode, PlayerMode::Sniper);
  EXPECT_EQ(first->dataRunner, "the run");
  EXPECT_EQ(first->ServerURL, "http://game.test/");
  // The root also writes to the request client, so a second root that did so before destroying
  // itself would show up here.
  EXPECT_EQ(HTTP::Instance()->BaseURL, "http://game.test/");
}

/// Records the order in which it is refreshed.
struct Spy : NetworkObject {
  // Shared by all spies to record the order across objects. It outlives a test, so it is cleared
  // before each sync that is checked.
  static inline std::vector<int> synced;
  int id = 0;
  void SyncWithNetworkData() override { synced.push_back(id); }
};

// The root is created before the spies, which register with it as they are created. With ids 1, 2
// and 3 registered and 2 destroyed, a walk from the back gives 3, then 1, and leaves two entries.
TEST_F(ShellTest, SyncRefreshesNetworkObjectsLastFirstAndDropsTheOnesThatWent) {
  GameManager& gm = ls::createObject("Game").addComponent<GameManager>();
  std::vector<Spy*> spies;
  for (int i = 1; i <= 3; ++i) {
    Spy& s = ls::createObject("Spy").addComponent<Spy>();
    s.id = i;
    spies.push_back(&s);
  }
  ASSERT_EQ(gm.netWorkObjects.size(), 3u) << "each registered at its creation";
  gm.AddNewNetWorkObject(*spies[0]);
  EXPECT_EQ(gm.netWorkObjects.size(), 3u) << "no entry twice";
  ls::destroy(spies[1]->object());
  frame();
  Spy::synced.clear();
  gm.SyncNetWorkObject();
  EXPECT_EQ(Spy::synced, (std::vector<int>{3, 1}));
  EXPECT_EQ(gm.netWorkObjects.size(), 2u);
  // Fresh player data reaches them through the request client.
  Spy::synced.clear();
  UserInfo fresh;
  // The same refresh, this time started by the request client instead of a direct call.
  HTTP::UpdateInfo(&fresh);
  EXPECT_EQ(Spy::synced, (std::vector<int>{3, 1}));
}

// LastDay is a day of the year, with -1 for not known yet. 2024 is a leap year, so 31 December is
// day 366.
TEST_F(ShellTest, TheServerDayIsKnownFromTheFirstServerClockAndFollowedWhileSignedIn) {
  GameManager& gm = ls::createObject("Game").addComponent<GameManager>();
  HTTP* http = HTTP::Instance();
  frames(3);
  EXPECT_EQ(gm.LastDay, -1) << "no day before the server's clock";
  UserInfo fresh;
  fresh.ServerTimeTick = ticksOfUnixSeconds(1735603200);  // 2024-12-31 00:00 UTC
  HTTP::UpdateInfo(&fresh);
  EXPECT_EQ(gm.LastDay, 366);
  // Moves the server's clock without waiting. Two days on is 2 January, so the day number falls
  // from 366 to 2; a change of day is not always an increase.
  http->ServerTimeDiffTick += 2 * 86400 * TimeUtils::kTicksPerSecond;  // two days on
  frame();
  EXPECT_EQ(gm.LastDay, 366) << "nobody signed in: no day tracking";
  // An empty gamer record is enough to count as signed in.
  http->UserInfo.GamerData = UserInfo::Gamer{};
  frame();
  EXPECT_EQ(gm.LastDay, TimeUtils::DayOfYear(http->ServerTime()));
  // Without this, the check above would also pass if the clock had not moved.
  EXPECT_NE(gm.LastDay, 366);
}

// The game version packs its parts into one number, the last two taking one digit each: 123 would
// read v.1.2.3. The client version has a middle part of 12, which does not fit that scheme, so the
// two are separate.
TEST(GameManagerTest, VersionStrings) {
  EXPECT_EQ(GameManager::GetClientVersionString(), "v1.12.0");
  EXPECT_EQ(GameManager::GetBundleVersionString(), "1.12.0");
  EXPECT_EQ(UserInfo::GetGameVersionString(GameManager::GAME_VERSION),
            "v." + std::to_string(GameManager::GAME_VERSION / 100) + "." +
                std::to_string(GameManager::GAME_VERSION % 100 / 10) + "." +
                std::to_string(GameManager::GAME_VERSION % 10));
}

TEST_F(ShellTest, TheRootTakesTheUrlOfItsServerTypeElseTheLocalServer) {
  using T = GameManager::SERVER_TYPE;
  struct Case {
    const char* name;
    T fieldType;
    std::optional<T> forced;
    std::map<T, std::string> urls;
    std::optional<std::string> any;
    bool local;
    std::string want;
  } cases[] = {
      {"the field's type",
       T::AMAZON,
       {},
       {{T::AMAZON, "http://cloud/"}, {T::LOCAL, "http://l/"}},
       {},
       true,
       "http://cloud/"},
      {"a forced type",
       T::AMAZON,
       T::LOCAL,
       {{T::AMAZON, "http://cloud/"}, {T::LOCAL, "http://l/"}},
       {},
       true,
       "http://l/"},
      {"one URL for any type",
       T::AMAZON,
       {},
       {{T::AMAZON, "http://cloud/"}},
       "http://any/",
       true,
       "http://any/"},
      {"no URL: the local server",
       T::VOREL_PRIVATE,
       {},
       {{T::AMAZON, "http://cloud/"}},
       {},
       true,
       "http://127.0.0.1:9/"},
      {"nothing at all", T::VOREL_PRIVATE, {}, {}, {}, false, ""},
  };
  for (const Case& c : cases) {
    auto& s = ls::app::serverSettings();
    s = {};
    s.type = c.forced;
    s.urls = c.urls;
    s.url = c.any;
    if (c.local)
      s.localServer = [] {
        return ls::app::LocalServerStatus{.state = ls::app::LocalServerStatus::State::Ready,
                                          .url = "http://127.0.0.1:9/"};
      };
    ls::SceneObject& o = ls::createObject("Game");
    o.setActive(false);
    GameManager& gm = o.addComponent<GameManager>();
    gm.ServerType = c.fieldType;
    o.setActive(true);  // created now, with its field set as a scene would
    EXPECT_EQ(gm.ServerURL, c.want) << c.name;
    ls::destroy(o);
    frame();
  }
}

TEST_F(ShellTest, TheRootFollowsTheLocalServerAsItComesUpAndTellsOfAProblemOnce) {
  using State = ls::app::LocalServerStatus::State;
  ls::app::LocalServerStatus local;  // what the local server says now; it starts in the background
  local.state = State::Starting;
  ls::app::serverSettings().localServer = [&local] { return local; };
  ASSERT_TRUE(ls::scenes::load("Splash"));
  frame();
  GameManager* gm = GameManager::Instance();
  ASSERT_TRUE(gm);
  EXPECT_EQ(gm->ServerURL, "") << "no address while it starts; the role selection shows meanwhile";
  local = {.state = State::Ready, .url = "http://127.0.0.1:4001/"};
  frame();
  EXPECT_EQ(gm->ServerURL, "http://127.0.0.1:4001/");
  EXPECT_EQ(HTTP::Instance()->BaseURL, "http://127.0.0.1:4001/");
  local.url = "http://127.0.0.1:4002/";  // it died and another was started
  frame();
  EXPECT_EQ(HTTP::Instance()->BaseURL, "http://127.0.0.1:4002/");

  local = {.state = State::Failed,
           .problem = "The data folder /x cannot be written (Read-only file system)."};
  frames(3);
  auto shown = [&] {
    int n = 0;
    for (const ls::ui::Label* l : ls::findComponents<ls::ui::Label>())
      n += l->text.find(local.problem) != std::string::npos && l->object().activeInHierarchy();
    return n;
  };
  EXPECT_TRUE(PopupSystemNotify::instance) << "the player is told";
  EXPECT_EQ(shown(), 1) << "once, not every frame";
}

}  // namespace
}  // namespace longshot
