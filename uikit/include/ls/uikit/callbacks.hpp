#pragma once
// Callback lists and signals.
//
// Sections: Subscription, Signal<Args...>, Callback, CallbackList, method registry, JSON codec.
//
// Two shapes serve two needs:
//   Signal<Args...>  code-only notifications with arguments (press with a down/up flag, drags);
//                    connect() returns a Subscription that disconnects when it goes away, or
//                    ties the handler to an owner component and ends with it.
//   CallbackList     nullary actions that content files can configure as
//                    {"target": {"object": id}, "component": "TypeName", "method": "Name"}
//                    and code can fill with functions or member functions; it runs every
//                    entry and adds without duplicates.
// Both run over a snapshot, so a handler may add, remove or clear entries while it runs.
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ls/core/json.hpp"
#include "ls/engine/content.hpp"
#include "ls/engine/handle.hpp"
#include "ls/engine/object.hpp"

namespace ls::ui {

// --- Subscription ----------------------------------------------------------------------------

/// Ends a connection when destroyed (or on reset()). Move-only.
class Subscription {
 public:
  Subscription() = default;
  explicit Subscription(std::weak_ptr<bool> alive) : alive_(std::move(alive)) {}
  Subscription(Subscription&&) noexcept = default;
  Subscription& operator=(Subscription&& o) noexcept {
    if (this != &o) {
      reset();
      alive_ = std::move(o.alive_);
    }
    return *this;
  }
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  ~Subscription() { reset(); }
  void reset() {
    if (auto a = alive_.lock()) *a = false;
    alive_.reset();
  }
  bool connected() const {
    auto a = alive_.lock();
    return a && *a;
  }

 private:
  std::weak_ptr<bool> alive_;
};

// --- Signal ----------------------------------------------------------------------------------

template <class... Args>
class Signal {
 public:
  using Handler = std::function<void(Args...)>;

  /// The handler stays connected while the returned subscription lives.
  [[nodiscard]] Subscription connect(Handler h) {
    auto alive = std::make_shared<bool>(true);
    slots_.push_back({std::move(h), alive, {}, false});
    return Subscription(alive);
  }
  /// The handler stays connected while `owner` exists.
  void connect(const Component& owner, Handler h) {
    slots_.push_back({std::move(h), nullptr, Ref(owner), true});
  }
  void emit(Args... args) {
    prune();
    auto snapshot = slots_;
    for (auto& s : snapshot)
      if (live(s)) s.fn(args...);
  }
  size_t size() {
    prune();
    return slots_.size();
  }
  void clear() { slots_.clear(); }

 private:
  struct Slot {
    Handler fn;
    std::shared_ptr<bool> alive;
    Ref<Component> owner;
    bool owned;
  };
  static bool live(const Slot& s) { return s.owned ? static_cast<bool>(s.owner) : (s.alive && *s.alive); }
  void prune() {
    std::erase_if(slots_, [](const Slot& s) { return !live(s); });
  }
  std::vector<Slot> slots_;
};

// --- Callback --------------------------------------------------------------------------------

/// Handle remapping of copied templates assigns this to point a callback at the copy.
struct CallbackRetarget {
  SlotId id;
};

/// One entry of a CallbackList: a function, a member function of a component, or a method
/// named in a content file (resolved through the method registry when it runs).
class Callback {
 public:
  enum class Kind { None, Function, Member, Named };

  Callback() = default;
  /// A plain function; `key` (optional) makes two entries equal for add-without-duplicates.
  static Callback function(std::function<void()> fn, const void* key = nullptr);
  /// A member function of a component; ends with the component.
  template <class T>
  static Callback member(T& target, void (T::*method)()) {
    static_assert(std::is_base_of_v<Component, T>, "member callbacks need a component");
    Callback c;
    c.kind_ = Kind::Member;
    c.target_ = Ref<Entity>(static_cast<Entity*>(&target));
    static_assert(sizeof(method) <= sizeof(c.memberKey_), "member function pointer too large");
    std::memcpy(c.memberKey_, &method, sizeof(method));
    c.invoke_ = [method](Entity& e) {
      if (auto* t = dynamic_cast<T*>(&e)) (t->*method)();
    };
    return c;
  }
  /// A method named as content files do; `target` is the object that carries the component.
  static Callback named(SceneObject* target, std::string component, std::string method);

  Kind kind() const { return kind_; }
  /// False once a member or named target has been destroyed (the entry then does nothing).
  bool valid() const;
  /// Runs the entry; false if it could not (target gone, method unknown).
  bool run() const;
  bool operator==(const Callback& o) const;

  const std::string& componentName() const { return component_; }
  const std::string& methodName() const { return method_; }
  SceneObject* targetObject() const;

  // Handle remapping (template copies): see CallbackRetarget.
  SlotId id() const { return target_.id(); }
  static CallbackRetarget fromId(SlotId id) { return {id}; }
  Callback& operator=(const CallbackRetarget& r);

 private:
  Kind kind_ = Kind::None;
  std::function<void()> fn_;
  std::function<void(Entity&)> invoke_;
  const void* key_ = nullptr;
  Ref<Entity> target_;
  unsigned char memberKey_[2 * sizeof(void*)] = {};
  std::string component_;
  std::string method_;
};

// --- CallbackList ----------------------------------------------------------------------------

class CallbackList {
 public:
  using value_type = Callback;

  /// Runs every entry in order over a snapshot; entries whose target is gone are dropped.
  void execute();
  /// Appends unless an equal entry is present; true when added.
  bool add(Callback c);
  bool add(std::function<void()> fn, const void* key = nullptr) {
    return add(Callback::function(std::move(fn), key));
  }
  template <class T>
  bool add(T& target, void (T::*method)()) {
    return add(Callback::member(target, method));
  }
  /// Replaces every entry by one.
  void set(Callback c) {
    entries_.clear();
    entries_.push_back(std::move(c));
  }
  void set(std::function<void()> fn) { set(Callback::function(std::move(fn))); }
  bool remove(const Callback& c);
  void clear() { entries_.clear(); }
  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  const Callback& operator[](size_t i) const { return entries_[i]; }

  auto begin() { return entries_.begin(); }
  auto end() { return entries_.end(); }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }

 private:
  std::vector<Callback> entries_;
};

/// Runs a list (a null pointer does nothing).
inline void execute(CallbackList* list) {
  if (list) list->execute();
}

// --- method registry -------------------------------------------------------------------------

namespace detail {
using MethodInvoker = std::function<bool(Component&)>;
/// Registers an invoker for (component type name, method name).
void registerMethodInvoker(std::string component, std::string method, MethodInvoker invoker);
/// Runs the named method on the first component of `object` that has it; false if none.
bool invokeNamed(SceneObject& object, std::string_view component, std::string_view method);
bool methodKnown(std::string_view component, std::string_view method);
}  // namespace detail

/// Makes `T::name()` callable from content files; T must be registered with
/// ls::registerComponent<T>(typeName) first, whose name the entries use.
template <class T>
void registerMethod(std::string_view name, void (T::*method)()) {
  const ComponentType* type = ls::detail::TypeSlot<T>::type;
  LS_ASSERT(type != nullptr, "registerMethod: register the component type first");
  detail::registerMethodInvoker(type->name, std::string(name), [method](Component& c) {
    auto* t = dynamic_cast<T*>(&c);
    if (!t) return false;
    (t->*method)();
    return true;
  });
}

}  // namespace ls::ui

// --- JSON codec --------------------------------------------------------------------------------

namespace ls::json {
template <>
struct Codec<ui::Callback> {
  static void write(Json& out, const ui::Callback& c);
  static bool read(const Json& in, ui::Callback& c, ReadContext& ctx);
};
template <>
struct Codec<ui::CallbackList> {
  static void write(Json& out, const ui::CallbackList& l);
  static bool read(const Json& in, ui::CallbackList& l, ReadContext& ctx);
};
}  // namespace ls::json
