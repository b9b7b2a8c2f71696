#pragma once
// The popups' button sounds, in one place: they go through the game's sound manager.
namespace longshot::detail {

enum class PopupSound { OpenOtherPopup, ClosePopup };

/// Plays the button sound when a sound manager exists; nothing otherwise.
void playPopupSound(PopupSound sound);

}  // namespace longshot::detail
