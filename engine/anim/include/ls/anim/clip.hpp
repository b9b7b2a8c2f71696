#pragma once
// Animation clips: keyframed local transforms of the nodes under an animated object.
//
// A clip file, content/resources/<Path>.anim.json:
//   { "name": "Run", "length": 0.8, "loop": true,
//     "tracks": [ { "path": "Body/LegL",            // node below the animated object; "" is itself
//                   "property": "localRotation",    // localPosition | localRotation | localScale
//                   "keys": [ {"t": 0, "value": [0, 0, 30]}, {"t": 0.4, "value": [0, 0, -30]} ] } ] }
// Rotation values are Euler degrees (the engine's Z, X, Y order) and interpolate by slerp;
// positions and scales interpolate linearly. Between keys a track is linear; before its first
// key it holds the first value, after its last key the last one. "length" defaults to the time
// of the last key; "name" to the file name.
//
// Sections: keys and tracks, AnimationClip, loading, ClipRef (a clip field of a component).
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ls/core/json.hpp"
#include "ls/engine/math.hpp"
#include "ls/engine/resources.hpp"

namespace ls::anim {

// --- keys and tracks -------------------------------------------------------------------------

enum class TrackProperty { LocalPosition, LocalRotation, LocalScale };

struct Keyframe {
  float t = 0;  // seconds from the clip start
  Vec3 value;   // position, Euler degrees or scale
};

struct Track {
  std::string path;  // slash-separated child names below the animated object; empty: the object
  TrackProperty property = TrackProperty::LocalPosition;
  std::vector<Keyframe> keys;  // sorted by t, at least one
};

/// Limits on what a clip file may declare (every count is checked before it is trusted).
inline constexpr size_t kMaxTracks = 1024;
inline constexpr size_t kMaxKeysPerTrack = 65536;

// --- AnimationClip ---------------------------------------------------------------------------

class AnimationClip final : public Resource {
 public:
  /// A clip built from code. Keys are sorted here; asserts on a track without keys or on
  /// non-finite numbers (programmer errors; files go through parseClip instead).
  AnimationClip(std::string clipName, float length, bool loop, std::vector<Track> tracks);

  /// The name players know the clip by (not necessarily the file name).
  const std::string& clipName() const { return clipName_; }
  float length() const { return length_; }
  bool loop() const { return loop_; }
  const std::vector<Track>& tracks() const { return tracks_; }

  /// Value of a position/scale track at `t` seconds (clamped to the track's keys).
  Vec3 sampleVector(size_t track, float t) const;
  /// Value of a rotation track at `t` seconds.
  Quat sampleRotation(size_t track, float t) const;

 private:
  std::string clipName_;
  float length_;
  bool loop_;
  std::vector<Track> tracks_;
  std::vector<std::vector<Quat>> rotations_;  // per track: key values as quaternions (rotation tracks)
};

// --- loading ---------------------------------------------------------------------------------

/// Outcome of reading a clip description: `clip` is empty and `error` says why on failure.
struct ClipResult {
  std::shared_ptr<AnimationClip> clip;
  std::string error;
  bool ok() const { return clip != nullptr; }
};

/// Reads a clip from its JSON description; `fallbackName` names a clip without "name".
ClipResult parseClip(const json::Json& description, std::string_view fallbackName);
ClipResult parseClipText(std::string_view text, std::string_view fallbackName);

/// Registers the "*.anim.json" resource loader. Idempotent.
void registerClipLoader();

/// The clip at a resource path ("Anim/Runner/Run" for Anim/Runner/Run.anim.json), or empty with
/// one log line. Use this rather than resources::load: the resource layer treats every *.json
/// file as text before it consults registered loaders, so the text is parsed here.
std::shared_ptr<AnimationClip> loadClip(std::string_view path);

// --- ClipRef ---------------------------------------------------------------------------------

/// A clip field of a component: in content either a resource path (a string) or an inline clip
/// description (an object).
struct ClipRef {
  std::string path;  // empty for inline or code-made clips
  std::shared_ptr<AnimationClip> clip;
};

namespace detail {
/// Runtime state that a copied component (a template instance) must not inherit: a copy is
/// default-constructed.
template <class T>
struct Fresh {
  T v{};
  Fresh() = default;
  Fresh(const Fresh&) {}
  Fresh& operator=(const Fresh&) {
    v = T{};
    return *this;
  }
};
}  // namespace detail

}  // namespace ls::anim

namespace ls::json {
template <>
struct Codec<anim::ClipRef> {
  static void write(Json& out, const anim::ClipRef& c);
  static bool read(const Json& in, anim::ClipRef& c, ReadContext& ctx);
};
}  // namespace ls::json
