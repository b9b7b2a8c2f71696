#pragma once
// What the runner is shown of the way: RouteCue, on the level's finish, works out each few
// frames the way from the player's body to it over the navigation mesh, and gives the direction
// to go in now (towards a point `lookAhead` units along that way, so that it turns before a
// corner, not at it) and how far the finish still is along the way. The runner screen turns its
// arrow and writes its distance from these. CoverSpot marks a place behind a cover where the
// computer sniper cannot see a runner: the level draws a marker there, and what a player sees of
// the markers is what a player knows of the covers.
//
// Both are content: neither takes part in a battle's rules, and a level without them only shows
// no cue.
#include <optional>

#include "ls/core/fields.hpp"
#include "ls/engine/handle.hpp"
#include "ls/engine/math.hpp"
#include "ls/engine/object.hpp"

namespace longshot {

class RouteCue final : public ls::Component {
 public:
  /// How far along the way the cue points (units).
  float lookAhead = 6.f;
  /// Seconds between two searches of the way (the body moves about 2 units in 0.4 s).
  float refresh = 0.4f;
  LS_FIELDS(RouteCue, lookAhead, refresh)

  /// The cue of the loaded level, or nullptr.
  static RouteCue* Instance();

  /// The way as last worked out: a horizontal unit direction and the length of the way, while
  /// there is a player's body and a way from it.
  struct Way {
    ls::Vec3 direction;
    float distance = 0;
  };
  const std::optional<Way>& way() const { return way_; }
  /// Works the way out again now (the next frame's refresh counts from here).
  void Update();

  void onEnable() override;
  void onFrame() override;

 private:
  std::optional<Way> way_;
  float untilRefresh_ = 0;
  static inline ls::Ref<RouteCue> instance_;
};

/// A place behind a cover, out of the computer sniper's sight (level content).
class CoverSpot final : public ls::Component {
 public:
  /// Half the width of the sheltered place across the way (units).
  float radius = 1.2f;
  LS_FIELDS(CoverSpot, radius)
};

}  // namespace longshot
