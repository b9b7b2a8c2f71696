#pragma once
// The general members of Utils (its delayed actions are in ls/util/utils.hpp, its enumeration
// helpers in ls/util/enum_utils.hpp), and the record PointValue.
//
// Sections: rotations, numbers colours and maps, identifiers and names, time texts, text
// parsing, hierarchy and layers, templates, light maps, cameras, navigation.
//
// Timestamps and spans are 100-nanosecond ticks (timestamps since 0001-01-01 00:00 UTC, the
// server's clock). Texts come from the localization table in its current language.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ls/engine/camera.hpp"
#include "ls/engine/math.hpp"
#include "ls/engine/object.hpp"
#include "ls/engine/resources.hpp"

namespace longshot {

/// An indexed point (the element of the distance comparison below).
struct PointValue {
  int32_t index = 0;
  ls::Vec3 point;
};

namespace Utils {

// --- rotations -------------------------------------------------------------------------------

/// +90 degrees about the forward (z) axis.
inline const ls::Quat RotateLeft = ls::Quat::euler(0, 0, 90);
inline const ls::Quat RotateRight = ls::Quat::euler(0, 0, -90);
inline const ls::Quat RotateUpsideDown = ls::Quat::euler(0, 0, 180);

// --- numbers, colours and maps ---------------------------------------------------------------

/// Whether |f1 - f2| < ep (strictly).
bool IsEqual(float f1, float f2, float ep);
/// Each channel divided by 255, unclamped.
ls::Color MakeColor(int r, int g, int b, int a);

/// A new map with the same pairs (values are copied as the map's value type copies: shared
/// pointers stay shared).
template <class Map>
Map cloneDictionary(const Map& dic) {
  return dic;
}
/// Sets `dic[key]` to `val`, replacing or adding.
template <class Map, class K, class V>
void addOrSetDictionary(Map& dic, const K& key, const V& val) {
  dic.insert_or_assign(key, val);
}

/// `numItems` maps, map i holding "label" = prefix followed by i; empty for numItems <= 0.
std::vector<std::map<std::string, std::string>> createLabelListData(std::string_view prefix, int numItems);

/// Ascending distance of `point` from oriPos: 1 when point2 is nearer, -1 when point1 is, 0 on
/// a tie.
int sortPointBySoliderDistance(const PointValue& point1, const PointValue& point2, ls::Vec3 oriPos);
/// Always false.
bool checkNearSolider(ls::Vec3 oriPos, const std::vector<PointValue>& listSolider);

// --- identifiers and names -------------------------------------------------------------------

/// 8 lower-case hexadecimal digits of a fresh random identifier, then a number from 10 to 99.
std::string GenerateID();
/// The name with its last character, a decimal digit, raised by one ("a9" gives "a10");
/// std::invalid_argument when the name does not end in a digit.
std::string getStringToUpgrade(std::string_view name);

// --- time texts ------------------------------------------------------------------------------

/// How long ago `servertime` was at `serverNow`: "ChatTimeMess1" under a minute (a time in the
/// future too), then minutes, hours (under a day) and days (under four) rounded up into
/// "ChatTimeMess2".."4", else the date of `servertime` as yyyy-mm-dd. The form that reads the
/// request client's server clock, GetReportTimeString(servertime), is in ls/client/report_time.hpp.
std::string GetReportTimeString(int64_t servertime, int64_t serverNow);
/// A span in words: the days, hours, minutes and seconds parts that are above zero, each
/// through its "TimeFormat_" text, one space apart; empty for a span of zero or less.
std::string GetStringFromTimeSpan(int64_t ts);
/// Fills the placeholder "{0}" of a localized format.
std::string FormatText(std::string_view format, std::string_view value);

// --- text parsing ----------------------------------------------------------------------------

/// "(1.5,2,3)": the brackets dropped, the first three comma-separated numbers read; further
/// pieces are ignored. Any failure, a value that is not finite (nan, inf) or out of float's
/// range among them, gives (0, 0, 0).
ls::Vec3 parseVector3(std::string_view rString);
/// The same with four numbers.
ls::Vec4 parseVector4(std::string_view rString);

// --- hierarchy and layers --------------------------------------------------------------------

/// Marks the direct children of `go` hidden in the hierarchy view (a tools flag).
void HideChildrenInHierarchy(ls::SceneObject* go);
void ExpandChildrenInHierarchy(ls::SceneObject* go);
/// The names from the child of the topmost ancestor down to `go`, joined by "=>"
/// ("Panel=>Button"); empty for no object and for a root, whose own name is never part of it.
std::string GetHierarchyPath(const ls::SceneObject* go);
/// Sets the layer by name (and on every descendant when asked); an unknown name logs
/// "SetLayer: Sai ten layer: <name>", changes nothing and gives -1.
int SetLayer(ls::SceneObject* t, std::string_view layerName, bool recursivelyChildren);
/// Sets the layer (and on every descendant, depth first, when asked); gives `layer`.
int SetLayer(ls::SceneObject* t, int layer, bool recursivelyChildren);

// --- templates -------------------------------------------------------------------------------

/// A copy of the template at `templatePath`. With a parent the copy goes under it keeping its
/// world placement, at scale (1, 1, 1), and optionally at the parent's origin and without
/// rotation. nullptr (one log line) when no template loads.
ls::SceneObject* instantiateTemplate(std::string_view templatePath, ls::SceneObject* parent,
                                     bool resetRotation, bool resetPosition);

// --- light maps ------------------------------------------------------------------------------
// The active scene's light-map table: entries of a colour and a direction texture (resource
// paths). A texture that does not load leaves its entry without a colour texture.

/// Entry i becomes texes[i] alone (no direction); the table grows to texes' length but never
/// shrinks. Nothing for an empty list.
void SetLightMaps(const std::vector<std::shared_ptr<ls::Resource>>& texes);
/// The table grows to `num` entries; every entry i becomes `path` "Lightmap-" i "_comp_light".
void SetLightMaps(std::string_view path, int num);
/// Every entry becomes "Lightmap/Gray/" `name`; the table keeps its length.
void SetGrayLightMaps(std::string_view name);

// --- cameras ---------------------------------------------------------------------------------

/// `pos` on a 1920 × 1080 canvas centred at (0, 0), seen by the main camera or, when
/// `cameraName` is not empty, by the camera on the object of that name; (0, 0, 0) when there is
/// no such camera.
ls::Vec3 GetViewPosition(ls::Vec3 pos, std::string_view cameraName);
ls::Vec3 GetViewPosition(ls::Vec3 pos, const ls::Camera* cam);
/// The camera's world point of a screen point (pixels, z the distance); (0, 0, 0) without one.
ls::Vec3 ScreenToWorldPoint(ls::Vec3 pos, const ls::Camera* cam);

// --- navigation ------------------------------------------------------------------------------

/// A reachable point within about `range` of `center`: up to 30 random candidates in the sphere
/// of that radius, each snapped to the navigation mesh within 1 unit. False and (0, 0, 0) when
/// none lands (or there is no mesh).
bool RandomPoint(ls::Vec3 center, float range, ls::Vec3& result);

}  // namespace Utils

}  // namespace longshot
