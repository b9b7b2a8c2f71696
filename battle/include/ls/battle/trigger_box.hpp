#pragma once
// TriggerBox: a trigger volume that runs event lists after a delay and, when a runner body
// enters it, finishes the battle: the body stops (a stop is recorded), the result opens
// ("VICTORY" for the runner, "DEFEAT" for the sniper), the event is logged and the battle ends
// (a runner's finished run is uploaded). Nothing happens once the battle is over.
//
// With TriggerOnce each event list runs at most once: the enter list on the first entry, the
// exit list on the first exit. The finish does not depend on it: the first runner body that
// enters always finishes the battle.
#include "ls/core/fields.hpp"
#include "ls/engine/handle.hpp"
#include "ls/engine/object.hpp"
#include "ls/physics/collider.hpp"
#include "ls/uikit/callbacks.hpp"

namespace longshot {

class TriggerBox final : public ls::Component {
 public:
  bool IsActive = true;
  bool TriggerOnce = true;
  /// Seconds of game time before an event list runs.
  float Delay = 0;
  ls::ui::CallbackList OnTriggerEnterEvent;
  ls::ui::CallbackList OnTriggerExitEvent;
  LS_FIELDS(TriggerBox, IsActive, TriggerOnce, Delay, OnTriggerEnterEvent, OnTriggerExitEvent)

  bool _triggerEnter = false;
  bool _triggerExit = false;

  /// The box collider on this object (looked up on first use).
  ls::BoxCollider* MyCollider();

  void SetEnable();
  void SetDisable();

  void onCreate() override;
  void onStart() override;
  void onTriggerEnter(ls::Collider& other) override;
  void onTriggerExit(ls::Collider& other) override;

 private:
  ls::Ref<ls::BoxCollider> mCollider;
};

/// Marks the end zone to which a replayed runner walks when its record runs out.
class GreenZone final : public ls::Component {
 public:
  bool endZone = false;
  LS_FIELDS(GreenZone, endZone)
};

}  // namespace longshot
