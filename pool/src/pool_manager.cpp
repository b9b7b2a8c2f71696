// The scene's pool registry: registration at creation, spawns and kills, the viewport test,
// tear-down when the manager goes.
#include "ls/pool/pool_manager.hpp"

#include <algorithm>

#include "ls/core/log.hpp"
#include "ls/engine/assert.hpp"
#include "ls/engine/content.hpp"
#include "ls/util/game_debug.hpp"
#include "pool_data.hpp"

namespace longshot {

namespace {

// Keeps the program-wide list of pools and routes spawns and kills to the right one. A manager's
// creation stores the reference to itself and then registers the pools of its assets; AddPool
// relies on that reference to parent each holder. Spawns look a pool up by template address, kills
// by asking each pool whether the object is among its live copies, and what no pool claims is
// instantiated or destroyed directly. The main camera is cached in the same static state for the
// viewport test.
struct Registry {
  ls::Ref<PoolManager> instance;
  std::vector<std::unique_ptr<Pool>> pools;
  ls::Ref<ls::Camera> mainCamera;
};

Registry& registry() {
  static Registry r;
  return r;
}

bool isGone(const ls::SceneObject* obj) {
  return obj == nullptr || obj->destroyRequested();
}

// The parent comes first because local values are measured against it: under an unrotated,
// unscaled parent at x = 10, position x = 2 ends at world x = 12 when local and at 2 when not.
// Scale is local in both cases.
void place(ls::SceneObject& obj, ls::Vec3 position, ls::Quat rotation, ls::Vec3 scale,
           ls::SceneObject* parent, bool useLocalPosition, bool useLocalRotation) {
  obj.setParent(parent, true);
  if (useLocalPosition)
    obj.setLocalPosition(position);
  else
    obj.setPosition(position);
  if (useLocalRotation)
    obj.setLocalRotation(rotation);
  else
    obj.setRotation(rotation);
  obj.setLocalScale(scale);
}

}  // namespace

// --- lifecycle -------------------------------------------------------------------------------

void PoolManager::onCreate() {
  Registry& reg = registry();
  // Must precede the loop, since AddPool asserts a live manager.
  reg.instance = ls::Ref<PoolManager>(this);
  for (const auto& asset : scenePoolsData) {
    if (!asset) continue;
    for (const PoolGroup& group : asset->poolGroups)
      for (const Pool& pool : group.pools) {
        const ls::SceneObject* tpl = pool.Template();
        if (!tpl) continue;
        if (poolOf(tpl))
          GameDebug::LogWarning("Duplicate prefab in pool configuration " + asset->name() + ": prefab " +
                                tpl->name());
        // Passes a copy, so the asset's own entry stays unfilled. If a template is listed with
        // size 4 and later with size 10, the second call logs the warning above and its pool takes
        // the first one's slot.
        AddPool(pool);
      }
  }
}

void PoolManager::onDestroy() {
  GameDebug::Log("Clear pool OnDestroy");
  Registry& reg = registry();
  for (auto& pool : reg.pools) {
    // Live copies may hang under any parent, so destroying the holder alone would not reach them.
    // The holder is fetched through the pool, hence before the list is cleared.
    pool->ClearPool();
    if (ls::SceneObject* holder = pool->transform()) ls::destroy(*holder);
  }
  reg.pools.clear();
  // A second manager that took over the registry keeps the reference to itself.
  if (reg.instance.get() == this || !reg.instance) reg.instance.reset();
}

// --- registry --------------------------------------------------------------------------------

PoolManager* PoolManager::instance() {
  return registry().instance.get();
}

const std::vector<std::unique_ptr<Pool>>& PoolManager::currentPools() {
  return registry().pools;
}

// Compares addresses, so a copy of a template does not find the template's pool. The null guard
// keeps a null argument from matching a pool whose Template() is null.
Pool* PoolManager::poolOf(const ls::SceneObject* templateObject) {
  if (!templateObject) return nullptr;
  for (auto& p : registry().pools)
    if (p->Template() == templateObject) return p.get();
  return nullptr;
}

Pool* PoolManager::AddPool(Pool pool) {
  Registry& reg = registry();
  PoolManager* manager = reg.instance.get();
  const ls::SceneObject* tpl = pool.Template();
  // The pool's copies live under the manager's node: without a manager (none in the scene, or
  // its scene already gone) there is nowhere to put them.
  if (!manager || !tpl) {
    ls::log::error(!tpl
                       ? std::string("pool: AddPool of a pool without a template; nothing added")
                       : "pool: AddPool of '" + tpl->name() + "' without a PoolManager alive; nothing added");
    return nullptr;
  }
  auto owned = std::make_unique<Pool>(std::move(pool));
  Pool* slot = nullptr;
  auto it = std::find_if(reg.pools.begin(), reg.pools.end(), [&](auto& p) { return p->Template() == tpl; });
  if (it != reg.pools.end()) {
    *it = std::move(owned);
    slot = it->get();
  } else {
    reg.pools.push_back(std::move(owned));
    slot = reg.pools.back().get();
  }
  ls::SceneObject& holder = ls::createObject(tpl->name(), &manager->object());
  slot->setTransform(&holder);
  slot->InitPool();
  return slot;
}

// --- spawning --------------------------------------------------------------------------------

ls::SceneObject* PoolManager::Spawn(const ls::SceneObject& templateObject, ls::Vec3 position,
                                    ls::Quat rotation, ls::Vec3 scale, ls::SceneObject* parent,
                                    ls::SceneObject* lookAtTarget, bool useLocalPosition,
                                    bool useLocalRotation, bool spawnOnlyWhenInViewport) {
  if (spawnOnlyWhenInViewport && !IsPositionInViewport(position, useLocalPosition, parent)) return nullptr;
  Pool* pool = poolOf(&templateObject);
  if (!pool) {
    PoolManager* manager = instance();
    if (!manager || manager->nonPoolSpawningMode == NonPoolSpawningMode::Instantiate)
      return SpawnNonPooledObject(templateObject, position, rotation, scale, parent, useLocalPosition,
                                  useLocalRotation);
    pool = AddPool(Pool(&templateObject, 1));
    if (!pool) return nullptr;
  }
  return pool->Spawn(position, rotation, scale, parent, lookAtTarget, useLocalPosition, useLocalRotation);
}

ls::SceneObject* PoolManager::SpawnNonPooledObject(const ls::SceneObject& templateObject, ls::Vec3 position,
                                                   ls::Quat rotation, ls::Vec3 scale, ls::SceneObject* parent,
                                                   bool useLocalPosition, bool useLocalRotation) {
  GameDebug::LogWarning("You are spawning a non-pooled prefab \"" + templateObject.name() +
                        "\". The object will be instantiated normally. Check your scene setup.");
  ls::SceneObject& copy = ls::instantiate(templateObject);
  place(copy, position, rotation, scale, parent, useLocalPosition, useLocalRotation);
  return &copy;
}

// --- killing ---------------------------------------------------------------------------------

void PoolManager::Kill(ls::SceneObject* obj, bool surpassWarning) {
  if (isGone(obj)) {
    GameDebug::LogWarning("<color=red>Warning: Despawning a null object.</color");
    return;
  }
  // A parked copy is in no pool's live list, so without this return a second kill would fall
  // through and destroy it as unpooled.
  if (!obj->activeInHierarchy()) return;
  for (auto& pool : registry().pools)
    if (pool->IsResponsibleForObject(obj)) {
      pool->Kill(obj);
      // Leaves the loop at once: the OnDespawn hooks may have registered pools and so moved the
      // list being walked.
      return;
    }
  if (!surpassWarning)
    GameDebug::LogWarning("You are killing an object with non-pooled prefab:" + obj->name() +
                          " The object will be destroyed normally. Check your scene setup.");
  ls::destroy(*obj);
}

// --- viewport --------------------------------------------------------------------------------

bool PoolManager::IsPositionInViewport(ls::Vec3 position, bool useLocalPosition, ls::SceneObject* parent) {
  // Without a parent a local position already is a world position.
  if (parent && useLocalPosition) position = parent->transformPoint(position);
  ls::Camera* cam = MainCamera();
  if (!cam) return false;
  const ls::Vec3 v = cam->worldToViewportPoint(position);
  // A projected point of (0.5, 1.2, 3) fails on y. The z test is needed because a point behind the
  // camera can still give x and y within range.
  return v.x >= 0.f && v.x <= 1.f && v.y >= 0.f && v.y <= 1.f && v.z >= 0.f;
}

ls::Camera* PoolManager::MainCamera() {
  Registry& reg = registry();
  ls::Camera* cam = reg.mainCamera.get();
  // While no main camera exists the cache stays empty, so each call looks again.
  if (!cam || cam->destroyRequested()) {
    cam = ls::Camera::main();
    reg.mainCamera = ls::Ref<ls::Camera>(cam);
  }
  return cam;
}

// --- registration ----------------------------------------------------------------------------

void registerPoolComponents() {
  // Has to run before content that names a PoolManager or a pool-data asset is loaded.
  ls::registerComponent<PoolManager>("PoolManager");
  ls::resources::registerLoader(".pool.json", [](const std::string& file) -> std::shared_ptr<ls::Resource> {
    return loadPoolDataFile(file);
  });
}

}  // namespace longshot
