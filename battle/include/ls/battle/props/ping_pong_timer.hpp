#pragma once
// PingPongTimer: pulses a scale tween on a fixed cycle. Each cycle of TIMER seconds the tween
// runs for the first pingDuration seconds and is switched off for the rest (with the defaults:
// on 4 s out of every 7 s). Times are scaled game time.
#include "ls/core/fields.hpp"
#include "ls/engine/handle.hpp"
#include "ls/engine/object.hpp"
#include "ls/uikit/tween.hpp"

namespace longshot {

class PingPongTimer final : public ls::Component {
 public:
  /// Cycle length, seconds.
  float TIMER = 7.0f;
  /// Active part of the cycle, seconds.
  float pingDuration = 4.0f;
  /// Elapsed times: since the cycle began (switching off), and towards the next cycle.
  float timeCyc = 0.f;
  float timeCyc2 = 0.f;
  /// The pulsed tween; empty: the scale tween on this object, found before the first frame.
  ls::Ref<ls::ui::TweenScale> tw;
  LS_FIELDS(PingPongTimer, TIMER, pingDuration, tw)

  void onStart() override;
  void onFrame() override;
};

}  // namespace longshot
