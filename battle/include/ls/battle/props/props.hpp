#pragma once
// Registration of the level props for content files: PlayTimeline, CameraMovement,
// PingPongTimer, ShowInRole, DisableOnTouch, TimeScaleSlider, testRunner, testRandomPoint, and the
// operations content binds (PlayTimeline's four, CameraMovement.Init is code-only,
// TimeScaleSlider's UpdateTimeScale and ResetTimeScale).
namespace longshot {
/// Idempotent; needs the UI toolkit's types registered first (ls::ui::registerComponents).
void registerPropComponents();
}  // namespace longshot
