// What the runner is told of the way and of the end: the route cue round a wall and its
// distance, and the result's report for every way a battle ends (its lines, stars and plan).
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "battle_world.hpp"
#include "ls/battle/route_cue.hpp"
#include "ls/testing/printers.hpp"
#include "ls/uikit/localization.hpp"

namespace {

using namespace battletest;
using longshot::BattleEnd;
using longshot::BattleManager;
using longshot::RouteCue;
using longshot::ResultView;

/// A field with a wall across it between the body and the finish, from the field's left edge to
/// 10 units right of the body: the way goes round its right end.
struct CueField : ::testing::Test {
  BattleWorld w{80};
  longshot::BaseRunner* body = nullptr;
  RouteCue* cue = nullptr;
  BattleManager* bm = nullptr;

  void SetUp() override {
    w.game(PlayerMode::Runner);
    ls::SceneObject& wall = ls::createObject("Wall_A");
    wall.setPosition({-15, 1, 10});
    auto& geo = wall.addComponent<ls::nav::NavGeometry>();
    geo.size = {50, 2, 1};
    geo.walkable = false;
    wall.addComponent<ls::BoxCollider>().size = {50, 2, 1};
    EXPECT_TRUE(ls::nav::world()->rebuildFromScene().ok);
    body = &w.body("Runner", {0, 0, 0});
    body->getComponent<ls::nav::NavAgent>()->warp({0, 0, 0});
    cue = &w.finish({0, 0, 30}).object().addComponent<RouteCue>();
    bm = &w.manager([&](BattleManager& m) { m.RunnerPlayer = ls::Ref<ls::SceneObject>(&body->object()); });
    w.frames(1);
  }
};

TEST_F(CueField, PointsRoundTheWallAndGivesTheLengthOfTheWay) {
  ASSERT_TRUE(cue->way());
  const RouteCue::Way way = *cue->way();
  EXPECT_NEAR(way.direction.magnitude(), 1.f, 1e-4f);
  EXPECT_NEAR(way.direction.y, 0.f, 1e-6f);
  // Towards the wall's open end on the right (x > 10), not straight at the wall.
  EXPECT_GT(way.direction.x, 0.3f);
  auto ahead = ls::physics::raycast({0, 1, 0}, way.direction, 15.f);
  EXPECT_FALSE(ahead && ahead->object->name() == "Wall_A") << "the cue points into the wall";
  // The way round is longer than the straight line to the finish.
  EXPECT_GT(way.distance, 31.f);
  EXPECT_LT(way.distance, 50.f);
}

TEST_F(CueField, FollowsTheBodyAndShortensAsItRuns) {
  const float first = cue->way()->distance;
  auto& steer = w.steer(*body, cue->way()->direction);
  for (int i = 0; i < 30; ++i) {
    steer.direction = cue->way()->direction;
    w.frames(1);
  }
  ASSERT_TRUE(cue->way());
  EXPECT_LT(cue->way()->distance, first - 3.f);
  steer.on = false;
}

TEST_F(CueField, WithoutABodyThereIsNoWay) {
  body->object().setActive(false);
  cue->Update();
  EXPECT_FALSE(cue->way());
}

/// The result's report: each ending in each role gives its cause, stars and mark.
struct ReportCase {
  const char* name;
  PlayerMode role;
  BattleEnd end;
  float seconds;
  const char* causeKey;
  int stars;
  bool victory;
  bool plan;
  ResultView::Plan::Mark mark;
};

class Report : public ::testing::TestWithParam<ReportCase> {};

TEST_P(Report, SaysWhyAndWhenAndGivesItsStarsAndItsPlan) {
  const ReportCase& c = GetParam();
  BattleWorld w;
  ASSERT_TRUE(ls::ui::localization::loadResource("GoogleDrive/KxLocalization/Localization", false));
  w.game(c.role);
  auto& body = w.body("Runner", {0, 0, 0});
  w.finish({0, 0, 20});
  BattleManager& bm = w.manager([&](BattleManager& m) { m.RunnerPlayer = ls::Ref<ls::SceneObject>(&body.object()); });
  const float until = c.seconds;
  w.runUntil([&] { return ls::Time::time() >= until; }, until + 1);
  bm.NoteEnd(c.end, {3, 0, 7});
  bm.NoteEnd(BattleEnd::Shot, {});  // a later ending changes nothing
  const ResultView view = bm.ReportView();
  std::string expected = ls::ui::localization::get(c.causeKey);
  const int s = static_cast<int>(c.seconds);
  char clock[16];
  std::snprintf(clock, sizeof clock, "%d:%02d", s / 60, s % 60);
  if (const size_t at = expected.find("{0}"); at != std::string::npos) expected.replace(at, 3, clock);
  EXPECT_EQ(view.cause, expected);
  EXPECT_EQ(view.stars, c.stars);
  EXPECT_EQ(view.victory, c.victory);
  ASSERT_EQ(view.plan.has_value(), c.plan);
  if (!c.plan) return;
  EXPECT_EQ(view.plan->mark, c.mark);
  ASSERT_TRUE(view.plan->end);
  EXPECT_TRUE(ls::testing::near(ls::Vec3{view.plan->end->x, 0, view.plan->end->y}, {3, 0, 7}));
  EXPECT_TRUE(ls::testing::near(ls::Vec3{view.plan->finish.x, 0, view.plan->finish.y}, {0, 0, 20}));
  EXPECT_GE(view.plan->route.size(), 2u);  // a place each half second, and the last one
  EXPECT_FALSE(view.plan->areas.empty());
  EXPECT_EQ(view.plan->other.has_value(), c.end == BattleEnd::HitDecoy);
}

using Mark = ResultView::Plan::Mark;
INSTANTIATE_TEST_SUITE_P(
    EveryEnding, Report,
    ::testing::Values(
        ReportCase{"FinishedFast", PlayerMode::Runner, BattleEnd::Finish, 45.3f, "RESULT_FINISHED", 3, true, true,
                   Mark::Finished},
        ReportCase{"FinishedSlowly", PlayerMode::Runner, BattleEnd::Finish, 80.f, "RESULT_FINISHED", 1, true, true,
                   Mark::Finished},
        ReportCase{"Shot", PlayerMode::Runner, BattleEnd::Shot, 14.2f, "RESULT_SHOT", -1, false, true, Mark::Shot},
        ReportCase{"TimeUp", PlayerMode::Runner, BattleEnd::TimeUp, 2.f, "RESULT_TIME_UP", -1, false, true,
                   Mark::TimeUp},
        ReportCase{"HitTheRunner", PlayerMode::Sniper, BattleEnd::HitRunner, 21.f, "RESULT_HIT_RUNNER", 3, true,
                   true, Mark::Hit},
        ReportCase{"HitADecoy", PlayerMode::Sniper, BattleEnd::HitDecoy, 9.f, "RESULT_HIT_DECOY", 1, true, true,
                   Mark::Hit},
        ReportCase{"TheRunnerEscaped", PlayerMode::Sniper, BattleEnd::Finish, 50.f, "RESULT_RUNNER_ESCAPED", -1,
                   false, true, Mark::Finished},
        ReportCase{"Left", PlayerMode::Runner, BattleEnd::Left, 3.f, "", -1, true, false, Mark::Finished}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
