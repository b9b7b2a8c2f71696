#pragma once
// NewcomerBot: plays the runner role as a person new to the game would, from what the runner
// screen shows and nothing else: the route cue's arrow, the sniper's warning, and the cover
// markers in the follow camera's view. It knows nothing of the level's cover list or of the
// sniper's sight lines. Its thumb is on the joystick (JoystickThumb), it answers what it saw a
// reaction time ago (a person's quarter of a second), and its thumb strays from where it means
// to go by a slowly wandering angle.
//
// How it plays (Heed::Warnings):
//   it runs where the arrow points, from one cover marker ahead on the way to the next;
//   when the warning shows, it picks the nearest cover marker in view that lies within reach
//   and not behind it, runs there and stops on it;
//   on the marker it waits while the sniper's aim runs; once the warning says the sniper holds
//   its shot (it fires the moment it sees the runner again, so waiting gains nothing) it goes
//   after a moment's nerve, and draws the shot as it comes out.
// Heed::CueOnly follows the arrow and ignores the warning: the measure of what the warnings are
// worth.
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "ls/battle/battle_screens.hpp"
#include "ls/bots/joystick_thumb.hpp"
#include "ls/engine/input.hpp"
#include "ls/engine/math.hpp"
#include "ls/engine/object.hpp"

namespace longshot {

class NewcomerBot final : public ls::Component {
 public:
  enum class Heed { Warnings, CueOnly };
  Heed heed = Heed::Warnings;
  std::shared_ptr<ls::ScriptedInput> pointer;
  /// Seconds from what the screen shows to the thumb's answer.
  float reaction = 0.25f;
  /// How far the thumb strays at most (degrees), and how fast its error wanders (per second).
  float stray = 14.f;
  float strayRate = 1.5f;
  /// A cover marker is worth running to when it is this near (units), and seen.
  float coverReach = 14.f;
  /// Going from cover to cover: the next marker ahead is taken when this near (units).
  float hopReach = 22.f;
  /// Seconds it waits on a marker once the sniper holds its shot: drawn in [patienceMin,
  /// patienceMax].
  float patienceMin = 0.2f;
  float patienceMax = 0.8f;

  /// Stops it made at cover markers, for reports.
  int CoverStops() const { return stops_; }

  void onFrame() override;

 private:
  /// What the screen showed at one moment.
  struct Seen {
    float time = 0;
    RunnerScreen::Shown hud;
    /// Cover markers in view (world points where they lie).
    std::vector<ls::Vec3> covers;
  };
  Seen Look() const;
  /// What the screen showed a reaction time ago (the oldest kept look before that).
  const Seen* Recall() const;
  void Run(ls::Vec2 screen);
  void RunTowards(ls::Vec3 world);
  /// The marker to run to: fleeing the sniper's aim, the nearest one not behind; otherwise the
  /// next one ahead on the way.
  std::optional<ls::Vec3> PickCover(const Seen& seen, bool fleeing) const;

  enum class Mode { Follow, ToCover, AtCover };
  Mode mode_ = Mode::Follow;
  std::deque<Seen> looks_;
  JoystickThumb thumb_;
  ls::Vec3 cover_;
  std::vector<ls::Vec3> used_;
  float patience_ = 0;
  float coverTime_ = 0;  // seconds left to reach the cover before giving it up
  float strayNow_ = 0;
  int stops_ = 0;
};

}  // namespace longshot
