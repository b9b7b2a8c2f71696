// Store locations as --db names them, and their form safe to log.
//
// A libpq key/value string is read by a small lexer of its own (keyword, "=", a value bare or
// in single quotes with backslash escapes) so that both the check and the masking work on
// text that libpq would refuse, and so that no error ever quotes a piece of the text: a
// password with a blank in it, left unquoted, would otherwise show up in a message as the
// "keyword" after the blank.
#include <cctype>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ls/server/run_store.hpp"
#include "pg_util.hpp"
#include "stores.hpp"

namespace ls::server {
namespace {

/// One keyword = value pair of a key/value string, by position in the text.
struct Pair {
  std::string_view key;
  size_t valueBegin = 0, valueEnd = 0;  // the value as written (quotes included)
};

bool isKeywordChar(char ch) {
  return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_';
}

/// The pairs of `s`, or nothing when it is not key/value syntax; `error` says which pair
/// broke it (by number, never by its text).
std::optional<std::vector<Pair>> lexPairs(std::string_view s, std::string* error) {
  std::vector<Pair> out;
  size_t i = 0;
  auto skipBlanks = [&] {
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  };
  auto fail = [&](const std::string& why) -> std::optional<std::vector<Pair>> {
    if (error) *error = "setting " + std::to_string(out.size() + 1) + " of the connection string " + why;
    return std::nullopt;
  };
  for (skipBlanks(); i < s.size(); skipBlanks()) {
    const size_t keyBegin = i;
    while (i < s.size() && isKeywordChar(s[i])) ++i;
    Pair p;
    p.key = s.substr(keyBegin, i - keyBegin);
    if (p.key.empty()) return fail("does not start with a keyword");
    skipBlanks();
    if (i >= s.size() || s[i] != '=') return fail("has no '=' after its keyword");
    ++i;
    skipBlanks();
    p.valueBegin = i;
    if (i < s.size() && s[i] == '\'') {
      ++i;
      bool closed = false;
      while (i < s.size()) {
        if (s[i] == '\\' && i + 1 < s.size()) {
          i += 2;
        } else if (s[i] == '\'') {
          ++i;
          closed = true;
          break;
        } else {
          ++i;
        }
      }
      if (!closed) return fail("has an unterminated quoted value");
    } else {
      while (i < s.size() && !std::isspace(static_cast<unsigned char>(s[i])))
        i += s[i] == '\\' && i + 1 < s.size() ? 2 : 1;
    }
    p.valueEnd = i;
    out.push_back(p);
  }
  if (out.empty()) return fail("is empty");
  return out;
}

/// Whether `s` reads as the start of a key/value string: a word, then "=".
bool looksLikeKeyValue(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  const size_t begin = i;
  while (i < s.size() && isKeywordChar(s[i])) ++i;
  if (i == begin) return false;
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  return i < s.size() && s[i] == '=';
}

bool isSecretKey(std::string_view key) {
  return key == "password" || key == "sslpassword";
}

std::string maskUrl(std::string_view location) {
  std::string out(location);
  // scheme://user:password@host/... -> scheme://user:***@host/...; the last "@" before the
  // query ends the user part, so a password with a raw "@" or "/" is masked whole.
  const size_t authority = location.find("://") + 3;
  const size_t query = location.find('?', authority);
  const std::string_view head =
      location.substr(authority, query == std::string_view::npos ? query : query - authority);
  const size_t at = head.rfind('@');
  if (at != std::string_view::npos) {
    const size_t colon = head.find(':');
    if (colon != std::string_view::npos && colon < at)
      out.replace(authority + colon + 1, at - colon - 1, "***");
  }
  // A password may also come as a query parameter.
  for (const char* key : {"password=", "sslpassword="}) {
    for (size_t from = out.find('?'); from != std::string::npos;) {
      const size_t pw = out.find(key, from);
      if (pw == std::string::npos) break;
      const char before = out[pw - 1];
      const size_t start = pw + std::string_view(key).size();
      if (before != '?' && before != '&') {
        from = start;
        continue;
      }
      const size_t end = out.find('&', start);
      out.replace(start, (end == std::string::npos ? out.size() : end) - start, "***");
      from = start + 3;
    }
  }
  return out;
}

std::string maskKeyValue(std::string_view location) {
  std::string out;
  const auto pairs = lexPairs(location, nullptr);
  if (!pairs) {
    // Not well formed: mask everything after a secret keyword, to the end.
    for (const char* key : {"sslpassword", "password"}) {
      const size_t at = location.find(key);
      if (at != std::string_view::npos) return std::string(location.substr(0, at)) + key + "=***";
    }
    return std::string(location);
  }
  size_t copied = 0;
  for (const Pair& p : *pairs) {
    if (!isSecretKey(p.key)) continue;
    out.append(location.substr(copied, p.valueBegin - copied));
    out += "***";
    copied = p.valueEnd;
  }
  out.append(location.substr(copied));
  return out;
}

}  // namespace

std::optional<StoreLocation> parseStoreLocation(std::string_view location, std::string* error) {
  auto fail = [&](std::string why) -> std::optional<StoreLocation> {
    if (error) *error = std::move(why);
    return std::nullopt;
  };
  if (detail::isPostgresUrl(location))
    return StoreLocation{StoreLocation::Kind::Postgres, std::string(location)};
  if (location.starts_with("sqlite:")) {
    location.remove_prefix(7);
    if (location.empty()) return fail("empty SQLite path");
    return StoreLocation{StoreLocation::Kind::Sqlite, std::string(location)};
  }
  if (location.empty()) return fail("expects a location");
  if (looksLikeKeyValue(location)) {
    std::string why;
    const auto pairs = lexPairs(location, &why);
    if (!pairs) return fail(why + " (a SQLite file of such a name: sqlite:PATH)");
    for (size_t i = 0; i < pairs->size(); ++i) {
      if (!detail::pg::isConnectionKeyword((*pairs)[i].key))
        return fail(
            "setting " + std::to_string(i + 1) +
            " of the connection string has no libpq keyword (a SQLite file of such a name: sqlite:PATH)");
    }
    return StoreLocation{StoreLocation::Kind::Postgres, std::string(location)};
  }
  return StoreLocation{StoreLocation::Kind::Sqlite, std::string(location)};
}

std::string redactLocation(std::string_view location) {
  if (detail::isPostgresUrl(location)) return maskUrl(location);
  if (location.starts_with("sqlite:")) return std::string(location);
  if (looksLikeKeyValue(location)) return maskKeyValue(location);
  return std::string(location);
}

}  // namespace ls::server
