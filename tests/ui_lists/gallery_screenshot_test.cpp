// The list gallery drawn offscreen at a desktop's 1280 × 720 and a phone's 2400 × 1080: the grid,
// the page grid and the expandable list as the scene opens, then after a drag of the grid, a
// released drag of the pages and a click on a run; each checked at the pixels of the items the
// lists say they show there.
//
// For a look at the pictures: LS_UI_SCREENSHOTS=/tmp/shots ./test_ui_lists --gtest_filter='Gallery*'
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "list_fixture.hpp"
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

class Gallery : public ::testing::TestWithParam<Size> {
 public:
  Gallery()
      : rt_(ls::testing::FixtureOptions{.then =
                                            [](ls::Runtime& r) {
                                              ls::view::installDrawing(r);
                                              registerListComponents();
                                            }}),
        display_(rt_.runtime(), GetParam().w, GetParam().h) {
    input_ = std::make_shared<ls::ScriptedInput>();
    rt_->setInputSource(input_);
  }

  void open() {
    ASSERT_TRUE(display_) << display_.error();
    ASSERT_TRUE(ls::scenes::load("ListGallery"));
    frame();
    ls::SceneObject* root = ls::findObject("ListGallery");
    ASSERT_TRUE(root);
    gallery_ = root->getComponent<ListGallery>();
    camera_ = ls::findObject("Gallery Camera")->getComponent<ls::Camera>();
    frames(2);
  }
  void frame(float dt = 1.f / 30) { rt_->frame(dt); }
  /// Every frame is drawn, so waits take few long frames.
  void frames(int n, float dt = 1.f / 30) {
    for (int i = 0; i < n; ++i) frame(dt);
  }
  ls::render::Image shoot(const char* what) {
    frame();
    ls::render::Image img = display_.read();
    display_.keep(img, "LS_UI_SCREENSHOTS", std::string("gallery-") + what + "-" + GetParam().name);
    return img;
  }
  /// Screen pixels (bottom-left origin) of a point in an object's local space.
  ls::Vec2 screenOf(const ls::SceneObject& o, ls::Vec2 local) const {
    const ls::Vec3 s = camera_->worldToScreenPoint(o.transformPoint({local.x, local.y, 0}));
    return {s.x, s.y};
  }
  ls::Color at(const ls::render::Image& img, ls::Vec2 screen) const {
    return img.at(int(screen.x), img.height - 1 - int(screen.y));
  }
  /// Pixels per UI unit.
  float k() const { return float(GetParam().h) / 1080.f; }
  /// How many pixels of a UI-unit rectangle (centred at `local` of `o`) are near `c`.
  int count(const ls::render::Image& img, const ls::SceneObject& o, ls::Vec2 local, ls::Vec2 size,
            ls::Color c, float tol) const {
    const ls::Vec2 lo = screenOf(o, local - size * 0.5f), hi = screenOf(o, local + size * 0.5f);
    int n = 0;
    for (int y = int(lo.y); y < int(hi.y); ++y)
      for (int x = int(lo.x); x < int(hi.x); ++x)
        n += bool(ls::testing::nearRgb(img.at(x, img.height - 1 - y), c, tol));
    return n;
  }
  template <class Item>
  static const Item* showing(const std::vector<ls::Ref<Item>>& items, int entry) {
    for (const auto& i : items)
      if (i && i->GetIndex() == entry && i->object().activeInHierarchy()) return i.get();
    return nullptr;
  }
  static ls::Color hex(const char* h) {
    auto v = [&](int i) { return float(std::stoi(std::string(h + 1 + i * 2, 2), nullptr, 16)) / 255.f; };
    return {v(0), v(1), v(2), 1};
  }
  ls::Color tint(int entry) const { return gallery_->palette[size_t(entry) % gallery_->palette.size()]; }
  /// A press-drag-hold-release of the pointer, in screen pixels.
  void drag(ls::Vec2 from, ls::Vec2 to) {
    input_->setPointer(true, from);
    frame();
    for (int i = 1; i <= 8; ++i) {
      input_->setPointer(true, from + (to - from) * (float(i) / 8));
      frame();
    }
    frames(3, 0.2f);  // held still: the momentum fades
    input_->setPointer(false, to);
    frame();
  }

  ls::testing::RuntimeFixture rt_;
  std::shared_ptr<ls::ScriptedInput> input_;
  ls::testing::OffscreenDisplay display_;
  ListGallery* gallery_ = nullptr;
  ls::Camera* camera_ = nullptr;
};

const ls::Color kText = Gallery::hex("#b4c3e2");    // the detail's text
const ls::Color kDetail = Gallery::hex("#16213b");  // the detail's back
const ls::Color kRow = Gallery::hex("#26365c");     // a run's face

TEST_P(Gallery, ShowsTheThreeListsAsTheSceneOpens) {
  open();
  const WrapList& grid = *gallery_->grid;
  const WrapList& pages = *gallery_->pages;
  const WrapListExpand& runs = *gallery_->expand;
  EXPECT_EQ(pages.TotalPage(), 200);
  EXPECT_EQ(gallery_->pageLabel->text, "Page 1 / 200");
  const auto img = shoot("open");
  for (int entry : {0, 1, 5, 9}) {
    const WrapListItem* cell = showing(grid.GetItemList(), entry);
    ASSERT_TRUE(cell) << entry;
    EXPECT_TRUE(ls::testing::nearRgb(at(img, screenOf(cell->object(), {-45, -45})), tint(entry), 0.04f))
        << "grid entry " << entry;
  }
  for (int entry : {0, 4, 8}) {
    const WrapListItem* cell = showing(pages.GetItemList(), entry);
    ASSERT_TRUE(cell) << entry;
    EXPECT_TRUE(ls::testing::nearRgb(at(img, screenOf(cell->object(), {-40, -40})), tint(entry), 0.04f))
        << "page entry " << entry;
  }
  // Run 2 is open: its detail, with text, lies below it; below Run 3 (closed) comes Run 4.
  const WrapListExpandItem* open = showing(runs.ItemList, 1);
  const WrapListExpandItem* closed = showing(runs.ItemList, 2);
  ASSERT_TRUE(open && closed);
  EXPECT_TRUE(ls::testing::nearRgb(at(img, screenOf(open->object(), {235, -170})), kDetail, 0.03f));
  EXPECT_GT(count(img, open->object(), {0, -118}, {440, 100}, kText, 0.12f), int(150 * k() * k()));
  EXPECT_TRUE(ls::testing::nearRgb(at(img, screenOf(closed->object(), {235, -150})), kRow, 0.03f));
}

TEST_P(Gallery, ADragAReleasedPageDragAndAClickChangeWhatTheListsShow) {
  open();
  WrapList& grid = *gallery_->grid;
  WrapList& pages = *gallery_->pages;
  WrapListExpand& runs = *gallery_->expand;

  // The grid up by three rows: entry 9 takes the place of entry 0.
  const ls::Vec2 firstCell = screenOf(showing(grid.GetItemList(), 0)->object(), {-45, -45});
  const ls::Vec2 from = screenOf(showing(grid.GetItemList(), 4)->object(), {0, 0});
  drag(from, from + ls::Vec2{0, 3 * 164 * k()});
  // A quarter page and more to the left, released: the pages snap to page 2.
  const ls::Vec2 pageFrom = screenOf(showing(pages.GetItemList(), 4)->object(), {0, 0});
  drag(pageFrom, pageFrom - ls::Vec2{0.4f * 468 * k(), 0});
  frames(10, 0.1f);  // the spring to the page
  EXPECT_EQ(pages.CurrentPage(), 1);
  EXPECT_EQ(gallery_->pageLabel->text, "Page 2 / 200");
  // Run 3 opens, Run 2 closes.
  const WrapListExpandItem* third = showing(runs.ItemList, 2);
  ASSERT_TRUE(third);
  const ls::Vec2 tap = screenOf(third->object(), {100, 0});
  input_->setPointer(true, tap);
  frame();
  input_->setPointer(false, tap);
  frame();
  EXPECT_EQ(runs.mItemSelected, 2);
  EXPECT_EQ(showing(runs.ItemList, 1)->ScaleObj->localScale().y, 0.f) << "one open run at a time";

  const auto img = shoot("used");
  EXPECT_TRUE(ls::testing::nearRgb(at(img, firstCell), tint(9), 0.05f)) << "grid entry 9 moved up";
  const WrapListItem* centre = showing(pages.GetItemList(), 13);
  ASSERT_TRUE(centre);
  EXPECT_TRUE(ls::testing::near(screenOf(centre->object(), {}), {float(GetParam().w) / 2, pageFrom.y}, 2.f))
      << "page 2's middle cell is in the middle of the view";
  EXPECT_TRUE(ls::testing::nearRgb(at(img, screenOf(centre->object(), {-40, -40})), tint(13), 0.05f));
  EXPECT_GT(count(img, third->object(), {0, -118}, {440, 100}, kText, 0.12f), int(150 * k() * k()));
}

INSTANTIATE_TEST_SUITE_P(Sizes, Gallery,
                         ::testing::Values(Size{"Desktop", 1280, 720}, Size{"Phone", 2400, 1080}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace longshot::test
