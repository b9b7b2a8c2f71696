// The runs screen drawn offscreen at a desktop's 1280 × 720 and a phone's 2400 × 1080, opened from
// the role selection with a page of stored runs (every third the player's own), before and after
// a pick; each checked at the pixels of the parts the screen says it shows: the rows' faces, the
// "YOURS" chips, the scroll bar's thumb, the picked row's frame, the hunt button off and on.
//
// For a look at the pictures: LS_APP_SCREENSHOTS=/tmp/shots ./test_app --gtest_filter='RunsScreenshot*'
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "app_fixture.hpp"
#include "ls/app/runs_screen.hpp"
#include "ls/client/http.hpp"
#include "ls/core/json.hpp"
#include "ls/engine/scene.hpp"
#include "ls/game_view/game_view.hpp"
#include "ls/testing/offscreen.hpp"
#include "ls/testing/printers.hpp"

namespace longshot::test {
namespace {

struct Size {
  const char* name;
  int w, h;
};
void PrintTo(const Size& s, std::ostream* os) {
  *os << s.name;
}

ls::Color hex(const char* h) {
  auto v = [&](int i) { return float(std::stoi(std::string(h + 1 + i * 2, 2), nullptr, 16)) / 255.f; };
  return {v(0), v(1), v(2), 1};
}
// The theme's colours (make_ui.py).
const ls::Color kRow = hex("#26365c");
const ls::Color kGold = hex("#ffcc3d");
const ls::Color kTextDim = hex("#b4c3e2");

class RunsScreenshot : public ::testing::TestWithParam<Size>, public ShellStage {
 public:
  RunsScreenshot()
      : ShellStage(GetParam().w, GetParam().h,
                   [](ls::Runtime& r) {
                     ls::view::installDrawing(r);
                     installShell(r);
                   }),
        display_(rt_.runtime(), GetParam().w, GetParam().h) {}

  /// The role selection's "CHOOSE A RUN", and a page of 25 runs from run 240 down.
  RunsScreen* open() {
    EXPECT_TRUE(display_) << display_.error();
    if (!display_) return nullptr;
    ls::app::serverSettings().url = "http://game.test/";
    EXPECT_TRUE(ls::scenes::load("Splash"));
    frames(3);
    auto t = std::make_unique<HeldTransport>();
    auto posts = t->posts;
    HTTP::Instance()->SetTransport(std::move(t));
    ScreenBase* role = ScreenManager::instance->GetScreen(GameScreen::SelectRoleScreen, false);
    click(*role->object().find("Runs"));
    auto* s = dynamic_cast<RunsScreen*>(ScreenManager::GetCurrentScreen());
    EXPECT_TRUE(s && posts->size() == 1u);
    if (!s || posts->empty()) return nullptr;
    ListRunsResponse page;
    page.ServerTime = LocalClockTicks();
    const int64_t minute = 60 * 10'000'000LL;
    for (int i = 0; i < 25; ++i)
      page.Runs.push_back(
          {240 - i, page.ServerTime - (i * i * 7 + 1) * minute, 1400 + 97 * i, kGameVersion, 0, i % 3 == 1});
    page.HasMore = true;
    posts->front().done(encodedReply(ls::json::toText(page)));
    frames(3);
    return s;
  }
  ls::render::Image shoot(const char* what) {
    frames(3, 0.25f);  // the screen's and the rows' tweens settle
    ls::render::Image img = display_.read();
    display_.keep(img, "LS_APP_SCREENSHOTS", std::string("runs-") + what + "-" + GetParam().name);
    return img;
  }
  /// The HUD camera, through which the screens are drawn.
  static const ls::Camera& hud() {
    for (ls::ui::UiCamera* u : ls::ui::UiCamera::all())
      if (u->eventMask.contains(ls::layers::kUI)) return *u->camera();
    static ls::Camera none;
    ADD_FAILURE() << "no HUD camera";
    return none;
  }
  /// The pixel at a point of an object's local space (UI units).
  static ls::Color at(const ls::render::Image& img, const ls::SceneObject& o, ls::Vec2 local) {
    const ls::Vec3 s = hud().worldToScreenPoint(o.transformPoint({local.x, local.y, 0}));
    return img.at(int(s.x), img.height - 1 - int(s.y));
  }
  static const ls::SceneObject* row(const RunsScreen& s, int entry) {
    for (const auto& i : s.list->GetItemList())
      if (i && i->GetIndex() == entry && i->object().activeInHierarchy()) return &i->object();
    return nullptr;
  }
  /// The hunt button's face a little left of its caption.
  static ls::Color huntFace(const ls::render::Image& img, const RunsScreen& s) {
    return at(img, s.btnHunt->object(), {-190, 0});
  }

  ls::testing::OffscreenDisplay display_;
};

TEST_P(RunsScreenshot, TheRowsTheirOwnMarksAndThePickedRunsCard) {
  RunsScreen* s = open();
  ASSERT_TRUE(s);
  ASSERT_EQ(s->Runs().size(), 25u);
  const auto before = shoot("open");
  // Rows 0 to 3 are in view: their faces, the chip on run 239 only.
  for (int entry : {0, 1, 2, 3}) {
    const ls::SceneObject* r = row(*s, entry);
    ASSERT_TRUE(r) << entry;
    EXPECT_TRUE(ls::testing::nearRgb(at(before, *r, {200, -30}), kRow, 0.04f)) << "row " << entry;
    const bool own = entry % 3 == 1;
    EXPECT_EQ(bool(ls::testing::nearRgb(at(before, *r, {470 - 90 - 50, 0}), kGold, 0.08f)), own)
        << "the chip of row " << entry;
  }
  // The scroll bar's thumb at the top of its track, a fifth of it long (25 rows, 4.6 in view).
  const ls::SceneObject* thumb = s->object().find("Runs/RunBar/Thumb");
  ASSERT_TRUE(thumb);
  EXPECT_TRUE(ls::testing::nearRgb(at(before, *thumb, {0, 0}), kTextDim, 0.06f));
  const ls::SceneObject& track = *thumb->parent();
  EXPECT_FALSE(ls::testing::nearRgb(at(before, track, {0, -200}), kTextDim, 0.3f))
      << "the track further down";
  const ls::Color off = huntFace(before, *s);
  EXPECT_LT(off.r, 0.75f) << "the hunt button is dimmed while nothing is picked";

  click(*row(*s, 2));
  const auto after = shoot("picked");
  ASSERT_TRUE(s->Picked());
  EXPECT_EQ(s->lbPicked->text, "Run #238");
  // The picked row wears the gold frame along its top edge; its neighbour does not.
  EXPECT_TRUE(ls::testing::nearRgb(at(after, *row(*s, 2), {0, 48.5f}), kGold, 0.15f));
  EXPECT_FALSE(ls::testing::nearRgb(at(after, *row(*s, 3), {0, 48.5f}), kGold, 0.3f));
  const ls::Color on = huntFace(after, *s);
  EXPECT_GT(on.r, off.r + 0.08f) << "the hunt button lights up";
  EXPECT_GT(on.r, on.g + 0.4f) << "in the sniper's red";
}

INSTANTIATE_TEST_SUITE_P(Sizes, RunsScreenshot,
                         ::testing::Values(Size{"Desktop", 1280, 720}, Size{"Phone", 2400, 1080}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace longshot::test
