#pragma once
// PopupTooltip: a text at the pointer, template "GUI/Popup/PopupTooltip".
//
//   Create(text, pointer)  replaces an open tooltip; `root` is moved to the pointer
//   the next press         (in any frame after the one it opened in) closes it
//   back key               closes it
#include <string_view>

#include "ls/core/fields.hpp"
#include "ls/ui/popup_base.hpp"
#include "ls/uikit/label.hpp"

namespace longshot {

class PopupTooltip : public PopupBase {
 public:
  static inline ls::Ref<PopupTooltip> instance;

  ls::Ref<ls::ui::Label> mainText;
  ls::Ref<ls::SceneObject> root;
  LS_FIELDS_DERIVED(PopupTooltip, PopupBase, mainText, root)

  /// `mousePosition`: screen pixels, x right, y up (z is ignored).
  static PopupTooltip* Create(std::string_view mainTxt, ls::Vec3 mousePosition);
  static void DestroyPopup();

  /// A screen point in the UI's local units: centred, scaled to the UI's reference size, and
  /// offset by (-45, -5) so the text sits beside the pointer.
  static ls::Vec3 ToLocalPos(ls::Vec3 mousePos);
  void Init(std::string_view content, ls::Vec3 mousePos);

  void onCreate() override;
  void onFrame() override;
  void OnBackBtnClick() override { DestroyPopup(); }

 private:
  uint64_t createdFrame_ = 0;
};

}  // namespace longshot
