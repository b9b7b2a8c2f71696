#pragma once
// LocalizedText: gives the label on its object the localization table's text of `key` each
// time it is enabled, so a template's fixed texts follow the language like the ones code sets.
// A key the table does not know shows as itself.
#include <string>

#include "ls/core/fields.hpp"
#include "ls/engine/object.hpp"

namespace longshot {

class LocalizedText final : public ls::Component {
 public:
  std::string key;
  LS_FIELDS(LocalizedText, key)

  /// Writes the text now (a language switch calls it again).
  void Apply();
  void onEnable() override { Apply(); }
};

}  // namespace longshot
