// The material utilities: clearing and appending materials over an object and its active
// descendants.
#include <gtest/gtest.h>

#include "ls/game_view/material_utils.hpp"
#include "ls/render/components.hpp"
#include "ls/testing/runtime_fixture.hpp"

namespace longshot {
namespace {

// Follows one hierarchy through a series of calls, so each check depends on the list sizes left by
// the calls before it.
TEST(MaterialUtils, ClearAndAppendOverTheObjectAndItsActiveDescendants) {
  ls::testing::RuntimeFixture rt;
  ls::SceneObject& root = ls::createObject("Root");
  ls::SceneObject& child = ls::createObject("Child", &root);
  ls::SceneObject& hidden = ls::createObject("Hidden", &root);
  // Only this object's own flag is cleared; root and child stay active, so the calls below meet
  // both cases.
  hidden.setActive(false);
  auto base = std::make_shared<ls::render::Material>(ls::Color{1, 0, 0, 1});
  ls::MeshRenderer* all[] = {&root.addComponent<ls::MeshRenderer>(), &child.addComponent<ls::MeshRenderer>(),
                             &hidden.addComponent<ls::MeshRenderer>()};
  // Each list starts with one entry, so after one append a visited renderer holds 2 and a skipped
  // one still holds 1.
  for (ls::MeshRenderer* r : all) r->sharedMaterials = {base};

  auto overlay = std::make_shared<ls::render::Material>(ls::Color{0, 1, 0, 0.5f});
  Utils::AddMaterial(&root, overlay);
  ASSERT_EQ(all[0]->sharedMaterials.size(), 2u);
  ASSERT_EQ(all[1]->sharedMaterials.size(), 2u);
  EXPECT_EQ(all[2]->sharedMaterials.size(), 1u) << "inactive descendants are left alone";
  // Comparing the pointers tests identity: two separate copies of equal colour would fail here.
  EXPECT_EQ(all[0]->sharedMaterials[1], all[1]->sharedMaterials[1]) << "one copy shared by all";
  EXPECT_NE(all[0]->sharedMaterials[1], overlay) << "a copy, not the template";
  EXPECT_EQ(all[0]->sharedMaterials[1]->color, overlay->color);
  // A null material adds no empty slot, so the size stays at 2.
  Utils::AddMaterial(&root, nullptr);
  EXPECT_EQ(all[0]->sharedMaterials.size(), 2u);

  root.setActive(false);  // the object's own renderers count even while it is inactive
  Utils::RemoveAllMaterials(&root);
  EXPECT_TRUE(all[0]->sharedMaterials.empty());
  EXPECT_EQ(all[1]->sharedMaterials.size(), 2u) << "inactive in the hierarchy now";
  // The child's own flag was never cleared, so it is active again with its parent and its two
  // entries can now go; the hidden object keeps its single one.
  root.setActive(true);
  Utils::RemoveAllMaterials(&root);
  EXPECT_TRUE(all[1]->sharedMaterials.empty());
  EXPECT_EQ(all[2]->sharedMaterials.size(), 1u);
  Utils::RemoveAllMaterials(nullptr);
}

}  // namespace
}  // namespace longshot
