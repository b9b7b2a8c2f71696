#pragma once
// PlayTimeline: plays the level's timeline (the timeline player on the same object) and puts
// the bridge at its open or closed position. The operations are bound by the level's content
// (callback lists), so they are registered as callable methods.
//
// The level's bridge timeline lowers the bridge into its closed position once, at the start of
// a battle. The navigation mesh treats the bridge as always walkable in that position: no
// runner can reach the crossing before the bridge is down, and rebuilding the mesh when it
// moves would cost far more than a frame.
#include "ls/anim/timeline.hpp"
#include "ls/core/fields.hpp"
#include "ls/engine/handle.hpp"
#include "ls/engine/math.hpp"
#include "ls/engine/object.hpp"

namespace longshot {

class PlayTimeline final : public ls::Component {
 public:
  /// No behaviour reads it.
  bool isOpen = false;
  /// World points of the bridge when open and when closed.
  ls::Vec3 openPos;
  ls::Vec3 closePos;
  ls::Ref<ls::SceneObject> bridge;
  LS_FIELDS(PlayTimeline, isOpen, openPos, closePos, bridge)

  /// The timeline player on the same object, found before the first frame.
  ls::Ref<ls::anim::TimelinePlayer> director;

  void onStart() override;
  /// Plays / stops the timeline (nothing without a timeline player).
  void playAnim();
  void stopAnim();
  /// Puts `bridge` at the world position openPos / closePos (nothing without a bridge).
  void SetOpenBridge();
  void SetCloseBridge();
};

}  // namespace longshot
