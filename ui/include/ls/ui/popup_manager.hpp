#pragma once
// PopupManager: the one object of a scene under which every popup is placed.
//
// It keeps the stack of open popups (oldest first, top last), lifts the panels of each new popup
// above every panel already under it, keeps the HUD camera off while any popup is open and turns
// the back key into the back action of the top popup.
//
// Every frame:
//   1. the HUD rule: with hideHUDWhileShowingPopup, the HUD camera is enabled exactly when the
//      stack is empty (so it overrides any other switching of that camera from the next frame);
//   2. the back key (Escape; a phone's back button arrives as the same key): one press asks the
//      top popup once, and only when its object is active in the hierarchy. With no popup open
//      it goes to the current screen's OnBackKey, which does nothing except on screens with a
//      way back (the runs screen). Nothing else in the game reads the back key.
//
// Popup depths (Add): every panel under the manager (inactive ones included, those of `obj` too
// when it is already a child) is looked at; the highest depth above 10 and the highest sorting
// order above 0 count, except on panels whose object's name contains "SystemNotify" or
// "PauseBattle". Each panel of `obj` then gets depth = max + its own + 1, and, only when the
// highest sorting order is not 0, sorting order = max + its own + 1 with sorting orders on.
// BringToTop raises depths the same way, skipping only "SystemNotify" panels.
//
// The HUD camera: `cameraHUD` when the scene sets it, otherwise the GUI manager's HUD camera,
// which outlives the scene (looked up each frame, so a popup manager of any scene switches the
// one HUD camera that is alive).
//
// Entries of popups destroyed without being unlinked (a plain destroy of their object) read as
// empty and are dropped from the stack before it is used.
#include <vector>

#include "ls/core/fields.hpp"
#include "ls/engine/camera.hpp"
#include "ls/engine/handle.hpp"
#include "ls/engine/object.hpp"

namespace longshot {

class PopupBase;

class PopupManager : public ls::Component {
 public:
  /// Camera that draws the popups; filled at the first lookup when the scene leaves it empty.
  ls::Ref<ls::Camera> camPopup;
  /// Camera that draws the HUD (see above for when it is empty).
  ls::Ref<ls::Camera> cameraHUD;
  /// The popup stack, oldest first, top last.
  std::vector<ls::Ref<PopupBase>> listCurrentPopup;
  bool hideHUDWhileShowingPopup = true;
  /// Popups hidden by HideAllPreviousPopup, shown again by ShowAllPreviousPopup.
  std::vector<ls::Ref<PopupBase>> showingPopups;
  LS_FIELDS(PopupManager, camPopup, cameraHUD, hideHUDWhileShowingPopup)

  /// The scene's popup manager: the first active one found (then cached), or nullptr.
  static PopupManager* instance();

  void Add(ls::SceneObject& obj, ls::Vec3 position, bool addToList);
  /// Add(popup's object, zero, true) unless the popup is in the stack already.
  void AddToCurrent(PopupBase& popup);
  void BringToTop(ls::SceneObject& obj);
  bool IsPopupMenuShowing();
  bool IsOnTop(const PopupBase* popup);
  /// Removes the popup from the stack; its object is left alone.
  void RemovePopup(const PopupBase* popup);
  void CallBackOnBackButtonClick();
  void RemoveFrontPopup() { CallBackOnBackButtonClick(); }
  /// With a non-empty stack: destroys every child of the manager (the notification too), then
  /// empties the stack. With an empty stack: nothing.
  void RemoveAllPopup();
  void HideAllPreviousPopup();
  void ShowAllPreviousPopup();
  void HideCameraHUDWhenOpenPopup();
  /// The camera the HUD rule switches (see above), or nullptr.
  ls::Camera* hudCameraForRule() const;

  void onCreate() override;
  void onFrame() override;

 private:
  void prune();
  static inline ls::Ref<PopupManager> _instance;
};

}  // namespace longshot
