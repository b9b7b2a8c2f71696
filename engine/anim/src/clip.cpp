// Animation clips: construction, sampling, reading descriptions, the resource loader and the
// clip field codec.
#include "ls/anim/clip.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <mutex>
#include <sstream>
#include <unordered_map>

#include "ls/core/json_reader.hpp"
#include "ls/core/log.hpp"
#include "ls/engine/assert.hpp"

namespace ls::anim {

namespace {

// Reads animation clips from JSON and samples them at a given time. Clip files and text resources
// both reach parseClip through parseClipText, while inline objects in content go to parseClip
// straight from the ClipRef codec. parseClip checks the description and builds the AnimationClip,
// whose constructor sorts the keys and prepares the quaternions that sampleRotation reads later.
// Errors travel back as text in a ClipResult and are logged or reported by the caller. Clips made
// from text resources are kept in gParsed, which is used under gParsedMutex.
bool finite(Vec3 v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

/// Index of the last key at or before t (keys sorted, non-empty).
size_t segmentOf(const std::vector<Keyframe>& keys, float t) {
  // Finds the first key later than t, so the key before it starts the segment. With keys at 0, 1
  // and 2 and t = 1 this points at index 2 and the result is 1. Among keys with equal times the
  // last one wins.
  auto it = std::upper_bound(keys.begin(), keys.end(), t, [](float v, const Keyframe& k) { return v < k.t; });
  // A time before the first key also maps to 0; without this the subtraction below would wrap
  // around.
  if (it == keys.begin()) return 0;
  return static_cast<size_t>(it - keys.begin()) - 1;
}

}  // namespace

// --- AnimationClip ---------------------------------------------------------------------------

AnimationClip::AnimationClip(std::string clipName, float length, bool loop, std::vector<Track> tracks)
    : clipName_(std::move(clipName)), length_(length), loop_(loop), tracks_(std::move(tracks)) {
  LS_ASSERT(std::isfinite(length_) && length_ >= 0, "a clip length must be finite and not negative");
  // rotations_ runs parallel to tracks_. Entries for position and scale tracks stay empty, which
  // is what the assertion in sampleRotation tests.
  rotations_.resize(tracks_.size());
  for (size_t i = 0; i < tracks_.size(); ++i) {
    Track& tr = tracks_[i];
    LS_ASSERT(!tr.keys.empty(), "an animation track needs at least one key");
    for (const Keyframe& k : tr.keys)
      LS_ASSERT(std::isfinite(k.t) && finite(k.value), "animation keys must be finite");
    // segmentOf does a binary search and needs sorted keys. The stable sort keeps keys with equal
    // times in their given order, so two keys at t = 1 make a jump: just before 1 the value nears
    // the first, at 1 it is the second.
    std::stable_sort(tr.keys.begin(), tr.keys.end(),
                     [](const Keyframe& a, const Keyframe& b) { return a.t < b.t; });
    // Converted once, after the sort, so that rotations_[i][k] belongs to keys[k]. Converting
    // earlier would pair quaternions with the wrong times.
    if (tr.property == TrackProperty::LocalRotation) {
      rotations_[i].reserve(tr.keys.size());
      for (const Keyframe& k : tr.keys) rotations_[i].push_back(Quat::euler(k.value));
    }
  }
}

Vec3 AnimationClip::sampleVector(size_t track, float t) const {
  const auto& keys = tracks_[track].keys;
  const size_t i = segmentOf(keys, t);
  // Outside the key range the nearest end value is held. Looping is not handled here; the players
  // wrap the time before they sample.
  if (i + 1 >= keys.size() || t <= keys[i].t) return keys[i].value;
  const float span = keys[i + 1].t - keys[i].t;
  // The fraction of the way to the next key: with keys at 1 and 3, t = 1.5 gives 0.25. The
  // fallback keeps the division away from a zero span.
  const float f = span > 0 ? (t - keys[i].t) / span : 1.f;
  return lerp(keys[i].value, keys[i + 1].value, f);
}

Quat AnimationClip::sampleRotation(size_t track, float t) const {
  const auto& keys = tracks_[track].keys;
  const auto& q = rotations_[track];
  LS_ASSERT(!q.empty(), "sampleRotation on a track that is not a rotation track");
  const size_t i = segmentOf(keys, t);
  // Holds the end values just as sampleVector does, but from the prepared quaternions.
  if (i + 1 >= keys.size() || t <= keys[i].t) return q[i];
  const float span = keys[i + 1].t - keys[i].t;
  const float f = span > 0 ? (t - keys[i].t) / span : 1.f;
  // Blends the quaternions and not the Euler angles in the keys, so the path between two keys is
  // not an angle-by-angle interpolation.
  return slerp(q[i], q[i + 1], f);
}

// --- reading descriptions --------------------------------------------------------------------

namespace {

bool readVec3(const json::Json& j, Vec3& out) {
  if (!j.is_array() || j.size() != 3) return false;
  for (const auto& e : j)
    if (!e.is_number()) return false;
  // The finite check comes after the narrowing to float, because a number that fits a double may
  // not fit a float. The output can already be overwritten when this returns false.
  out = {j[0].get<float>(), j[1].get<float>(), j[2].get<float>()};
  return finite(out);
}

// The match is exact and case-sensitive; on failure the output keeps its old value.
bool readProperty(const json::Json& j, TrackProperty& out) {
  if (!j.is_string()) return false;
  const auto& s = j.get_ref<const std::string&>();
  if (s == "localPosition") {
    out = TrackProperty::LocalPosition;
  } else if (s == "localRotation") {
    out = TrackProperty::LocalRotation;
  } else if (s == "localScale") {
    out = TrackProperty::LocalScale;
  } else {
    return false;
  }
  return true;
}

ClipResult failure(std::string message) {
  ClipResult r;
  r.error = std::move(message);
  return r;
}

}  // namespace

// Stops at the first problem and names its place, for example "tracks[2].keys[0].t". Members it
// does not look for are ignored.
ClipResult parseClip(const json::Json& d, std::string_view fallbackName) {
  if (!d.is_object()) return failure("a clip must be a JSON object");
  // The fallback applies only when "name" is absent; a name given in the description replaces it,
  // even an empty one.
  std::string name(fallbackName);
  if (auto it = d.find("name"); it != d.end()) {
    if (!it->is_string()) return failure("\"name\" must be a string");
    name = it->get<std::string>();
  }
  bool loop = false;
  if (auto it = d.find("loop"); it != d.end()) {
    if (!it->is_boolean()) return failure("\"loop\" must be true or false");
    loop = it->get<bool>();
  }
  auto tj = d.find("tracks");
  if (tj == d.end() || !tj->is_array()) return failure("\"tracks\" must be an array");
  if (tj->size() > kMaxTracks) return failure("too many tracks (at most " + std::to_string(kMaxTracks) + ")");

  std::vector<Track> tracks;
  tracks.reserve(tj->size());
  // Collects the latest key time over all tracks as the default length. Keys may be listed in any
  // order, and a description without tracks gets length 0 unless it gives one.
  float lastKey = 0;
  for (size_t i = 0; i < tj->size(); ++i) {
    const auto& t = (*tj)[i];
    const std::string where = "tracks[" + std::to_string(i) + "]";
    if (!t.is_object()) return failure(where + " must be an object");
    Track tr;
    // The path is optional; the players resolve an empty one to their own object.
    if (auto p = t.find("path"); p != t.end()) {
      if (!p->is_string()) return failure(where + ".path must be a string");
      tr.path = p->get<std::string>();
    }
    auto pr = t.find("property");
    if (pr == t.end() || !readProperty(*pr, tr.property))
      return failure(where + ".property must be localPosition, localRotation or localScale");
    auto keys = t.find("keys");
    if (keys == t.end() || !keys->is_array() || keys->empty())
      return failure(where + ".keys must be a non-empty array");
    if (keys->size() > kMaxKeysPerTrack)
      return failure(where + " has too many keys (at most " + std::to_string(kMaxKeysPerTrack) + ")");
    tr.keys.reserve(keys->size());
    for (size_t k = 0; k < keys->size(); ++k) {
      const auto& kj = (*keys)[k];
      const std::string kw = where + ".keys[" + std::to_string(k) + "]";
      Keyframe key;
      if (!kj.is_object() || !kj.contains("t") || !kj["t"].is_number())
        return failure(kw + ".t must be a number");
      key.t = kj["t"].get<float>();
      if (!std::isfinite(key.t) || key.t < 0) return failure(kw + ".t must be a finite time of 0 or more");
      if (!kj.contains("value") || !readVec3(kj["value"], key.value))
        return failure(kw + ".value must be three finite numbers");
      lastKey = std::max(lastKey, key.t);
      tr.keys.push_back(key);
    }
    tracks.push_back(std::move(tr));
  }
  // An explicit length wins over the last key. With length 1 and a last key at 2, playback ends or
  // wraps at 1 and the late key only shapes the values before it; with length 3 the last value is
  // held from 2 to 3.
  float length = lastKey;
  if (auto it = d.find("length"); it != d.end()) {
    if (!it->is_number()) return failure("\"length\" must be a number");
    length = it->get<float>();
    if (!std::isfinite(length) || length < 0) return failure("\"length\" must be finite and not negative");
  }
  ClipResult r;
  r.clip = std::make_shared<AnimationClip>(std::move(name), length, loop, std::move(tracks));
  return r;
}

ClipResult parseClipText(std::string_view text, std::string_view fallbackName) {
  auto j = json::parse(text);
  if (j.is_discarded()) return failure("invalid JSON");
  return parseClip(j, fallbackName);
}

// --- loading ---------------------------------------------------------------------------------

namespace {

// File name without folders and without everything from the first dot ("Run.anim.json" -> "Run").
std::string stemOf(std::string_view nameOrPath) {
  // Only '/' separates folders. A name without a dot is kept whole, since substr accepts npos as
  // its count.
  size_t slash = nameOrPath.find_last_of('/');
  std::string_view base = slash == std::string_view::npos ? nameOrPath : nameOrPath.substr(slash + 1);
  return std::string(base.substr(0, base.find('.')));
}

// Largest clip file read; clips are small descriptions.
constexpr std::uintmax_t kMaxClipFileBytes = 16u << 20;

std::shared_ptr<Resource> loadClipFile(const std::string& file) {
  // Opened at the end so that tellg gives the size; binary mode keeps that size equal to the bytes
  // read.
  std::ifstream in(file, std::ios::binary | std::ios::ate);
  if (!in) return nullptr;
  // A failed tellg returns -1, which becomes a huge unsigned value and is turned away by the limit
  // below, before the buffer is allocated.
  const auto size = static_cast<std::uintmax_t>(in.tellg());
  if (size > kMaxClipFileBytes) {
    log::error("animation clip " + file + " is larger than the limit of 16 MiB");
    return nullptr;
  }
  in.seekg(0);
  std::string text(static_cast<size_t>(size), '\0');
  in.read(text.data(), static_cast<std::streamsize>(size));
  ClipResult r = parseClipText(text, stemOf(file));
  if (!r.ok()) {
    log::error("animation clip " + file + ": " + r.error);
    return nullptr;
  }
  return r.clip;
}

// Clips parsed from text resources, keyed by resource path; an entry is valid while the text
// resource it came from is the one the resource cache hands out.
struct ParsedClip {
  // Weak, so this table does not keep the text resource alive. The parsed clip itself is held
  // strongly.
  std::weak_ptr<Resource> source;
  std::shared_ptr<AnimationClip> clip;
};
std::mutex gParsedMutex;
std::unordered_map<std::string, ParsedClip> gParsed;

}  // namespace

void registerClipLoader() {
  resources::registerLoader(".anim.json", loadClipFile);
}

std::shared_ptr<AnimationClip> loadClip(std::string_view path) {
  std::shared_ptr<Resource> res = resources::load(path);
  if (!res) return nullptr;  // the resource layer logged it
  if (auto clip = std::dynamic_pointer_cast<AnimationClip>(res)) return clip;
  auto text = std::dynamic_pointer_cast<TextAsset>(res);
  const std::string key(path);
  // The length test comes first because the offset for compare would wrap around on a shorter
  // name.
  if (!text || text->name().size() < 5 || text->name().compare(text->name().size() - 5, 5, ".anim") != 0) {
    log::error("resource '" + key + "' is not an animation clip");
    return nullptr;
  }
  // Held during the parse too, so two threads asking for the same path get one shared clip.
  std::lock_guard lock(gParsedMutex);
  // An expired source locks to null and cannot equal res. If the cache hands out a new text
  // object, the clip is parsed again and the entry replaced, while earlier holders keep the old
  // clip.
  if (auto it = gParsed.find(key); it != gParsed.end() && it->second.source.lock() == res)
    return it->second.clip;
  ClipResult r = parseClipText(text->text(), stemOf(text->name()));
  // A failure is not remembered, so the next request parses and logs again.
  if (!r.ok()) {
    log::error("animation clip '" + key + "': " + r.error);
    return nullptr;
  }
  gParsed[key] = {res, r.clip};
  return r.clip;
}

}  // namespace ls::anim

// --- ClipRef codec ---------------------------------------------------------------------------

namespace ls::json {

void Codec<anim::ClipRef>::write(Json& out, const anim::ClipRef& c) {
  if (!c.path.empty()) {
    out = c.path;
  } else {
    out = nullptr;  // inline clips are not written back
  }
}

bool Codec<anim::ClipRef>::read(const Json& in, anim::ClipRef& c, ReadContext& ctx) {
  // Cleared first, so null or a failed read leaves no old path or clip behind.
  c = {};
  if (in.is_null()) return true;
  if (in.is_string()) {
    // The path stays even when loading gives no clip, so write still puts it out.
    c.path = in.get<std::string>();
    // A missing clip leaves the entry empty (logged by the loader); the object still loads.
    c.clip = anim::loadClip(c.path);
    return true;
  }
  if (in.is_object()) {
    anim::ClipResult r = anim::parseClip(in, "");
    // Unlike a missing resource, a malformed inline clip fails the read.
    if (!r.ok()) return ctx.fail("inline clip: " + r.error);
    c.clip = std::move(r.clip);
    return true;
  }
  return ctx.fail("expected a clip resource path or an inline clip object");
}

}  // namespace ls::json
