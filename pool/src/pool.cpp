// One pool: parking, handing out and taking back copies of one template.
#include "ls/pool/pool.hpp"

#include <algorithm>

#include "ls/engine/assert.hpp"

namespace longshot {

namespace {

/// Scratch list of the components one event reaches, reused so that an event allocates
/// nothing once it has grown. An IPoolObject hook may send another event (spawning from its
/// OnSpawn): that one works above the caller's part and truncates back to it.
std::vector<ls::Ref<ls::Component>>& eventScratch() {
  static std::vector<ls::Ref<ls::Component>> list;
  return list;
}

void gather(const ls::SceneObject& o, std::vector<ls::Ref<ls::Component>>& out) {
  for (const auto& c : o.components())
    if (!c->destroyRequested() && dynamic_cast<IPoolObject*>(c.get())) out.emplace_back(c.get());
  for (const ls::SceneObject* ch : o.children())
    if (ch->activeSelf() && !ch->destroyRequested()) gather(*ch, out);
}

void park(ls::SceneObject& copy, ls::SceneObject* holder) {
  copy.setParent(holder, true);
  copy.setLocalPosition(ls::Vec3::zero());
  copy.setLocalScale(ls::Vec3::one());
  copy.setLocalEulerAngles(ls::Vec3::zero());
}

}  // namespace

Pool::Pool(const ls::SceneObject* templateObject, int32_t size)
    : initialPoolsize(size), template_(templateObject) {}

Pool::Pool(std::shared_ptr<ls::Template> templateResource, int32_t size)
    : initialPoolsize(size),
      template_(templateResource ? &templateResource->root() : nullptr),
      keepLoaded_(std::move(templateResource)) {}

void Pool::InitPool() {
  pooledInstances_ = {};
  aliveInstances_ = {};
  const ls::SceneObject* tpl = Template();
  LS_ASSERT(tpl, "InitPool needs a pool with a template");
  if (initialPoolsize > 0) pooledInstances_.reserve(static_cast<size_t>(initialPoolsize));
  for (int32_t i = 0; i < initialPoolsize; ++i) {
    ls::SceneObject& copy = ls::instantiate(*tpl, transform());
    park(copy, transform());
    InvokeEvent(copy, PoolEvent::Despawn);
    copy.setActive(false);
    pooledInstances_.emplace_back(&copy);
  }
}

void Pool::ClearPool() {
  for (auto& r : pooledInstances_)
    if (ls::SceneObject* o = r.get()) ls::destroy(*o);
  pooledInstances_.clear();
  for (auto& r : aliveInstances_)
    if (ls::SceneObject* o = r.get()) ls::destroy(*o);
  aliveInstances_.clear();
}

ls::SceneObject* Pool::Spawn(ls::Vec3 position, ls::Quat rotation, ls::Vec3 scale, ls::SceneObject* parent,
                             ls::SceneObject* lookAtTarget, bool useLocalPosition, bool useLocalRotation) {
  // A parked copy destroyed from outside (with its holder, say) cannot be handed out again.
  while (!pooledInstances_.empty() &&
         (!pooledInstances_.back() || pooledInstances_.back()->destroyRequested()))
    pooledInstances_.pop_back();
  if (pooledInstances_.empty()) {
    const ls::SceneObject* tpl = Template();
    LS_ASSERT(tpl, "Spawn needs a pool whose template still exists");
    pooledInstances_.emplace_back(&ls::instantiate(*tpl));
  }
  ls::SceneObject& obj = *pooledInstances_.back();
  pooledInstances_.pop_back();

  obj.setParent(parent, true);
  if (useLocalPosition)
    obj.setLocalPosition(position);
  else
    obj.setPosition(position);
  if (lookAtTarget)
    obj.lookAt(lookAtTarget->position(), ls::Vec3::up());
  else if (useLocalRotation)
    obj.setLocalRotation(rotation);
  else
    obj.setRotation(rotation);
  obj.setLocalScale(scale);
  SetActiveSafe(obj, true);
  aliveInstances_.emplace_back(&obj);
  InvokeEvent(obj, PoolEvent::Spawn);
  return &obj;
}

void Pool::Kill(ls::SceneObject* obj) {
  if (!obj) return;
  auto it = std::find_if(aliveInstances_.begin(), aliveInstances_.end(),
                         [&](const ls::Ref<ls::SceneObject>& r) { return r.get() == obj; });
  if (it == aliveInstances_.end()) {
    ls::destroy(*obj);
    return;
  }
  const size_t at = static_cast<size_t>(it - aliveInstances_.begin());
  InvokeEvent(*obj, PoolEvent::Despawn);
  park(*obj, transform());
  pooledInstances_.emplace_back(obj);
  // The hooks may have spawned or killed other copies: find the entry again if it moved.
  if (at >= aliveInstances_.size() || aliveInstances_[at].get() != obj) {
    it = std::find_if(aliveInstances_.begin(), aliveInstances_.end(),
                      [&](const ls::Ref<ls::SceneObject>& r) { return r.get() == obj; });
    if (it != aliveInstances_.end()) aliveInstances_.erase(it);
  } else {
    aliveInstances_.erase(aliveInstances_.begin() + static_cast<ptrdiff_t>(at));
  }
  SetActiveSafe(*obj, false);
}

bool Pool::IsResponsibleForObject(const ls::SceneObject* obj) const {
  if (!obj) return false;
  for (const auto& r : aliveInstances_)
    if (r.get() == obj) return true;
  return false;
}

void Pool::InvokeEvent(ls::SceneObject& instance, PoolEvent ev) {
  auto& list = eventScratch();
  const size_t base = list.size();
  gather(instance, list);
  const size_t end = list.size();
  for (size_t i = base; i < end; ++i) {
    ls::Component* c = list[i].get();
    if (!c) continue;  // destroyed by an earlier hook of this event
    auto* p = dynamic_cast<IPoolObject*>(c);
    if (ev == PoolEvent::Spawn)
      p->OnSpawn();
    else
      p->OnDespawn();
  }
  list.resize(base);
}

void Pool::SetActiveSafe(ls::SceneObject& obj, bool value) {
  if (obj.activeSelf() != value) obj.setActive(value);
}

}  // namespace longshot
