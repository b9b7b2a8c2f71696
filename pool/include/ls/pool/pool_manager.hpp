#pragma once
// PoolManager: the scene's registry of pools, one pool per template, and the pool-data assets
// that configure it.
//
// One manager lives in a scene. At creation it registers the pools of its pool-data assets
// (`scenePoolsData`, in array order; a later pool of the same template replaces the earlier one
// with a warning; a pool without a template is skipped); when destroyed it destroys every copy
// and holder and empties the registry. The registry and the manager reference are static: they
// belong to the program, and the manager fills and empties them.
//
// A pool-data asset is a file <Path>.pool.json under content/resources:
//   { "poolGroups": [ { "name": "Effects",
//                       "pools": [ { "template": "Prefabs/FX_Impact_Stone_01", "initialPoolsize": 4 } ] } ] }
// Counts are bounded (kMaxPoolGroups, kMaxPoolsPerGroup, kMaxInitialPoolsize); a file beyond
// them, or malformed, loads as nothing with one log line.
//
// Spawning a template that no pool holds follows `nonPoolSpawningMode` of the live manager:
// Instantiate (the default) makes an unpooled copy with a warning; AddToPool registers a pool
// of one copy and spawns from it. With no manager alive, such a spawn makes an unpooled copy.
//
// Sections: pool-data assets, PoolManager.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ls/core/fields.hpp"
#include "ls/core/json.hpp"
#include "ls/engine/camera.hpp"
#include "ls/engine/object.hpp"
#include "ls/engine/resources.hpp"
#include "ls/pool/pool.hpp"

namespace longshot {

// --- pool-data assets ------------------------------------------------------------------------

inline constexpr size_t kMaxPoolGroups = 256;
inline constexpr size_t kMaxPoolsPerGroup = 1024;
inline constexpr int32_t kMaxInitialPoolsize = 4096;

/// A named group of pools in a pool-data asset.
struct PoolGroup {
  std::string name;
  std::vector<Pool> pools;
};

/// A pool-data asset: its pools keep the templates they name loaded.
class SerializedPoolData final : public ls::Resource {
 public:
  std::vector<PoolGroup> poolGroups;
};

/// Reads a pool-data description; null with `error` set when it is malformed or over a bound.
std::shared_ptr<SerializedPoolData> parsePoolData(const ls::json::Json& description, std::string& error);

// --- PoolManager -----------------------------------------------------------------------------

class PoolManager final : public ls::Component {
 public:
  enum class NonPoolSpawningMode : int32_t { AddToPool = 0, Instantiate = 1 };

  NonPoolSpawningMode nonPoolSpawningMode = NonPoolSpawningMode::Instantiate;
  std::vector<std::shared_ptr<SerializedPoolData>> scenePoolsData;
  LS_FIELDS(PoolManager, nonPoolSpawningMode, scenePoolsData)

  void onCreate() override;
  void onDestroy() override;

  /// The live manager, or nullptr.
  static PoolManager* instance();
  /// The registry in registration order (a replaced pool keeps its place).
  static const std::vector<std::unique_ptr<Pool>>& currentPools();
  /// The registered pool of a template, or nullptr.
  static Pool* poolOf(const ls::SceneObject* templateObject);

  /// Spawns a copy of `templateObject`; nullptr when `spawnOnlyWhenInViewport` is set and the
  /// point is outside the main camera's view (nothing is logged then).
  static ls::SceneObject* Spawn(const ls::SceneObject& templateObject, ls::Vec3 position, ls::Quat rotation,
                                ls::Vec3 scale, ls::SceneObject* parent, ls::SceneObject* lookAtTarget,
                                bool useLocalPosition, bool useLocalRotation, bool spawnOnlyWhenInViewport);
  /// Returns `obj` to the pool that handed it out. A null or destroyed object only logs a
  /// warning; an inactive one (parked already, or under an inactive parent) is left alone; an
  /// object of no pool is destroyed, with a warning unless `surpassWarning`.
  static void Kill(ls::SceneObject* obj, bool surpassWarning);
  /// Registers `pool` under its template (replacing any earlier pool of it), gives it a holder
  /// under the manager's node and fills it. Without a live manager, or for a pool without a
  /// template, nothing is added: one error line and nullptr.
  static Pool* AddPool(Pool pool);
  /// A fresh copy that no pool tracks, placed as asked, after a warning. No event is sent.
  static ls::SceneObject* SpawnNonPooledObject(const ls::SceneObject& templateObject, ls::Vec3 position,
                                               ls::Quat rotation, ls::Vec3 scale, ls::SceneObject* parent,
                                               bool useLocalPosition, bool useLocalRotation);
  /// True exactly when the point projects into the main camera's view: 0 <= x <= 1,
  /// 0 <= y <= 1 and in front of it (z >= 0); edges count as inside. False without a camera.
  static bool IsPositionInViewport(ls::Vec3 position, bool useLocalPosition, ls::SceneObject* parent);
  /// The cached main camera, refilled when absent or destroyed.
  static ls::Camera* MainCamera();
};

/// Registers PoolManager for content files and the ".pool.json" asset loader. Idempotent.
void registerPoolComponents();

}  // namespace longshot

namespace ls::json {
/// A pool-data field in content: the asset's resource path ("Pools/Level"), or null.
template <>
struct Codec<std::shared_ptr<longshot::SerializedPoolData>> {
  static void write(Json& out, const std::shared_ptr<longshot::SerializedPoolData>& d);
  static bool read(const Json& in, std::shared_ptr<longshot::SerializedPoolData>& d, ReadContext& ctx);
};
}  // namespace ls::json
