#include "ls/engine/handle.hpp"

#include <vector>

namespace ls::detail {

// The slot table lives for the whole process: handles may be held by statics that outlive
// any runtime, and generations only grow, so a stale handle can never match a reused slot.
namespace {
std::vector<Slot>& table() {
  static std::vector<Slot> t(1);  // slot 0 stays empty
  return t;
}
std::vector<uint32_t>& freeList() {
  static std::vector<uint32_t> f;
  return f;
}
}  // namespace

Slot* gSlots = nullptr;
uint32_t gSlotCount = 0;

SlotId allocateSlot(Entity* target) {
  auto& t = table();
  auto& f = freeList();
  uint32_t index;
  if (!f.empty()) {
    index = f.back();
    f.pop_back();
  } else {
    index = static_cast<uint32_t>(t.size());
    t.emplace_back();
  }
  gSlots = t.data();
  gSlotCount = static_cast<uint32_t>(t.size());
  t[index].target = target;
  return {index, t[index].generation};
}

void releaseSlot(SlotId id) {
  auto& t = table();
  if (id.index == 0 || id.index >= t.size() || t[id.index].generation != id.generation) return;
  t[id.index].target = nullptr;
  ++t[id.index].generation;
  freeList().push_back(id.index);
}

}  // namespace ls::detail
