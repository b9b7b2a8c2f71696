/*
 * Two network-registered panels that each publish themselves through an instance pointer on
 * creation; one of them also switches between tween triggers, playing the previous one backwards
 * before the new one forwards.
 */
#include "ls/ui/gadget_panels.hpp"

#include "ls/engine/assert.hpp"

namespace longshot {

void GadgetPanelBot::onCreate() {
  NetworkObject::onCreate();
  instance = this;
}

void GadgetPanelBot::Play(int index) {
  LS_ASSERT(index >= 0 && index < static_cast<int>(listPlayTween.size()),
            "GadgetPanelBot::Play: no such trigger");
  // Asking for the current trigger again does nothing, so its tween is not restarted.
  if (index == currentTween) return;
  if (currentTween >= 0 && currentTween < static_cast<int>(listPlayTween.size()))
    if (ls::ui::PlayTween* before = listPlayTween[static_cast<size_t>(currentTween)].get())
      before->play(false);
  currentTween = index;
  if (ls::ui::PlayTween* now = listPlayTween[static_cast<size_t>(index)].get()) now->play(true);
}

void GadgetPanelTop::onCreate() {
  NetworkObject::onCreate();
  Instance = this;
}

}  // namespace longshot
