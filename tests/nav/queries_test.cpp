// Mesh building from code and the queries: nearest point, random point, path.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "geometry_helpers.hpp"
#include "ls/core/json.hpp"
#include "ls/core/log.hpp"
#include "ls/engine/random.hpp"

namespace {

using ls::Vec3;
using ls::nav::NavBuildGeometry;
using ls::nav::NavBuildSettings;
using ls::nav::PathStatus;
using ls::test::flatGround;
using NavRuntime = ls::testing::RuntimeFixture;

// Mesh heights are quantised to the cell height.
constexpr float kHeightTol = 0.12f;

class FlatMesh : public ::testing::Test {
 protected:
  // Builds the mesh the tests of this fixture share: ground from -5 to 5 on x and z with its top
  // at y = 0, and a block over -1..1 that is 2 high. A failed ASSERT here makes gtest skip the
  // test body, so the tests can rely on a mesh being there.
  void SetUp() override {
    auto g = flatGround(10);
    // An obstacle block in the middle, 2 x 2 x 2.
    g.addBox(ls::Mat4::identity(), {0, 1, 0}, {2, 2, 2}, NavBuildGeometry::kObstacle);
    auto rep = rt.nav().build(g, NavBuildSettings{});
    ASSERT_TRUE(rep.ok) << rep.error;
    ASSERT_GT(rep.polygons, 0);
  }
  NavRuntime rt;
};

// Checks the nearest-point query as a table of radius cases. The mesh edge lies near x = 5 - 0.4 =
// 4.6, so from x = 6.5 the gap is 1.9: a radius of 1.5 misses and 2.5 finds it. From the block's
// top at y = 2, the nearest mesh is about sqrt(1.4² + 2²) = 2.4 away, which is why 1 misses and 3
// succeeds.
TEST_F(FlatMesh, SamplePositionAnswersByRadius) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* what;
    Vec3 point;
    float radius;
    bool found;
    Vec3 expect;  // when found
  };
  // A row with found = false leaves its expected point empty, since the loop stops before reading
  // it. The NaN and negative-radius rows must give an empty answer, not a point.
  const Case cases[] = {
      {"on the surface", {3, 0, 3}, 0.5f, true, {3, 0, 3}},
      {"one unit above, radius too small", {3, 1, 3}, 0.5f, false, {}},
      {"one unit above, radius enough", {3, 1, 3}, 1.5f, true, {3, 0, 3}},
      // The mesh stops the agent radius (0.4) short of the ground's edge at x = 5.
      {"beyond the edge, radius too small", {6.5f, 0, 3}, 1.5f, false, {}},
      {"beyond the edge, radius enough", {6.5f, 0, 3}, 2.5f, true, {4.6f, 0, 3}},
      {"on the obstacle, radius too small", {0, 2, 0}, 1.f, false, {}},
      {"on the obstacle, radius enough", {0, 2, 0}, 3.f, true, {}},
      {"far away", {100, 0, 100}, 5.f, false, {}},
      {"negative radius", {3, 0, 3}, -1.f, false, {}},
      {"not a number", {nan, 0, 3}, 5.f, false, {}},
      {"radius not a number", {3, 0, 3}, nan, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto hit = rt.nav().samplePosition(c.point, c.radius);
    ASSERT_EQ(hit.has_value(), c.found);
    // A miss that was expected has nothing further to compare.
    if (!hit) continue;
    EXPECT_LE(hit->distance, c.radius);
    // The reported distance is the full 3D distance from the asked point, height included, so it
    // must agree with the returned position.
    EXPECT_NEAR(hit->distance, ls::distance(hit->position, c.point), 1e-4f);
    EXPECT_NE(hit->polygon, 0u);
    // Four sides of the block are equally near to its centre, so no single expected point exists.
    // The row is recognised by its name and gets its own check.
    if (std::string(c.what) == "on the obstacle, radius enough") {
      // Nothing on or inside the obstacle: the answer lies on the ground beside it.
      EXPECT_NEAR(hit->position.y, 0.f, kHeightTol);
      // The mesh keeps the agent radius away from the block: 1 + 0.4 = 1.4, less 0.1 for the voxel
      // grid. The larger of |x| and |z| is tested because the block is square, and one coordinate
      // alone may be near 0.
      EXPECT_GT(std::max(std::fabs(hit->position.x), std::fabs(hit->position.z)), 1.3f);
      continue;
    }
    // Mesh edges lie on the voxel grid (cell size 0.2).
    EXPECT_NEAR(hit->position.x, c.expect.x, 0.21f);
    // Height has a tolerance of its own, as it is rounded to the cell height and not to the cell
    // size.
    EXPECT_NEAR(hit->position.y, c.expect.y, kHeightTol);
    EXPECT_NEAR(hit->position.z, c.expect.z, 0.21f);
  }
}

// The straight line from x = -4 to x = 4 is 8 long and runs through the block, so a right answer
// has to be longer than 8.
TEST_F(FlatMesh, PathGoesAroundTheObstacle) {
  auto path = rt.nav().findPath({-4, 0, 0}, {4, 0, 0});
  ASSERT_EQ(path.status, PathStatus::complete);
  // Start, end and at least one bend make three corners. ASSERT is used because front() and back()
  // below need a corner to read.
  ASSERT_GE(path.corners.size(), 3u);  // it must bend round the block
  EXPECT_GT(path.length(), 8.f);
  EXPECT_NEAR(path.corners.front().x, -4.f, 0.05f);
  EXPECT_NEAR(path.corners.back().x, 4.f, 0.05f);
  for (const Vec3& c : path.corners)
    EXPECT_GT(std::max(std::fabs(c.x), std::fabs(c.z)), 1.3f) << "corner inside the obstacle";
}

// The disc around (3, -3) with radius 1.5 spans 1.5 to 4.5 on x, so it lies between the block's
// margin at 1.4 and the mesh edge at 4.6. A point can therefore be found on each draw.
TEST_F(FlatMesh, RandomPointsStayWithinTheRadiusOnTheMeshAndRepeatWithTheRuntimesSeed) {
  std::vector<Vec3> first;
  ls::random::initState(7);
  for (int i = 0; i < 50; ++i) {
    auto p = rt.nav().randomPointNear({3, 0, -3}, 1.5f);
    ASSERT_TRUE(p);
    // Only the horizontal distance is bounded here. The centre has z = -3, hence the plus sign.
    EXPECT_LE(std::hypot(p->x - 3.f, p->z + 3.f), 1.5f + 1e-4f);
    // Asking again with a tiny radius shows that the point lies on the mesh itself and not merely
    // near it.
    EXPECT_TRUE(rt.nav().samplePosition(*p, 0.05f));
    first.push_back(*p);
  }
  // The same seed must replay the same points. The first loop also called samplePosition between
  // draws and this one does not, so equality needs that query to leave the random state alone.
  ls::random::initState(7);
  for (const Vec3& expected : first) EXPECT_EQ(rt.nav().randomPointNear({3, 0, -3}, 1.5f), expected);
  // With no mesh within the radius the answer is empty, not a point moved onto the nearest mesh.
  EXPECT_FALSE(rt.nav().randomPointNear({100, 0, 100}, 2.f));
}

// The ground ends at x = 5 and the island covers 17 to 23, leaving a gap of 12 that no path can
// cross.
TEST(NavBuild, PathToAnUnreachableIslandIsPartial) {
  NavRuntime rt;
  auto g = flatGround(10);
  g.addBox(ls::Mat4::translate({20, 0, 0}), {0, -0.5f, 0}, {6, 1, 6}, 0);
  ASSERT_TRUE(rt.nav().build(g, {}).ok);
  auto path = rt.nav().findPath({0, 0, 0}, {20, 0, 0});
  EXPECT_EQ(path.status, PathStatus::partial);
  ASSERT_FALSE(path.corners.empty());
  // A partial path ends on the start's side of the gap.
  EXPECT_LT(path.corners.back().x, 5.f);
  // x = 60 is 37 past the island's edge. With no mesh near the goal the status is none, which
  // differs from partial.
  EXPECT_EQ(rt.nav().findPath({0, 0, 0}, {60, 0, 0}).status, PathStatus::none);
}

// The two boxes meet at x = 0 and carry areas 0 and 3. Each sample is taken at the middle of its
// box, well away from the seam.
TEST(NavBuild, AreaIdsAreReportedBack) {
  NavRuntime rt;
  NavBuildGeometry g;
  g.addBox(ls::Mat4::identity(), {-5, -0.5f, 0}, {10, 1, 10}, 0);
  g.addBox(ls::Mat4::identity(), {5, -0.5f, 0}, {10, 1, 10}, 3);
  ASSERT_TRUE(rt.nav().build(g, {}).ok);
  EXPECT_EQ(rt.nav().samplePosition({-5, 0, 0}, 0.5f)->area, 0);
  EXPECT_EQ(rt.nav().samplePosition({5, 0, 0}, 0.5f)->area, 3);
}

TEST(NavBuild, RotatedBoxMakesARamp) {
  NavRuntime rt;
  auto g = flatGround(10);
  // 10 long, rising 2 towards +z: pitch -atan(2/10).
  const float pitch = -std::atan2(2.f, 10.f) * ls::kRad2Deg;
  // The box's top is at local y = 0, so the slope passes through (0, 1, 10) and runs from y = 0 at
  // z = 5 to y = 2 at z = 15. The slanted length is sqrt(104) = 10.2, and 10.4 lets the ramp
  // overlap the ground a little.
  g.addBox(ls::Mat4::trs({0, 1, 10}, ls::Quat::euler(pitch, 0, 0), Vec3::one()), {0, -0.25f, 0},
           {4, 0.5f, 10.4f}, 0);
  ASSERT_TRUE(rt.nav().build(g, {}).ok);
  auto mid = rt.nav().samplePosition({0, 1.5f, 10}, 1.f);
  ASSERT_TRUE(mid);
  EXPECT_NEAR(mid->position.y, 1.f, 0.15f);
  auto top = rt.nav().samplePosition({0, 2.5f, 14.5f}, 1.f);
  ASSERT_TRUE(top);
  // At z = 14.5 the slope gives 1 + 4.5 * 0.2 = 1.9.
  EXPECT_NEAR(top->position.y, 1.9f, 0.15f);
}

// Each row spoils one thing and names a fragment of the error it must cause, so a build that fails
// for another reason is noticed.
TEST(NavBuild, BadInputFailsWithAMessageAndLeavesNoMesh) {
  NavRuntime rt;
  ls::log::Capture logged;
  struct Case {
    const char* what;
    NavBuildGeometry geometry;
    NavBuildSettings settings;
    const char* message;
  };
  NavBuildSettings zeroCell;
  zeroCell.cellSize = 0;
  NavBuildSettings badSlope;
  badSlope.agentMaxSlope = 95;
  NavBuildGeometry badIndex = flatGround(10);
  badIndex.indices[4] = 999;
  NavBuildGeometry nanVertex = flatGround(10);
  nanVertex.vertices[2].y = std::numeric_limits<float>::infinity();
  NavBuildGeometry huge;
  // At a cell size of 0.2 this is 500000 cells a side, which has to be refused by the size check
  // before memory is spent on it.
  huge.addBox(ls::Mat4::identity(), {0, -0.5f, 0}, {100000, 1, 100000}, 0);
  NavBuildGeometry onlyObstacle;
  // This geometry has triangles but none to walk on, so its error differs from that of the empty
  // geometry in the last row.
  onlyObstacle.addBox(ls::Mat4::identity(), {0, 1, 0}, {4, 2, 4}, NavBuildGeometry::kObstacle);
  const Case cases[] = {
      {"zero cell size", flatGround(10), zeroCell, "cellSize"},
      {"slope beyond vertical", flatGround(10), badSlope, "agentMaxSlope"},
      {"index out of range", badIndex, {}, "index"},
      {"infinite vertex", nanVertex, {}, "non-finite"},
      {"too many cells", huge, {}, "too large"},
      {"nothing walkable", onlyObstacle, {}, "no walkable"},
      {"no triangles", NavBuildGeometry{}, {}, "no geometry"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A good mesh is built first in each round. Without it, the hasMesh check below could not show
    // that a failed build also drops the earlier mesh.
    ASSERT_TRUE(rt.nav().build(flatGround(10), {}).ok);
    auto rep = rt.nav().build(c.geometry, c.settings);
    EXPECT_FALSE(rep.ok);
    EXPECT_NE(rep.error.find(c.message), std::string::npos) << rep.error;
    EXPECT_FALSE(rt.nav().hasMesh());
    EXPECT_FALSE(rt.nav().samplePosition({0, 0, 0}, 5.f));
  }
  EXPECT_TRUE(logged.contains("navigation mesh not built"));
}

// With three vertices the valid indices are 0 to 2, so 3 and -1 are refused, as is a list whose
// length is not a multiple of three. A refused mesh adds no triangles, not even the usable part.
TEST(NavBuild, MeshIndicesAreCheckedWhenAdded) {
  NavBuildGeometry g;
  EXPECT_FALSE(g.addMesh(ls::Mat4::identity(), {{0, 0, 0}, {0, 0, 1}, {1, 0, 0}}, {0, 1, 3}, 0));
  EXPECT_FALSE(g.addMesh(ls::Mat4::identity(), {{0, 0, 0}, {0, 0, 1}, {1, 0, 0}}, {0, 1}, 0));
  EXPECT_FALSE(g.addMesh(ls::Mat4::identity(), {{0, 0, 0}, {0, 0, 1}, {1, 0, 0}}, {0, -1, 2}, 0));
  EXPECT_EQ(g.triangleCount(), 0u);
  EXPECT_TRUE(g.addMesh(ls::Mat4::identity(), {{0, 0, 0}, {0, 0, 1}, {1, 0, 0}}, {0, 1, 2}, 0));
  EXPECT_EQ(g.triangleCount(), 1u);
}

TEST(NavBuild, MeshTrianglesFacingUpAreWalkable) {
  NavRuntime rt;
  NavBuildGeometry g;
  // Two triangles of a 10 x 10 square, clockwise seen from above.
  g.addMesh(ls::Mat4::identity(), {{-5, 0, -5}, {-5, 0, 5}, {5, 0, 5}, {5, 0, -5}}, {0, 1, 2, 0, 2, 3}, 0);
  ASSERT_TRUE(rt.nav().build(g, {}).ok);
  EXPECT_TRUE(rt.nav().samplePosition({0, 0, 0}, 0.3f));
  // The same square facing down is a ceiling.
  NavBuildGeometry down;
  // Swapping the last two indices of each triangle turns its face downwards while the vertices
  // stay the same.
  down.addMesh(ls::Mat4::identity(), {{-5, 0, -5}, {-5, 0, 5}, {5, 0, 5}, {5, 0, -5}}, {0, 2, 1, 0, 3, 2}, 0);
  EXPECT_FALSE(rt.nav().build(down, {}).ok);
}

// A refused value leaves the radius at its default of 0.4, so a caller can go on with the settings
// after an error. The text in error is set exactly when the result is false.
TEST(NavSettings, SceneValuesAreReadAndBounded) {
  using ls::json::Json;
  struct Case {
    const char* json;
    bool ok;
    float radius;
  };
  const Case cases[] = {
      {R"({})", true, 0.4f},
      {R"({"agentRadius": 0.25, "agentMaxSlope": 30})", true, 0.25f},
      {R"({"agentRadius": "wide"})", false, 0.4f},
      {R"({"agentRadius": -1})", false, 0.4f},
      {R"({"cellSize": 1e9})", false, 0.4f},
      {R"([1, 2])", false, 0.4f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    Json j = Json::parse(c.json);
    // Fresh settings for each row, so that a radius read by an earlier row cannot show up in a
    // later one.
    NavBuildSettings s;
    std::string error;
    EXPECT_EQ(NavBuildSettings::fromJson(&j, s, error), c.ok);
    EXPECT_EQ(error.empty(), c.ok);
    EXPECT_FLOAT_EQ(s.agentRadius, c.radius);
  }
}

TEST(NavWorld, SceneWithoutGeometryHasNoMeshAndQueriesFindNothing) {
  NavRuntime rt;
  // The mesh built here gives the scene change something to remove.
  ASSERT_TRUE(rt.nav().build(flatGround(10), {}).ok);
  ASSERT_TRUE(ls::scenes::load("Splash"));
  rt->frame(1.f / 30);
  EXPECT_FALSE(rt.nav().hasMesh());
  // A radius of 100 would reach the old ground of size 10, so an empty answer means that it is
  // gone.
  EXPECT_FALSE(rt.nav().samplePosition({0, 0, 0}, 100.f));
  EXPECT_FALSE(rt.nav().randomPointNear({0, 0, 0}, 100.f));
  EXPECT_EQ(rt.nav().findPath({0, 0, 0}, {1, 0, 1}).status, PathStatus::none);
}

}  // namespace

namespace {

TEST(NavWorld, BrokenShapesInASceneAreSkippedAndTheRestIsBuilt) {
  ls::log::Capture logged;
  NavRuntime rt(ls::testing::suiteContentDir());
  ASSERT_TRUE(ls::scenes::load("BadGeometry"));
  rt->frame(1.f / 30);
  ASSERT_TRUE(rt.nav().hasMesh()) << rt.nav().lastBuild().error;
  EXPECT_TRUE(rt.nav().samplePosition({0, 0, 0}, 0.5f));
  // Neither of these points has mesh near it, while the sample at the origin shows that the sound
  // part of the scene was still built.
  EXPECT_FALSE(rt.nav().samplePosition({33, 0, 3}, 0.5f));
  EXPECT_FALSE(rt.nav().samplePosition({60, 0, 0}, 0.5f));
  // The settings fall back to the defaults.
  EXPECT_FLOAT_EQ(rt.nav().settings().agentRadius, NavBuildSettings{}.agentRadius);
  // Skipping is not silent: the bad setting and the three bad objects must each leave their own
  // line in the log.
  for (const char* line : {"agentRadius must be a number", "'BadIndices': bad triangle indices",
                           "'BadArea': area 99", "'HugeScale': non-finite"})
    EXPECT_TRUE(logged.contains(line)) << line;
}

}  // namespace
