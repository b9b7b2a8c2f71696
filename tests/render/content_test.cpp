// Materials, meshes and renderers from content files, and what bad content does (a log line and
// an empty value, never a crash); SDL events into the runtime's input.
#include <SDL.h>
#include <gtest/gtest.h>

#include "ls/core/log.hpp"
#include "ls/engine/scene.hpp"
#include "offscreen.hpp"

namespace ls {
namespace {

using render::Material;
using render::Mesh;

// The framework builds a new fixture for each test, so each one starts with its own offscreen
// runtime of 160 x 90 pixels, reading from the suite's content folder.
class ContentTest : public ::testing::Test {
 protected:
  test::OffscreenRuntime rt{160, 90, ls::testing::suiteContentDir()};
};

TEST_F(ContentTest, RenderersFromASceneShareTheMaterialFileAndKeepInlineMaterials) {
  // Capturing starts before the load, because the line about the missing material is written while
  // the scene is being brought in.
  log::Capture logs;
  ASSERT_TRUE(scenes::load("Shapes"));
  rt.frame();
  auto* a = findObject("A")->getComponent<MeshRenderer>();
  auto* b = findObject("B")->getComponent<MeshRenderer>();
  auto* c = findObject("C")->getComponent<MeshRenderer>();
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(a->shape, render::PrimitiveShape::Sphere);
  ASSERT_EQ(b->sharedMaterials.size(), 2u);
  ASSERT_EQ(a->sharedMaterials.size(), 1u);
  // Both slots are dereferenced below, so an empty one must end the test here instead of crashing
  // it.
  ASSERT_TRUE(a->sharedMaterials[0] && b->sharedMaterials[1]);
  // Compares pointers, not contents: two equal but separate materials would fail.
  EXPECT_EQ(a->sharedMaterials[0], b->sharedMaterials[0]) << "one material object per file";
  EXPECT_EQ(a->sharedMaterials[0]->source, "Materials/Red");
  EXPECT_EQ(b->sharedMaterials[1]->blend, render::Blend::Alpha);
  EXPECT_TRUE(b->sharedMaterials[1]->transparent());
  // A missing material leaves an empty slot and one log line; the object still loads.
  ASSERT_EQ(c->sharedMaterials.size(), 1u);
  EXPECT_EQ(c->sharedMaterials[0], nullptr);
  EXPECT_TRUE(logs.contains("Materials/Missing"));
  auto mesh = c->resolvedMesh();
  ASSERT_TRUE(mesh);
  EXPECT_EQ(mesh->triangleCount(), 1u);
  EXPECT_NEAR(mesh->normals[0].z, -1.f, 1e-5f) << "clockwise from -Z faces -Z";
  EXPECT_EQ(findObject("Sun")->getComponent<Light>()->intensity, 0.8f);
  EXPECT_EQ(findObject("Sun")->getComponent<Light>()->shadows, render::ShadowMode::Blob);
}

// Each refusal must return null and also name the faulty part, so the author of a content file can
// find it. Only a fragment is matched, which leaves the rest of the wording free to change.
TEST_F(ContentTest, BadMaterialsAndMeshesAreRefusedWithAReason) {
  struct Case {
    const char* json;
    const char* reason;  // a fragment of the error
  };
  const Case materials[] = {
      {R"([1, 2])", "object"},
      {R"({"color": "zz"})", "color"},
      {R"({"blend": "glow"})", "blend"},
      {R"({"blend": 9})", "blend"},
      {R"({"textureScale": [1]})", "textureScale"},
      {R"({"specular": "shiny"})", "specular"},
  };
  for (const Case& c : materials) {
    std::string error;
    EXPECT_EQ(Material::parse(json::Json::parse(c.json), error), nullptr) << c.json;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.json << " -> " << error;
  }
  // There is just one vertex, so index 1 is already out of range, and -1 must be caught before it
  // could pass as a large unsigned number. In both cases the error points at the third entry, not
  // at the list as a whole.
  const Case meshes[] = {
      {R"({"indices": []})", "vertices"},
      {R"({"vertices": [[0, 0, 0]], "indices": [0, 0]})", "multiple of 3"},
      {R"({"vertices": [[0, 0, 0]], "indices": [0, 0, 1]})", "indices[2]"},
      {R"({"vertices": [[0, 0, 0]], "indices": [0, 0, -1]})", "indices[2]"},
      {R"({"vertices": [[0, 0]], "indices": []})", "vertices[0]"},
      {R"({"vertices": [[0, 0, 0]], "indices": [], "normals": []})", "normals"},
      {R"({"vertices": [[0, 0, 0]], "indices": [0, 0, 0], "submeshes": [[0, 6]]})", "submeshes[0]"},
      {R"({"vertices": [[0, 0, 0]], "indices": [0, 0, 0], "submeshes": [[3, 3]]})", "submeshes[0]"},
  };
  for (const Case& c : meshes) {
    std::string error;
    EXPECT_EQ(Mesh::parse(json::Json::parse(c.json), error), nullptr) << c.json;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.json << " -> " << error;
  }
  // Highlights are bounded: a strength above 1 or an exponent below 1 would blow out or go NaN.
  std::string error;
  // Numbers out of range are pulled back to the limit instead of refusing the material: 7 becomes
  // 1, and so does 0.
  auto wild = Material::parse(json::Json::parse(R"({"specular": 7, "shininess": 0})"), error);
  ASSERT_TRUE(wild) << error;
  EXPECT_EQ(wild->specular, 1.f);
  EXPECT_EQ(wild->shininess, 1.f);
  log::Capture logs;
  // Loading by path has no error argument, so the reason goes to the log together with the path.
  EXPECT_EQ(Material::load("Materials/Broken"), nullptr);
  EXPECT_TRUE(logs.contains("Materials/Broken"));
  EXPECT_EQ(Mesh::load("Meshes/Nothing"), nullptr);
}

TEST_F(ContentTest, ImagesAreDecodedOnlyWithinTheSizeLimit) {
  std::string error;
  EXPECT_EQ(render::Texture::decode("", error), nullptr);
  EXPECT_EQ(render::Texture::decode("not an image at all", error), nullptr);
  EXPECT_FALSE(error.empty());
  // A PNG header that claims 100000 x 100000 pixels is refused before any decoding.
  static const char kHeader[] = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\x01\x86\xa0\0\x01\x86\xa0\x08\x06\0\0\0";
  // The length is given explicitly because the header contains zero bytes, at which a plain C
  // string would end. The subtraction leaves out the literal's own terminator.
  std::string huge(kHeader, sizeof kHeader - 1);  // signature and the IHDR chunk's 25 bytes
  huge += std::string(4, '\0');                   // its CRC
  EXPECT_EQ(render::Texture::decode(huge, error), nullptr);
  auto t = render::Texture::load("Lightmaps/HalfGrey");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->width, 2);
  EXPECT_EQ(t->pixels[0], 128);
  const uint8_t px[4] = {1, 2, 3, 4};
  // At four bytes per pixel, 2 x 1 pixels need eight bytes and only four are given. The same four
  // are exactly enough for the 1 x 1 image below.
  EXPECT_EQ(render::Texture::fromPixels(2, 1, px, sizeof px), nullptr) << "too few bytes";
  EXPECT_NE(render::Texture::fromPixels(1, 1, px, sizeof px), nullptr);
}

TEST_F(ContentTest, PrimitiveMeshesHaveUnitNormalsAndBoundsOfTheirSize) {
  struct Case {
    render::PrimitiveShape shape;
    Vec3 size, min, max;
  };
  // Shapes are centred on the origin, so each bound is half the size: a box of {2, 4, 6} reaches
  // from {-1, -2, -3} to {1, 2, 3}. The capsule's height includes its caps, and the plane stays
  // flat whatever its y size.
  const Case cases[] = {
      {render::PrimitiveShape::Box, {2, 4, 6}, {-1, -2, -3}, {1, 2, 3}},
      {render::PrimitiveShape::Box, {60, 1, 90}, {-30, -0.5f, -45}, {30, 0.5f, 45}},
      {render::PrimitiveShape::Sphere, {2, 2, 2}, {-1, -1, -1}, {1, 1, 1}},
      {render::PrimitiveShape::Capsule, {1, 3, 1}, {-0.5f, -1.5f, -0.5f}, {0.5f, 1.5f, 0.5f}},
      {render::PrimitiveShape::Cylinder, {1, 2, 1}, {-0.5f, -1, -0.5f}, {0.5f, 1, 0.5f}},
      {render::PrimitiveShape::Plane, {10, 1, 4}, {-5, 0, -2}, {5, 0, 2}},
  };
  for (const Case& c : cases) {
    auto m = Mesh::primitive(c.shape, c.size);
    EXPECT_GT(m->triangleCount(), 0u);
    EXPECT_TRUE(ls::testing::near(m->boundsMin, c.min, 1e-3f)) << int(c.shape);
    EXPECT_TRUE(ls::testing::near(m->boundsMax, c.max, 1e-3f)) << int(c.shape);
    for (const Vec3& n : m->normals) EXPECT_NEAR(n.magnitude(), 1.f, 1e-3f);
    // An index at or past the vertex count would read outside the vertex data.
    for (uint32_t i : m->indices) EXPECT_LT(i, m->positions.size());
  }
  // Compares pointers: asking twice for the same shape and size must give one shared mesh.
  EXPECT_EQ(Mesh::cachedPrimitive(render::PrimitiveShape::Box, {1, 2, 3}),
            Mesh::cachedPrimitive(render::PrimitiveShape::Box, {1, 2, 3}));
}

TEST(SdlInputTest, MouseTouchesAndKeysBecomeTheFramesInput) {
  test::OffscreenRuntime rt(160, 90);
  // The input object below needs the display's window, so the test cannot go on without one.
  ASSERT_TRUE(rt.display()) << rt.error();
  render::SdlInput input(rt.display()->window());
  // Hands events straight to the input object without SDL's queue, so no stray system event can
  // get in between.
  auto push = [&](SDL_Event e) { input.handle(e); };
  SDL_Event e{};
  e.type = SDL_MOUSEBUTTONDOWN;
  e.button.button = SDL_BUTTON_LEFT;
  e.button.x = 40;  // window points, top-left origin
  e.button.y = 10;
  push(e);
  e.type = SDL_KEYDOWN;
  e.key.keysym.sym = SDLK_AC_BACK;
  push(e);
  InputFrame f;
  input.poll(f);
  EXPECT_TRUE(f.pointerHeld);
  EXPECT_TRUE(f.pointerPressed);
  // SDL counts y from the top and the runtime from the bottom, so y = 10 in a window 90 high
  // becomes 80.
  EXPECT_EQ(f.pointerPosition, (Vec2{40, 80})) << "pixels from the bottom-left";
  ASSERT_EQ(f.keysDown.size(), 1u);
  EXPECT_EQ(f.keysDown[0], Key::Back);

  // A finger takes over the primary pointer; its lift is reported once, then it is gone.
  e = {};
  e.type = SDL_FINGERDOWN;
  e.tfinger.fingerId = 77;
  // Finger positions are fractions of the window, not points: half of 160 x 90 is the {80, 45}
  // expected below.
  e.tfinger.x = 0.5f;
  e.tfinger.y = 0.5f;
  push(e);
  // The same frame object is filled again, so poll has to clear what the previous frame left in
  // it, such as the key press.
  input.poll(f);
  ASSERT_EQ(f.touches.size(), 1u);
  EXPECT_EQ(f.touches[0].phase, Touch::Phase::Began);
  EXPECT_EQ(f.pointerPosition, (Vec2{80, 45}));
  EXPECT_TRUE(f.keysDown.empty()) << "a key press lasts one frame";
  // The event keeps its finger id, which ties the lift to the touch that began above.
  e.type = SDL_FINGERUP;
  push(e);
  input.poll(f);
  ASSERT_EQ(f.touches.size(), 1u);
  EXPECT_EQ(f.touches[0].phase, Touch::Phase::Ended);
  EXPECT_TRUE(f.pointerReleased);
  // No event came in since the last poll, so the ended touch must disappear by itself.
  input.poll(f);
  EXPECT_TRUE(f.touches.empty());
  // Touch-made mouse events are ignored (the touch itself was counted).
  e = {};
  e.type = SDL_MOUSEBUTTONUP;
  // SDL marks mouse events that it makes up from touches with this id.
  e.button.which = SDL_TOUCH_MOUSEID;
  e.button.button = SDL_BUTTON_LEFT;
  push(e);
  input.poll(f);
  // The left button pressed at the start was never released by a real mouse event, so it must
  // survive both the finger's lift and this imitation.
  EXPECT_TRUE(f.pointerHeld) << "the real mouse button is still down";
}

}  // namespace
}  // namespace ls
