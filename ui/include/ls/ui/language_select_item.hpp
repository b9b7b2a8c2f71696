#pragma once
// LanguageSelectItem: one entry of a language list.
#include <functional>
#include <string>
#include <string_view>

#include "ls/core/fields.hpp"
#include "ls/engine/handle.hpp"
#include "ls/engine/object.hpp"
#include "ls/uikit/label.hpp"

namespace longshot {

/// Told the name of the language whose item was clicked.
using OnLanguageItemClick = std::function<void(const std::string& lang)>;

class LanguageSelectItem : public ls::Component {
 public:
  ls::Ref<ls::ui::Label> languageText;
  std::string lang;
  /// Shown while the item is the selected language.
  ls::Ref<ls::SceneObject> SelectObject;
  LS_FIELDS(LanguageSelectItem, languageText, lang, SelectObject)

  OnLanguageItemClick clickEvent;

  /// Stores both, shows the name and names the item's object after the language.
  void SetData(std::string_view lang, OnLanguageItemClick clickEvent);
  void OnItemClick();
  void SetSelect(bool select);
};

}  // namespace longshot
