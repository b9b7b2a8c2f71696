#pragma once
// PopupSystemNotify: short notification lines that vanish by themselves, template
// "GUI/Popup/PopupSystemNotify". It is not in the popup stack (the back key and the HUD rule do
// not see it) and keeps its template's panel depths.
//
//   Create(msg, colour, duration)  adds a line to the open popup, or opens one with that line
//   each line                      lives `duration` seconds of scaled time
//   the popup                      closes `duration` seconds after its last line was added
//                                  (that line's duration)
#include <string_view>

#include "ls/core/fields.hpp"
#include "ls/engine/routine.hpp"
#include "ls/ui/popup_base.hpp"
#include "ls/uikit/layout.hpp"

namespace longshot {

class PopupSystemNotify : public PopupBase {
 public:
  enum class NotifyColor : int32_t { White = 0, Red = 1 };

  static inline ls::Ref<PopupSystemNotify> instance;

  /// The template of one line (a label inside), kept inactive.
  ls::Ref<ls::SceneObject> notify;
  /// The table that stacks the lines.
  ls::Ref<ls::ui::Table> container;
  LS_FIELDS_DERIVED(PopupSystemNotify, PopupBase, notify, container)

  static PopupSystemNotify* Create(std::string_view msg, NotifyColor textColor, float duration);
  static void DestroyPopup();

  void ShowNotify(std::string_view msg, NotifyColor color, float duration);
  void Init(std::string_view msg, NotifyColor color, float duration) { ShowNotify(msg, color, duration); }
  void TurnOff() { DestroyPopup(); }
  void OnBackBtnClick() override {}

 private:
  ls::RoutineHandle turnOff_;
};

}  // namespace longshot
