// The general members of Utils.
//
// Sections: numbers and maps, identifiers and names, time texts, text parsing, hierarchy and
// layers, templates, light maps, cameras, navigation.
#include "ls/util/general_utils.hpp"

#include <cmath>
#include <cstdio>
#include <optional>
#include <stdexcept>

#include "ls/core/float_text.hpp"
#include "ls/core/log.hpp"
#include "ls/engine/assert.hpp"
#include "ls/engine/layers.hpp"
#include "ls/engine/random.hpp"
#include "ls/engine/screen.hpp"
#include "ls/nav/world.hpp"
#include "ls/uikit/localization.hpp"
#include "ls/util/random.hpp"

namespace longshot::Utils {

// --- numbers and maps ------------------------------------------------------------------------

bool IsEqual(float f1, float f2, float ep) {
  // The bound is strict, so an ep of zero makes even identical values unequal, and a NaN on either
  // side gives false.
  return std::fabs(f1 - f2) < ep;
}

ls::Color MakeColor(int r, int g, int b, int a) {
  // Channels are scaled from 0..255 to 0..1 without clamping, so 510 becomes 2.0 and a negative
  // input stays negative.
  return {float(r) / 255.f, float(g) / 255.f, float(b) / 255.f, float(a) / 255.f};
}

std::vector<std::map<std::string, std::string>> createLabelListData(std::string_view prefix, int numItems) {
  std::vector<std::map<std::string, std::string>> out;
  // The test matters because a negative count cast to size_t would be huge and make reserve throw;
  // the loop then adds nothing and the list stays empty.
  if (numItems > 0) out.reserve(size_t(numItems));
  for (int i = 0; i < numItems; ++i) out.push_back({{"label", std::string(prefix) + std::to_string(i)}});
  return out;
}

// Three-way result that puts the point nearer to oriPos first. Both 1 and -1 convert to true, so a
// sort that wants a less-than predicate must test for a negative value.
int sortPointBySoliderDistance(const PointValue& point1, const PointValue& point2, ls::Vec3 oriPos) {
  // Squared lengths order the same way as lengths and save two square roots.
  const float d1 = (point1.point - oriPos).sqrMagnitude(), d2 = (point2.point - oriPos).sqrMagnitude();
  if (d2 < d1) return 1;
  if (d1 < d2) return -1;
  return 0;
}

bool checkNearSolider(ls::Vec3, const std::vector<PointValue>&) {
  return false;
}

// --- identifiers and names -------------------------------------------------------------------

std::string GenerateID() {
  // The first group of a random identifier's text form is the top 32 bits, in hexadecimal.
  char hex[16];
  std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(NewGuid().hi >> 32));
  return std::string(hex) + std::to_string(ls::random::range(10, 100));
}

std::string getStringToUpgrade(std::string_view name) {
  // The empty test comes first because back() on an empty view is undefined.
  if (name.empty() || name.back() < '0' || name.back() > '9')
    throw std::invalid_argument("Input string was not in a correct format.");
  // Only the last character is read as a number, so "gun3" gives "gun4" and "gun9" gives "gun10".
  return std::string(name.substr(0, name.size() - 1)) + std::to_string(name.back() - '0' + 1);
}

// --- time texts ------------------------------------------------------------------------------

namespace {
// A tick is 100 nanoseconds. The constant is a double so that elapsed times keep their fraction,
// which localizedCount needs for rounding up.
constexpr double kTicksPerSecond = 1e7;
constexpr int64_t kTicksPerDay = 864'000'000'000;

/// The civil date of a tick count (days since 0001-01-01 to year, month, day).
void civilDate(int64_t ticks, int& year, unsigned& month, unsigned& day) {
  // Days since 1970-01-01, then the proleptic Gregorian calendar's eras of 400 years.
  int64_t z =
      (ticks >= 0 ? ticks / kTicksPerDay : (ticks - kTicksPerDay + 1) / kTicksPerDay) - 719162 + 719468;
  // z counts days from 1 March of year 0, which puts the leap day at the end of each counted year.
  // Subtracting 146096 from a negative z makes the division round down, keeping doe within
  // 0..146096.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes the leap days out of doe before dividing by 365, with corrections for century years and
  // the last day of the era; the result is 0..399.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March as 0, and (153 * mp + 2) / 5 is the number of days before month mp.
  // Tick 0 gives z = 306, doy = 306 and mp = 10, hence day 1, month 1, and year 1 after the
  // adjustment below.
  const unsigned mp = (5 * doy + 2) / 153;
  day = doy - (153 * mp + 2) / 5 + 1;
  month = mp < 10 ? mp + 3 : mp - 9;
  // January and February close the March-based year, so they belong to the next civil year.
  year = static_cast<int>(int64_t(yoe) + era * 400 + (month <= 2));
}

// Part units round up: 61 seconds reach here as about 1.02 minutes and are shown as 2.
std::string localizedCount(std::string_view key, double amount) {
  return FormatText(ls::ui::localization::get(key), std::to_string(static_cast<int64_t>(std::ceil(amount))));
}
}  // namespace

std::string FormatText(std::string_view format, std::string_view value) {
  std::string out;
  for (size_t i = 0; i < format.size();) {
    // Each "{0}" is replaced, and the inserted value is not scanned again, so a "{0}" inside it
    // survives. Near the end compare sees fewer than three characters and simply fails to match.
    if (format.compare(i, 3, "{0}") == 0) {
      out += value;
      i += 3;
    } else {
      out += format[i++];
    }
  }
  return out;
}

std::string GetReportTimeString(int64_t servertime, int64_t serverNow) {
  const double seconds = double(serverNow - servertime) / kTicksPerSecond;
  // The limits are tested in ascending order, each relying on the ones before it. A servertime
  // later than serverNow gives negative seconds and also lands here.
  if (seconds < 60) return ls::ui::localization::get("ChatTimeMess1");
  if (seconds / 60 < 60) return localizedCount("ChatTimeMess2", seconds / 60);
  if (seconds / 3600 < 24) return localizedCount("ChatTimeMess3", seconds / 3600);
  if (seconds / 86400 < 4) return localizedCount("ChatTimeMess4", seconds / 86400);
  int year = 0;
  unsigned month = 0, day = 0;
  // From four days on, the text shows the date of the event itself, not its age.
  civilDate(servertime, year, month, day);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", year, month, day);
  return text;
}

std::string GetStringFromTimeSpan(int64_t ts) {
  if (ts <= 0) return {};
  const int64_t s = ts / 10'000'000;
  // Each unit is what remains after the larger ones: 93600 seconds give 1 day, 2 hours, 0 minutes
  // and 0 seconds, and the zero parts are skipped below. A positive span under one second
  // therefore yields an empty text.
  const std::pair<const char*, int64_t> parts[] = {{"TimeFormat_Ngay", s / 86400},
                                                   {"TimeFormat_Gio", s / 3600 % 24},
                                                   {"TimeFormat_Phut", s / 60 % 60},
                                                   {"TimeFormat_Giay", s % 60}};
  std::string out;
  for (auto [key, n] : parts) {
    if (n <= 0) continue;
    if (!out.empty()) out += ' ';
    out += FormatText(ls::ui::localization::get(key), std::to_string(n));
  }
  return out;
}

// --- text parsing ----------------------------------------------------------------------------

namespace {
/// Reads `count` numbers from the comma-separated pieces inside the brackets; false on any
/// failure.
bool parseNumbers(std::string_view text, float* out, int count) {
  if (text.size() < 2) return false;
  std::string_view rest = text.substr(1, text.size() - 2);
  for (int i = 0; i < count; ++i) {
    const size_t comma = rest.find(',');
    std::string_view piece = rest.substr(0, comma);
    while (!piece.empty() && (piece.front() == ' ' || piece.front() == '\t')) piece.remove_prefix(1);
    while (!piece.empty() && (piece.back() == ' ' || piece.back() == '\t')) piece.remove_suffix(1);
    if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
    // Only a finite JSON number: "nan" and "inf" are no place, size or colour.
    const std::optional<float> v = ls::text::parseFloat(piece);
    if (!v) return false;
    out[i] = *v;
    if (comma == std::string_view::npos) return i + 1 == count;
    rest.remove_prefix(comma + 1);
  }
  return true;
}
}  // namespace

ls::Vec3 parseVector3(std::string_view rString) {
  float v[3];
  // v is read only after full success, so a text that fails at its third number gives the default
  // vector, not a partial one.
  return parseNumbers(rString, v, 3) ? ls::Vec3{v[0], v[1], v[2]} : ls::Vec3{};
}

ls::Vec4 parseVector4(std::string_view rString) {
  float v[4];
  return parseNumbers(rString, v, 4) ? ls::Vec4{v[0], v[1], v[2], v[3]} : ls::Vec4{};
}

// --- hierarchy and layers --------------------------------------------------------------------

void HideChildrenInHierarchy(ls::SceneObject* go) {
  // Only direct children are flagged; go itself and deeper descendants keep their flags.
  if (go)
    for (ls::SceneObject* c : go->children()) c->setHideFlags(ls::HideFlags::HideInHierarchy);
}

void ExpandChildrenInHierarchy(ls::SceneObject* go) {
  if (go)
    for (ls::SceneObject* c : go->children()) c->setHideFlags(ls::HideFlags::None);
}

std::string GetHierarchyPath(const ls::SceneObject* go) {
  std::string path;
  // The walk stops at the object without a parent and leaves its name out: Arm under Body under
  // Root gives "Body=>Arm", and Root alone gives an empty path.
  for (const ls::SceneObject* o = go; o && o->parent(); o = o->parent())
    path = path.empty() ? o->name() : o->name() + "=>" + path;
  return path;
}

int SetLayer(ls::SceneObject* t, std::string_view layerName, bool recursivelyChildren) {
  const int layer = ls::layers::nameToLayer(layerName);
  // An unknown name leaves the objects untouched.
  if (layer == -1) {
    ls::log::info("SetLayer: Sai ten layer: " + std::string(layerName));
    return -1;
  }
  return SetLayer(t, layer, recursivelyChildren);
}

int SetLayer(ls::SceneObject* t, int layer, bool recursivelyChildren) {
  // A null object still returns the layer, so the result does not tell whether anything was
  // changed.
  if (!t) return layer;
  t->setLayer(layer);
  if (recursivelyChildren)
    for (ls::SceneObject* c : t->children()) SetLayer(c, layer, true);
  return layer;
}

// --- templates -------------------------------------------------------------------------------

ls::SceneObject* instantiateTemplate(std::string_view templatePath, ls::SceneObject* parent,
                                     bool resetRotation, bool resetPosition) {
  auto tpl = ls::resources::load<ls::Template>(templatePath);
  if (!tpl) return nullptr;
  ls::SceneObject& copy = ls::instantiate(tpl->root());
  if (parent) {
    copy.setParent(parent, true);
    // Local values are relative to the parent, so they are written after attaching. The scale is
    // set whatever the two flags say, and without a parent none of this applies.
    copy.setLocalScale(ls::Vec3::one());
    if (resetPosition) copy.setLocalPosition({});
    if (resetRotation) copy.setLocalRotation(ls::Quat{});
  }
  return &copy;
}

// --- light maps ------------------------------------------------------------------------------

namespace {
/// The path of a texture that loads, or empty.
std::string loadedTexture(const std::string& path) {
  return ls::resources::load(path) ? path : std::string();
}
}  // namespace

void SetLightMaps(const std::vector<std::shared_ptr<ls::Resource>>& texes) {
  if (texes.empty()) return;
  std::vector<ls::LightmapEntry> table = ls::render_settings::lightmaps();
  // The table only grows; entries beyond the given textures keep their content, while a null
  // texture empties its own slot.
  if (table.size() < texes.size()) table.resize(texes.size());
  for (size_t i = 0; i < texes.size(); ++i) table[i] = {texes[i] ? texes[i]->path() : std::string(), {}};
  ls::render_settings::setLightmaps(std::move(table));
}

void SetLightMaps(std::string_view path, int num) {
  LS_ASSERT(num <= 4096, "SetLightMaps: a light-map table is far smaller");
  std::vector<ls::LightmapEntry> table = ls::render_settings::lightmaps();
  // num is a minimum size, not a limit: with 5 entries present and num 3, all five are reloaded,
  // and those whose texture does not load get an empty path.
  if (num > 0 && table.size() < size_t(num)) table.resize(size_t(num));
  for (size_t i = 0; i < table.size(); ++i)
    table[i] = {loadedTexture(std::string(path) + "Lightmap-" + std::to_string(i) + "_comp_light"), {}};
  ls::render_settings::setLightmaps(std::move(table));
}

void SetGrayLightMaps(std::string_view name) {
  std::vector<ls::LightmapEntry> table = ls::render_settings::lightmaps();
  const std::string texture =
      table.empty() ? std::string() : loadedTexture("Lightmap/Gray/" + std::string(name));
  // All entries share one texture, so a name that does not load blanks the whole table.
  for (auto& e : table) e = {texture, {}};
  ls::render_settings::setLightmaps(std::move(table));
}

// --- cameras ---------------------------------------------------------------------------------

ls::Vec3 GetViewPosition(ls::Vec3 pos, std::string_view cameraName) {
  const ls::Camera* cam = nullptr;
  if (cameraName.empty()) {
    cam = ls::Camera::main();
  } else if (const ls::SceneObject* o = ls::findObject(cameraName)) {
    cam = o->getComponent<ls::Camera>();
  }
  // A name that finds no object, or one without a camera, leaves cam null, which the overload
  // answers with a default vector.
  return GetViewPosition(pos, cam);
}

ls::Vec3 GetViewPosition(ls::Vec3 pos, const ls::Camera* cam) {
  const float w = float(ls::screen::width()), h = float(ls::screen::height());
  if (!cam || w <= 0 || h <= 0) return {};
  const ls::Vec3 s = cam->worldToScreenPoint(pos);
  // Maps pixels to a 1920 by 1080 area centred on zero: x at half the width gives 0 and at full
  // width 960. z passes through unscaled.
  return {s.x / w * 1920.f - 960.f, s.y / h * 1080.f - 540.f, s.z};
}

ls::Vec3 ScreenToWorldPoint(ls::Vec3 pos, const ls::Camera* cam) {
  // Expects screen pixels, so a result of GetViewPosition cannot be passed back in directly.
  return cam ? cam->screenToWorldPoint(pos) : ls::Vec3{};
}

// --- navigation ------------------------------------------------------------------------------

bool RandomPoint(ls::Vec3 center, float range, ls::Vec3& result) {
  if (const ls::nav::NavWorld* nav = ls::nav::world())
    for (int i = 0; i < 30; ++i) {
      // Candidates fill a sphere, so they also vary in height and many may miss the navigable
      // surface; hence up to 30 tries.
      const ls::Vec3 candidate = center + ls::random::insideUnitSphere() * range;
      if (auto hit = nav->samplePosition(candidate, 1.0f)) {
        result = hit->position;
        return true;
      }
    }
  // Failure overwrites the caller's value, so the return value must be tested before result is
  // used. A missing navigation world ends here too.
  result = {};
  return false;
}

}  // namespace longshot::Utils
