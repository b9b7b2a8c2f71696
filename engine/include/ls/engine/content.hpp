#pragma once
// Content files and the component registry.
//
// A component type is known to content files by the name it is registered under:
//   ls::registerComponent<BaseRunner>("BaseRunner");
// Its fields come from its LS_FIELDS declaration; the member initialisers are the defaults and
// a content file overrides them per object.
//
// File format (JSON). A scene, content/scenes/<Name>.scene.json:
//   { "settings": { ... }, "objects": [ OBJECT, ... ] }
// A template, content/resources/<Path>.tpl.json:   { "object": OBJECT }
// OBJECT:
//   { "id": "runner",            // optional; unique within the file, the target of references
//     "name": "Runner", "tag": "Player", "layer": "Default" (or a number), "active": true,
//     "position": [x, y, z], "rotation": [pitch, yaw, roll] (local, degrees), "scale": [x, y, z],
//     "components": [ { "type": "BaseRunner", "id": "body", "enabled": true, "fields": { ... } } ],
//     "children": [ OBJECT, ... ] }
// or an instance of a template, placed and optionally adjusted:
//   { "template": "Prefabs/Runner", "name": ..., "position": ..., "active": ...,
//     "set": [ { "path": "Body/Gun", "type": "Animator", "fields": { ... } } ] }
// Component types that only draw are named in content/project.json ("drawingComponents"); a
// runtime without the renderer (tests, bots, servers) leaves them out of what it loads, so the
// same scenes and templates serve the window and headless runs.
// Field values: numbers, strings, booleans; Vec2/Vec3 [x, y(, z)]; Quat as Euler degrees
// [x, y, z]; Color [r, g, b(, a)] or "#rrggbb(aa)"; Rect [x, y, w, h]; LayerMask as a number or
// a list of layer names; a reference to an object {"object": "id"}, to a component
// {"object": "id"} (its first component of the field's type) or {"component": "id"}, to a
// template resource {"template": "Prefabs/X"}; null for none. Arrays of any of these.
#include <string>
#include <string_view>
#include <unordered_map>

#include "ls/core/json.hpp"
#include "ls/engine/layers.hpp"
#include "ls/engine/object.hpp"

namespace ls {

class Template;

/// Resolves "id" references while a file is read; the same context remaps references when a
/// template is copied.
class ContentContext : public json::ReadContext {
 public:
  SceneObject* objectById(std::string_view id) const;
  Component* componentById(std::string_view id) const;
  void addObject(std::string id, SceneObject* object) { objects_.emplace(std::move(id), object); }
  void addComponent(std::string id, Component* component) { components_.emplace(std::move(id), component); }
  /// Keeps template resources referenced by the file alive as long as the loaded objects.
  std::shared_ptr<Template> templateByPath(std::string_view path);

 private:
  std::unordered_map<std::string, SceneObject*> objects_;
  std::unordered_map<std::string, Component*> components_;
};

/// Maps entities of a copied hierarchy to their copies.
class RefRemapper {
 public:
  void add(const Entity& from, Entity& to) { map_[key(from.slot())] = &to; }
  /// The copy of `id`'s target if it was part of the copied hierarchy, else nullptr.
  Entity* find(SlotId id) const {
    auto it = map_.find(key(id));
    return it == map_.end() ? nullptr : it->second;
  }

 private:
  static uint64_t key(SlotId id) { return (uint64_t(id.index) << 32) | id.generation; }
  std::unordered_map<uint64_t, Entity*> map_;
};

namespace detail {

/// Points handles inside a copied component at the copies: handles themselves (anything with
/// id() and a static fromId()), and recursively the elements of containers and optionals.
template <class M>
void remapMember(M& member, RefRemapper& r) {
  if constexpr (requires {
                  member.id();
                  M::fromId(SlotId{});
                }) {
    if (Entity* e = r.find(member.id())) member = M::fromId(e->slot());
  } else if constexpr (std::is_same_v<M, std::string>) {
  } else if constexpr (requires {
                         member.begin();
                         member.end();
                       }) {
    for (auto& e : member) remapMember(e, r);
  } else if constexpr (requires {
                         member.has_value();
                         *member;
                       }) {
    if (member) remapMember(*member, r);
  }
}
}  // namespace detail

/// Registers T for content files under `name`. Call once per type at start-up (each module has
/// a register function that its users call).
template <class T>
const ComponentType& registerComponent(std::string_view name) {
  ComponentType ct;
  ct.name = std::string(name);
  ct.hooks = detail::hooksOf<T>();
  if constexpr (std::is_default_constructible_v<T>) ct.create = []() -> Component* { return new T(); };
  if constexpr (std::is_copy_constructible_v<T>)
    ct.clone = [](const Component& s) -> Component* { return new T(static_cast<const T&>(s)); };
  if constexpr (Described<T>) {
    ct.loadFields = [](Component& target, const void* j, void* ctx) -> bool {
      return json::Codec<T>::read(*static_cast<const json::Json*>(j), static_cast<T&>(target),
                                  *static_cast<ContentContext*>(ctx));
    };
    ct.remapRefs = [](Component& target, void* remapper) {
      forEachField<T>([&](const auto& f) {
        detail::remapMember(static_cast<T&>(target).*(f.member), *static_cast<RefRemapper*>(remapper));
      });
    };
  }
  const ComponentType* registered = detail::registerType(std::move(ct));
  detail::TypeSlot<T>::type = registered;
  return *registered;
}

/// Registers the engine core's own component types (Camera). The runtime calls it.
void registerEngineComponents();

/// Applies a JSON object of field values to a component of a registered described type.
bool loadComponentFields(Component& component, const json::Json& fields, ContentContext& ctx);

/// Reads an OBJECT (see above) into a new object; used by scenes and templates.
SceneObject* readObject(const json::Json& object, SceneObject* parent, ContentContext& ctx);

}  // namespace ls

// --- codecs of engine types ----------------------------------------------------------------

namespace ls::json {

template <>
struct Codec<Vec2> {
  static void write(Json& out, const Vec2& v) { out = Json::array({v.x, v.y}); }
  static bool read(const Json& in, Vec2& v, ReadContext& ctx);
};
template <>
struct Codec<Vec4> {
  static void write(Json& out, const Vec4& v) { out = Json::array({v.x, v.y, v.z, v.w}); }
  static bool read(const Json& in, Vec4& v, ReadContext& ctx);
};
template <>
struct Codec<Vec3> {
  static void write(Json& out, const Vec3& v) { out = Json::array({v.x, v.y, v.z}); }
  static bool read(const Json& in, Vec3& v, ReadContext& ctx);
};
template <>
struct Codec<Quat> {
  static void write(Json& out, const Quat& q);
  static bool read(const Json& in, Quat& q, ReadContext& ctx);
};
template <>
struct Codec<Color> {
  static void write(Json& out, const Color& c) { out = Json::array({c.r, c.g, c.b, c.a}); }
  static bool read(const Json& in, Color& c, ReadContext& ctx);
};
template <>
struct Codec<Rect> {
  static void write(Json& out, const Rect& r) { out = Json::array({r.x, r.y, r.width, r.height}); }
  static bool read(const Json& in, Rect& r, ReadContext& ctx);
};
template <>
struct Codec<LayerMask> {
  static void write(Json& out, const LayerMask& m) { out = m.bits; }
  static bool read(const Json& in, LayerMask& m, ReadContext& ctx);
};

bool readObjectRef(const Json& in, SceneObject*& out, ReadContext& ctx);
bool readComponentRef(const Json& in, Component*& out, const std::function<bool(Component*)>& isType,
                      const std::function<Component*(SceneObject&)>& firstOnObject, ReadContext& ctx);

template <class T>
struct Codec<Ref<T>> {
  static void write(Json& out, const Ref<T>&) { out = nullptr; }
  static bool read(const Json& in, Ref<T>& r, ReadContext& ctx) {
    if constexpr (std::is_same_v<T, SceneObject>) {
      SceneObject* o = nullptr;
      if (!readObjectRef(in, o, ctx)) return false;
      r = Ref<T>(o);
      return true;
    } else {
      Component* c = nullptr;
      if (!readComponentRef(
              in, c, [](Component* x) { return dynamic_cast<T*>(x) != nullptr; },
              [](SceneObject& o) -> Component* { return o.getComponent<T>(); }, ctx))
        return false;
      r = Ref<T>(static_cast<T*>(dynamic_cast<T*>(c)));
      return true;
    }
  }
};

}  // namespace ls::json
