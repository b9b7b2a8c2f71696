#pragma once
// GroupButtonSelect: one button of a group in which one button is selected at a time; the
// buttons are the children of rootButtons, each with its own GroupButtonSelect. TweenGroup: a
// set of tweens played together.
//
// Select(): unselects every other selected button of the group (children without the component
// are skipped), then enables the selected sprites, shows selectObjects (when
// turnObjectOnWhenSelect), colours the labels, plays the tweens forward and runs selectActions.
// Selecting a selected button does all of it again. Unselect() undoes each step and hides
// selectObjects whatever turnObjectOnWhenSelect says.
#include <vector>

#include "ls/core/fields.hpp"
#include "ls/engine/handle.hpp"
#include "ls/engine/math.hpp"
#include "ls/engine/object.hpp"
#include "ls/uikit/callbacks.hpp"
#include "ls/uikit/label.hpp"
#include "ls/uikit/sprite.hpp"
#include "ls/uikit/tween.hpp"

namespace longshot {

class GroupButtonSelect : public ls::Component {
 public:
  ls::Ref<ls::SceneObject> rootButtons;
  /// Played forward on selection, backwards on unselection.
  std::vector<ls::Ref<ls::ui::Tween>> tweens;
  /// Enabled only while selected.
  std::vector<ls::Ref<ls::ui::Sprite>> selectedSprites;
  std::vector<ls::Ref<ls::SceneObject>> selectObjects;
  std::vector<ls::Ref<ls::ui::Label>> colorLabels;
  ls::Color selectedTextColor = ls::Color::white();
  ls::Color unselectedTextColor = ls::Color::white();
  bool turnObjectOnWhenSelect = true;
  bool isSelecting = false;
  std::vector<ls::ui::CallbackList> selectActions;
  std::vector<ls::ui::CallbackList> unselectActions;
  LS_FIELDS(GroupButtonSelect, rootButtons, tweens, selectedSprites, selectObjects, colorLabels,
            selectedTextColor, unselectedTextColor, turnObjectOnWhenSelect, isSelecting, selectActions,
            unselectActions)

  void Select();
  void Unselect();
};

/// Tweens configured together in a template.
struct TweenGroup {
  std::vector<ls::Ref<ls::ui::Tween>> tweens;
  LS_FIELDS(TweenGroup, tweens)

  /// Each tween from its start, forward.
  void PlayForward();
  /// Each tween backwards from where it stands.
  void PlayReverse();
};

}  // namespace longshot
