// The GUI manager: resolution and notch rules, UI hit tests, world-to-HUD points; GUICommon.
#include "ls/ui/gui_manager.hpp"

#include <string>

#include "ls/engine/input.hpp"
#include "ls/engine/layers.hpp"
#include "ls/engine/runtime.hpp"
#include "ls/engine/screen.hpp"
#include "ls/ui/popup_confirm.hpp"
#include "ls/ui/popup_manager.hpp"
#include "ls/uikit/controls.hpp"
#include "ls/uikit/events.hpp"

namespace longshot {

// Keeps one manager across scene loads. When a scene brings another while the first is alive, the
// newcomer hides its counter, destroys itself and leaves Instance untouched.
void GUIManager::onCreate() {
  if (GUIManager* first = Instance.get(); first && first != this) {
    if (ls::SceneObject* fps = FPSCounter.get()) fps->setActive(false);
    object().setActive(false);
    ls::destroy(object());
    return;
  }
  Instance = this;
  ls::keepAcrossScenes(object());
  if (ls::SceneObject* fps = FPSCounter.get()) fps->setActive(false);
}

void GUIManager::onStart() {
  ls::application::setVsync(false);
  ProcessResolution();
  ProcessNotchScreen();
}

// The camera set on this manager wins; the popup manager's is the fallback, and null is returned
// when neither exists.
ls::Camera* GUIManager::PopupCamera() const {
  if (ls::Camera* c = popupCamera.get()) return c;
  PopupManager* m = PopupManager::instance();
  return m ? m->camPopup.get() : nullptr;
}

namespace {
/// Renders at (W × height / H, height), and keeps the safe area in step: it is given in pixels of
/// the rendered picture.
int32_t renderAtHeight(int32_t height) {
  // Size and safe area are both read before the resolution changes, since the scaling needs the
  // old values. Going from 2560 by 1440 to height 1080 gives width 1920 and k 0.75, so a safe area
  // starting at x 100 now starts at 75.
  const int32_t w = ls::screen::width(), h = ls::screen::height();
  // The product is taken in 64 bits, so it cannot overflow before the division.
  const int32_t nw = static_cast<int32_t>(int64_t(w) * height / h);
  const ls::Rect sa = ls::screen::safeArea();
  const float k = static_cast<float>(height) / static_cast<float>(h);
  ls::screen::setResolution(nw, height, true);
  ls::screen::setSafeArea({sa.x * k, sa.y * k, sa.width * k, sa.height * k});
  return nw;
}
}  // namespace

// Only ever scales down: pictures of 1080 lines or fewer keep their size.
void GUIManager::ProcessResolution() {
  if (ls::screen::height() > 1080) renderAtHeight(1080);
}

void GUIManager::ProcessNotchScreen() {
  ls::screen::setOrientationAllowed(ls::Orientation::Portrait, false);
  ls::screen::setOrientationAllowed(ls::Orientation::PortraitUpsideDown, false);
  ls::screen::setOrientationAllowed(ls::Orientation::LandscapeLeft, true);
  // A safe area narrower than the picture is taken as a notch, for example 2250 of 2340 pixels.
  const bool notch = ls::screen::safeArea().width < static_cast<float>(ls::screen::width());
  // With a notch only one landscape direction remains, so turning the device does not move the
  // notch to the other side of the layout.
  ls::screen::setOrientationAllowed(ls::Orientation::LandscapeRight, !notch);
  isNotchScreen = notch;
}

// Does nothing unless the picture is taller than the target. The popup reports the new size, with
// no action and the default button text.
void GUIManager::lowerResolution(int target) {
  if (ls::screen::height() <= target) return;
  const int32_t nw = renderAtHeight(target);
  PopupConfirm::Create("Width" + std::to_string(nw) + " Height " + std::to_string(target), {}, {});
}

bool GUIManager::HasUIElementAtMousePos(ls::Vec2 mousePos) const {
  return HasElementAtMousePos(hudCamera.get(), mousePos);
}

// Tests one camera against the three interface layers together, up to 1000 units away. A null
// camera counts as no hit.
bool GUIManager::HasElementAtMousePos(const ls::Camera* cam, ls::Vec2 mousePos) {
  if (!cam) return false;
  const ls::LayerMask layers = ls::LayerMask::layer(ls::layers::kUI) |
                               ls::LayerMask::layer(ls::layers::kGUIPopup) |
                               ls::LayerMask::layer(ls::layers::kLoadingScreen);
  return ls::ui::raycast(*cam, mousePos, layers, 1000.f).has_value();
}

// Tries every camera at the current pointer position, but with a reach of 100 units and without
// the loading screen layer, so its answer can differ from HasElementAtMousePos.
bool GUIManager::CheckGUIRaycast() {
  const ls::Vec2 p = ls::input::pointerPosition();
  for (const ls::Camera* cam : ls::Camera::allCameras()) {
    if (ls::ui::raycast(*cam, p, ls::LayerMask::layer(ls::layers::kUI), 100.f)) return true;
    if (ls::ui::raycast(*cam, p, ls::LayerMask::layer(ls::layers::kGUIPopup), 100.f)) return true;
  }
  return false;
}

// Carries a world point to the HUD by way of viewport coordinates, which the two cameras share. On
// failure the result is zero and false is returned, so callers can hide their marker.
bool GUIManager::GetUIElementPosition(const ls::Camera* main, const ls::Camera* hud, ls::Vec3 worldPosition,
                                      ls::Vec3& result) {
  result = ls::Vec3::zero();
  if (!main || !hud) return false;
  const ls::Vec3 vp = main->worldToViewportPoint(worldPosition);
  // The depth test is needed because a point behind the camera can also project into the 0 to 1
  // range. The edges themselves count as outside, and NaN fails too.
  if (!(vp.x > 0 && vp.x < 1 && vp.y > 0 && vp.y < 1 && vp.z > 0)) return false;
  result = hud->viewportToWorldPoint(vp);
  return true;
}

bool GUIManager::GetUIElementPosition(ls::Vec3 worldPosition, ls::Vec3& result) {
  GUIManager* m = Instance.get();
  return GetUIElementPosition(ls::Camera::main(), m ? m->HudCamera() : nullptr, worldPosition, result);
}

void GUIManager::TurnOnHudCamera() {
  if (ls::Camera* c = hudCamera.get()) c->setEnabled(true);
}

void GUIManager::TurnOffHudCamera() {
  if (ls::Camera* c = hudCamera.get()) c->setEnabled(false);
}

void GUIManager::SetSprite(ls::ui::Sprite* spr, std::string_view sprName) {
  if (!spr) return;
  spr->setSprite(sprName);
  // A button swaps sprites by state, so all four are replaced; otherwise the next hover or press
  // would bring back the old picture.
  if (ls::ui::Button* b = spr->object().getComponent<ls::ui::Button>()) {
    const std::string n(sprName);
    b->normalSprite = b->hoverSprite = b->pressedSprite = b->disabledSprite = n;
  }
}

// Turns a position in the content into a panel movement along the axes the view allows.
void GUICommon::ScrollViewMove(ls::ui::ScrollView* scroll, ls::Vec3 pos, bool spring) {
  if (!scroll) return;
  ls::Vec3 v;
  switch (scroll->movement) {
    case ls::ui::Movement::Horizontal:
      // Negated, because the content has to move left to bring a point on the right into view.
      v = {-pos.x, 0, 0};
      break;
    case ls::ui::Movement::Vertical:
      v = {0, -pos.y, 0};
      break;
    case ls::ui::Movement::Unrestricted:
      v = {-pos.x, -pos.y, 0};
      break;
    case ls::ui::Movement::Custom:
      v = {pos.x * scroll->customMovement.x, pos.y * scroll->customMovement.y, 0};
      break;
  }
  // The animated path needs both the view's own spring effect and the caller's consent; otherwise
  // the move is immediate.
  if (scroll->dragEffect == ls::ui::DragEffect::MomentumAndSpring && spring) {
    ls::ui::SpringPanel& sp = ls::ui::SpringPanel::begin(scroll->object(), v, 13.f);
    sp.strength = 8.f;
  } else {
    scroll->moveRelative(v);
  }
  if (scroll->restrictWithinPanel) scroll->restrictWithinBounds(true);
}

}  // namespace longshot
