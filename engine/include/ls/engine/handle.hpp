#pragma once
// Checked handles. Every scene object and component owns a slot in one process-wide table;
// a Ref<T> stores (index, generation) and reads as empty once its target is destroyed, so a
// reference can never dangle. An empty Ref and one to a destroyed target compare equal.
#include <cstdint>
#include <type_traits>

#include "ls/engine/assert.hpp"

namespace ls {

class Entity;

struct SlotId {
  uint32_t index = 0;  // 0 is never allocated: the empty handle
  uint32_t generation = 0;
  constexpr bool operator==(const SlotId&) const = default;
};

namespace detail {
struct Slot {
  Entity* target = nullptr;
  uint32_t generation = 1;
};
extern Slot* gSlots;
extern uint32_t gSlotCount;
SlotId allocateSlot(Entity* target);
void releaseSlot(SlotId id);
inline Entity* resolveSlot(SlotId id) {
  if (id.index >= gSlotCount) return nullptr;
  const Slot& s = gSlots[id.index];
  return s.generation == id.generation ? s.target : nullptr;
}
}  // namespace detail

/// Base of everything a handle may point to. Identity is the slot: a copy gets a new one.
class Entity {
 public:
  Entity() : slot_(detail::allocateSlot(this)) {}
  Entity(const Entity&) : slot_(detail::allocateSlot(this)) {}
  Entity& operator=(const Entity&) { return *this; }
  virtual ~Entity() { detail::releaseSlot(slot_); }
  SlotId slot() const { return slot_; }

 private:
  SlotId slot_;
};

template <class T>
class Ref {
 public:
  constexpr Ref() = default;
  constexpr Ref(std::nullptr_t) {}
  Ref(const T* target) : id_(target ? target->slot() : SlotId{}) {}
  Ref(const T& target) : id_(target.slot()) {}
  template <class U>
  requires std::is_base_of_v<T, U> Ref(const Ref<U>& other) : id_(other.id()) {}

  /// The target, or nullptr when empty or destroyed.
  T* get() const { return static_cast<T*>(detail::resolveSlot(id_)); }
  T* operator->() const {
    T* p = get();
    LS_ASSERT(p, "dereferencing an empty or destroyed reference");
    return p;
  }
  T& operator*() const { return *operator->(); }
  explicit operator bool() const { return get() != nullptr; }
  bool operator==(const Ref& o) const { return get() == o.get(); }
  bool operator==(std::nullptr_t) const { return get() == nullptr; }
  bool operator==(const T* p) const { return get() == p; }
  void reset() { id_ = {}; }
  SlotId id() const { return id_; }

  /// Builds a handle from a raw slot id, typed by the caller; used by the content loader
  /// when it remaps references of copied templates.
  static Ref fromId(SlotId id) {
    Ref r;
    r.id_ = id;
    return r;
  }

 private:
  SlotId id_;
};

/// Down-cast of a handle; empty when the target is not a U.
template <class U, class T>
Ref<U> refCast(const Ref<T>& r) {
  return Ref<U>(dynamic_cast<U*>(r.get()));
}

}  // namespace ls
