// The runs screen from the role selection, driven through the pointer and the back key against a
// transport the test answers: the first page with the loading popup, the next one quietly while
// scrolling, a pick, the hunt of the picked run in the level, the refusal of a run that is gone,
// and the ways back.
#include <gtest/gtest.h>

#include <cmath>

#include "app_fixture.hpp"
#include "ls/app/analytics_manager.hpp"
#include "ls/app/runs_screen.hpp"
#include "ls/app/screens.hpp"
#include "ls/battle/battle_manager.hpp"
#include "ls/battle/runner_replay.hpp"
#include "ls/client/http.hpp"
#include "ls/core/json_reader.hpp"
#include "ls/core/log.hpp"
#include "ls/engine/scene.hpp"
#include "ls/ui/popup_confirm.hpp"
#include "ls/ui/popup_manager.hpp"
#include "ls/ui/popup_network_loading.hpp"
#include "ls/uikit/label.hpp"
#include "ls/uikit/scroll.hpp"
#include "ls/wire/replay.hpp"

namespace longshot {
namespace {

constexpr int64_t kMinute = 60 * 10'000'000LL;

class RunsScreenTest : public test::ShellTest {
 public:
  void SetUp() override {
    ls::app::serverSettings().url = "http://game.test/";
    ASSERT_TRUE(ls::scenes::load("Splash"));
    frames(3);
    ASSERT_TRUE(ScreenManager::IsCurrentScreen(GameScreen::SelectRoleScreen));
    auto t = std::make_unique<test::HeldTransport>();
    posts = t->posts;
    HTTP::Instance()->SetTransport(std::move(t));
    events = AnalyticsManager::Events().connect([this](std::string_view e) { logged.emplace_back(e); });
  }

  /// Opens the runs screen from the role selection's button.
  RunsScreen& open() {
    ScreenBase* role = ScreenManager::instance->GetScreen(GameScreen::SelectRoleScreen, false);
    const ls::SceneObject* entry = role ? role->object().find("Runs") : nullptr;
    EXPECT_TRUE(entry);
    if (entry) click(*entry);
    auto* s = dynamic_cast<RunsScreen*>(ScreenManager::GetCurrentScreen());
    EXPECT_TRUE(s) << "the runs screen is shown";
    return *s;
  }
  /// The oldest post, which must call `function`, taken off the queue.
  test::HeldTransport::Sent take(const char* function) {
    EXPECT_FALSE(posts->empty()) << "nothing was posted; expected " << function;
    if (posts->empty()) return {};
    auto p = std::move(posts->front());
    posts->pop_front();
    EXPECT_EQ(p.function(), function);
    return p;
  }
  void answer(test::HeldTransport::Sent& post, const std::string& json) {
    ASSERT_TRUE(post.done);
    post.done(test::encodedReply(json));
    frames(2);  // the completion, then the HUD camera is back (no popup is open)
  }
  /// `count` runs with ids from `firstId` down, stored a minute apart from half a minute before
  /// the server's now; every third one the player's own.
  static std::string page(int64_t firstId, int count, bool more) {
    ListRunsResponse r;
    r.ServerTime = LocalClockTicks();
    for (int i = 0; i < count; ++i) {
      const int64_t id = firstId - i;
      r.Runs.push_back(
          {id, r.ServerTime - i * kMinute - kMinute / 2, int32_t(1500 + id), kGameVersion, 0, id % 3 == 0});
    }
    r.HasMore = more;
    return ls::json::toText(r);
  }
  static std::string label(const ls::Ref<ls::ui::Label>& l) { return l ? l->text : "<no label>"; }
  /// The item object that shows entry `entry`, or null.
  static ls::SceneObject* row(RunsScreen& s, int entry) {
    for (const auto& i : s.list->GetItemList())
      if (i && i->GetIndex() == entry && i->object().activeInHierarchy()) return &i->object();
    return nullptr;
  }
  /// The entry of the row nearest the middle of the view (the view's holder stays in place while
  /// the panel scrolls).
  static int middleEntry(RunsScreen& s) {
    const float middle = s.list->object().parent()->position().y;
    int best = -1;
    float bestDistance = 1e9f;
    for (const auto& i : s.list->GetItemList())
      if (i && i->object().activeInHierarchy() &&
          std::abs(i->object().position().y - middle) < bestDistance) {
        bestDistance = std::abs(i->object().position().y - middle);
        best = i->GetIndex();
      }
    return best;
  }
  static std::string part(ls::SceneObject* row, const char* name) {
    ls::SceneObject* o = row ? row->find(name) : nullptr;
    auto* l = o ? o->getComponent<ls::ui::Label>() : nullptr;
    return l ? l->text : "<none>";
  }
  /// A drag of the pointer by `dy` screen pixels (up is positive), held still before the release.
  void drag(const ls::SceneObject& on, float dy) {
    const ls::Camera* cam = nullptr;
    for (ls::ui::UiCamera* u : ls::ui::UiCamera::all())
      if (!cam && u->eventMask.contains(on.layer())) cam = u->camera();
    ASSERT_TRUE(cam);
    const ls::Vec3 p = cam->worldToScreenPoint(on.position());
    input_->setPointer(true, {p.x, p.y});
    frame();
    for (int i = 1; i <= 10; ++i) {
      input_->setPointer(true, {p.x, p.y + dy * float(i) / 10});
      frame();
    }
    frames(4, 0.2f);
    input_->setPointer(false, {p.x, p.y + dy});
    frames(10);
  }

  std::shared_ptr<std::deque<test::HeldTransport::Sent>> posts;
  std::vector<std::string> logged;
  ls::ui::Subscription events;
};

TEST_F(RunsScreenTest, OpeningScrollingPickingAndHuntingThePickedRun) {
  RunsScreen& s = open();
  auto first = take("ListRuns");
  EXPECT_EQ(first.json(), R"({"GID":0,"AccessToken":null,"GameVersion":)" + std::to_string(kGameVersion) +
                              R"(,"ConfigVersion":0,"PageSize":25,"BeforeID":0})");
  EXPECT_TRUE(PopupNetworkLoading::instance) << "the first page comes with the loading popup";
  EXPECT_EQ(label(s.lbStatus), "Loading the runs...");
  EXPECT_EQ(label(s.lbPicked), "NO RUN PICKED");
  EXPECT_FALSE(s.btnHunt->isEnabled);
  answer(first, page(100, 25, true));

  ASSERT_EQ(s.Runs().size(), 25u);
  EXPECT_EQ(label(s.lbStatus), "");
  EXPECT_EQ(label(s.lbCount), "25 newest runs  ·  scroll for older ones");
  ls::SceneObject* top = row(s, 0);
  ASSERT_TRUE(top);
  EXPECT_EQ(part(top, "Title"), "Run #100");
  // Stored 0.5 minutes before the server's now, 1600 ticks of 0.02 s long.
  EXPECT_EQ(part(top, "Subtitle"), "Just now  ·  32s  ·  " + UserInfo::GetGameVersionString(kGameVersion));
  EXPECT_FALSE(top->find("Own")->activeSelf());
  EXPECT_EQ(part(row(s, 1), "Subtitle").substr(0, 13), "2 minutes ago");
  EXPECT_TRUE(row(s, 1)->find("Own")->activeSelf()) << "run 99 is the player's own";
  frames(3);
  EXPECT_TRUE(posts->empty()) << "the rows in view are far from the end of the page";

  // Scrolled down through the page, the next one is asked for below its last run, quietly.
  drag(*row(s, 2), 6 * 112 * 720.f / 1080);
  EXPECT_GT(s.list->mStartItemGUI_Idx, 0) << "the list recycled rows";
  auto second = take("ListRuns");
  EXPECT_NE(second.json().find(R"("PageSize":25,"BeforeID":76})"), std::string::npos) << second.json();
  EXPECT_FALSE(PopupNetworkLoading::instance) << "no popup for the pages that follow";
  frames(3);
  EXPECT_TRUE(posts->empty()) << "one page at a time";
  answer(second, page(75, 10, false));
  ASSERT_EQ(s.Runs().size(), 35u);
  EXPECT_FALSE(s.HasMore());
  EXPECT_EQ(label(s.lbCount), "35 runs");
  frames(3);
  EXPECT_TRUE(posts->empty()) << "the list has ended";

  // A pick: the target card names it and the hunt may start.
  const int entry = middleEntry(s);
  ASSERT_GT(entry, 5) << "scrolled well down";
  ls::SceneObject* picked = row(s, entry);
  ASSERT_TRUE(picked);
  const int64_t id = 100 - entry;
  click(*picked);
  frame();
  ASSERT_TRUE(s.Picked());
  EXPECT_EQ(s.Picked()->ID, id);
  EXPECT_EQ(label(s.lbPicked), "Run #" + std::to_string(id));
  EXPECT_NE(label(s.lbPickedDetail).find("Length"), std::string::npos);
  EXPECT_TRUE(s.btnHunt->isEnabled);

  ReplayData chosen;
  chosen.RecRun(4, {120, 0, 340});
  chosen.RecIdle(55);
  const std::string run = ToReplayText(chosen);
  click(s.btnHunt->object());
  auto get = take("GetRun");
  EXPECT_NE(get.json().find(R"("ID":)" + std::to_string(id) + "}"), std::string::npos) << get.json();
  EXPECT_TRUE(PopupNetworkLoading::instance);
  EXPECT_EQ(ls::scenes::activeName(), "Splash") << "nothing moves before the run is here";
  ls::log::Capture log;
  GetDataDataRunnerResponse reply;
  reply.data = run;
  answer(get, ls::json::toText(reply));
  EXPECT_EQ(GameManager::Instance()->dataRunner, run);
  EXPECT_EQ(GameManager::Instance()->playMode, PlayerMode::Sniper);
  EXPECT_EQ(ScreenManager::instance->CurrentScreen(), GameScreen::SniperScreen);
  EXPECT_EQ(ScreenManager::instance->screenStack, std::vector<GameScreen>{GameScreen::SelectRoleScreen})
      << "the battle's result leads back to the role selection";
  EXPECT_EQ(logged, std::vector<std::string>{"play_sniper"});
  frame();
  ASSERT_EQ(ls::scenes::activeName(), "L1_Envi");
  EXPECT_EQ(BattleManager::Role(), PlayerMode::Sniper);
  const RunnerReplay* replay = ls::findComponent<RunnerReplay>();
  ASSERT_TRUE(replay && replay->DATA_REPLAY);
  EXPECT_EQ(*replay->DATA_REPLAY, chosen) << "the hunted body replays the picked run";
  EXPECT_FALSE(log.contains("bundled run"));
}

TEST_F(RunsScreenTest, TheWheelScrollsTheRunsAndTheScrollBarShowsWhereInThemTheViewIs) {
  RunsScreen& s = open();
  auto first = take("ListRuns");
  answer(first, page(100, 25, true));
  ls::SceneObject* barObject = s.object().find("Runs/RunBar");
  ASSERT_TRUE(barObject);
  auto* bar = barObject->getComponent<ls::ui::ScrollBar>();
  ASSERT_TRUE(bar);
  ASSERT_TRUE(bar->thumb);
  // Four and a half of the 25 rows in view: the thumb is a fifth of the track, at its top.
  EXPECT_NEAR(bar->barSize, 520.f / (25 * 112 - 12), 0.01f);
  EXPECT_NEAR(bar->value, 0.f, 1e-4f);
  const float thumbAtTop = bar->thumb->object().position().y;

  // The wheel over a row, towards the player: two rows a notch.
  const ls::Camera* cam = nullptr;
  for (ls::ui::UiCamera* u : ls::ui::UiCamera::all())
    if (!cam && u->eventMask.contains(s.object().layer())) cam = u->camera();
  ASSERT_TRUE(cam);
  const ls::Vec3 over = cam->worldToScreenPoint(row(s, 1)->position());
  input_->setPointer(false, {over.x, over.y});
  frame();
  const ls::Vec3 before = s.list->object().localPosition();
  input_->scroll({0, -2});
  frame();
  EXPECT_NEAR(s.list->object().localPosition().y - before.y, 4 * 112.f, 1e-2f);
  EXPECT_GT(bar->value, 0.1f);
  EXPECT_LT(bar->thumb->object().position().y, thumbAtTop) << "the thumb went down the track";
  EXPECT_TRUE(posts->empty());
  // Further down, the next page is asked for as when dragging, and the thumb shrinks with it.
  input_->scroll({0, -4});
  frames(2);  // the screen looks at what the list shows in its own frame
  EXPECT_GT(s.list->mStartItemGUI_Idx, 0) << "the list recycled rows";
  auto second = take("ListRuns");
  EXPECT_NE(second.json().find(R"("BeforeID":76})"), std::string::npos) << second.json();
  answer(second, page(75, 25, false));
  ASSERT_EQ(s.Runs().size(), 50u);
  EXPECT_NEAR(bar->barSize, 520.f / (50 * 112 - 12), 0.01f);
  // Far past the end: the view holds at the last run, which a row shows.
  input_->scroll({0, -100});
  frame();
  EXPECT_NEAR(bar->value, 1.f, 1e-3f);
  ASSERT_TRUE(row(s, 49));
  EXPECT_EQ(part(row(s, 49), "Title"), "Run #51");
}

TEST_F(RunsScreenTest, ARunTheServerNoLongerHandsOutLeavesTheListWithItsMessage) {
  RunsScreen& s = open();
  auto first = take("ListRuns");
  answer(first, page(12, 3, false));
  ASSERT_TRUE(row(s, 1));
  click(*row(s, 1));
  frame();
  ASSERT_EQ(s.Picked()->ID, 11);
  click(s.btnHunt->object());
  auto get = take("GetRun");
  ExDataBase refused;
  refused.Display(std::string(kRunNotFoundMessage));
  answer(get, ls::json::toText(refused));
  ASSERT_TRUE(PopupNetworkError::instance) << "the server's message is shown";
  EXPECT_EQ(PopupNetworkError::instance->lbMessage->text, ls::ui::localization::get(kRunNotFoundMessage));
  EXPECT_FALSE(PopupNetworkError::instance->HasRetry()) << "the run is gone: trying again cannot help";
  EXPECT_TRUE(PopupNetworkError::instance->HasOffer());
  ASSERT_EQ(s.Runs().size(), 2u);
  EXPECT_EQ(s.Runs()[1].ID, 10);
  EXPECT_FALSE(s.Picked()) << "nothing picked once the run is gone";
  EXPECT_FALSE(s.btnHunt->isEnabled);
  EXPECT_EQ(ScreenManager::instance->CurrentScreen(), GameScreen::RunsScreen);
  EXPECT_EQ(ls::scenes::activeName(), "Splash");
  EXPECT_TRUE(logged.empty());
}

TEST_F(RunsScreenTest, WithoutStoredRunsItSaysSoAndTheRandomRunStaysAtHand) {
  RunsScreen& s = open();
  auto first = take("ListRuns");
  answer(first, page(0, 0, false));
  EXPECT_TRUE(s.Runs().empty());
  EXPECT_NE(label(s.lbStatus).find("No runs of this game version yet"), std::string::npos);
  click(*s.object().find("PickedCard/Random"));
  auto random = take("GetDataRunner");
  GetDataDataRunnerResponse reply;
  reply.data = R"({"frames":[{"tick":5,"state":0,"runData":null}]})";
  answer(random, ls::json::toText(reply));
  EXPECT_EQ(GameManager::Instance()->dataRunner, reply.data);
  EXPECT_EQ(ScreenManager::instance->CurrentScreen(), GameScreen::SniperScreen);
  EXPECT_EQ(ScreenManager::instance->screenStack, std::vector<GameScreen>{GameScreen::SelectRoleScreen});
}

TEST_F(RunsScreenTest, AFirstPageThatNeverComesIsSaidToHaveFailed) {
  struct Case {
    const char* what;
    TransportResult result;
  };
  TransportResult timedOut;
  timedOut.outcome = TransportOutcome::TimedOut;
  const Case cases[] = {
      {"a server without a run list: 404, nothing in the body", test::encodedReply("", 404)},
      {"a time-out", timedOut},
      {"a refusal", test::encodedReply(R"({"ErrorMessage":"REQUEST_RATE_LIMITED","ErrorCode":1})", 429)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunsScreen& s = open();
    auto first = take("ListRuns");
    TransportResult r = c.result;
    if (r.status == 404) r.body.clear();
    first.done(std::move(r));
    frames(2);
    EXPECT_EQ(label(s.lbStatus), "The runs could not be loaded.");
    EXPECT_TRUE(s.Runs().empty());
    PopupManager::instance()->RemoveAllPopup();  // the pipeline's popup, if any
    s.OnBack();
    frames(2);
  }
}

TEST_F(RunsScreenTest, TheBackButtonAndTheBackKeyLeadToTheRoleSelection) {
  for (const bool key : {false, true}) {
    SCOPED_TRACE(key ? "the back key" : "the back button");
    RunsScreen& s = open();
    auto first = take("ListRuns");
    answer(first, page(5, 5, false));
    if (key) {
      input_->pressKey(ls::Key::Back);
      frame();
    } else {
      click(*s.object().find("Back/Button"));
    }
    EXPECT_EQ(ScreenManager::instance->CurrentScreen(), GameScreen::SelectRoleScreen);
    EXPECT_TRUE(ScreenManager::instance->screenStack.empty());
    frames(2);
    EXPECT_FALSE(s.object().activeSelf());
  }
  // While the first page loads, the back key gives up the wait: the list says so, the page
  // that comes late is dropped, and the next press leads back.
  {
    RunsScreen& s = open();
    auto first = take("ListRuns");
    input_->pressKey(ls::Key::Back);
    frame();
    EXPECT_FALSE(PopupNetworkLoading::instance);
    EXPECT_EQ(ScreenManager::instance->CurrentScreen(), GameScreen::RunsScreen);
    EXPECT_EQ(label(s.lbStatus), "The runs could not be loaded.");
    answer(first, page(100, 25, true));
    EXPECT_TRUE(s.Runs().empty());
    EXPECT_FALSE(PopupNetworkError::instance);
    input_->pressKey(ls::Key::Back);
    frame();
    EXPECT_EQ(ScreenManager::instance->CurrentScreen(), GameScreen::SelectRoleScreen);
    frames(2);
  }
  // A quiet page that arrives after the player left belongs to nobody.
  RunsScreen& s = open();
  auto listed = take("ListRuns");
  answer(listed, page(100, 25, true));
  drag(*row(s, 2), 6 * 112 * 720.f / 1080);
  auto late = take("ListRuns");
  input_->pressKey(ls::Key::Back);
  frame();
  ASSERT_EQ(ScreenManager::instance->CurrentScreen(), GameScreen::SelectRoleScreen);
  answer(late, page(75, 10, false));
  EXPECT_EQ(s.Runs().size(), 25u);
}

TEST_F(RunsScreenTest, AnOlderPageThatFailsIsSaidBelowTheListAndAskedForAgain) {
  RunsScreen& s = open();
  auto listed = take("ListRuns");
  answer(listed, page(100, 25, true));
  drag(*row(s, 2), 6 * 112 * 720.f / 1080);
  auto quiet = take("ListRuns");
  TransportResult refused;
  refused.outcome = TransportOutcome::Error;
  quiet.done(std::move(refused));
  frames(2);
  EXPECT_FALSE(PopupNetworkError::instance) << "a page asked for quietly fails quietly";
  EXPECT_NE(label(s.lbCount).find("older runs could not be loaded"), std::string::npos) << label(s.lbCount);
  EXPECT_EQ(s.Runs().size(), 25u);
}

}  // namespace
}  // namespace longshot
