#pragma once
// The navigation world: one navigation mesh for the active scene and the queries on it.
//
// Install once per runtime, after creating it:   ls::nav::install(runtime);
// A scene's mesh comes from its NavGeometry components, with the agent dimensions of the scene
// file's "settings": {"nav": {...}} (keys as in NavBuildSettings, e.g. "agentRadius": 0.4).
// On a scene load it is ready before any creation hook runs: read from the scene's bake
// (ls/nav/bake.hpp) when the bake was made from the same geometry and settings, else built
// then (tens of milliseconds for the level). Should creation hooks add, move or switch off
// geometry, the mesh is built again once they have all run. A scene without NavGeometry has
// no mesh, and agents stand still.
//
// Sections: build settings and input, query results, NavWorld, module functions.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ls/engine/math.hpp"
#include "ls/engine/runtime.hpp"

namespace ls::nav {

class NavAgent;

// --- build settings and input ----------------------------------------------------------------

/// Dimensions in world units, slopes in degrees. Values outside the limits are refused.
struct NavBuildSettings {
  float agentRadius = 0.4f;          // clearance kept from walls and edges; 0..5
  float agentHeight = 1.8f;          // headroom needed; 0.1..10
  float agentMaxClimb = 0.45f;       // highest step walked up or down; 0..5
  float agentMaxSlope = 45.f;        // steepest walkable slope; 0..89
  float cellSize = 0.2f;             // horizontal voxel size; 0.05..2
  float cellHeight = 0.1f;           // vertical voxel size; 0.02..2
  float regionMinSize = 8.f;         // islands smaller than this side length in cells are dropped; 0..150
  float edgeMaxLength = 12.f;        // longest polygon edge along walls, world units; 0..100
  float edgeMaxError = 1.3f;         // how far a simplified wall edge may stray, cells; 0.1..3
  float detailSampleDistance = 6.f;  // height detail sampling, cells; 0 or 1..16
  float detailSampleMaxError = 1.f;  // height detail error, cells; 0..16

  /// Reads the keys present in `settings` (a JSON object) over the defaults. Returns false with
  /// a message for a value of the wrong type or out of its limits; the result is then unchanged.
  static bool fromJson(const void* settingsJson, NavBuildSettings& out, std::string& error);
  /// The message of the first value out of its limits, or an empty text.
  std::string validate() const;
};

/// Triangles in world space, each walkable (with an area id) or an obstacle.
struct NavBuildGeometry {
  static constexpr uint8_t kObstacle = 0xff;
  std::vector<Vec3> vertices;
  std::vector<int32_t> indices;  // three per triangle
  std::vector<uint8_t> areas;    // one per triangle: 0..kMaxArea, or kObstacle

  /// Adds a box of `size` around `center`, both in the space that `toWorld` maps to world.
  void addBox(const Mat4& toWorld, Vec3 center, Vec3 size, uint8_t area);
  /// Adds triangles given in local space; false (nothing added) for an index out of range or
  /// an index count that is not a multiple of three.
  bool addMesh(const Mat4& toWorld, const std::vector<Vec3>& localVertices,
               const std::vector<int32_t>& indices, uint8_t area);
  size_t triangleCount() const { return areas.size(); }
};

struct NavBuildReport {
  bool ok = false;
  /// The mesh was read from a bake rather than built (no grid size then).
  bool baked = false;
  std::string error;
  int polygons = 0;
  int gridWidth = 0, gridHeight = 0;
  double milliseconds = 0;
};

/// What a mesh is made from, as one number: the geometry (positions to the millimetre, so
/// that last-bit differences of another compiler's transform arithmetic do not count), the
/// settings and the version of the build procedure. A bake is current when this matches.
uint64_t sourceHash(const NavBuildGeometry& geometry, const NavBuildSettings& settings);

// --- query results ---------------------------------------------------------------------------

struct NavHit {
  Vec3 position;       // on the mesh surface
  float distance = 0;  // from the queried point
  int32_t area = 0;
  uint32_t polygon = 0;  // polygon reference, valid until the mesh is rebuilt
};

enum class PathStatus { none, partial, complete };

struct NavPath {
  PathStatus status = PathStatus::none;
  /// Corners from the start to the end (string-pulled), both ends included.
  std::vector<Vec3> corners;
  float length() const;
};

// --- NavWorld --------------------------------------------------------------------------------

class NavWorld final : public RuntimeModule {
 public:
  NavWorld();
  ~NavWorld() override;

  /// The active scene's mesh as a scene load makes it: its bake when current, else built
  /// (a refused bake is logged in one line).
  NavBuildReport loadSceneMesh();
  /// Builds the mesh from the active scene's NavGeometry and its "nav" settings (no bake).
  NavBuildReport rebuildFromScene();
  /// Builds the mesh from given triangles (tests, tools). A failed build leaves no mesh.
  NavBuildReport build(const NavBuildGeometry& geometry, const NavBuildSettings& settings);
  /// The current mesh as the bytes of a bake file (ls/nav/bake.hpp); empty without a mesh.
  std::vector<uint8_t> bake() const;
  /// Replaces the mesh with a bake's when the bytes are sound and were made from
  /// `expectedSource` (see sourceHash) with `settings`. Otherwise returns the reason and
  /// leaves the world as it was; it logs nothing (the caller decides what to do instead).
  NavBuildReport loadBake(std::span<const uint8_t> bytes, uint64_t expectedSource,
                          const NavBuildSettings& settings);
  void clear();
  bool hasMesh() const;
  /// The mesh's detail triangles in world space, three points each (for the debug overlay).
  std::vector<Vec3> debugTriangles() const;
  /// Bumped on every build or clear; agents re-place themselves when it changes.
  uint64_t generation() const { return generation_; }
  const NavBuildSettings& settings() const { return settings_; }
  const NavBuildReport& lastBuild() const { return lastBuild_; }
  /// sourceHash() of what the current mesh was made from; 0 without a mesh.
  uint64_t meshSource() const { return meshSource_; }
  /// Whether the scene seen by the last scene load or rebuildFromScene() had any NavGeometry.
  bool sceneHasGeometry() const { return sceneSource_ != 0; }

  /// The nearest mesh point within `maxDistance` (straight-line distance) of `point`, over all
  /// areas; nothing when there is none, no mesh, or a negative or non-finite input.
  std::optional<NavHit> samplePosition(Vec3 point, float maxDistance) const;
  /// A random mesh point reachable from the mesh point nearest to `center` and within
  /// `radius` of it horizontally; nothing when `center` is not within `radius` of the mesh.
  /// Draws from the runtime's generator (ls::random), so seeding it repeats the points.
  std::optional<Vec3> randomPointNear(Vec3 center, float radius);
  /// Path between the mesh points nearest to `from` and `to` (searched within `searchRadius`).
  /// partial: `to` cannot be reached and the path ends at the nearest reachable point.
  NavPath findPath(Vec3 from, Vec3 to, float searchRadius = 2.f) const;

  // RuntimeModule: agents move in frame() or, with moveInPhysicsSteps, in physicsStep().
  void frame(float dt) override;
  void physicsStep(float dt) override;
  void sceneUnloading() override;
  void sceneObjectsReady(Scene& scene) override;
  void sceneLoaded(Scene& scene) override;

  struct Impl;
  Impl& impl() const { return *impl_; }

 private:
  friend class NavAgent;
  void addAgent(NavAgent& agent);
  void updateAgents(float dt, bool physicsStep);

  std::unique_ptr<Impl> impl_;
  NavBuildSettings settings_;
  NavBuildReport lastBuild_;
  uint64_t generation_ = 0;
  uint64_t meshSource_ = 0;
  // sourceHash of the scene geometry last looked at on a load, whether or not a mesh came of it.
  uint64_t sceneSource_ = 0;
};

// --- module functions ------------------------------------------------------------------------

/// Registers "NavGeometry" and "NavAgent" for content files. install() calls it.
void registerComponents();
/// Adds a NavWorld to the runtime and registers the components; returns the world.
NavWorld& install(Runtime& runtime);
/// The current runtime's world, or nullptr when none is installed.
NavWorld* world();

}  // namespace ls::nav
