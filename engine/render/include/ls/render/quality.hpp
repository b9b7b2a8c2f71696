#pragma once
// Drawing quality: the tiers, the frame times they are chosen by, and the governor that chooses.
//
// Sections: tiers, frame timing, governor.
//
// A tier caps what the renderer spends per pixel; the scene's content (lights, materials) says
// what it would like, the tier what it gets. Every tier draws the same objects, sky, haze,
// effects and UI: a lower tier looks plainer, it never leaves anything out.
//
//   high    the sun's shadow map where the light asks for one, highlights on shiny materials
//           (water, rock), textures filtered between mip levels (trilinear)
//   medium  soft blob shadows under bodies and covers in place of the map, highlights,
//           textures from the nearest mip level (bilinear)
//   low     blob shadows, bilinear textures, no highlights
#include <cstdint>
#include <deque>
#include <optional>
#include <string_view>

namespace ls::render {

// --- tiers -----------------------------------------------------------------------------------

enum class Quality : int32_t { Low = 0, Medium = 1, High = 2 };
constexpr int kQualityCount = 3;

/// "low", "medium", "high".
const char* qualityName(Quality q);
/// The tier of a name ("low", "medium", "high"); nothing for anything else.
std::optional<Quality> parseQuality(std::string_view name);

// --- frame timing ----------------------------------------------------------------------------

/// What the frames shown cost: the one place the game's frame rate and frame cost are measured
/// (the window's display feeds it; the debug overlay and the quality governor read it).
class FrameTiming {
 public:
  /// One frame shown at `now` (seconds on a steady clock), whose drawing and showing took
  /// `workMs` (up to the picture being done, without the wait for the next frame).
  void frameShown(double workMs, double now);
  /// The last frame's work, and the time since the frame before it was shown (0 for the first).
  double lastWorkMs() const { return lastWork_; }
  double lastIntervalMs() const { return lastInterval_; }
  /// Frames shown in the last second (fewer while the first second runs).
  int framesPerSecond() const { return int(recent_.size()); }
  uint64_t framesShown() const { return frames_; }
  void reset();

 private:
  std::deque<double> recent_;  // when each frame of the last second was shown
  double lastWork_ = 0, lastInterval_ = 0, lastShown_ = -1;
  uint64_t frames_ = 0;
};

/// The process's frame timing (the display of the window running feeds it).
FrameTiming& frameTiming();

// --- governor --------------------------------------------------------------------------------

/// Chooses the tier from measured frame costs. Fixed, it keeps the tier it was given. Automatic,
/// it starts from the tier kept in the preferences (high when none is kept, or when asked to
/// measure again) and drops one tier whenever the frames of a whole measuring window stay
/// slower than the target; each drop is kept in the preferences, so the next run starts there.
/// It never raises a tier by itself, so it cannot swing between two.
class QualityGovernor {
 public:
  struct Options {
    /// The frame cost a tier must keep to (median over a window): half of a 30 fps frame,
    /// which leaves a phone room for the rest of its work and its heat.
    double targetMs = 1000.0 / 30.0 / 2.0;
    /// Frames that are not counted after a start, a tier change or a long pause (a scene load):
    /// their cost is uploads and shader builds.
    double settleSeconds = 0.5;
    /// How long frames are measured before a tier is judged, and the fewest frames that count.
    double windowSeconds = 2.0;
    int minFrames = 20;
    /// A gap between frames longer than this starts the settling again.
    double pauseMs = 250;
  };
  /// The preference that keeps the automatic choice.
  static constexpr std::string_view kPreference = "RenderQuality";

  QualityGovernor() = default;
  explicit QualityGovernor(Options options) : options_(options) {}

  /// The frame rate the loop paces to: frames further apart than a quarter over its frame are
  /// late, whatever their own cost says (a GPU that the CPU's clock does not see). 0: unpaced.
  void setFrameRate(int fps);
  /// A fixed tier: drawn as it is, never changed, nothing kept.
  void fix(Quality q);
  /// Automatic: from the kept tier, or from high when `measureAgain` (or nothing is kept).
  void automatic(bool measureAgain = false);
  bool isAutomatic() const { return automatic_; }
  Quality quality() const { return quality_; }

  /// One frame's cost (`workMs`, `intervalMs` as FrameTiming has them) at `now` seconds;
  /// returns the tier to draw the next frame with.
  Quality frame(double workMs, double intervalMs, double now);
  /// How many times the tier dropped in this run.
  int drops() const { return drops_; }

 private:
  void restart(double now);
  Options options_;
  double lateIntervalMs_ = 0;  // 0: frames are never late
  Quality quality_ = Quality::High;
  bool automatic_ = false;
  int drops_ = 0;
  double settleUntil_ = -1;  // frames before this are not counted; -1: restart at the next frame
  double windowStart_ = 0;
  std::deque<double> costs_;
};

}  // namespace ls::render
