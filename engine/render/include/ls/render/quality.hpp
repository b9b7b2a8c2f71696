#pragma once
// Drawing quality tiers. A tier caps what the renderer spends per pixel; the scene's content
// (lights, materials) says what it would like, the tier what it gets:
//
//   high    the sun's shadow map, highlights on shiny materials, smooth (trilinear) textures
//   medium  blob shadows in place of the map, highlights, smooth textures
//   low     blob shadows, no highlights, textures from one mip level (bilinear)
//
// Every tier draws the same objects, sky, haze, effects and UI: a lower tier looks plainer, it
// never leaves anything out.
#include <cstdint>
#include <optional>
#include <string_view>

namespace ls::render {

enum class Quality : int32_t { Low = 0, Medium = 1, High = 2 };
constexpr int kQualityCount = 3;

/// "low", "medium", "high".
const char* qualityName(Quality q);
/// The tier of a name ("low", "medium", "high"); nothing for anything else.
std::optional<Quality> parseQuality(std::string_view name);

}  // namespace ls::render
