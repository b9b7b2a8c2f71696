// The level's look: what the sniper sees through the raised scope, the sun's shadows in both
// modes, the sky, and the dressing rules that give gameplay shapes their materials.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "ls/app/game_manager.hpp"
#include "ls/battle/battle.hpp"
#include "ls/engine/resources.hpp"
#include "ls/engine/scene.hpp"
#include "ls/game_view/game_view.hpp"
#include "offscreen.hpp"

namespace ls {
namespace {

/// Luma difference of two pixels, 0..1.
float lumaDelta(Color a, Color b) {
  auto luma = [](Color c) { return 0.2126f * c.r + 0.7152f * c.g + 0.0722f * c.b; };
  return std::fabs(luma(a) - luma(b));
}

/// Pixels of the two pictures that differ visibly, and their mean luma difference.
struct Difference {
  int pixels = 0;
  float meanLuma = 0;
};
Difference compare(const render::Image& a, const render::Image& b) {
  Difference d;
  double sum = 0;
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x) {
      const Color p = a.at(x, y), q = b.at(x, y);
      const float delta = std::fabs(p.r - q.r) + std::fabs(p.g - q.g) + std::fabs(p.b - q.b);
      if (delta > 0.12f) {
        ++d.pixels;
        sum += lumaDelta(p, q);
      }
    }
  if (d.pixels) d.meanLuma = float(sum / d.pixels);
  return d;
}

void savePicture(const char* name, const render::Image& img) {
  // For a look at the pictures: LS_LOOK_TEST_DIR=/tmp
  if (const char* dir = std::getenv("LS_LOOK_TEST_DIR")) render::writePng(std::string(dir) + "/" + name, img);
}

class LevelLookTest : public ::testing::Test {
 protected:
  test::OffscreenRuntime rt{1280, 720, LONGSHOT_CONTENT_DIR};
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
  }
  void TearDown() override { view.reset(); }

  /// A runner body from the level's template, standing at `at`.
  SceneObject& placeRunner(Vec3 at) {
    auto tpl = resources::load<Template>("Prefabs/Runner");
    EXPECT_TRUE(tpl);
    return instantiate(tpl->root(), at, Quat::euler(0, 180, 0));
  }

  /// The only camera drawn: at the sniper's post with the scope's field of view, on `target`.
  Camera& scopeOn(Vec3 target, float fov) {
    for (Camera* c : Camera::allCameras()) c->object().setActive(false);
    SceneObject* post = findObject("SniperPost");
    EXPECT_TRUE(post);
    SceneObject& o = createObject("Scope");
    o.setTag("MainCamera");
    o.setPosition(post ? post->position() : Vec3{0, 13.5f, -1});
    o.lookAt(target);
    auto& cam = o.addComponent<Camera>();
    cam.fieldOfView = fov;
    return cam;
  }
};

TEST_F(LevelLookTest, ARunnerAt150UnitsStandsOutThroughTheRaisedScope) {
  // On open ground in the first field, 150 units from the post: the scope's 5 degrees show
  // about 13 units of height, so the body is some 100 pixels tall at 720 lines.
  SceneObject* post = findObject("SniperPost");
  ASSERT_TRUE(post);
  const Vec3 eye = post->position();
  const float ground = std::sqrt(150.f * 150.f - eye.y * eye.y);
  const Vec3 feet{0, 0, eye.z - ground};
  scopeOn(feet + Vec3{0, 0.9f, 0}, 5.f);
  SceneObject& runner = placeRunner(feet);
  rt.runtime().frames(3, 1.f / 30.f);
  const render::Image with = rt.frame();
  savePicture("scope_runner_150.png", with);
  runner.setActive(false);
  const render::Image without = rt.frame();
  const Difference d = compare(with, without);
  // A figure of about 100 x 25 pixels, clearly apart from the ground behind it.
  EXPECT_GT(d.pixels, 1200) << "pixels that change with the runner there";
  EXPECT_GT(d.meanLuma, 0.12f) << "mean luma contrast of the runner against the level";
}

TEST_F(LevelLookTest, TheSunCastsShadowsInEitherModeAndNoneWhenOff) {
  // A view over the first cover block from behind: its shadow lies on the grass.
  SceneObject* cover = findObject("CoverBlock_00");
  ASSERT_TRUE(cover);
  Camera& cam = scopeOn(cover->position(), 30.f);
  cam.object().setPosition(cover->position() + Vec3{0, 9, 12});
  cam.object().lookAt(cover->position());
  Light* sun = findComponents<Light>().front();
  ASSERT_TRUE(sun);

  auto frameWith = [&](render::ShadowMode mode) {
    sun->shadows = mode;
    return rt.frame();
  };
  const render::Image none = frameWith(render::ShadowMode::None);
  const render::Image map = frameWith(render::ShadowMode::Map);
  const render::Image blob = frameWith(render::ShadowMode::Blob);
  savePicture("shadow_none.png", none);
  savePicture("shadow_map.png", map);
  savePicture("shadow_blob.png", blob);
  const auto& stats = rt.display()->renderer().stats();
  EXPECT_GT(stats.blobs, 0);

  struct Case {
    const char* mode;
    const render::Image& img;
  };
  for (const Case& c : {Case{"map", map}, Case{"blob", blob}}) {
    // Shadows only darken: many pixels get darker, hardly any lighter.
    int darker = 0, lighter = 0;
    for (int y = 0; y < none.height; y += 2)
      for (int x = 0; x < none.width; x += 2) {
        const Color a = none.at(x, y), b = c.img.at(x, y);
        const float d = (b.r + b.g + b.b) - (a.r + a.g + a.b);
        darker += d < -0.1f;
        lighter += d > 0.1f;
      }
    EXPECT_GT(darker, 1000) << c.mode;
    EXPECT_LT(lighter, darker / 50 + 1) << c.mode;
  }
}

TEST_F(LevelLookTest, TheSkyRunsFromHorizonToZenithBehindTheLevel) {
  Camera& cam = scopeOn({0, 60, -400}, 60.f);  // looking up over the course
  const render::Image img = rt.frame();
  savePicture("sky.png", img);
  const Sky* sky = findComponents<Sky>().front();
  ASSERT_TRUE(sky);
  // Higher in the picture is nearer the zenith: bluer and darker than lower down.
  const Color top = img.at(640, 5), low = img.at(640, 380);  // the horizon is near row 435
  EXPECT_GT(top.b - top.r, low.b - low.r) << "top " << top.toRgba8() << " low " << low.toRgba8();
  EXPECT_LT(top.r + top.g, low.r + low.g);
  (void)cam;
}

TEST_F(LevelLookTest, TheSunsDiscShowsWhereTheSunIsWithAGlowAroundIt) {
  Light* sun = findComponents<Light>().front();
  ASSERT_TRUE(sun);
  const Vec3 toSun = -sun->object().forward().normalized();
  Camera& cam = scopeOn({0, 0, 0}, 20.f);
  cam.object().setPosition({0, 10, 0});
  cam.object().lookAt(Vec3{0, 10, 0} + toSun);
  const render::Image img = rt.frame();
  savePicture("sun.png", img);
  // 20 degrees over 720 rows: the disc's 1.5 degree radius is 54 pixels.
  const Color disc{1, 0.98f, 0.9f};
  EXPECT_TRUE(test::near(img.at(640, 360), disc, 0.03f)) << "the middle of the disc";
  EXPECT_TRUE(test::near(img.at(640 + 45, 360), disc, 0.03f)) << "inside its rim";
  const Color glow = img.at(640 + 80, 360), sky = img.at(640 + 330, 360);
  EXPECT_FALSE(test::near(glow, disc, 0.03f)) << "beyond the rim";
  EXPECT_GT(glow.r + glow.g + glow.b, sky.r + sky.g + sky.b + 0.05f) << "the glow fades out";
}

TEST_F(LevelLookTest, DressingRulesGiveGameplayShapesTheirMaterials) {
  struct Case {
    const char* object;
    const char* material;
  };
  const Case cases[] = {
      {"Ground_Start", "Materials/Grass"},  {"Ground_Corridor", "Materials/Concrete"},
      {"RaisedPath", "Materials/Dirt"},     {"Bridge", "Materials/Planks"},
      {"Bridge_RailL", "Materials/Planks"}, {"Rock_03", "Materials/Rock"},
      {"CoverBlock_09", "Materials/Crate"}, {"SniperTower", "Materials/Concrete"},
      {"Lowland", "Materials/Water"},
  };
  for (const Case& c : cases) {
    SceneObject* o = findObject(c.object);
    ASSERT_TRUE(o) << c.object;
    auto* mr = o->getComponent<MeshRenderer>();
    ASSERT_TRUE(mr && !mr->sharedMaterials.empty()) << c.object;
    ASSERT_TRUE(mr->sharedMaterials[0]) << c.object;
    EXPECT_EQ(mr->sharedMaterials[0]->source, c.material) << c.object;
  }
  // Covers carry a blob shadow at their base, for the cheap shadow mode.
  auto* blob = findObject("CoverBlock_00")->getComponent<BlobShadow>();
  ASSERT_TRUE(blob);
  EXPECT_FLOAT_EQ(blob->center.y, -0.9f);
}

TEST_F(LevelLookTest, AVignetteLeavesARoundViewAndCoversTheRest) {
  Camera& cam = scopeOn({0, 1, -150}, 5.f);
  const render::Image open = rt.frame();
  auto& v = cam.object().addComponent<view::ScreenVignette>();
  const render::Image round = rt.frame();
  savePicture("vignette.png", round);
  // 1280 x 720: the circle's radius is 360 pixels, clear to 80% of it (288), covered beyond it.
  struct Case {
    int dx, dy;  // from the centre, pixels
    bool covered;
  };
  const Case cases[] = {
      {0, 0, false},    {250, 0, false},   {0, 250, false},
      {-250, 0, false}, {176, 176, false},  // round, not square
      {340, 0, true},   {0, -358, true},   {260, 260, true},
      {-500, 0, true},  {630, 350, true},  // rim, corners, bands
  };
  for (const Case& c : cases) {
    const int x = 640 + c.dx, y = 360 + c.dy;
    const Color p = round.at(x, y);
    if (c.covered) {
      EXPECT_LT(p.r + p.g + p.b, 0.35f) << c.dx << "," << c.dy;
    } else {
      EXPECT_TRUE(test::near(p, open.at(x, y), 0.02f)) << c.dx << "," << c.dy;
    }
  }
  // Switched off, the view is whole again (the level moves on meanwhile: compare where it is still).
  v.setEnabled(false);
  const render::Image again = rt.frame();
  for (const Case& c : cases) {
    if (c.covered) {
      EXPECT_TRUE(test::near(again.at(640 + c.dx, 360 + c.dy), open.at(640 + c.dx, 360 + c.dy), 0.05f));
    }
  }
}

TEST_F(LevelLookTest, TheGamesIconIsASquareWithTransparentCornersAndSetsTheWindowIcon) {
  auto icon = render::Texture::load("Icons/Longshot");
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->width, 256);
  EXPECT_EQ(icon->height, 256);
  EXPECT_EQ(icon->pixels[3], 0) << "the top-left corner is cut round";
  EXPECT_EQ(icon->pixels[(128 * 256 + 128) * 4 + 3], 255) << "the middle is opaque";
  EXPECT_TRUE(rt.display()->window().setIcon(*icon));
  EXPECT_FALSE(rt.display()->window().setIcon(render::Texture{}));
}

TEST(MatchesName, StarsStandForAnyRun) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  };
  const Case cases[] = {
      {"Rock_*", "Rock_03", true},
      {"Rock_*", "Rock_", true},
      {"Rock_*", "Rocks", false},
      {"*Tower", "SniperAI_Tower", true},
      {"*Tower", "Tower2", false},
      {"*", "", true},
      {"Wall", "Wall", true},
      {"Wall", "Wall_A", false},
      {"a*b*c", "axxbyyc", true},
      {"a*b*c", "axxbyy", false},
      {"", "x", false},
      {"**x", "yx", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(view::matchesName(c.pattern, c.name), c.match) << c.pattern << " / " << c.name;
}

}  // namespace
}  // namespace ls
