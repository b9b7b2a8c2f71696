#include "sounds.hpp"

#include "ls/sound/sound_manager.hpp"

namespace longshot::detail {

void playPopupSound(PopupSound sound) {
  // With no manager (a scene without one, tests) there is nothing to play.
  SoundManager* manager = SoundManager::Instance();
  if (!manager) return;
  manager->PlayButtonSound(sound == PopupSound::OpenOtherPopup ? ButtonSound::OpenOtherPopup
                                                               : ButtonSound::ClosePopup);
}

}  // namespace longshot::detail
