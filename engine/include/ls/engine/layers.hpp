#pragma once
// The 32 object layers. Built in: 0 "Default", 1 "TransparentFX", 2 "Ignore Raycast",
// 4 "Water", 5 "UI", 8 "GUIPopup", 9 "LoadingScreen"; content/project.json names the rest.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace ls {

namespace layers {
inline constexpr int kDefault = 0;
inline constexpr int kIgnoreRaycast = 2;
inline constexpr int kUI = 5;
inline constexpr int kGUIPopup = 8;
inline constexpr int kLoadingScreen = 9;
/// Layer number of a name, or -1.
int nameToLayer(std::string_view name);
/// Name of a layer, or an empty text.
std::string layerToName(int layer);
void setName(int layer, std::string name);
}  // namespace layers

struct LayerMask {
  uint32_t bits = 0;
  constexpr bool contains(int layer) const { return layer >= 0 && layer < 32 && (bits >> layer) & 1u; }
  static constexpr LayerMask everything() { return {0xffffffffu}; }
  static constexpr LayerMask none() { return {0}; }
  static constexpr LayerMask layer(int l) { return {1u << l}; }
  /// Every layer but "Ignore Raycast": what ray casts use unless told otherwise.
  static constexpr LayerMask defaultRaycast() { return {~(1u << layers::kIgnoreRaycast)}; }
  /// Mask of the named layers; unknown names are skipped.
  static LayerMask of(std::initializer_list<std::string_view> names);
  constexpr LayerMask operator|(LayerMask o) const { return {bits | o.bits}; }
  constexpr bool operator==(const LayerMask&) const = default;
};

}  // namespace ls
