#pragma once
// The game UI's entry point: registration of its component types and the methods content
// files may bind to buttons. Call once after the UI toolkit's own registration.
//
// Layout of the UI in a scene (see the README for which objects survive scene loads):
//   "GUI" template       GUIManager, the HUD camera, the UI root, the screen container with the
//                        ScreenManager; kept across loads by its managers
//   "PopupRoot" template the scene's popup camera and PopupManager; goes with its scene
#include "ls/ui/gadget_panels.hpp"
#include "ls/ui/gui_manager.hpp"
#include "ls/ui/network_object.hpp"
#include "ls/ui/popup_base.hpp"
#include "ls/ui/popup_confirm.hpp"
#include "ls/ui/popup_ket_qua.hpp"
#include "ls/ui/popup_manager.hpp"
#include "ls/ui/popup_network_error.hpp"
#include "ls/ui/popup_network_loading.hpp"
#include "ls/ui/popup_system_notify.hpp"
#include "ls/ui/popup_tooltip.hpp"
#include "ls/ui/popup_yes_no.hpp"
#include "ls/ui/screen_manager.hpp"
#include "ls/ui/widgets.hpp"

namespace longshot {

/// Registers ScreenManager, the HUD panels, PopupManager, the popup kinds, GUIManager and the small
/// widgets, with the button methods of the popups ("PopupKetQua.ButtonOK", ...) and of the GUI
/// manager, and the sound manager's types they play through (registerSoundComponents).
void registerUiComponents();

}  // namespace longshot
