#pragma once
// FpsLabel: frames per second, measured on unscaled time and shown as "FPS: 30" about once a
// second (at once on the first frame). While the game is paused (time scale 0.001 or less)
// nothing is counted and the label keeps its last text.
#include "ls/core/fields.hpp"
#include "ls/engine/handle.hpp"
#include "ls/engine/object.hpp"
#include "ls/uikit/label.hpp"

namespace longshot {

class FpsLabel : public ls::Component {
 public:
  /// The last measure, rounded half to even; -1 before the first.
  int FPS = -1;
  int frameCount = 0;
  float timeCount = 0.f;  // unscaled seconds
  ls::Ref<ls::ui::Label> label;
  LS_FIELDS(FpsLabel, label)

  void onFrame() override;
};

}  // namespace longshot
