#pragma once
// GUIManager: the root of the user interface for the whole run, and GUICommon.
//
// At creation the first manager becomes Instance and is kept across scene loads; a second one
// (arriving with a reloaded scene) deactivates and destroys its own object. Before its first
// frame it turns vertical sync off and applies two rules once:
//   resolution  a screen taller than 1080 pixels renders at (W × 1080 / H, 1080), integer
//               arithmetic truncated; smaller screens keep their size
//   notch       portrait orientations are forbidden and landscape-left allowed; a safe area
//               narrower than the screen means a cut-out at one side: landscape-right is then
//               forbidden (the cut-out cannot turn to the other side) and IsNotchScreen is true
//
// UI layers of the hit tests: "UI" (screens and HUD), "GUIPopup" (popups), "LoadingScreen".
//
// The popup camera belongs to each scene (with its popup manager): PopupCamera() falls back to
// the scene popup manager's camera once the one set here has gone with its scene.
#include <string_view>

#include "ls/core/fields.hpp"
#include "ls/engine/camera.hpp"
#include "ls/engine/handle.hpp"
#include "ls/engine/object.hpp"
#include "ls/uikit/scroll.hpp"
#include "ls/uikit/sprite.hpp"
#include "ls/uikit/widget.hpp"

namespace longshot {

class GUIManager : public ls::Component {
 public:
  static inline ls::Ref<GUIManager> Instance;

  ls::Ref<ls::Camera> hudCamera;
  ls::Ref<ls::Camera> popupCamera;
  /// A frames-per-second display, hidden until the game root has loaded its configuration.
  ls::Ref<ls::SceneObject> FPSCounter;
  bool isNotchScreen = false;
  /// The widget spanning the whole UI: its size is the UI's reference size in UI units.
  ls::Ref<ls::ui::Widget> screenResolution;
  LS_FIELDS(GUIManager, hudCamera, popupCamera, FPSCounter, screenResolution)

  ls::Camera* HudCamera() const { return hudCamera.get(); }
  ls::Camera* PopupCamera() const;
  bool IsNotchScreen() const { return isNotchScreen; }

  /// Lower the rendering resolution to a height of 1080, 540 or 270 pixels (never raise it) and
  /// tell the new size in a confirmation ("Width1200 Height 540").
  void OnNormalClick() { lowerResolution(1080); }
  void OnHalfClick() { lowerResolution(540); }
  void OnQuaterClick() { lowerResolution(270); }

  /// Whether the HUD camera's ray through `mousePos` (pixels) hits a UI element.
  bool HasUIElementAtMousePos(ls::Vec2 mousePos) const;
  /// Whether `cam`'s ray through `mousePos` hits a collider on "UI", "GUIPopup" or
  /// "LoadingScreen" within 1000 units.
  static bool HasElementAtMousePos(const ls::Camera* cam, ls::Vec2 mousePos);
  /// Whether any enabled camera's ray through the pointer hits "UI" or "GUIPopup" within 100.
  static bool CheckGUIRaycast();
  /// The HUD point over a world point: false and (0, 0, 0) when a camera is missing or the
  /// point is not strictly inside `main`'s view and in front of it.
  static bool GetUIElementPosition(const ls::Camera* main, const ls::Camera* hud, ls::Vec3 worldPosition,
                                   ls::Vec3& result);
  /// The same with the main camera and the manager's HUD camera.
  static bool GetUIElementPosition(ls::Vec3 worldPosition, ls::Vec3& result);

  void TurnOnHudCamera();
  void TurnOffHudCamera();
  /// Sets a sprite, and when its object has a button, every state of the button to it.
  static void SetSprite(ls::ui::Sprite* spr, std::string_view sprName);

  void ProcessResolution();
  void ProcessNotchScreen();

  void onCreate() override;
  void onStart() override;

 private:
  void lowerResolution(int target);
};

namespace GUICommon {
/// Moves a scroll view by `pos` (UI units) along its movement kind; springs its panel there
/// instead when `spring` is set on a momentum-and-spring view; then keeps the content within
/// the panel if the view restricts it. Nothing for a missing view.
void ScrollViewMove(ls::ui::ScrollView* scroll, ls::Vec3 pos, bool spring);
}  // namespace GUICommon

}  // namespace longshot
