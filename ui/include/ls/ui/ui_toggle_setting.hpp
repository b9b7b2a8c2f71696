#pragma once
// UIToggleSetting: an on/off setting shown by a toggle, a localized label ("on" / "off" by
// default) and a mark shown while off.
#include <string>

#include "ls/core/fields.hpp"
#include "ls/engine/handle.hpp"
#include "ls/engine/object.hpp"
#include "ls/uikit/controls.hpp"
#include "ls/uikit/label.hpp"

namespace longshot {

class UIToggleSetting : public ls::Component {
 public:
  /// Empty: the toggle on this object.
  ls::Ref<ls::ui::Toggle> Toggle;
  /// Empty: the first label on this object or below it.
  ls::Ref<ls::ui::Label> Label;
  /// Shown while the setting is off.
  ls::Ref<ls::SceneObject> CheckMarkOff;
  std::string activeKey = "on";
  std::string deActiveKey = "off";
  /// The label's text is never changed.
  bool KeepLabel = false;
  LS_FIELDS(UIToggleSetting, Toggle, Label, CheckMarkOff, activeKey, deActiveKey, KeepLabel)

  /// Shows the setting as on or off: the toggle's value (its change list runs when it changes),
  /// the label's text, the off mark.
  void SetOnOf(bool isOn);
};

}  // namespace longshot
