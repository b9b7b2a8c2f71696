// Scene objects: identity, activity, hierarchy, transform, components; creation, copies and
// destruction requests; scene search.
#include <algorithm>

#include "ls/core/log.hpp"
#include "ls/engine/content.hpp"
#include "ls/engine/object.hpp"
#include "ls/engine/runtime.hpp"
#include "runtime_impl.hpp"

namespace ls {

// --- Component -------------------------------------------------------------------------------

void Component::setEnabled(bool enabled) {
  // Setting the same value again must not trigger another refresh.
  if (enabled_ == enabled) return;
  enabled_ = enabled;
  // Templates only record the flag. During a load the refresh is left to the pass that follows it.
  if (object_ && !object_->isTemplate_ && RuntimeAccess::impl().loadingDepth == 0)
    RuntimeAccess::refresh(*this, object_->activeInHierarchy_);
}

bool Component::isActiveAndEnabled() const {
  return enabled_ && object_ && object_->activeInHierarchy_;
}

// --- SceneObject: identity and activity ------------------------------------------------------

SceneObject::~SceneObject() = default;

void SceneObject::setLayer(int layer) {
  LS_ASSERT(layer >= 0 && layer < 32, "layers are 0..31");
  layer_ = layer;
}

void SceneObject::setActive(bool active) {
  if (activeSelf_ == active) return;
  activeSelf_ = active;
  // A template stores its own flag but never becomes active in a hierarchy; copies pick the flag
  // up in cloneTree.
  if (isTemplate_) return;
  updateActiveInHierarchy(parent_ ? parent_->activeInHierarchy_ : true);
}

namespace {
/// Handles of what an activity change visits, kept on a stack that is reused, so that toggling
/// an object (a pooled copy, say) allocates nothing once the stack has grown. A hook that
/// toggles other objects pushes above the caller's part and truncates back to it.
template <class T>
class ScratchSegment {
 public:
  ScratchSegment() : base_(stack().size()) {}
  // Segments share one stack, so they must end in reverse order of creation, which scoped locals
  // guarantee.
  ~ScratchSegment() { stack().resize(base_); }
  ScratchSegment(const ScratchSegment&) = delete;
  ScratchSegment& operator=(const ScratchSegment&) = delete;
  void push(T* p) { stack().emplace_back(p); }
  size_t size() const { return end_ - base_; }
  // Fixes the segment's end before any hook runs. size() means nothing until then, as end_ is
  // still 0.
  void seal() { end_ = stack().size(); }
  /// The i-th handle pushed, read afresh (the stack may have moved since).
  T* at(size_t i) const { return stack()[base_ + i].get(); }

 private:
  static std::vector<Ref<T>>& stack() {
    static std::vector<Ref<T>> s;
    return s;
  }
  size_t base_;
  size_t end_ = 0;
};
}  // namespace

// Recomputes the effective state here and below, refreshing components where it changed. An object
// with neither parent nor scene counts as inactive, which covers one just created and not yet
// placed.
void SceneObject::updateActiveInHierarchy(bool parentActive) {
  const bool now = parentActive && activeSelf_ && !isTemplate_ && (parent_ || scene_);
  const bool changed = now != activeInHierarchy_;
  // Stored before the hooks run, so a hook that asks already sees the new state.
  activeInHierarchy_ = now;
  if (changed && RuntimeAccess::impl().loadingDepth == 0) {
    // Work on handles taken first: hooks may add or remove components of this object.
    ScratchSegment<Component> comps;
    for (auto& c : components_) comps.push(c.get());
    comps.seal();
    // Passes the member rather than `now`: a hook may have toggled this object again, and the
    // remaining components must follow the latest state.
    for (size_t i = 0; i < comps.size(); ++i)
      if (Component* c = comps.at(i)) RuntimeAccess::refresh(*c, activeInHierarchy_);
  }
  if (children_.empty()) return;
  ScratchSegment<SceneObject> kids;
  for (SceneObject* ch : children_) kids.push(ch);
  kids.seal();
  // A hook may have destroyed a child or moved it elsewhere. The handle check and the parent check
  // skip both cases.
  for (size_t i = 0; i < kids.size(); ++i)
    if (SceneObject* ch = kids.at(i); ch && ch->parent_ == this)
      ch->updateActiveInHierarchy(activeInHierarchy_);
}

// --- hierarchy -------------------------------------------------------------------------------

void SceneObject::setParent(SceneObject* parent, bool keepWorld) {
  if (parent == parent_) return;
  LS_ASSERT(!parent || (parent != this && !parent->isChildOf(*this)), "an object cannot be its own ancestor");
  // World values are computed through the parent chain, so read them before the links change.
  const Vec3 wp = position();
  const Quat wr = rotation();
  const Vec3 ws = lossyScale();
  if (parent_) {
    auto& sib = parent_->children_;
    sib.erase(std::remove(sib.begin(), sib.end(), this), sib.end());
  } else {
    RuntimeAccess::detachRoot(*this);
  }
  parent_ = parent;
  if (parent) {
    parent->children_.push_back(this);
    scene_ = parent->scene_;
    // Copies moved under a template's object stay outside the scenes.
    isTemplate_ = parent->isTemplate_;
  } else {
    // A root stays in the scene it belonged to (objects kept across loads stay kept).
    RuntimeAccess::attachRoot(*this, scene_ ? scene_ : scenes::active());
  }
  // Descendants follow the scene of their new root.
  auto setScene = [](auto& self, SceneObject& o, Scene* s) -> void {
    o.scene_ = s;
    for (SceneObject* ch : o.children_) self(self, *ch, s);
  };
  // Must come before updateActiveInHierarchy, which treats a parentless object without a scene as
  // inactive.
  setScene(setScene, *this, scene_);
  if (keepWorld) {
    if (parent) {
      const Quat pr = parent->rotation();
      const Vec3 ps = parent->lossyScale();
      localPosition_ = parent->inverseTransformPoint(wp);
      // World rotation is parent * local, so the local one is inverse(parent) * world.
      localRotation_ = (pr.inverse() * wr).normalized();
      // A world scale of 6 under a parent scale of 3 becomes 2. An axis where the parent's scale
      // is zero cannot be divided and takes the world value instead.
      localScale_ = {ps.x != 0 ? ws.x / ps.x : ws.x, ps.y != 0 ? ws.y / ps.y : ws.y,
                     ps.z != 0 ? ws.z / ps.z : ws.z};
    } else {
      localPosition_ = wp;
      localRotation_ = wr;
      localScale_ = ws;
    }
  }
  // Needed even when the local values are kept, because the new parent changes the world matrix.
  markTransformDirty();
  // Runs last because it may call hooks, which should find the final parent, scene and placement.
  updateActiveInHierarchy(parent ? parent->activeInHierarchy_ : true);
}

int SceneObject::siblingIndex() const {
  if (!parent_) {
    if (!scene_) return 0;
    auto& roots = scene_->roots_;
    return static_cast<int>(std::find(roots.begin(), roots.end(), this) - roots.begin());
  }
  auto& sib = parent_->children_;
  return static_cast<int>(std::find(sib.begin(), sib.end(), this) - sib.begin());
}

void SceneObject::setSiblingIndex(int index) {
  std::vector<SceneObject*>* list = parent_ ? &parent_->children_ : (scene_ ? &scene_->roots_ : nullptr);
  if (!list) return;
  list->erase(std::remove(list->begin(), list->end(), this), list->end());
  // Clamped after the removal, so the index counts the other siblings. In a list of four, index 9
  // becomes 3, the last place; negatives go first.
  index = std::clamp(index, 0, static_cast<int>(list->size()));
  list->insert(list->begin() + index, this);
}

SceneObject& SceneObject::root() {
  SceneObject* o = this;
  while (o->parent_) o = o->parent_;
  return *o;
}

// Walks direct children one path segment at a time: "Arm/Hand" picks Arm, then looks for Hand
// below it. An empty path returns this object. The first live match at each level is final; a
// later sibling of the same name is not tried.
SceneObject* SceneObject::find(std::string_view path) const {
  const SceneObject* o = this;
  while (!path.empty()) {
    size_t slash = path.find('/');
    std::string_view part = path.substr(0, slash);
    const SceneObject* next = nullptr;
    for (SceneObject* ch : o->children_)
      if (ch->name_ == part && !ch->destroyRequested_) {
        next = ch;
        break;
      }
    if (!next) return nullptr;
    o = next;
    path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
  }
  return const_cast<SceneObject*>(o);
}

// Strict: an object is not its own child.
bool SceneObject::isChildOf(const SceneObject& ancestor) const {
  for (const SceneObject* p = parent_; p; p = p->parent_)
    if (p == &ancestor) return true;
  return false;
}

// --- transform -------------------------------------------------------------------------------

void SceneObject::markTransformDirty() {
  // Children are always marked together with their parent, so a clean child implies a clean
  // subtree below it only when the parent was clean: walk everything below.
  worldDirty_ = true;
  // Goes up on each mark, even if already dirty, so comparing versions reveals a change without
  // building the matrix.
  ++transformVersion_;
  for (SceneObject* ch : children_) ch->markTransformDirty();
}

uint64_t SceneObject::transformVersion() const {
  return transformVersion_;
}

void SceneObject::setLocalPosition(Vec3 p) {
  localPosition_ = p;
  markTransformDirty();
}
void SceneObject::setLocalRotation(Quat q) {
  // Mat4::trs needs a unit quaternion, and repeated products drift away from unit length.
  localRotation_ = q.normalized();
  markTransformDirty();
}
void SceneObject::setLocalScale(Vec3 s) {
  localScale_ = s;
  markTransformDirty();
}

// Builds the matrix on demand, pulling ancestors' matrices first, and caches it until
// markTransformDirty. The returned reference points to that cache, so its contents change after
// later moves.
const Mat4& SceneObject::localToWorld() const {
  if (worldDirty_) {
    Mat4 local = Mat4::trs(localPosition_, localRotation_, localScale_);
    world_ = parent_ ? parent_->localToWorld() * local : local;
    worldDirty_ = false;
  }
  return world_;
}

Vec3 SceneObject::position() const {
  return parent_ ? localToWorld().translation() : localPosition_;
}

void SceneObject::setPosition(Vec3 p) {
  setLocalPosition(parent_ ? parent_->inverseTransformPoint(p) : p);
}

Quat SceneObject::rotation() const {
  Quat q = localRotation_;
  // Each ancestor multiplies from the left, so the outermost rotation applies last. Using
  // rotations instead of the matrix keeps scale out of the result.
  for (const SceneObject* o = parent_; o; o = o->parent_) q = o->localRotation_ * q;
  return q;
}

void SceneObject::setRotation(Quat q) {
  setLocalRotation(parent_ ? parent_->rotation().inverse() * q : q);
}

// Multiplies scales axis by axis and ignores the rotations between them. Under a rotated, unevenly
// scaled parent this is an approximation, since the true matrix then contains shear.
Vec3 SceneObject::lossyScale() const {
  Vec3 s = localScale_;
  for (const SceneObject* o = parent_; o; o = o->parent_) s = scale(s, o->localScale_);
  return s;
}

void SceneObject::lookAt(Vec3 target, Vec3 worldUp) {
  Vec3 d = target - position();
  // A target at the object's own position gives no direction, so the rotation stays.
  if (d.sqrMagnitude() < 1e-12f) return;
  setRotation(Quat::lookRotation(d, worldUp));
}

// --- components ------------------------------------------------------------------------------

Component& SceneObject::attach(std::unique_ptr<Component> component, const ComponentType& type) {
  LS_ASSERT(component, "attach needs a component");
  LS_ASSERT(!component->object_, "a component belongs to one object");
  // The reference stays valid after the pointer moves into the list, because the component itself
  // does not move.
  Component& c = *component;
  c.object_ = this;
  c.type_ = &type;
  components_.push_back(std::move(component));
  // Owner and type are set by now, so hooks can use both.
  if (!isTemplate_ && RuntimeAccess::impl().loadingDepth == 0) RuntimeAccess::refresh(c, activeInHierarchy_);
  return c;
}

// --- creation and destruction ----------------------------------------------------------------

SceneObject& createObject(std::string name, SceneObject* parent) {
  SceneObject* o = RuntimeAccess::newObject(std::move(name));
  if (parent) {
    // setParent ends by updating activity, so this branch needs no refreshTree. The new object
    // keeps its local values and starts at the parent's origin if those are defaults.
    o->setParent(parent, false);
  } else {
    RuntimeAccess::attachRoot(*o, scenes::active());
    RuntimeAccess::refreshTree(*o);
  }
  return *o;
}

namespace {
// A copied component whose references still need remapping. The pointer does not own; the copied
// object does.
struct CloneJob {
  Component* copy;
  const ComponentType* type;
};

// Copies a subtree depth first and records each source and copy pair in the map. It leaves
// references pointing at the originals until the caller works through `jobs`. Call it with
// loadingDepth raised, or activity changes could run hooks on a half-built tree.
SceneObject* cloneTree(const SceneObject& src, RefRemapper& map, std::vector<CloneJob>& jobs) {
  SceneObject* o = RuntimeAccess::newObject(src.name());
  o->setTag(src.tag());
  o->setLayer(src.layer());
  o->setHideFlags(src.hideFlags());
  o->setActive(src.activeSelf());
  o->setLocalPosition(src.localPosition());
  o->setLocalRotation(src.localRotation());
  o->setLocalScale(src.localScale());
  map.add(src, *o);
  for (const auto& c : src.components()) {
    if (c->destroyRequested()) continue;
    const ComponentType& t = c->type();
    if (!t.clone) {
      log::warning("instantiate: component type '" + t.name + "' cannot be copied; skipped");
      continue;
    }
    std::unique_ptr<Component> copy(t.clone(*c));
    // The map and job entries must be made before std::move empties `copy`.
    map.add(*c, *copy);
    jobs.push_back({copy.get(), &t});
    o->attach(std::move(copy), t);
  }
  for (SceneObject* ch : src.children()) {
    if (ch->destroyRequested()) continue;
    SceneObject* k = cloneTree(*ch, map, jobs);
    k->setParent(o, false);
  }
  return o;
}
}  // namespace

SceneObject& instantiate(const SceneObject& source, SceneObject* parent) {
  auto& impl = RuntimeAccess::impl();
  RefRemapper map;
  std::vector<CloneJob> jobs;
  // Hooks wait until the whole copy exists and its references point into it.
  ++impl.loadingDepth;
  SceneObject* root = cloneTree(source, map, jobs);
  // A second pass is needed because a component on the root may refer to a child that was copied
  // after it.
  for (auto& j : jobs)
    if (j.type->remapRefs) j.type->remapRefs(*j.copy, &map);
  if (parent) {
    root->setParent(parent, false);
  } else {
    RuntimeAccess::attachRoot(*root, scenes::active());
  }
  --impl.loadingDepth;
  // Inside a scene or template load the hooks wait for the load's own pass, which runs them once
  // every object exists and the file's field overrides are applied.
  if (impl.loadingDepth == 0 && !root->isTemplate()) RuntimeAccess::refreshTree(*root);
  return *root;
}

SceneObject& instantiate(const SceneObject& source, Vec3 position, Quat rotation, SceneObject* parent) {
  // Place before the hooks run so that onCreate sees the final placement.
  auto& impl = RuntimeAccess::impl();
  // Holds the depth above zero during the inner call: it goes from 1 to 2 and back to 1, so the
  // inner refresh is skipped and the one below runs instead.
  ++impl.loadingDepth;
  SceneObject& o = instantiate(source, parent);
  // Position and rotation are in world space; the setters convert them when there is a parent.
  o.setPosition(position);
  o.setRotation(rotation);
  --impl.loadingDepth;
  if (impl.loadingDepth == 0 && !o.isTemplate()) RuntimeAccess::refreshTree(o);
  return o;
}

void destroy(SceneObject& object) {
  // The mark stops a second request from queueing the same object twice.
  if (object.destroyRequested()) return;
  RuntimeAccess::markDestroy(object);
  // Only queues a handle; the object still exists when this returns, so a caller inside one of its
  // methods can finish.
  RuntimeAccess::impl().pendingDestroyObjects.emplace_back(&object);
}

void destroy(Component& component) {
  if (component.destroyRequested()) return;
  RuntimeAccess::markDestroy(component);
  RuntimeAccess::impl().pendingDestroyComponents.emplace_back(&component);
}

void keepAcrossScenes(SceneObject& object) {
  // Given a child, the whole tree above it is kept, since only roots are moved between scenes.
  SceneObject& root = object.root();
  if (root.isTemplate()) return;
  if (root.scene() == &scenes::persistent()) return;
  RuntimeAccess::detachRoot(root);
  RuntimeAccess::attachRoot(root, &scenes::persistent());
}

// Visits parents before children, the active scene first. A skipped object hides everything below
// it, whether it is marked for destruction or inactive.
void forEachObject(bool includeInactive, const std::function<void(SceneObject&)>& visit) {
  auto& impl = RuntimeAccess::impl();
  auto walk = [&](auto& self, SceneObject& o) -> void {
    if (o.destroyRequested()) return;
    if (!includeInactive && !o.activeInHierarchy()) return;
    visit(o);
    // Index loop: a visitor may add children; it sees those added before it reaches them.
    for (size_t i = 0; i < o.childCount(); ++i) self(self, o.child(i));
  };
  auto walkScene = [&](Scene* s) {
    if (!s) return;
    // Handles are copied first because a visitor may add or destroy roots. Destroyed ones read as
    // null, and roots added to this scene meanwhile are not visited.
    std::vector<Ref<SceneObject>> roots(s->roots().begin(), s->roots().end());
    for (auto& r : roots)
      if (SceneObject* o = r.get()) walk(walk, *o);
  };
  walkScene(impl.activeScene);
  for (auto& s : impl.scenes)
    if (s.get() != impl.activeScene) walkScene(s.get());
}

SceneObject* findObject(std::string_view name) {
  SceneObject* found = nullptr;
  forEachObject(false, [&](SceneObject& o) {
    // The walk has no early exit, so this check keeps the first match instead of the last.
    // Inactive objects are not found.
    if (!found && o.name() == name) found = &o;
  });
  return found;
}

}  // namespace ls
