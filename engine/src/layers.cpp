/*
 * Keeps one process-wide table of 32 layer names and turns names into indices or mask bits.
 */
#include "ls/engine/layers.hpp"

#include <array>

namespace ls {
namespace layers {
namespace {
std::array<std::string, 32>& names() {
  static std::array<std::string, 32> n = [] {
    std::array<std::string, 32> a;
    a[0] = "Default";
    a[1] = "TransparentFX";
    a[2] = "Ignore Raycast";
    a[4] = "Water";
    a[5] = "UI";
    a[8] = "GUIPopup";
    a[9] = "LoadingScreen";
    return a;
  }();
  return n;
}
}  // namespace

int nameToLayer(std::string_view name) {
  if (name.empty()) return -1;
  auto& n = names();
  // When two layers share a name, the lowest index wins.
  for (int i = 0; i < 32; ++i)
    if (n[static_cast<size_t>(i)] == name) return i;
  return -1;
}
std::string layerToName(int layer) {
  return layer >= 0 && layer < 32 ? names()[static_cast<size_t>(layer)] : std::string();
}
void setName(int layer, std::string name) {
  if (layer >= 0 && layer < 32) names()[static_cast<size_t>(layer)] = std::move(name);
}
}  // namespace layers

LayerMask LayerMask::of(std::initializer_list<std::string_view> names) {
  LayerMask m;
  for (auto n : names) {
    int l = layers::nameToLayer(n);
    // Unknown names give -1 and add no bit; shifting by it would be undefined. "Water" and "UI" at
    // 4 and 5 add 16 + 32 = 48.
    if (l >= 0) m.bits |= 1u << l;
  }
  return m;
}

}  // namespace ls
