// The localization table: CSV parsing (bounded), merge/replace, lookup with fallbacks.
#include "ls/uikit/localization.hpp"

#include <unordered_map>

#include "ls/core/log.hpp"
#include "ls/engine/resources.hpp"

namespace ls::ui::localization {

namespace {
// Limits on what a file may make us hold; beyond them the file is refused as a whole.
constexpr size_t kMaxCsvBytes = 64u << 20;
constexpr size_t kMaxColumns = 256;
constexpr size_t kMaxFieldBytes = 1u << 20;

// Vectors in texts run parallel to languages, so adding a language means resizing each of them.
// The pair current and currentIndex must change together: the index is where that name stands in
// languages.
struct Table {
  std::vector<std::string> languages;
  std::unordered_map<std::string, std::vector<std::string>> texts;  // key -> text per language
  std::string current;
  size_t currentIndex = 0;
};

Table& table() {
  static Table t;
  return t;
}

using Row = std::vector<std::string>;

/// Splits CSV text into rows; false with `error` on a malformed or oversized file.
bool parseCsv(std::string_view s, std::vector<Row>& rows, std::string& error) {
  if (s.size() > kMaxCsvBytes) {
    error = "file too large";
    return false;
  }
  // A byte order mark left in place would count as the start of the first cell, and a quote after
  // it would be read as plain text.
  if (s.size() >= 3 && s.substr(0, 3) == "\xEF\xBB\xBF") s.remove_prefix(3);
  Row row;
  std::string field;
  bool quoted = false, fieldStarted = false;
  size_t line = 1;
  auto endField = [&]() -> bool {
    if (row.size() >= kMaxColumns) {
      error = "line " + std::to_string(line) + ": too many columns";
      return false;
    }
    row.push_back(std::move(field));
    field.clear();
    fieldStarted = false;
    return true;
  };
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (quoted) {
      if (c == '"') {
        if (i + 1 < s.size() && s[i + 1] == '"') {
          field += '"';
          ++i;
        } else {
          quoted = false;
        }
      } else {
        if (c == '\n') ++line;
        field += c;
      }
    } else if (c == '"' && !fieldStarted) {
      // A quote opens quoting only as the first character of a field, so ab"c keeps its quote.
      // Text after the closing quote is appended: "ab"cd reads as abcd.
      quoted = fieldStarted = true;
    } else if (c == ',') {
      if (!endField()) return false;
    } else if (c == '\n' || c == '\r') {
      if (c == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ++i;
      // A blank line also ends a field, so it gives a row with one empty cell, which load has to
      // skip.
      if (!endField()) return false;
      rows.push_back(std::move(row));
      row.clear();
      ++line;
    } else {
      field += c;
      fieldStarted = true;
    }
    if (field.size() > kMaxFieldBytes) {
      error = "line " + std::to_string(line) + ": field too long";
      return false;
    }
  }
  if (quoted) {
    error = "line " + std::to_string(line) + ": unterminated quoted field";
    return false;
  }
  // Catches a last row with no line break after it. The fieldStarted flag covers a file that ends
  // in an empty quoted field.
  if (fieldStarted || !row.empty() || !field.empty()) {
    if (!endField()) return false;
    rows.push_back(std::move(row));
  }
  return true;
}

std::string unescape(std::string s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // The backslash itself has no escape: two backslashes and an n give one backslash and a line
    // break.
    if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == 'n') {
      out += '\n';
      ++i;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Finds the index again after the language list has changed. A name that is gone falls back to the
// first language, or to an empty name when there are none.
void selectLanguage(Table& t) {
  for (size_t i = 0; i < t.languages.size(); ++i)
    if (t.languages[i] == t.current) {
      t.currentIndex = i;
      return;
    }
  t.currentIndex = 0;
  t.current = t.languages.empty() ? std::string() : t.languages.front();
}
}  // namespace

LoadResult load(std::string_view csv, bool merge) {
  LoadResult r;
  std::vector<Row> rows;
  if (!parseCsv(csv, rows, r.error)) {
    log::warning("localization: " + r.error);
    return r;
  }
  // Skip blank lines before the header.
  size_t first = 0;
  while (first < rows.size() && (rows[first].empty() || (rows[first].size() == 1 && rows[first][0].empty())))
    ++first;
  if (first == rows.size() || rows[first].size() < 2) {
    r.error = "no header row with a key column and at least one language";
    log::warning("localization: " + r.error);
    return r;
  }
  const Row& header = rows[first];
  // Work goes into a separate table that replaces the live one at the end, so a refused file
  // leaves the old texts in use. A plain load carries over the chosen language name for
  // selectLanguage to find again.
  Table next = merge ? table() : Table{};
  if (!merge) next.current = table().current;
  // Column of the file -> language index in the table.
  std::vector<size_t> map;
  for (size_t c = 1; c < header.size(); ++c) {
    const std::string& lang = header[c];
    // The list size stands for "not found". A language named twice in the header maps both columns
    // to one slot, and the later column wins.
    size_t idx = next.languages.size();
    for (size_t k = 0; k < next.languages.size(); ++k)
      if (next.languages[k] == lang) idx = k;
    if (idx == next.languages.size()) {
      next.languages.push_back(lang);
      for (auto& [key, texts] : next.texts) texts.resize(next.languages.size());
    }
    map.push_back(idx);
  }
  for (size_t i = first + 1; i < rows.size(); ++i) {
    const Row& row = rows[i];
    if (row.empty() || row[0].empty()) continue;
    // With languages en, fr and a merged header key,fr,de, map is {1, 2}: the row fills slots 1
    // and 2 and leaves en alone. A repeated key overwrites the cells its row has, even with empty
    // text, and is counted again in keys.
    auto& texts = next.texts[row[0]];
    texts.resize(next.languages.size());
    for (size_t c = 1; c < row.size() && c - 1 < map.size(); ++c) texts[map[c - 1]] = unescape(row[c]);
    ++r.keys;
  }
  selectLanguage(next);
  table() = std::move(next);
  r.ok = true;
  return r;
}

bool loadResource(std::string_view path, bool merge) {
  auto text = resources::load<TextAsset>(path);
  if (!text) return false;
  return load(text->text(), merge).ok;
}

std::string get(std::string_view key) {
  const Table& t = table();
  auto it = t.texts.find(std::string(key));
  if (it == t.texts.end()) return std::string(key);
  const auto& texts = it->second;
  // An empty text counts as missing: the first language is tried next, then the key itself is
  // returned.
  if (t.currentIndex < texts.size() && !texts[t.currentIndex].empty()) return texts[t.currentIndex];
  if (!texts.empty() && !texts[0].empty()) return texts[0];
  return std::string(key);
}

bool has(std::string_view key) {
  return table().texts.count(std::string(key)) != 0;
}

const std::string& language() {
  return table().current;
}

bool setLanguage(std::string_view name) {
  Table& t = table();
  for (size_t i = 0; i < t.languages.size(); ++i)
    if (t.languages[i] == name) {
      t.current = t.languages[i];
      t.currentIndex = i;
      return true;
    }
  log::warning("localization: no language '" + std::string(name) + "'");
  return false;
}

const std::vector<std::string>& languages() {
  return table().languages;
}

// Drops the chosen language too, which load would have kept.
void clear() {
  table() = Table{};
}

}  // namespace ls::ui::localization
