// Ray casts: nearest hit, layer masks, triggers, shapes under rotation and scale, membership
// of the world, meshes, bad rays and content files.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "colliders.hpp"
#include "ls/core/log.hpp"
#include "ls/engine/content.hpp"
#include "ls/engine/layers.hpp"
#include "ls/engine/scene.hpp"

namespace {

using namespace ls;
using ls::test::addBox;
using ls::test::addCapsule;
using ls::test::addSphere;
using TestRuntime = ls::testing::RuntimeFixture;

// Absolute tolerance, meant for distances of a few units. The 5000-unit ray further down needs a
// wider one.
constexpr float kTol = 1e-4f;

// Compares component by component without stopping the test, with the given text naming the failed
// case.
void expectNear(Vec3 a, Vec3 b, const char* what) {
  EXPECT_NEAR(a.x, b.x, kTol) << what;
  EXPECT_NEAR(a.y, b.y, kTol) << what;
  EXPECT_NEAR(a.z, b.z, kTol) << what;
}

// The far box is added first, so returning the first collider found would fail. The near box is 1
// deep around z = 5, which puts its front face at 4.5.
TEST(Raycast, HitsTheNearestColliderWithPointNormalAndDistance) {
  TestRuntime rt;
  addBox("Far", {0, 0, 10});
  auto& nearBox = addBox("Near", {0, 0, 5});
  addBox("Behind", {0, 0, -5});

  // Distance is measured in world units. If it counted multiples of this direction, the result
  // would be 1.5 and not 4.5.
  auto hit = physics::raycast({0, 0, 0}, {0, 0, 3}, 100.f);  // direction need not be unit
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->collider, &nearBox);
  EXPECT_EQ(hit->object, &nearBox.object());
  EXPECT_NEAR(hit->distance, 4.5f, kTol);
  expectNear(hit->point, {0, 0, 4.5f}, "point");
  expectNear(hit->normal, {0, 0, -1}, "normal");
}

// The face is at 4.5, so limits of 4.4 and 4.6 fall on either side of it.
TEST(Raycast, MaximumDistanceBoundsTheHit) {
  TestRuntime rt;
  addBox("Box", {0, 0, 5});
  EXPECT_FALSE(physics::raycast({0, 0, 0}, {0, 0, 1}, 4.4f));
  EXPECT_TRUE(physics::raycast({0, 0, 0}, {0, 0, 1}, 4.6f));
  EXPECT_TRUE(physics::raycast({0, 0, 0}, {0, 0, 1}));  // unbounded
  EXPECT_FALSE(physics::raycast({0, 0, 0}, {0, 0, -1}));
}

struct MaskCase {
  const char* name;
  int layer;
  bool trigger;
  LayerMask mask;
  bool hitsTarget;  // otherwise the wall behind it
};

// A wall stands behind the target in each case. A target that is masked out must let the ray
// through to the wall, which tells being passed over apart from a ray that hits nothing.
TEST(Raycast, LayerMasksDecideWhatIsHitAndMaskedCollidersDoNotBlock) {
  const MaskCase cases[] = {
      {"default layer, default mask", layers::kDefault, false, LayerMask::defaultRaycast(), true},
      {"ignore-raycast layer, default mask", layers::kIgnoreRaycast, false, LayerMask::defaultRaycast(),
       false},
      {"ignore-raycast layer, everything", layers::kIgnoreRaycast, false, LayerMask::everything(), true},
      {"trigger on default layer is hit", layers::kDefault, true, LayerMask::defaultRaycast(), true},
      {"trigger on ignore-raycast passes", layers::kIgnoreRaycast, true, LayerMask::defaultRaycast(), false},
      {"UI layer, UI mask", layers::kUI, false, LayerMask::layer(layers::kUI) | LayerMask::layer(11), true},
      {"UI layer, popup mask", layers::kUI, false, LayerMask::layer(layers::kGUIPopup) | LayerMask::layer(11),
       false},
  };
  for (const auto& c : cases) {
    // A runtime for each case, so the boxes of the case before are not in the way.
    TestRuntime rt;
    auto& target = addBox("Target", {0, 0, 5}, Vec3::one(), c.trigger);
    target.object().setLayer(c.layer);
    auto& wall = addBox("Wall", {0, 0, 10});
    // The wall has a layer of its own, which the two UI masks add explicitly. That way the
    // target's layer alone decides the result.
    wall.object().setLayer(11);
    auto hit = rt.physics().raycast({0, 0, 0}, {0, 0, 1}, 100.f, c.mask);
    ASSERT_TRUE(hit) << c.name;
    // The cast gives the expected pointer the base type in which the hit reports its collider.
    EXPECT_EQ(hit->collider, c.hitsTarget ? static_cast<Collider*>(&target) : &wall) << c.name;
  }
}

// No physics step runs between the change of layer and the query, so the query must read the
// current layer. The last cast uses the full mask to show that the box is still there.
TEST(Raycast, LayerAndTriggerChangesAtRunTimeAreSeenByTheNextQuery) {
  TestRuntime rt;
  auto& box = addBox("Box", {0, 0, 5});
  EXPECT_TRUE(physics::raycast({0, 0, 0}, {0, 0, 1}));
  box.object().setLayer(layers::kIgnoreRaycast);
  EXPECT_FALSE(physics::raycast({0, 0, 0}, {0, 0, 1}));
  EXPECT_TRUE(physics::raycast({0, 0, 0}, {0, 0, 1}, 10.f, LayerMask::everything()));
}

struct ShapeCase {
  const char* name;
  // Run after the case's runtime exists, because the table is filled before there is any runtime
  // to create objects in.
  std::function<void()> build;
  Vec3 origin, direction;
  bool hits;
  // Distance and normal are read for hits only. Rows that expect a miss leave them at zero.
  float distance;
  Vec3 normal;
};

TEST(Raycast, ShapesFollowRotationScaleAndCentre) {
  const float r2 = std::sqrt(0.5f);
  const ShapeCase cases[] = {
      {"box pitched 90: depth from size.y",
       [] {
         // Pitching by 90 degrees turns the box's y axis onto z. The depth becomes 2, and the
         // front face is at 10 - 1 = 9.
         auto& b = addBox("B", {0, 0, 10}, {1, 2, 4});
         b.object().setEulerAngles({90, 0, 0});
       },
       {0, 0, 0},
       {0, 0, 1},
       true,
       9.f,
       {0, 0, -1}},
      {"box pitched 90: height from size.z",
       [] {
         // The size of 4 along z now stands upright, so the top is at y = 2 and a ray from y = 5
         // travels 3.
         auto& b = addBox("B", {0, 0, 10}, {1, 2, 4});
         b.object().setEulerAngles({90, 0, 0});
       },
       {0, 5, 10},
       {0, -1, 0},
       true,
       3.f,
       {0, 1, 0}},
      {"box yawed 45, face-on",
       [] {
         // The ray starts 5 away on the diagonal and meets a face squarely, half a unit before the
         // centre: 5 - 0.5 = 4.5.
         addBox("B", {0, 0, 10}).object().setEulerAngles({0, 45, 0});
       },
       Vec3{0, 0, 10} - Vec3{1, 0, 1} * (5 * std::sqrt(0.5f)),
       {1, 0, 1},
       true,
       4.5f,
       {-r2, 0, -r2}},
      {"box scaled on x",
       [] {
         // Scale 2 doubles the half width to 1, giving 5 - 1 = 4.
         addBox("B", {0, 0, 0}).object().setLocalScale({2, 1, 1});
       },
       {-5, 0, 0},
       {1, 0, 0},
       true,
       4.f,
       {-1, 0, 0}},
      {"box under a scaled parent",
       [] {
         // The parent's scale acts on both position and size: the centre moves to z = 2 * 3 = 6
         // and the half depth is 1.5, giving 4.5.
         SceneObject& parent = createObject("P");
         parent.setLocalScale({3, 3, 3});
         SceneObject& child = createObject("C", &parent);
         child.setLocalPosition({0, 0, 2});
         child.addComponent<BoxCollider>();
       },
       {0, 0, 0},
       {0, 0, 1},
       true,
       4.5f,
       {0, 0, -1}},
      {"box centre is scaled with the object",
       [] {
         // The centre offset is in local space, so it becomes 1 * 2 = 2. The box is centred at z =
         // 7 with a half depth of 1, giving 6.
         auto& b = addBox("B", {0, 0, 5});
         b.center = {0, 0, 1};
         b.object().setLocalScale({2, 2, 2});
       },
       {0, 0, 0},
       {0, 0, 1},
       true,
       6.f,
       {0, 0, -1}},
      {"flat box (zero depth) is still hit",
       [] {
         addBox("B", {0, 0, 5}, {1, 1, 0});
       },
       {0, 0, 0},
       {0, 0, 1},
       true,
       5.f,
       {0, 0, -1}},
      {"sphere takes the largest scale",
       [] {
         // A sphere stays a sphere under uneven scale. The largest factor applies even across the
         // ray: 0.5 * 2 = 1, so 5 - 1 = 4.
         addSphere("S", {0, 0, 5}).object().setLocalScale({1, 2, 1});
       },
       {0, 0, 0},
       {0, 0, 1},
       true,
       4.f,
       {0, 0, -1}},
      {"sphere off-axis",
       [] {
         // The ray passes 0.6 below the centre of a sphere of radius 1, so it enters sqrt(1 -
         // 0.36) = 0.8 before the centre, at 4.2.
         addSphere("S", {0, 0.6f, 5}, 1.f);
       },
       {0, 0, 0},
       {0, 0, 1},
       true,
       4.2f,
       {0, -0.6f, -0.8f}},
      {"capsule side",
       [] {
         // At y = 0.5 the ray touches the line where the straight side becomes the cap. Both
         // shapes give 4.5 there.
         addCapsule("C", {0, 0, 5});
       },
       {0, 0.5f, 0},
       {0, 0, 1},
       true,
       4.5f,
       {0, 0, -1}},
      {"capsule top cap",
       [] {
         addCapsule("C", {0, 0, 5});
       },
       {0, 5, 5},
       {0, -1, 0},
       true,
       4.f,
       {0, 1, 0}},
      {"capsule cap, off-centre",
       [] {
         // The cap's centre is at y = 0.5 and the ray is 0.4 above it, so it enters sqrt(0.25 -
         // 0.16) = 0.3 early, at 4.7. Dividing by the radius gives the normal (0, 0.8, -0.6).
         addCapsule("C", {0, 0, 5});
       },
       {0, 0.9f, 0},
       {0, 0, 1},
       true,
       4.7f,
       {0, 0.8f, -0.6f}},
      {"capsule: above the top misses",
       [] {
         // The capsule's top is at y = 1, just below this ray.
         addCapsule("C", {0, 0, 5});
       },
       {0, 1.1f, 0},
       {0, 0, 1},
       false,
       0,
       {}},
      {"capsule along x, cap",
       [] {
         // Height 3 puts the cap's centre at x = 1.5 - 0.5 = 1. The ray is 0.2 beyond it and
         // enters sqrt(0.25 - 0.04) = sqrt(0.21) before the axis.
         addCapsule("C", {0, 0, 5}, 0.5f, 3.f).direction = CapsuleCollider::Axis::X;
       },
       {1.2f, 0, 0},
       {0, 0, 1},
       true,
       5.f - std::sqrt(0.21f),
       {0.4f, 0, -std::sqrt(0.84f)}},
      {"capsule along x, beyond the tip misses",
       [] {
         addCapsule("C", {0, 0, 5}, 0.5f, 3.f).direction = CapsuleCollider::Axis::X;
       },
       {1.6f, 0, 0},
       {0, 0, 1},
       false,
       0,
       {}},
      {"capsule along z, end-on",
       [] {
         // Half of the height of 4 is taken off the centre at z = 10, giving 8.
         addCapsule("C", {0, 0, 10}, 0.5f, 4.f).direction = CapsuleCollider::Axis::Z;
       },
       {0, 0, 0},
       {0, 0, 1},
       true,
       8.f,
       {0, 0, -1}},
      {"capsule height follows its axis scale",
       [] {
         // Scale 2 along the axis makes the height 4, so the top is at y = 2 and the ray travels
         // 3.
         addCapsule("C", {0, 0, 5}).object().setLocalScale({1, 2, 1});
       },
       {0, 5, 5},
       {0, -1, 0},
       true,
       3.f,
       {0, 1, 0}},
      {"capsule shorter than its width is a sphere",
       [] {
         // A height of 0.2 is less than twice the radius. The radius wins, so the top is at 0.5
         // and not at 0.1.
         addCapsule("C", {0, 0, 5}, 0.5f, 0.2f);
       },
       {0, 5, 5},
       {0, -1, 0},
       true,
       4.5f,
       {0, 1, 0}},
  };
  for (const auto& c : cases) {
    TestRuntime rt;
    c.build();
    // The full mask keeps layers out of this test, which is about shapes alone.
    auto hit = physics::raycast(c.origin, c.direction, 100.f, LayerMask::everything());
    ASSERT_EQ(hit.has_value(), c.hits) << c.name;
    if (!hit) continue;
    EXPECT_NEAR(hit->distance, c.distance, kTol) << c.name;
    expectNear(hit->normal, c.normal, c.name);
    // The direction is normalised first because some rows, such as (1, 0, 1), are not of unit
    // length.
    expectNear(hit->point, c.origin + c.direction.normalized() * c.distance, c.name);
  }
}

// The origin lies inside three shapes of different kinds. Neither their near sides nor the far
// sides the ray leaves through may count, or the box's far face at z = 1.5 would hide the target.
TEST(Raycast, ARayStartingInsideAColliderPassesThroughIt) {
  TestRuntime rt;
  addSphere("Self", {0, 0, 0}, 1.f);
  addCapsule("SelfCapsule", {0, 0, 0});
  addBox("SelfBox", {0, 0, 0}, {3, 3, 3});
  auto& target = addBox("Target", {0, 0, 5});
  auto hit = physics::raycast({0, 0, 0}, {0, 0, 1});
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->collider, &target);
}

TEST(Raycast, MovingAnObjectIsSeenWithoutAPhysicsStep) {
  TestRuntime rt;
  SceneObject& parent = createObject("Parent");
  SceneObject& child = createObject("Child", &parent);
  auto& box = child.addComponent<BoxCollider>();
  child.setLocalPosition({0, 0, 5});
  ASSERT_TRUE(physics::raycast({0, 0, 0}, {0, 0, 1}));

  // Only the parent moves, and no step is run. The child must be gone from its old place and be
  // found at x = 10 by the next query.
  parent.setPosition({10, 0, 0});
  EXPECT_FALSE(physics::raycast({0, 0, 0}, {0, 0, 1}));
  auto hit = physics::raycast({10, 0, 0}, {0, 0, 1});
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->collider, &box);

  // A depth of 3 brings the face to 5 - 1.5 = 3.5.
  box.size = {1, 1, 3};  // field changes are picked up too
  hit = physics::raycast({10, 0, 0}, {0, 0, 1});
  ASSERT_TRUE(hit);
  EXPECT_NEAR(hit->distance, 3.5f, kTol);
}

// Goes through the ways a collider can leave the world. Deactivating the object and disabling the
// component take effect at once, and both can be undone.
TEST(Raycast, DeactivatedDisabledAndDestroyedCollidersLeaveTheWorld) {
  TestRuntime rt;
  auto& box = addBox("Box", {0, 0, 5});
  SceneObject& obj = box.object();
  EXPECT_EQ(rt.physics().colliderCount(), 1u);

  obj.setActive(false);
  EXPECT_FALSE(physics::raycast({0, 0, 0}, {0, 0, 1}));
  EXPECT_EQ(rt.physics().colliderCount(), 0u);
  obj.setActive(true);
  EXPECT_TRUE(physics::raycast({0, 0, 0}, {0, 0, 1}));

  box.setEnabled(false);
  EXPECT_FALSE(physics::raycast({0, 0, 0}, {0, 0, 1}));
  EXPECT_FALSE(box.inWorld());
  box.setEnabled(true);
  EXPECT_TRUE(box.inWorld());

  destroy(obj);
  // Destruction is checked after a step, unlike the changes above. The references to the object
  // and its box must not be used from here on.
  rt.step();
  EXPECT_FALSE(physics::raycast({0, 0, 0}, {0, 0, 1}));
  EXPECT_EQ(rt.physics().colliderCount(), 0u);
}

// The copied depth of 2 puts the face at 5 - 1 = 4. A copy with the default size would give 4.5.
TEST(Raycast, CopiesOfAColliderAreHitOnTheirOwn) {
  TestRuntime rt;
  auto& box = addBox("Box", {0, 0, 5}, {1, 1, 2});
  SceneObject& copy = instantiate(box.object(), Vec3{10, 0, 5}, Quat::identity());
  auto hit = physics::raycast({10, 0, 0}, {0, 0, 1});
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->object, &copy);
  EXPECT_NEAR(hit->distance, 4.f, kTol);
  EXPECT_EQ(rt.physics().colliderCount(), 2u);
}

// The boxes are added out of order, so the sorted result cannot come from the order of creation.
// The trigger B is listed like the others.
TEST(Raycast, AllHitsComeOneColliderEachNearestFirst) {
  TestRuntime rt;
  addBox("C", {0, 0, 9});
  addBox("A", {0, 0, 3});
  addBox("B", {0, 0, 6}, Vec3::one(), true);
  auto hits = physics::raycastAll({0, 0, 0}, {0, 0, 1});
  ASSERT_EQ(hits.size(), 3u);
  EXPECT_EQ(hits[0].object->name(), "A");
  EXPECT_EQ(hits[1].object->name(), "B");
  EXPECT_EQ(hits[2].object->name(), "C");
  EXPECT_NEAR(hits[2].distance, 8.5f, kTol);
  // The faces are at 2.5, 5.5 and 8.5, so a limit of 6 keeps two.
  EXPECT_EQ(physics::raycastAll({0, 0, 0}, {0, 0, 1}, 6.f).size(), 2u);
}

TEST(Raycast, RaysThatCanHitNothingReturnNoHit) {
  TestRuntime rt;
  addBox("Box", {0, 0, 5});
  const float nan = std::nanf("");
  struct Bad {
    const char* name;
    Vec3 origin, direction;
    float distance;
  } cases[] = {
      {"zero direction", {0, 0, 0}, {0, 0, 0}, 10.f},
      {"non-finite origin", {nan, 0, 0}, {0, 0, 1}, 10.f},
      {"non-finite direction", {0, 0, 0}, {0, nan, 1}, 10.f},
      {"negative distance", {0, 0, 0}, {0, 0, 1}, -1.f},
      {"non-finite distance", {0, 0, 0}, {0, 0, 1}, nan},
  };
  // The free functions and the world's own method must refuse the same input. A box stands at z =
  // 5, so a bad ray treated as an ordinary one along z could hit it.
  for (const auto& c : cases) {
    EXPECT_FALSE(physics::raycast(c.origin, c.direction, c.distance)) << c.name;
    EXPECT_TRUE(physics::raycastAll(c.origin, c.direction, c.distance).empty()) << c.name;
    EXPECT_FALSE(rt.physics().raycast(c.origin, c.direction, c.distance)) << c.name;
  }
}

// The box in front would stop a cast through the world, but the collider's own test looks at its
// own shape alone and finds the sphere at 5 - 0.5 = 4.5.
TEST(Raycast, ACollidersOwnRayTestIgnoresOtherColliders) {
  TestRuntime rt;
  addBox("Front", {0, 0, 2});
  auto& back = addSphere("Back", {0, 0, 5});
  auto hit = back.raycast({0, 0, 0}, {0, 0, 1}, 10.f);
  ASSERT_TRUE(hit);
  EXPECT_NEAR(hit->distance, 4.5f, kTol);
  EXPECT_FALSE(back.raycast({0, 0, 0}, {0, 0, 1}, 4.f));
  Vec3 mn, mx;
  // The bounds are returned through the two arguments and are compared more loosely than hits are.
  ASSERT_TRUE(back.bounds(mn, mx));
  EXPECT_NEAR(mn.z, 4.5f, 0.05f);
  EXPECT_NEAR(mx.z, 5.5f, 0.05f);
}

// --- meshes ----------------------------------------------------------------------------------

MeshCollider& addFloor(const std::string& name, Vec3 position, float half = 10.f) {
  SceneObject& o = createObject(name);
  o.setPosition(position);
  auto& m = o.addComponent<MeshCollider>();
  // A flat square in the local plane y = 0, made of two triangles that share the diagonal between
  // corners 0 and 2.
  m.setMesh({{-half, 0, -half}, {half, 0, -half}, {half, 0, half}, {-half, 0, half}}, {0, 1, 2, 0, 2, 3});
  return m;
}

// The mesh has no thickness and no back side to pass through: the normal is turned towards the
// origin of the ray, up when seen from above and down from below.
TEST(MeshRaycast, AMeshIsHitFromEitherSideWithTheNormalFacingTheRay) {
  TestRuntime rt;
  auto& floor = addFloor("Floor", {0, 0, 0});
  auto down = physics::raycast({1, 5, 2}, {0, -1, 0});
  ASSERT_TRUE(down);
  EXPECT_EQ(down->collider, &floor);
  EXPECT_NEAR(down->distance, 5.f, kTol);
  expectNear(down->normal, {0, 1, 0}, "from above");
  auto up = physics::raycast({1, -3, 2}, {0, 1, 0});
  ASSERT_TRUE(up);
  EXPECT_NEAR(up->distance, 3.f, kTol);
  expectNear(up->normal, {0, -1, 0}, "from below");
  EXPECT_FALSE(physics::raycast({11, 5, 0}, {0, -1, 0}));  // beside the mesh
}

TEST(MeshRaycast, AMeshFollowsItsObjectAndKeepsPrecisionOnLongRays) {
  TestRuntime rt;
  auto& floor = addFloor("Floor", {0, 2, 0});
  // The scale doubles the half width to 20, so the ray at x = 15 hits only if the mesh follows it.
  // The drop from y = 10 to y = 2 is 8.
  floor.object().setLocalScale({2, 1, 2});
  auto hit = physics::raycast({15, 10, 0}, {0, -1, 0});
  ASSERT_TRUE(hit);
  EXPECT_NEAR(hit->distance, 8.f, kTol);
  // After the turn the mesh lies in the plane x = 0, so the same downward ray at x = 15 now
  // misses.
  floor.object().setEulerAngles({0, 0, 90});  // stands up: now a wall in the YZ plane
  EXPECT_FALSE(physics::raycast({15, 10, 0}, {0, -1, 0}));
  hit = physics::raycast({-5, 3, 1}, {1, 0, 0});
  ASSERT_TRUE(hit);
  EXPECT_NEAR(hit->distance, 5.f, kTol);

  floor.object().setEulerAngles({0, 0, 0});
  hit = physics::raycast({3, 5002, 1}, {0, -1, 0});
  ASSERT_TRUE(hit);
  // Neighbouring floats near 5000 are about 0.0005 apart, so the usual tolerance of 0.0001 would
  // be finer than the type can express.
  EXPECT_NEAR(hit->distance, 5000.f, 1e-2f);
}

TEST(MeshRaycast, ABadMeshIsLeftOutWithOneLogLineAndAGoodOneReplacesIt) {
  TestRuntime rt;
  log::Capture logs;
  SceneObject& o = createObject("Level");
  auto& mesh = o.addComponent<MeshCollider>();
  // Index 7 does not exist among three vertices. Two queries follow, and the count below requires
  // that they do not report the same mesh twice.
  mesh.setMesh({{0, 0, 0}, {1, 0, 0}, {0, 0, 1}}, {0, 1, 7});
  EXPECT_FALSE(physics::raycast({0.2f, 1, 0.2f}, {0, -1, 0}));
  EXPECT_FALSE(physics::raycast({0.2f, 1, 0.2f}, {0, -1, 0}));
  EXPECT_EQ(logs.count("out of range"), 1u);
  EXPECT_FALSE(mesh.inWorld());

  struct Bad {
    const char* fragment;
    std::vector<Vec3> vertices;
    std::vector<int32_t> indices;
  } cases[] = {
      {"multiple of three", {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}}, {0, 1}},
      {"out of range", {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}}, {0, -1, 2}},
      {"not finite", {{0, 0, 0}, {std::nanf(""), 0, 0}, {0, 0, 1}}, {0, 1, 2}},
  };
  for (const auto& c : cases) {
    // Cleared for each row, because two of the meshes here cause the same message and an older
    // line would satisfy the check.
    logs.clear();
    mesh.setMesh(c.vertices, c.indices);
    EXPECT_FALSE(physics::raycast({0.2f, 1, 0.2f}, {0, -1, 0})) << c.fragment;
    EXPECT_TRUE(logs.contains(c.fragment)) << c.fragment;
  }

  mesh.setMesh({{0, 0, 0}, {1, 0, 0}, {0, 0, 1}}, {0, 1, 2});
  // The point (0.2, 0.2) lies inside the triangle, so the misses above came from the mesh being
  // left out and not from the aim.
  EXPECT_TRUE(physics::raycast({0.2f, 1, 0.2f}, {0, -1, 0}));
  EXPECT_TRUE(mesh.inWorld());
  mesh.setMesh({}, {});  // an empty mesh is silently out
  EXPECT_FALSE(physics::raycast({0.2f, 1, 0.2f}, {0, -1, 0}));
}

TEST(Raycast, BadShapeSettingsLeaveTheColliderOutWithALogLine) {
  TestRuntime rt;
  log::Capture logs;
  auto& cap = addCapsule("Cap", {0, 0, 5});
  // A value outside the enum, as a number read from a file could be. Putting a valid axis back is
  // enough to return the capsule to the world.
  cap.direction = static_cast<CapsuleCollider::Axis>(7);
  EXPECT_FALSE(physics::raycast({0, 0, 0}, {0, 0, 1}));
  EXPECT_TRUE(logs.contains("direction"));
  cap.direction = CapsuleCollider::Axis::Y;
  EXPECT_TRUE(physics::raycast({0, 0, 0}, {0, 0, 1}));

  auto& box = addBox("Box", {0, 0, -5});
  // This box stands on the other side of the origin, so the ray towards -z cannot meet the capsule
  // instead.
  box.object().setPosition({0, std::nanf(""), -5});
  EXPECT_FALSE(physics::raycast({0, 0, 0}, {0, 0, -1}));
  EXPECT_TRUE(logs.contains("non-finite"));
  box.object().setPosition({0, 0, -5});
  EXPECT_TRUE(physics::raycast({0, 0, 0}, {0, 0, -1}));
}

// --- content files ---------------------------------------------------------------------------

TEST(ColliderContent, SceneFilesSetColliderFields) {
  // Uses the test suite's own content folder, which holds the scene loaded next.
  TestRuntime rt(ls::testing::suiteContentDir());
  ASSERT_TRUE(scenes::load("Colliders"));
  rt.step();

  // The finish trigger sits on "Ignore Raycast": the shot goes through to the wall.
  auto hit = physics::raycast({0, 1, 0}, {0, 0, 1});
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->object->name(), "Wall");
  EXPECT_NEAR(hit->distance, 9.f, kTol);
  EXPECT_EQ(hit->object->layer(), layers::nameToLayer("Ground"));
  auto* trigger = findObject("Finish")->getComponent<BoxCollider>();
  ASSERT_NE(trigger, nullptr);
  EXPECT_TRUE(trigger->isTrigger);
  EXPECT_EQ(trigger->size, (Vec3{4, 4, 1}));

  // A capsule along Z, 4 long.
  hit = physics::raycast({20, 0, -10}, {0, 0, 1});
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->object->name(), "Log");
  // A distance of 8 from z = -10 puts the near end at z = -2, which agrees with a length of 4
  // around z = 0. A capsule left on another axis would be hit later.
  EXPECT_NEAR(hit->distance, 8.f, kTol);

  // The disabled sphere is out; the floor mesh is in.
  EXPECT_FALSE(physics::raycast({-20, 5, 0}, {0, -1, 0}, 5.5f));
  // The floor is 6 below the origin of the ray, at y = -1. The limit of 5.5 in the cast before
  // stops short of it, so that cast could have met only the sphere.
  hit = physics::raycast({-20, 5, 0}, {0, -1, 0});
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->object->name(), "Floor");
  EXPECT_NEAR(hit->distance, 6.f, kTol);
}

}  // namespace

namespace {

// The observer receives origin, end and whether something was hit, once for each cast.
TEST(Raycast, AnObserverSeesEveryCastWithWhereItEnded) {
  TestRuntime rt;
  ls::test::addBox("Wall", {0, 0, 10}, {4, 4, 1});
  std::vector<std::pair<ls::Vec3, bool>> seen;
  // The callback holds a reference to the local vector, which is destroyed before the runtime, so
  // it is removed again at the end of the test.
  rt.physics().setRayObserver([&](ls::Vec3, ls::Vec3 end, bool hit) { seen.emplace_back(end, hit); });
  rt.physics().raycast({0, 0, 0}, {0, 0, 1}, 100);
  rt.physics().raycast({0, 0, 0}, {0, 0, -2}, 50);
  rt.physics().raycastAll({0, 0, 0}, {0, 0, 1});
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_TRUE(seen[0].second);
  EXPECT_NEAR(seen[0].first.z, 9.5f, 1e-3);
  EXPECT_FALSE(seen[1].second);
  // A miss ends at the full distance along the normalised direction: 50 and not 2 * 50 = 100.
  EXPECT_NEAR(seen[1].first.z, -50.f, 1e-3);
  // raycastAll reports one entry for the whole cast, not one for each collider.
  EXPECT_TRUE(seen[2].second);
  // An empty function switches the observer off, and the cast that follows must leave the count at
  // 3.
  rt.physics().setRayObserver({});
  rt.physics().raycast({0, 0, 0}, {0, 0, 1}, 100);
  EXPECT_EQ(seen.size(), 3u);
}

}  // namespace
