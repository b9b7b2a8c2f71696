// The popup stack: placement and depths, the HUD rule, the back key, hiding and showing.
#include "ls/ui/popup_manager.hpp"

#include <algorithm>

#include "ls/engine/input.hpp"
#include "ls/ui/gui_manager.hpp"
#include "ls/ui/popup_base.hpp"
#include "ls/ui/screen_manager.hpp"
#include "ls/uikit/widget.hpp"

namespace longshot {

namespace {
// Panels with these names do not count towards the top depth in Add, so new popups are not raised
// above them on their account. BringToTop skips only the first name.
bool excludedByAdd(const ls::ui::Panel& p) {
  const std::string& n = p.object().name();
  return n.find("SystemNotify") != std::string::npos || n.find("PauseBattle") != std::string::npos;
}
bool excludedByBringToTop(const ls::ui::Panel& p) {
  return p.object().name().find("SystemNotify") != std::string::npos;
}
}  // namespace

// Finds the manager on first use and keeps it. While none exists the search is repeated on each
// call, and callers must expect null. A missing popup camera is taken from the manager's parents.
PopupManager* PopupManager::instance() {
  if (!_instance) {
    PopupManager* found = ls::findComponent<PopupManager>();
    _instance = ls::Ref<PopupManager>(found);
    if (found && !found->camPopup) found->camPopup = found->object().getComponentInParent<ls::Camera>();
  }
  return _instance.get();
}

void PopupManager::onCreate() {
  // Popups left in the scene file are not part of any stack.
  std::vector<ls::SceneObject*> children = object().children();
  for (ls::SceneObject* c : children) ls::destroy(*c);
  listCurrentPopup.clear();
}

// Popups can be destroyed without RemovePopup, which leaves empty references. Methods that read
// the top entry or test for emptiness call this first.
void PopupManager::prune() {
  std::erase_if(listCurrentPopup, [](const ls::Ref<PopupBase>& p) { return !p; });
}

// Places an object above the panels already under the manager. If the highest depth is 14, new
// panels of depth 0 and 3 become 15 and 18, so their order among themselves is kept. With nothing
// there the base is 10.
void PopupManager::Add(ls::SceneObject& obj, ls::Vec3 position, bool addToList) {
  int maxDepth = 10, maxOrder = 0;
  // Measured before the object gets its parent, or its own panels would raise the maximum.
  for (const ls::ui::Panel* p : object().getComponentsInChildren<ls::ui::Panel>(true)) {
    if (excludedByAdd(*p)) continue;
    maxDepth = std::max(maxDepth, p->depth);
    maxOrder = std::max(maxOrder, p->sortingOrder);
  }
  obj.setParent(&object(), false);
  obj.setLocalPosition({position.x, position.y, 0});
  for (ls::ui::Panel* p : obj.getComponentsInChildren<ls::ui::Panel>(true)) {
    p->depth = maxDepth + p->depth + 1;
    // Sorting orders are touched only when some counted panel already has one above 0; otherwise
    // depth alone decides.
    if (maxOrder != 0) {
      p->sortingOrder = maxOrder + p->sortingOrder + 1;
      p->useSortingOrder = true;
    }
  }
  if (addToList)
    if (PopupBase* popup = obj.getComponent<PopupBase>()) listCurrentPopup.emplace_back(popup);
}

// Does nothing for a popup already on the stack, so it is neither listed twice nor raised again.
void PopupManager::AddToCurrent(PopupBase& popup) {
  prune();
  if (std::find(listCurrentPopup.begin(), listCurrentPopup.end(), &popup) == listCurrentPopup.end())
    Add(popup.object(), {}, true);
}

// Changes depths only. The stack order stays as it was, so IsOnTop and the back key still follow
// the order of adding.
void PopupManager::BringToTop(ls::SceneObject& obj) {
  int maxDepth = 10;
  for (const ls::ui::Panel* p : object().getComponentsInChildren<ls::ui::Panel>(true))
    if (!excludedByBringToTop(*p)) maxDepth = std::max(maxDepth, p->depth);
  for (ls::ui::Panel* p : obj.getComponentsInChildren<ls::ui::Panel>(true))
    p->depth = maxDepth + p->depth + 1;
}

bool PopupManager::IsPopupMenuShowing() {
  prune();
  return !listCurrentPopup.empty();
}

bool PopupManager::IsOnTop(const PopupBase* popup) {
  if (!popup) return false;
  prune();
  return !listCurrentPopup.empty() && listCurrentPopup.back().get() == popup;
}

// Removes the entry but does not destroy the object; null and unlisted popups are ignored.
void PopupManager::RemovePopup(const PopupBase* popup) {
  if (!popup) return;
  auto it = std::find(listCurrentPopup.begin(), listCurrentPopup.end(), popup);
  if (it != listCurrentPopup.end()) listCurrentPopup.erase(it);
}

void PopupManager::CallBackOnBackButtonClick() {
  prune();
  if (listCurrentPopup.empty()) return;
  PopupBase* top = listCurrentPopup.back().get();
  // A hidden top popup swallows the key; it is not passed to the popup beneath.
  if (!top->object().activeInHierarchy()) return;
  top->OnBackBtnClick();
}

// Destroys every child of the manager, including objects added without being listed, but does
// nothing at all when the stack is empty.
void PopupManager::RemoveAllPopup() {
  prune();
  if (listCurrentPopup.empty()) return;
  std::vector<ls::SceneObject*> children = object().children();
  for (ls::SceneObject* c : children) ls::destroy(*c);
  listCurrentPopup.clear();
}

// Hidden popups stay on the stack, so IsPopupMenuShowing still reports them. Those already
// inactive are not remembered, so ShowAllPreviousPopup does not reveal them, and a repeated call
// records none twice.
void PopupManager::HideAllPreviousPopup() {
  prune();
  for (const auto& p : listCurrentPopup) {
    if (!p->object().activeInHierarchy()) continue;
    showingPopups.push_back(p);
    p->object().setActive(false);
  }
}

void PopupManager::ShowAllPreviousPopup() {
  // A popup destroyed while hidden is skipped.
  for (const auto& p : showingPopups)
    if (PopupBase* popup = p.get()) popup->object().setActive(true);
  showingPopups.clear();
}

ls::Camera* PopupManager::hudCameraForRule() const {
  if (ls::Camera* c = cameraHUD.get()) return c;
  GUIManager* gui = GUIManager::Instance.get();
  return gui ? gui->HudCamera() : nullptr;
}

void PopupManager::HideCameraHUDWhenOpenPopup() {
  if (!hideHUDWhileShowingPopup) return;
  // Runs each frame through onFrame, so while the rule is on it overrides any other switching of
  // this camera.
  if (ls::Camera* hud = hudCameraForRule()) hud->setEnabled(!IsPopupMenuShowing());
}

void PopupManager::onFrame() {
  HideCameraHUDWhenOpenPopup();
  if (!ls::input::keyDown(ls::Key::Back)) return;
  // Without this, a reference to a destroyed popup would keep the key from reaching the screen
  // below.
  prune();
  if (!listCurrentPopup.empty()) {
    CallBackOnBackButtonClick();
  } else if (ScreenManager* screens = ScreenManager::instance.get()) {
    // No popup to close: the screen shown takes it, once (only screens with a way back act).
    if (ScreenBase* s = screens->GetScreen(screens->CurrentScreen(), false)) s->OnBackKey();
  }
}

}  // namespace longshot
