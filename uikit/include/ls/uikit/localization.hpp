#pragma once
// The localization table: texts by key and language, loaded from CSV.
//
// CSV format: the first row is "KEY" followed by language names; every later row is a key
// followed by its text in each language. Fields may be quoted ("a, b" and "" for a quote,
// line breaks allowed inside quotes); the two characters \n in a text become a line break.
// Lookup gives the text of the current language; an empty cell there falls back to the first
// language's text, and a key the table does not know falls back to the key itself.
#include <string>
#include <string_view>
#include <vector>

namespace ls::ui::localization {

struct LoadResult {
  bool ok = false;
  std::string error;  // empty on success
  size_t keys = 0;    // rows read
};

/// Loads CSV text. `merge` keeps what the table holds and adds or overwrites the file's keys
/// and languages; otherwise the table is replaced. On an error the table is left as it was.
LoadResult load(std::string_view csv, bool merge);
/// Loads a text resource by path (e.g. "GoogleDrive/KxLocalization/Localization"); false and
/// no change when it is missing or bad.
bool loadResource(std::string_view path, bool merge);

/// Text of `key` in the current language, or the key.
std::string get(std::string_view key);
bool has(std::string_view key);
/// Current language name; the first language loaded unless set.
const std::string& language();
/// Switches language; false (and no change) for a language the table does not have.
bool setLanguage(std::string_view name);
const std::vector<std::string>& languages();
/// Empties the table and forgets the language.
void clear();

}  // namespace ls::ui::localization
