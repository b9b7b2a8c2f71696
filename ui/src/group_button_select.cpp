// GroupButtonSelect and TweenGroup.
#include "ls/ui/group_button_select.hpp"

namespace longshot {

// Makes this the selected button of its group. Selected siblings are unselected first, so that an
// object, label or sprite they share with this button ends in the selected state.
void GroupButtonSelect::Select() {
  if (ls::SceneObject* root = rootButtons.get())
    for (ls::SceneObject* child : root->children()) {
      if (child == &object()) continue;
      // Only direct children of the root are looked at, and those without this component are
      // passed over.
      GroupButtonSelect* other = child->getComponent<GroupButtonSelect>();
      if (other && other->isSelecting) other->Unselect();
    }
  for (auto& s : selectedSprites)
    if (ls::ui::Sprite* sp = s.get()) sp->setEnabled(true);
  if (turnObjectOnWhenSelect)
    for (auto& o : selectObjects)
      if (ls::SceneObject* obj = o.get()) obj->setActive(true);
  for (auto& l : colorLabels)
    if (ls::ui::Label* lb = l.get()) lb->color = selectedTextColor;
  for (auto& t : tweens)
    if (ls::ui::Tween* tw = t.get()) tw->playForward();
  for (auto& a : selectActions) a.execute();
  // Set last, so the actions above still see the previous state; Unselect does likewise with its
  // own actions.
  isSelecting = true;
}

// Hides selectObjects whether or not turnObjectOnWhenSelect is set; that flag governs only the
// switching on.
void GroupButtonSelect::Unselect() {
  for (auto& s : selectedSprites)
    if (ls::ui::Sprite* sp = s.get()) sp->setEnabled(false);
  for (auto& o : selectObjects)
    if (ls::SceneObject* obj = o.get()) obj->setActive(false);
  for (auto& l : colorLabels)
    if (ls::ui::Label* lb = l.get()) lb->color = unselectedTextColor;
  for (auto& t : tweens)
    if (ls::ui::Tween* tw = t.get()) tw->playReverse();
  for (auto& a : unselectActions) a.execute();
  isSelecting = false;
}

void TweenGroup::PlayForward() {
  for (auto& t : tweens)
    if (ls::ui::Tween* tw = t.get()) {
      // Forward first, so that the reset goes to the forward start (0) even for a tween last
      // played backwards.
      tw->playForward();
      tw->resetToBeginning();
    }
}

// Has no reset, unlike PlayForward, so each tween runs back from where it stands.
void TweenGroup::PlayReverse() {
  for (auto& t : tweens)
    if (ls::ui::Tween* tw = t.get()) tw->playReverse();
}

}  // namespace longshot
