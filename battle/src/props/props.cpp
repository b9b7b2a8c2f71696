#include "ls/battle/props/props.hpp"

#include "ls/battle/props/camera_movement.hpp"
#include "ls/battle/props/disable_on_touch.hpp"
#include "ls/battle/props/ping_pong_timer.hpp"
#include "ls/battle/props/play_timeline.hpp"
#include "ls/battle/props/show_in_role.hpp"
#include "ls/battle/props/test_behaviours.hpp"
#include "ls/battle/props/time_scale_slider.hpp"
#include "ls/engine/content.hpp"
#include "ls/uikit/callbacks.hpp"

namespace longshot {

void registerPropComponents() {
  ls::registerComponent<PlayTimeline>("PlayTimeline");
  ls::ui::registerMethod<PlayTimeline>("playAnim", &PlayTimeline::playAnim);
  ls::ui::registerMethod<PlayTimeline>("stopAnim", &PlayTimeline::stopAnim);
  ls::ui::registerMethod<PlayTimeline>("SetOpenBridge", &PlayTimeline::SetOpenBridge);
  ls::ui::registerMethod<PlayTimeline>("SetCloseBridge", &PlayTimeline::SetCloseBridge);
  ls::registerComponent<CameraMovement>("CameraMovement");
  ls::registerComponent<PingPongTimer>("PingPongTimer");
  ls::registerComponent<ShowInRole>("ShowInRole");
  ls::registerComponent<DisableOnTouch>("DisableOnTouch");
  ls::registerComponent<TimeScaleSlider>("TimeScaleSlider");
  ls::ui::registerMethod<TimeScaleSlider>("UpdateTimeScale", &TimeScaleSlider::UpdateTimeScale);
  ls::ui::registerMethod<TimeScaleSlider>("ResetTimeScale", &TimeScaleSlider::ResetTimeScale);
  ls::registerComponent<testRunner>("testRunner");
  ls::registerComponent<testRandomPoint>("testRandomPoint");
}

}  // namespace longshot
