#pragma once
// Scene objects and components.
//
// Sections: component hooks, Component, SceneObject (identity, activity, hierarchy, transform,
// components), creation and destruction, scene search.
//
// Lifecycle of a component (each hook runs on the main thread):
//   onCreate     once, when its object is first active in the hierarchy: during the copy of a
//                template, during a scene load, in addComponent on an active object, or later
//                at the first activation of an object created inactive.
//   onEnable     right after onCreate, and whenever it becomes enabled and active again.
//   onStart      once, at the start of the first frame in which it is enabled and active; a
//                component created during a frame (after that frame's start pass) starts in
//                the next frame, so it gets its first onFrame/onPhysicsStep there.
//   onPhysicsStep each fixed step (Time::deltaTime() is then the step length).
//   onTriggerEnter / onTriggerExit  after a physics step in which an overlap began / ended.
//   onFrame      every frame; onAfterFrame after all onFrame calls and routines.
//   onDisable    when it stops being enabled and active (also before onDestroy).
//   onDestroy    when it is destroyed (end of frame for destroy(), at once for scene unloads);
//                only for components that ran onCreate.
// Hooks are public virtuals; a class overrides only what it uses, and the runtime calls only
// the hooks a class overrides (found at compile time when the type is registered).
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "ls/engine/handle.hpp"
#include "ls/engine/math.hpp"

namespace ls {

class SceneObject;
class Component;
class Collider;
class Scene;
struct ComponentType;

/// Bits of the hooks a component type overrides.
enum HookBits : uint32_t {
  kHookFrame = 1u << 0,
  kHookPhysicsStep = 1u << 1,
  kHookAfterFrame = 1u << 2,
};

// --- Component -------------------------------------------------------------------------------

class Component : public Entity {
 public:
  Component() = default;
  /// A copy is a new, not yet attached component with the same settings (template copies).
  Component(const Component& other) : Entity(other), enabled_(other.enabled_) {}
  Component& operator=(const Component&) = delete;
  ~Component() override = default;

  virtual void onCreate() {}
  virtual void onEnable() {}
  virtual void onStart() {}
  virtual void onFrame() {}
  virtual void onPhysicsStep() {}
  virtual void onAfterFrame() {}
  virtual void onTriggerEnter(Collider& /*other*/) {}
  virtual void onTriggerExit(Collider& /*other*/) {}
  virtual void onDisable() {}
  virtual void onDestroy() {}

  SceneObject& object() const { return *object_; }
  bool enabled() const { return enabled_; }
  void setEnabled(bool enabled);
  /// Enabled and its object active in the hierarchy.
  bool isActiveAndEnabled() const;
  bool started() const { return started_; }
  bool destroyRequested() const { return destroyRequested_; }
  const ComponentType& type() const { return *type_; }

  // Shortcuts to the object.
  template <class T>
  T* getComponent() const;
  SceneObject& transform() const { return *object_; }

 private:
  friend class SceneObject;
  friend class Runtime;
  friend struct RuntimeAccess;
  SceneObject* object_ = nullptr;
  const ComponentType* type_ = nullptr;
  bool enabled_ = true;
  bool created_ = false;
  bool live_ = false;  // enabled and active, onEnable ran
  bool started_ = false;
  bool startQueued_ = false;
  bool destroyRequested_ = false;
  int32_t listIndex_[3] = {-1, -1, -1};
};

// --- type registry ---------------------------------------------------------------------------

/// What the runtime knows of a component type: its name for content files, the hooks it
/// overrides, how to make, copy and configure one.
struct ComponentType {
  std::string name;
  uint32_t hooks = 0;
  Component* (*create)() = nullptr;
  Component* (*clone)(const Component& source) = nullptr;
  /// Applies content-file fields (a JSON object) to a component; set for described types.
  bool (*loadFields)(Component& target, const void* json, void* readContext) = nullptr;
  /// Visits the handle fields of a described type, so copies of templates can point their
  /// references at the copied objects.
  void (*remapRefs)(Component& target, void* remapper) = nullptr;
};

namespace detail {
template <class T>
constexpr uint32_t hooksOf() {
  uint32_t m = 0;
  if constexpr (!std::is_same_v<decltype(&T::onFrame), void (Component::*)()>) m |= kHookFrame;
  if constexpr (!std::is_same_v<decltype(&T::onPhysicsStep), void (Component::*)()>) m |= kHookPhysicsStep;
  if constexpr (!std::is_same_v<decltype(&T::onAfterFrame), void (Component::*)()>) m |= kHookAfterFrame;
  return m;
}
const ComponentType* registerType(ComponentType type);
const ComponentType* findType(std::string_view name);
/// The registered type of T (set by registerComponent in content.hpp), if any.
template <class T>
struct TypeSlot {
  static inline const ComponentType* type = nullptr;
};
/// The type record of T: the registered one when T was registered for content files, otherwise
/// an unnamed record that still knows T's hooks and how to copy it.
template <class T>
const ComponentType& basicTypeOf() {
  if (TypeSlot<T>::type) return *TypeSlot<T>::type;
  static const ComponentType* t = [] {
    ComponentType ct;
    ct.name = "";
    ct.hooks = hooksOf<T>();
    if constexpr (std::is_default_constructible_v<T>) ct.create = []() -> Component* { return new T(); };
    if constexpr (std::is_copy_constructible_v<T>)
      ct.clone = [](const Component& s) -> Component* { return new T(static_cast<const T&>(s)); };
    return registerType(std::move(ct));
  }();
  return *t;
}
}  // namespace detail

// --- SceneObject -----------------------------------------------------------------------------

/// Editor-style visibility flags; kept for tools, no runtime effect.
enum class HideFlags : uint32_t { None = 0, HideInHierarchy = 1 };

class SceneObject final : public Entity {
 public:
  ~SceneObject() override;

  // identity
  const std::string& name() const { return name_; }
  void setName(std::string name) { name_ = std::move(name); }
  const std::string& tag() const { return tag_; }
  void setTag(std::string tag) { tag_ = std::move(tag); }
  bool compareTag(std::string_view tag) const { return tag_ == tag; }
  int layer() const { return layer_; }
  void setLayer(int layer);
  HideFlags hideFlags() const { return hideFlags_; }
  void setHideFlags(HideFlags f) { hideFlags_ = f; }

  // activity
  bool activeSelf() const { return activeSelf_; }
  bool activeInHierarchy() const { return activeInHierarchy_; }
  void setActive(bool active);

  // hierarchy
  SceneObject* parent() const { return parent_; }
  /// Re-parents; `keepWorld` keeps the world placement, otherwise the local one is kept.
  void setParent(SceneObject* parent, bool keepWorld = true);
  size_t childCount() const { return children_.size(); }
  SceneObject& child(size_t i) const { return *children_[i]; }
  const std::vector<SceneObject*>& children() const { return children_; }
  int siblingIndex() const;
  void setSiblingIndex(int index);
  SceneObject& root();
  /// A descendant by slash-separated names ("Panel/Button"), or nullptr.
  SceneObject* find(std::string_view path) const;
  bool isChildOf(const SceneObject& ancestor) const;

  // transform: local placement
  Vec3 localPosition() const { return localPosition_; }
  void setLocalPosition(Vec3 p);
  Quat localRotation() const { return localRotation_; }
  void setLocalRotation(Quat q);
  Vec3 localScale() const { return localScale_; }
  void setLocalScale(Vec3 s);
  Vec3 localEulerAngles() const { return localRotation_.eulerAngles(); }
  void setLocalEulerAngles(Vec3 degrees) { setLocalRotation(Quat::euler(degrees)); }
  // transform: world placement
  Vec3 position() const;
  void setPosition(Vec3 p);
  Quat rotation() const;
  void setRotation(Quat q);
  Vec3 eulerAngles() const { return rotation().eulerAngles(); }
  void setEulerAngles(Vec3 degrees) { setRotation(Quat::euler(degrees)); }
  Vec3 lossyScale() const;
  Vec3 forward() const { return rotation() * Vec3::forward(); }
  Vec3 right() const { return rotation() * Vec3::right(); }
  Vec3 up() const { return rotation() * Vec3::up(); }
  void setForward(Vec3 forward) { setRotation(Quat::lookRotation(forward, Vec3::up())); }
  void lookAt(Vec3 target, Vec3 worldUp = Vec3::up());
  void translate(Vec3 worldDelta) { setPosition(position() + worldDelta); }
  const Mat4& localToWorld() const;
  Mat4 worldToLocal() const { return localToWorld().inverse(); }
  Vec3 transformPoint(Vec3 local) const { return localToWorld().transformPoint(local); }
  Vec3 inverseTransformPoint(Vec3 world) const { return worldToLocal().transformPoint(world); }
  Vec3 transformDirection(Vec3 local) const { return rotation() * local; }
  Vec3 inverseTransformDirection(Vec3 world) const { return rotation().inverse() * world; }
  Vec3 transformVector(Vec3 local) const { return localToWorld().transformVector(local); }
  /// Bumped whenever this object's world placement may have changed (for caches).
  uint64_t transformVersion() const;

  // components
  template <class T, class... Args>
  T& addComponent(Args&&... args);
  template <class T>
  T* getComponent() const;
  template <class T>
  std::vector<T*> getComponents() const;
  /// Depth-first, this object first; inactive descendants only with includeInactive.
  template <class T>
  T* getComponentInChildren(bool includeInactive = false) const;
  template <class T>
  std::vector<T*> getComponentsInChildren(bool includeInactive = false) const;
  /// This object, then its ancestors.
  template <class T>
  T* getComponentInParent() const;
  const std::vector<std::unique_ptr<Component>>& components() const { return components_; }
  /// Adds a component made elsewhere (the content loader); runs its creation hooks.
  Component& attach(std::unique_ptr<Component> component, const ComponentType& type);

  // scene
  Scene* scene() const { return scene_; }
  /// True for objects that belong to a loaded template (a resource) rather than a scene.
  bool isTemplate() const { return isTemplate_; }
  bool destroyRequested() const { return destroyRequested_; }

 private:
  friend class Runtime;
  friend struct RuntimeAccess;
  friend class Component;
  SceneObject() = default;
  void markTransformDirty();
  void updateActiveInHierarchy(bool parentActive);

  std::string name_;
  std::string tag_ = "Untagged";
  int layer_ = 0;
  HideFlags hideFlags_ = HideFlags::None;
  bool activeSelf_ = true;
  bool activeInHierarchy_ = false;
  bool isTemplate_ = false;
  bool destroyRequested_ = false;
  SceneObject* parent_ = nullptr;
  std::vector<SceneObject*> children_;
  Scene* scene_ = nullptr;
  Vec3 localPosition_;
  Quat localRotation_;
  Vec3 localScale_ = Vec3::one();
  mutable Mat4 world_;
  mutable bool worldDirty_ = true;
  mutable uint64_t transformVersion_ = 1;
  std::vector<std::unique_ptr<Component>> components_;
  uint32_t ownerIndex_ = 0;
};

// --- creation, destruction, search -----------------------------------------------------------

/// A new empty object in the active scene (or under `parent`).
SceneObject& createObject(std::string name, SceneObject* parent = nullptr);
/// Copies a template (or any object) with all its descendants and components; references
/// inside the copied hierarchy point at the copies. Creation hooks run before it returns.
SceneObject& instantiate(const SceneObject& source, SceneObject* parent = nullptr);
SceneObject& instantiate(const SceneObject& source, Vec3 position, Quat rotation,
                         SceneObject* parent = nullptr);
/// Deferred to the end of the frame; handles read as empty from then on.
void destroy(SceneObject& object);
void destroy(Component& component);
/// Keeps a root object (and its descendants) alive across scene loads.
void keepAcrossScenes(SceneObject& object);

/// Objects of loaded scenes (not templates) in scene order, depth first: the active scene, then
/// the objects kept across loads. Inactive objects only with includeInactive. The component
/// searches do not look at the components' own enabled flags.
void forEachObject(bool includeInactive, const std::function<void(SceneObject&)>& visit);
SceneObject* findObject(std::string_view name);
template <class T>
T* findComponent(bool includeInactive = false);
template <class T>
std::vector<T*> findComponents(bool includeInactive = false);

// --- template definitions --------------------------------------------------------------------

template <class T>
T* Component::getComponent() const {
  return object_->getComponent<T>();
}

template <class T, class... Args>
T& SceneObject::addComponent(Args&&... args) {
  static_assert(std::is_base_of_v<Component, T>, "addComponent needs a Component type");
  auto c = std::make_unique<T>(std::forward<Args>(args)...);
  T& ref = *c;
  attach(std::move(c), detail::basicTypeOf<T>());
  return ref;
}

template <class T>
T* SceneObject::getComponent() const {
  for (const auto& c : components_) {
    if (c->destroyRequested_) continue;
    if (auto* t = dynamic_cast<T*>(c.get())) return t;
  }
  return nullptr;
}

template <class T>
std::vector<T*> SceneObject::getComponents() const {
  std::vector<T*> out;
  for (const auto& c : components_)
    if (auto* t = dynamic_cast<T*>(c.get()); t && !c->destroyRequested_) out.push_back(t);
  return out;
}

template <class T>
T* SceneObject::getComponentInChildren(bool includeInactive) const {
  if (!includeInactive && !activeInHierarchy_ && !isTemplate_) return nullptr;
  if (auto* t = getComponent<T>()) return t;
  for (SceneObject* ch : children_)
    if (auto* t = ch->getComponentInChildren<T>(includeInactive)) return t;
  return nullptr;
}

template <class T>
std::vector<T*> SceneObject::getComponentsInChildren(bool includeInactive) const {
  std::vector<T*> out;
  auto walk = [&](auto& self, const SceneObject& o) -> void {
    if (!includeInactive && !o.activeInHierarchy_ && !o.isTemplate_) return;
    for (T* t : o.getComponents<T>()) out.push_back(t);
    for (SceneObject* ch : o.children_) self(self, *ch);
  };
  walk(walk, *this);
  return out;
}

template <class T>
T* SceneObject::getComponentInParent() const {
  for (const SceneObject* o = this; o; o = o->parent_)
    if (auto* t = o->getComponent<T>()) return t;
  return nullptr;
}

template <class T>
T* findComponent(bool includeInactive) {
  T* found = nullptr;
  forEachObject(includeInactive, [&](SceneObject& o) {
    if (found) return;
    for (const auto& c : o.components())
      if (auto* t = dynamic_cast<T*>(c.get()); t && !c->destroyRequested()) {
        found = t;
        return;
      }
  });
  return found;
}

template <class T>
std::vector<T*> findComponents(bool includeInactive) {
  std::vector<T*> out;
  forEachObject(includeInactive, [&](SceneObject& o) {
    for (const auto& c : o.components())
      if (auto* t = dynamic_cast<T*>(c.get()); t && !c->destroyRequested()) out.push_back(t);
  });
  return out;
}

}  // namespace ls
