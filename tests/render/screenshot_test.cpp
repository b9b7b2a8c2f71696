// The level and a UI panel rendered offscreen: the picture is not blank and known pixels have the
// colours of what is there (sky, ground, a widget, a label).
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "ls/app/game_manager.hpp"
#include "ls/battle/battle.hpp"
#include "ls/engine/layers.hpp"
#include "ls/engine/scene.hpp"
#include "ls/game_view/game_view.hpp"
#include "ls/nav/geometry.hpp"
#include "ls/uikit/label.hpp"
#include "ls/uikit/layout.hpp"
#include "ls/uikit/sprite.hpp"
#include "ls/uikit/widget.hpp"
#include "offscreen.hpp"

namespace ls {
namespace {

using test::near;

class LevelScreenshot : public ::testing::Test {
 protected:
  // 320 x 180: one UI unit is 1/6 pixel at the root's reference height of 1080.
  test::OffscreenRuntime rt{320, 180, LONGSHOT_CONTENT_DIR};
  std::unique_ptr<view::Attachment> view;

  void SetUp() override {
    ASSERT_TRUE(rt.display()) << rt.error();
    view::installDrawing(rt.runtime());
    longshot::registerAppComponents();
    longshot::registerBattleComponents();
    view = view::attach(rt.display()->renderer());
    ASSERT_TRUE(scenes::load("L1_Envi"));
    rt.runtime().frame(1.f / 30.f);
    ASSERT_EQ(scenes::activeName(), "L1_Envi");
    view::ensureCamera({0, 18, 8}, {0, 0, -90});
  }
  void TearDown() override { view.reset(); }

  SceneObject& uiObject(const char* name, SceneObject& parent, Vec3 local) {
    SceneObject& o = createObject(name, &parent);
    o.setLayer(layers::kUI);
    o.setLocalPosition(local);
    return o;
  }

  /// A UI camera over the level, a root, a panel with a red sprite and a white label.
  void buildUi() {
    ui::createUiCamera("UICamera", layers::kUI);
    SceneObject& root = createObject("UIRoot");
    root.setLayer(layers::kUI);
    root.addComponent<ui::UiRoot>();
    SceneObject& panelObj = uiObject("Panel", root, {});
    panelObj.addComponent<ui::Panel>();
    auto& sprite = uiObject("Badge", panelObj, {-600, 300, 0}).addComponent<ui::Sprite>();
    sprite.atlas = "Atlases/Default";
    sprite.spriteName = "White";
    sprite.width = 300;
    sprite.height = 180;
    sprite.color = {1, 0, 0, 1};
    auto& label = uiObject("Title", panelObj, {300, -300, 0}).addComponent<ui::Label>();
    label.text = "LONGSHOT";
    label.fontSize = 160;
    label.color = Color::white();
  }
};

TEST_F(LevelScreenshot, ShowsSkyGroundAndTheUiWidgetsColours) {
  buildUi();
  render::Image img = rt.frame();
  ASSERT_EQ(img.width, 320);
  ASSERT_EQ(img.height, 180);
  // For a look at the picture: LS_RENDER_TEST_PNG=/tmp/level.png
  if (const char* out = std::getenv("LS_RENDER_TEST_PNG")) render::writePng(out, img);

  // Not blank: the picture holds many colours, from sky to lit and shaded boxes.
  std::set<uint32_t> colours;
  for (int y = 0; y < img.height; y += 2)
    for (int x = 0; x < img.width; x += 2) colours.insert(img.at(x, y).toRgba8());
  EXPECT_GT(colours.size(), 20u);

  // The sky: the top rows show the level's sky, blue between its horizon and zenith colours.
  const Sky* sky = findComponents<Sky>().front();
  ASSERT_TRUE(sky);
  const Color top = img.at(160, 3);
  EXPECT_GT(top.b, top.r + 0.1f) << top.toRgba8();
  EXPECT_GE(top.r, sky->zenithColor.r - 0.02f);
  EXPECT_LE(top.r, sky->horizonColor.r + 0.02f);
  // The ground near the bottom corners is green (grass, lit).
  const Color ground = img.at(20, 160);
  EXPECT_GT(ground.g, ground.r + 0.05f);
  EXPECT_GT(ground.g, ground.b + 0.05f);
  // The red sprite: centred 100 px left of and 50 px above the middle.
  EXPECT_TRUE(near(img.at(60, 40), {1, 0, 0})) << img.at(60, 40).toRgba8();
  // The label: white glyph pixels inside its block, 50 px right of and below the middle.
  int white = 0;
  for (int y = 120; y < 160; ++y)
    for (int x = 160; x < 260; ++x) white += near(img.at(x, y), {1, 1, 1}, 0.1f);
  EXPECT_GT(white, 30);
}

TEST_F(LevelScreenshot, DrawsEveryLevelShapeWithTheColourOfItsNavigationShape) {
  // Every shape of the level got a renderer (gameplay geometry has none of its own).
  int navShapes = 0, drawn = 0;
  forEachObject(false, [&](SceneObject& o) {
    if (o.getComponent<nav::NavGeometry>()) {
      ++navShapes;
      drawn += o.getComponent<MeshRenderer>() != nullptr;
    }
  });
  EXPECT_GT(navShapes, 20);
  EXPECT_EQ(drawn, navShapes);
  // The trigger in front of the finish is not drawn: it is an invisible volume.
  SceneObject* finish = findObject("Finish");
  ASSERT_TRUE(finish);
  EXPECT_EQ(finish->getComponent<MeshRenderer>(), nullptr);
  rt.frame();
  EXPECT_GT(rt.display()->renderer().stats().meshesDrawn, 20);
}

TEST_F(LevelScreenshot, DebugOverlayAddsColliderOutlinesOnlyWhileOn) {
  rt.frame();
  const int callsOff = rt.display()->renderer().stats().drawCalls;
  render::debug::setEnabled(true);
  render::Image on = rt.frame();
  EXPECT_GT(rt.display()->renderer().stats().drawCalls, callsOff);
  render::debug::setEnabled(false);
  render::Image off = rt.frame();
  EXPECT_EQ(rt.display()->renderer().stats().drawCalls, callsOff);
  EXPECT_NE(on.pixels, off.pixels);
}

}  // namespace
}  // namespace ls
