#pragma once
// PopupNetworkError: the one popup a failed request shows, template "GUI/Popup/PopupNetworkError".
// It always lets the player go back; it never quits the game.
//
//   Create(title, message, retry, offer, back)
//                     closes an open one first; shows the title and the message (both already
//                     localized). Its buttons, left to right: BACK always; the offer (a third
//                     choice such as the sniper's practice run) when its action is set; TRY
//                     AGAIN when `retry` is set. The visible buttons are centred in one row.
//   each button       closes the popup, then runs its action (so an action may open another
//                     popup of this kind); BACK plays the close sound
//   back key          BACK
#include <functional>
#include <string>
#include <string_view>

#include "ls/core/fields.hpp"
#include "ls/engine/handle.hpp"
#include "ls/engine/object.hpp"
#include "ls/ui/popup_base.hpp"
#include "ls/uikit/label.hpp"

namespace longshot {

class PopupNetworkError : public PopupBase {
 public:
  static inline ls::Ref<PopupNetworkError> instance;
  /// The longest message shown, in UTF-16 code units: what fits above the buttons (the game's
  /// own texts are far shorter; a server's words are cut before).
  static constexpr size_t maxLength = 200;
  /// Centre-to-centre distance of the buttons in their row.
  static constexpr float kButtonPitch = 350.f;

  ls::Ref<ls::ui::Label> lbTitle;
  ls::Ref<ls::ui::Label> lbMessage;
  ls::Ref<ls::SceneObject> btnBack;
  ls::Ref<ls::SceneObject> btnOffer;
  ls::Ref<ls::SceneObject> btnRetry;
  ls::Ref<ls::ui::Label> lbBack;
  ls::Ref<ls::ui::Label> lbOffer;
  ls::Ref<ls::ui::Label> lbRetry;
  LS_FIELDS_DERIVED(PopupNetworkError, PopupBase, lbTitle, lbMessage, btnBack, btnOffer, btnRetry, lbBack,
                    lbOffer, lbRetry)

  /// A further choice: the localization key of its button and what it does.
  struct Offer {
    std::string labelKey;
    std::function<void()> action;
  };

  std::function<void()> actionRetry;
  std::function<void()> actionOffer;
  std::function<void()> actionBack;

  static PopupNetworkError* Create(std::string_view title, std::string_view message,
                                   std::function<void()> retry, Offer offer = {},
                                   std::function<void()> back = {});
  static void DestroyPopup();

  void ButtonRetry();
  void ButtonOffer();
  void ButtonBack();
  void OnBackBtnClick() override { ButtonBack(); }

  bool HasRetry() const { return static_cast<bool>(actionRetry); }
  bool HasOffer() const { return static_cast<bool>(actionOffer); }

 private:
  void layOutButtons();
  /// Closes the popup, then runs `action` (the buttons pass a copy: an action may open the next
  /// popup of this kind, which replaces these fields).
  void closeThen(const std::function<void()>& action);
};

}  // namespace longshot
